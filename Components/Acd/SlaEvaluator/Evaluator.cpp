#include "Components/Acd/SlaEvaluator/Evaluator.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::SlaEvaluator {

using Platform::HRESULT;
namespace Reg = Platform::Registry;

namespace {

// The setting is read into 1023 characters with its terminator.
constexpr std::size_t kMaxEvaluatorConnectString = 1022;

} // namespace

std::string ReadEvaluatorConnectString()
{
    Reg::Key key;
    Platform::LONG rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(Acd::kAcdSettingsKeyPath, key, Reg::KEY_READ);
    if (rc != Reg::ERROR_SUCCESS) ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    std::string text;
    rc = key.QueryString("ConnectString", text);
    if (rc == Reg::ERROR_INVALID_DATA) {
        // A list of strings serves as its first one.
        std::vector<std::string> items;
        if (key.QueryMultiString("ConnectString", items) == Reg::ERROR_SUCCESS) {
            rc = Reg::ERROR_SUCCESS;
            text = items.empty() ? std::string() : items.front();
        }
    }
    if (rc != Reg::ERROR_SUCCESS) ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    if (Platform::Utf8ToUtf16(text).size() > kMaxEvaluatorConnectString)
        ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_MORE_DATA));
    return text;
}

HRESULT CCSSEvaluatorResult::Copy(const std::u16string& text, Platform::Bstr* out)
{
    if (!out) return Platform::E_POINTER;
    try {
        *out = Platform::Bstr(text);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    return Platform::S_OK;
}

HRESULT CCSSEvaluatorResult::get_Status(EvaluationStatus* v)
{
    if (!v) return Platform::E_POINTER;
    *v = m_result.complete ? CCSS_ES_COMPLETE : CCSS_ES_CONTINUE;
    return Platform::S_OK;
}

HRESULT CCSSEvaluatorResult::get_StartDate(Platform::DATE* v)
{
    if (!v) return Platform::E_POINTER;
    *v = m_result.start;
    return Platform::S_OK;
}

HRESULT CCSSEvaluatorResult::get_EndDate(Platform::DATE* v)
{
    if (!v) return Platform::E_POINTER;
    *v = m_result.end;
    return Platform::S_OK;
}

CCSSEvaluator::CCSSEvaluator()
{
    CheckComResult(Platform::CoCreateInstance(kClassACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Platform::IidOf<Acd::IACDConnection>(), m_connection.PutVoid()));
    if (!m_connection) ThrowComError(Platform::E_NOINTERFACE);
    const std::string connectString = ReadEvaluatorConnectString();
    try {
        m_session.db = std::make_unique<Platform::Db::Connection>(connectString);
    } catch (const Platform::Db::Error& e) {
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
    }
}

CCSSEvaluator::~CCSSEvaluator() = default;

HRESULT CCSSEvaluator::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == Platform::IidOf<ICCSSEvaluator>() ? Platform::S_OK
                                                                                         : Platform::S_FALSE;
}

std::size_t CCSSEvaluator::TaskCount()
{
    std::lock_guard g(m_lock);
    return m_tasks.size();
}

std::shared_ptr<CEvaluationTask> CCSSEvaluator::FindOrBuild(const std::u16string& countersXml, const std::u16string& stateXml)
{
    std::lock_guard g(m_lock);
    for (CachedTask& cached : m_tasks)
        if (cached.task->Matches(countersXml, stateXml)) {
            cached.lastUse = ++m_uses;
            return cached.task;
        }
    auto task = std::make_shared<CEvaluationTask>(m_connection.Get(), countersXml, stateXml);
    if (m_tasks.size() >= kTaskCacheSize) {
        auto oldest = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
            if (!it->task->Running() && (oldest == m_tasks.end() || it->lastUse < oldest->lastUse)) oldest = it;
        if (oldest != m_tasks.end()) m_tasks.erase(oldest);
    }
    m_tasks.push_back({task, ++m_uses});
    return task;
}

void CCSSEvaluator::Drop(const std::shared_ptr<CEvaluationTask>& task)
{
    std::lock_guard g(m_lock);
    std::erase_if(m_tasks, [&](const CachedTask& c) { return c.task == task; });
}

HRESULT CCSSEvaluator::Evaluate(const Platform::Bstr& countersXml, const Platform::Bstr& stateXml,
                                ICCSSEvaluatorResult** result)
{
    if (!result) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *result = nullptr;
    return Platform::ComBoundary([&] {
        const std::shared_ptr<CEvaluationTask> task =
            FindOrBuild(std::u16string(countersXml.View()), std::u16string(stateXml.View()));
        BatchResult batch;
        try {
            batch = task->RunBatch(m_session);
        } catch (...) {
            // Its counters counted part of a batch whose position was not kept.
            Drop(task);
            throw;
        }
        *result = CCSSEvaluatorResult::Make(std::move(batch)).Detach();
        return Platform::S_OK;
    });
}

HRESULT CCSSEvaluator::Cancel()
{
    std::lock_guard g(m_lock);
    for (CachedTask& cached : m_tasks)
        if (cached.task->Running()) cached.task->Cancel();
    return Platform::S_OK;
}

} // namespace KELvo::SlaEvaluator
