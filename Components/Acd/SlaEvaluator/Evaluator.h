// The evaluator a desktop client drives: each Evaluate runs one batch of at most 4096 events
// through the counters of a counters configuration, on the task built for that configuration
// and state (kept between calls, so a continued evaluation does not rebuild its counters).
//
// The task cache holds at most 16 tasks; a new one beyond that takes the place of the task
// used longest ago that is not running. A batch that fails or is cancelled takes its task out
// of the cache, so the next call rebuilds it from the state document instead of counting the
// same events twice.
//
// Locks: the evaluator lock guards the cache and is held while a task is looked up and built,
// never during a batch, so Cancel can reach a running batch.
#pragma once
#include "Components/Acd/SlaEvaluator/EvaluationTask.h"
#include "Components/Acd/SlaEvaluator/SlaEvaluator.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::SlaEvaluator {

inline constexpr std::size_t kTaskCacheSize = 16;
inline constexpr Platform::GUID kClassACDConnection = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

class CCSSEvaluatorResult final
    : public Platform::ComObject<CCSSEvaluatorResult, Platform::DispatchImpl<ICCSSEvaluatorResult>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICCSSEvaluatorResult>>> {
public:
    explicit CCSSEvaluatorResult(BatchResult result) : m_result(std::move(result)) {}
    ~CCSSEvaluatorResult() override { GiveBackValuesRoom(std::move(m_result.values)); }

    Platform::HRESULT get_Status(EvaluationStatus* v) override;
    Platform::HRESULT get_StartDate(Platform::DATE* v) override;
    Platform::HRESULT get_EndDate(Platform::DATE* v) override;
    Platform::HRESULT get_CounterValuesXML(Platform::Bstr* v) override { return Copy(m_result.values, v); }
    Platform::HRESULT get_DictionariesXML(Platform::Bstr* v) override { return Copy(m_result.dictionaries, v); }
    Platform::HRESULT get_CountersStateXML(Platform::Bstr* v) override { return Copy(m_result.state, v); }

private:
    static Platform::HRESULT Copy(const std::u16string& text, Platform::Bstr* out);
    BatchResult m_result; // not changed after construction
    CModuleLock m_moduleLock;
};

class CCSSEvaluator final
    : public Platform::ComObject<CCSSEvaluator, Platform::DispatchImpl<ICCSSEvaluator>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICCSSEvaluator>>,
                                 Platform::ISupportErrorInfo> {
public:
    // Makes the distributor connection and opens the database of the ACD settings'
    // ConnectString; a failure is raised (and so fails the creation).
    CCSSEvaluator();
    ~CCSSEvaluator();

    Platform::HRESULT Evaluate(const Platform::Bstr& countersXml, const Platform::Bstr& stateXml,
                               ICCSSEvaluatorResult** result) override;
    Platform::HRESULT Cancel() override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CCSSEvaluator::CreateInstance(outer, riid, ppv);
    }

    // How many tasks the cache holds (for tests of the cache).
    std::size_t TaskCount();

private:
    struct CachedTask {
        std::shared_ptr<CEvaluationTask> task;
        std::uint64_t lastUse = 0;
    };

    std::shared_ptr<CEvaluationTask> FindOrBuild(const std::u16string& countersXml, const std::u16string& stateXml);
    void Drop(const std::shared_ptr<CEvaluationTask>& task);

    Platform::ComPtr<Acd::IACDConnection> m_connection;
    EvaluatorSession m_session;
    std::mutex m_lock;
    std::vector<CachedTask> m_tasks;
    std::uint64_t m_uses = 0;
    CModuleLock m_moduleLock;
};

// The ConnectString of the ACD settings. Raises 0x8007xxxx for a missing key or value, a
// value of another type and one longer than 1022 characters.
std::string ReadEvaluatorConnectString();

} // namespace KELvo::SlaEvaluator
