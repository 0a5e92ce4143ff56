// Whole calls per second between two virtual lines of a virtual PBX loaded in this
// process: line A places a call to B's address, the service stand-in on B answers it, A
// hangs up, B hangs up, and the call counts once the engine holds nothing of it (no live
// call, no call on either line).
//
//   switchboard_calls [calls]      (default 2000)
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;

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

} // namespace

int main(int argc, char** argv)
{
    const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
    Testing::TempStateRoot root;
    int done = 0;
    double seconds = 0;
    {
        Testing::SwitchboardScenario scenario;
        auto a = scenario.AddLine(u"A", u"301");
        auto b = scenario.AddLine(u"B", u"302");
        scenario.Load();
        auto standIn = Testing::CServiceStandIn::Make();
        standIn->Subscribe(b.Get());

        const auto start = std::chrono::steady_clock::now();
        for (; done < total; ++done) {
            ComPtr<ISwitchboardCall> outgoing;
            if (a->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()) != Platform::S_OK) break;
            ComPtr<ISwitchboardCall> offered;
            if (!SpinUntil([&] {
                    offered = standIn->LastCall();
                    return offered && StateOf(offered.Get()) == CCR_STATE_ACCEPTED;
                }))
                break;
            if (offered->Answer() != Platform::S_OK) break;
            if (!SpinUntil([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; })) break;
            outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
            if (!SpinUntil([&] { return StateOf(offered.Get()) == CCR_STATE_DISCONNECTED_NORMAL; })) break;
            offered->Disconnect(CCR_DISCONNECT_NORMAL);
            if (!SpinUntil([&] {
                    return ReadCounter(EngineCounter::LiveCalls) == 0 && CallsOn(a.Get()) == 0 && CallsOn(b.Get()) == 0;
                }))
                break;
            standIn->Clear();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        standIn->Unsubscribe();
        scenario.Unload();
    }
    std::printf("%d calls in %.3f s: %.1f calls/s\n", done, seconds, seconds > 0 ? done / seconds : 0.0);
    return done == total ? 0 : 1;
}
