// Service sessions per second through the whole telephony stack: the telephony event handler
// loaded by the active object manager over LineBridge, the media stream provider and the
// scenario's virtual PBX. Line B places a call to line A; the handler starts a session for
// the offered call on A, whose service block answers through the telephony context and
// returns once the call is connected; the session's end disconnects the call, B hangs up,
// and the session counts once the engine holds nothing of the call. switchboard_calls runs
// first in the same invocation, so that the engine-alone figure is printed beside this one.
//
//   call_sessions [sessions]      (default 2000)
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Loom/EventObject.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/EventHub.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Expando.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/RunProgram.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// Spins until the condition holds; false after ten seconds.
template <class F>
bool SpinUntil(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The line's service: answers the session's call and returns once it is connected. It
// answers only once B's PlaceCall has returned: the engine refuses a placed call whose peer
// connects before its offer steps are done, which the handler's fast answer would reach.
class CAnsweringBlock final : public Platform::ComObject<CAnsweringBlock, IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx*, Platform::IDispatchEx* session, Platform::IDispatchEx*, IEventObject*) override
    {
        Variant held = GetContextMember(session, c_strTAPIContextKey);
        ComPtr<ITAPIContext> context;
        if (held.Type() == Platform::VT_DISPATCH && held.Dispatch())
            held.Dispatch()->QueryInterface(Platform::IidOf<ITAPIContext>(), context.PutVoid());
        ComPtr<T::ITCallInfo> call;
        ComPtr<T::ITBasicCallControl> control;
        SpinUntil([&] { return mayAnswer.load(); });
        if (!context || context->get_Call(call.Put()) != Platform::S_OK || !call ||
            Platform::FAILED(call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid())) ||
            control->Answer() != Platform::S_OK) {
            ++failed;
            return Platform::S_OK;
        }
        const bool connected = SpinUntil([&] {
            T::CALL_STATE now = T::CS_IDLE;
            call->get_CallState(&now);
            return now == T::CS_CONNECTED;
        });
        ++(connected ? answered : failed);
        return Platform::S_OK;
    }
    std::atomic<bool> mayAnswer{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
};

std::int32_t CallsOn(ISwitchboardPrivateLine* line)
{
    ComPtr<ISwitchboardCalls> calls;
    std::int32_t n = -1;
    if (Platform::SUCCEEDED(line->get_Calls(calls.Put()))) calls->get_Count(&n);
    return n;
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE s = CCR_STATE_UNKNOWN;
    call->get_State(&s);
    return s;
}

// The engine-alone rate, from switchboard_calls' last line ("N calls in S s: R calls/s").
double EngineAlone(int calls)
{
    Testing::ProgramOptions options;
    options.timeoutMs = 600000;
    const auto run = Testing::RunProgram(KELVO_SWITCHBOARD_CALLS, {std::to_string(calls)}, options);
    std::fputs(run.out.c_str(), stdout);
    const auto at = run.out.rfind(": ");
    if (run.exitCode != 0 || at == std::string::npos) {
        std::fprintf(stderr, "switchboard_calls failed (%d): %s\n", run.exitCode, run.err.c_str());
        return 0;
    }
    return std::atof(run.out.c_str() + at + 2);
}

} // namespace

int main(int argc, char** argv)
{
    const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double engineAlone = EngineAlone(total);

    Testing::TempStateRoot root;
    int done = 0;
    double seconds = 0;
    auto block = CAnsweringBlock::Make();
    {
        Testing::SwitchboardScenario scenario;
        auto a = scenario.AddLine(u"A", u"301");
        auto b = scenario.AddLine(u"B", u"302");
        std::vector<Platform::DWORD> cookies;
        Platform::DWORD provider = 0;
        if (!Testing::RegisterHandlerClasses(cookies, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE) || T::lineAddProvider("LineBridge.tsp", &provider) != 0) {
            std::fprintf(stderr, "call_sessions: the handler's classes or its telephony provider are missing\n");
            return 1;
        }
        auto blockPool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(block.Get())));
        auto logger = Testing::CRecordingCallLogger::Make();
        auto loggerPool = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger.Get())));
        scenario.AddTelephonyHandler({{u"A"}, 1, 1, true}, ComPtr<IActiveObject>(blockPool.Get()),
                                     ComPtr<IActiveObject>(loggerPool.Get()));
        scenario.Load();
        if (!scenario.Handler()) {
            std::fprintf(stderr, "call_sessions: the manager did not load the handler\n");
            return 1;
        }

        const auto start = std::chrono::steady_clock::now();
        const char* failure = nullptr;
        long releaseSteps = 0;
        while (done < total && !failure) {
            ComPtr<ISwitchboardCall> outgoing;
            block->mayAnswer = false;
            if (b->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()) != Platform::S_OK) {
                failure = "B could not place the call";
                break;
            }
            block->mayAnswer = true;
            // The session answered, returned, and its end disconnected A's side.
            if (!SpinUntil([&] { return block->answered.load() + block->failed.load() > done; }))
                failure = "no session ran for the offered call";
            else if (block->failed.load())
                failure = "the session could not answer its call";
            else if (!SpinUntil([&] { return StateOf(outgoing.Get()) >= CCR_STATE_DISCONNECTED_; }))
                failure = "the session's end did not disconnect the call";
            if (failure) break;
            outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
            // A's call goes from the engine once the telephony layer lets the call go, which
            // its release passes do on the module's clock: time passes while B's side is gone.
            if (!SpinUntil([&] {
                    if (ReadCounter(EngineCounter::LiveCalls) == 0 && CallsOn(a.Get()) == 0 && CallsOn(b.Get()) == 0)
                        return true;
                    if (CallsOn(b.Get()) == 0) {
                        scenario.Clock().advance(std::chrono::milliseconds(1000));
                        ModuleTimerQueue().WaitIdle();
                        ++releaseSteps;
                    }
                    return false;
                }))
                failure = "the engine kept the call";
            else
                ++done;
        }
        if (failure) std::fprintf(stderr, "call_sessions: session %d: %s\n", done + 1, failure);
        std::printf("%ld virtual seconds passed for the telephony layer's release passes\n", releaseSteps);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        if (auto handler = scenario.Handler()) {
            ComPtr<IActiveObject> active;
            if (Platform::SUCCEEDED(handler->QueryInterface(Platform::IidOf<IActiveObject>(), active.PutVoid())))
                active->Unload();
        }
        // The telephony object goes 5 s after its last user.
        for (int round = 0; round < 6; ++round) {
            scenario.Clock().advance(std::chrono::milliseconds(5000));
            ModuleTimerQueue().WaitIdle();
        }
        scenario.Unload();
        for (auto cookie : cookies) Platform::CoRevokeClassObject(cookie);
    }
    const double perSecond = seconds > 0 ? done / seconds : 0.0;
    std::printf("%d sessions in %.3f s: %.1f sessions/s\n", done, seconds, perSecond);
    std::printf("call_sessions result: sessions=%d sessions_per_s=%.1f engine_calls_per_s=%.1f ratio=%.2f\n", done,
                perSecond, engineAlone, engineAlone > 0 ? perSecond / engineAlone : 0.0);
    return done == total && engineAlone > 0 ? 0 : 1;
}
