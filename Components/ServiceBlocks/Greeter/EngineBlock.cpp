// The engine block: it runs the scenario in its Data state by state, each state's block
// from the pool its URL names, with the session's contexts and the state's input values,
// and ends a scenario that keeps re-entering one state with an error event.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <vector>

namespace KELvo::Greeter {

namespace Log = Platform::EventLog;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;
using ServiceBlocks::Check;
using ServiceBlocks::GetTAPIContext;
using ServiceBlocks::ReadWideParam;

// MK_E_SYNTAX: the name is no configured block's.
constexpr HRESULT kNoBlockName = static_cast<HRESULT>(0x800401E4u);

CAAEngineBlock::CAAEngineBlock()
{
    Check(Platform::CoGetClassObject(CLSID_ContextObject, Platform::CLSCTX_ALL, nullptr, Platform::IID_IClassFactory,
                                     contextFactory_.PutVoid()));
}

ComPtr<IWorkingObjectPool> CAAEngineBlock::Pool(const std::u16string& url)
{
    std::lock_guard guard(cacheLock_);
    if (auto found = cache_.find(url); found != cache_.end()) return found->second;
    // Only a configured block's name is bound, through the manager, so that scenario data
    // cannot create an object of any class a moniker could name.
    ComPtr<IActiveObjectManager> manager;
    Check(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL, IID_IActiveObjectManager,
                                     manager.PutVoid()));
    ComPtr<IWorkingObjectPool> pool;
    const HRESULT hr = Orb::BindOrbDisplayName(manager.Get(), url, IWorkingObjectPool::iid, pool.PutVoid());
    Check(hr);
    if (!pool) ThrowComError(kNoBlockName); // a configured object without a class: nothing to run
    cache_.emplace(url, pool);
    return pool;
}

ComPtr<IDispatchEx> CAAEngineBlock::NewParameters()
{
    ComPtr<IDispatchEx> bag;
    Check(contextFactory_->CreateInstance(nullptr, Platform::IID_IDispatchEx, bag.PutVoid()));
    return bag;
}

namespace {

void SetInput(IDispatchEx* bag, const AA::CInput& input)
{
    ServiceBlocks::PutByName(bag, Bstr(input.Name()), input.Value());
}

// The line's dialable address for the loop event: empty without a call or its address; a
// failure to read the text of an address that is there ends the run.
std::u16string DialableAddressOf(ITAPIContext* context)
{
    ComPtr<Platform::Telephony::ITCallInfo> call;
    if (Platform::FAILED(context->get_Call(call.Put())) || !call) return {};
    ComPtr<Platform::Telephony::ITAddress> address;
    if (Platform::FAILED(call->get_Address(address.Put())) || !address) return {};
    Bstr text;
    Check(address->get_DialableAddress(&text));
    return std::u16string(text.View());
}

} // namespace

void ReportGreeterEvent(std::uint32_t id, std::initializer_list<std::string> inserts)
{
    static std::once_flag registered;
    std::call_once(registered, [] { Log::RegisterSource(kEventSource, Log::ThisModule()); });
    const std::vector<std::string> texts(inserts);
    Log::ReportEvent(kEventSource, Log::EventType::Error, 0, id, texts);
}

std::int32_t CAAEngineWorker::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                      IEventObject* stop)
{
    Bstr data;
    if (const HRESULT read = ReadWideParam(params, u"Data", data); Platform::FAILED(read)) return read;
    const Scenario scenario = Scenario::Read(data.View());
    CAAEngineBlock& block = TheBlock();

    ScenarioRunner runner;
    runner.runBlock = [&](const ScenarioState& state) {
        ComPtr<IServiceBlock> working = ServiceBlocks::TakeServiceBlock(block.Pool(state.url).Get());
        ComPtr<IDispatchEx> bag = block.NewParameters();
        for (const AA::CInput& input : state.inputs) SetInput(bag.Get(), input);
        return static_cast<std::int32_t>(working->Run(service, session, bag.Get(), stop));
    };
    runner.stopped = [&] {
        Platform::VARIANT_BOOL fired = 0;
        if (stop) Check(stop->get_IsFired(&fired));
        return fired != 0;
    };
    runner.limits = [&] { return block.Limits(); };
    runner.clock = &ModuleClock(); // virtual in tests
    runner.reportLoop = [&](const ScenarioState& state) {
        ComPtr<ITAPIContext> context = GetTAPIContext(session);
        ReportGreeterEvent(kLoopDetectedEvent,
                           {Platform::Utf16ToUtf8(DialableAddressOf(context.Get())), Platform::Utf16ToUtf8(state.url)});
        return 0;
    };
    return WalkScenario(scenario, runner);
}

} // namespace KELvo::Greeter
