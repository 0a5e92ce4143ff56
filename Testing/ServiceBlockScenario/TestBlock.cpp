/*
 * Runs a block from a script held in its configuration. The pool object's Load parses the
 * properties into one Script, and the pool then serves as class factory for the run objects, which
 * keep a pointer back to it. A run logs itself, waits on or fires the stop event, writes its
 * parameters and last asks the pool for its result. The log is shared by the whole process under
 * one mutex, while the run counter belongs to each pool, so two blocks step through their results
 * independently.
 */
#include "Testing/ServiceBlockScenario/TestBlock.h"

#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"

#include <atomic>
#include <mutex>
#include <sstream>

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

std::mutex g_logLock;
std::vector<TestBlockRun> g_log;

// Objects are sorted out before ChangeType and show as a fixed word; a value that has no string
// form becomes "(?)" and does not stop the logging.
std::string Text(const Variant& v)
{
    if (v.IsEmpty()) return "(empty)";
    if (v.Type() == Platform::VT_UNKNOWN || v.Type() == Platform::VT_DISPATCH) return "(object)";
    Variant s;
    if (Platform::FAILED(Platform::ChangeType(s, v, Platform::VT_BSTR))) return "(?)";
    return s.Str().Utf8();
}

std::vector<std::string> Members(Platform::IDispatchEx* bag)
{
    if (!bag) return {"(none)"};
    std::vector<std::string> members;
    Platform::DISPID id = Platform::DISPID_STARTENUM;
    // The id just returned is passed back in to get the one after it; any result but S_OK, such as
    // S_FALSE at the end, stops the loop.
    while (bag->GetNextDispID(Platform::fdexEnumAll, id, &id) == Platform::S_OK) {
        Bstr name;
        bag->GetMemberName(id, &name);
        Platform::DISPPARAMS none;
        Variant value;
        bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        members.push_back(name.Utf8() + "=" + Text(value));
    }
    return members;
}

// fdexNameEnsure creates a missing member, so a script can add new names. A property put needs its
// value marked by the named argument DISPID_PROPERTYPUT. Failures are not reported to the run.
void Put(Platform::IDispatchEx* bag, const std::u16string& name, const Variant& value)
{
    Platform::DISPID id = 0;
    if (Platform::FAILED(bag->GetDispID(Bstr(name), Platform::fdexNameEnsure, &id))) return;
    Variant argument = value;
    Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS params;
    params.rgvarg = &argument;
    params.rgdispidNamedArgs = &named;
    params.cArgs = params.cNamedArgs = 1;
    bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

struct Script {
    std::string name;
    std::vector<std::int32_t> results;
    bool waitForStop = false, fireStop = false;
    std::int32_t takes = 0;
    std::vector<std::pair<std::u16string, std::u16string>> writes;
};

class CTestBlockPool;

class CTestBlockRun final
    : public Platform::ComObject<CTestBlockRun, KELvo::IServiceBlock, Platform::IObjectControl> {
public:
    explicit CTestBlockRun(CTestBlockPool* pool) : pool_(pool) {}
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx* params,
                KELvo::IEventObject* stop) override;
    HRESULT Activate() override { return Platform::S_OK; }
    void Deactivate() override {}
    Platform::BOOL CanBePooled() override { return 1; }

private:
    // Not a counted reference: the pool has to outlive the run objects it made.
    CTestBlockPool* pool_;
};

class CTestBlockPool final
    : public Platform::ComObject<CTestBlockPool, KELvo::IActiveObject, Platform::IClassFactory> {
public:
    HRESULT Load(KELvo::IConfigObjectReader* reader, std::int32_t* flags) override
    {
        *flags = 1;
        // A failed read is thrown as its HRESULT, which the catch below turns back into Load's
        // result.
        auto read = [&](const char16_t* name, Platform::VARTYPE type, std::int32_t readFlags) {
            Variant v;
            HRESULT hr = reader->GetPropertyValue(Bstr(name), type, readFlags, &v);
            if (Platform::FAILED(hr)) throw hr;
            return v;
        };
        try {
            script_.name = read(u"Name", Platform::VT_BSTR, 1).Str().Utf8();
            const Variant results = read(u"Results", Platform::VT_BSTR, 3);
            std::stringstream list(results.IsEmpty() ? std::string() : results.Str().Utf8());
            // Base 0 takes "0x10" as 16 and "010" as 8. Each number must fit a signed int, so a
            // failure code is written as a negative number.
            for (std::string item; std::getline(list, item, ',');) script_.results.push_back(std::stoi(item, nullptr, 0));
            // NextResult falls back to index size() - 1, so the list must not stay empty.
            if (script_.results.empty()) script_.results.push_back(0);
            const Variant wait = read(u"WaitForStop", Platform::VT_BOOL, 3);
            script_.waitForStop = !wait.IsEmpty() && wait.Bool();
            const Variant takes = read(u"Takes", Platform::VT_I4, 3);
            script_.takes = takes.IsEmpty() ? 0 : takes.I4();
            const Variant fire = read(u"FireStop", Platform::VT_BOOL, 3);
            script_.fireStop = !fire.IsEmpty() && fire.Bool();
            const Variant writes = read(u"Writes", Platform::VT_BSTR, 3);
            std::stringstream pairs(writes.IsEmpty() ? std::string() : writes.Str().Utf8());
            for (std::string pair; std::getline(pairs, pair, ';');) {
                const auto eq = pair.find('=');
                // Only the first '=' splits: "a=1=2" gives a the value "1=2", and a bare "b" gives
                // b an empty string.
                script_.writes.emplace_back(Platform::Utf8ToUtf16(pair.substr(0, eq)),
                                            Platform::Utf8ToUtf16(eq == std::string::npos ? "" : pair.substr(eq + 1)));
            }
        } catch (HRESULT hr) {
            return hr;
        }
        return Platform::S_OK;
    }
    // With both reload calls refused, script_ stays as Load left it, and runs read it without a
    // lock.
    HRESULT BeforeReload(KELvo::IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(KELvo::IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
    {
        return CTestBlockRun::CreateInstance(outer, riid, ppv, this);
    }
    HRESULT LockServer(int) override { return Platform::S_OK; }

    const Script& TheScript() const { return script_; }
    std::int32_t NextResult()
    {
        // With results 1,2 the indexes 0, 1, 2 give 1, 2, 2. The atomic counter hands overlapping
        // runs different indexes.
        const std::size_t n = runs_++;
        return script_.results[n < script_.results.size() ? n : script_.results.size() - 1];
    }

private:
    Script script_;
    std::atomic<std::size_t> runs_{0};
};

HRESULT CTestBlockRun::Run(Platform::IDispatchEx*, Platform::IDispatchEx*, Platform::IDispatchEx* params,
                           KELvo::IEventObject* stop)
{
    const Script& script = pool_->TheScript();
    TestBlockRun entry{script.name, Members(params), false};
    Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
    if (stop) stop->get_IsFired(&fired);
    entry.stopFiredAtStart = fired != 0;
    {
        // Logged before the waits, so a test can see a run that is still blocked; the lock is
        // released first, so other blocks can log meanwhile.
        std::lock_guard guard(g_logLock);
        g_log.push_back(entry);
    }
    // The results of the waits are ignored: a run whose wait was cut short goes on like one whose
    // time ran out. Without a stop event nothing waits.
    if (script.waitForStop && stop) stop->Wait(-1);
    if (script.takes > 0 && stop) stop->Wait(script.takes);
    if (script.fireStop && stop) stop->Fire();
    if (params)
        for (const auto& [name, value] : script.writes) Put(params, name, Variant(Bstr(value)));
    // Taken after the waits, so results of overlapping runs follow the order of finishing, which
    // may differ from the log's.
    const std::int32_t result = pool_->NextResult();
    if (result < 0) Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr::FromUtf8(script.name + " failed")).Get());
    return result;
}

} // namespace

std::vector<TestBlockRun> TestBlockLog()
{
    std::lock_guard guard(g_logLock);
    return g_log;
}

void ClearTestBlockLog()
{
    std::lock_guard guard(g_logLock);
    g_log.clear();
}

std::vector<std::string> TestBlockRunNames()
{
    std::vector<std::string> names;
    // TestBlockLog takes the lock and returns a copy; locking g_logLock here too would deadlock.
    for (const TestBlockRun& run : TestBlockLog()) names.push_back(run.block);
    return names;
}

HRESULT CreateTestBlock(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return Platform::ComObject<CTestBlockPool, KELvo::IActiveObject, Platform::IClassFactory>::CreateInstance(outer, riid, ppv);
}

} // namespace Testing
