// acd_calls [--quick]
//
// Whole calls through the call distributor on a virtual PBX loaded in this process (the
// switchboard scenario, its virtual clock the module's), the distributor's engine in the same
// process on SQLite: 20 caller lines, 20 agent lines answered by the service stand-in, and a
// queue line whose service answers, opens a request in the one queue (the 20 agents, each
// with one available session whose address is its line's) and, at OnStartConnection, blind-
// transfers the caller to the agent session's address. A queued call counts once the agent
// has answered; then caller and agent hang up and the distribution finishes and the request
// closes. Beside it, alternated three times in one run, the same callers call the agents'
// lines directly. One call at a time. The last line:
//   RATIO calls_queue_vs_direct <r>     goal: 0.4 or more (a queued call is two PBX calls,
//                                       so 0.5 is the ceiling of a free distributor)
#include "bench/acd_calls/Distributor.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 20;

void Check(Platform::HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// Spins until the condition holds; throws after ten seconds.
template <class F>
void SpinUntil(F done, const char* what)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(std::string("waiting for ") + what);
        std::this_thread::yield();
    }
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE s = CCR_STATE_UNKNOWN;
    call->get_State(&s);
    return s;
}

std::int32_t CallsOn(ISwitchboardPrivateLine* line)
{
    ComPtr<ISwitchboardCalls> calls;
    std::int32_t n = -1;
    if (Platform::SUCCEEDED(line->get_Calls(calls.Put()))) calls->get_Count(&n);
    return n;
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

std::u16string Text(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class Bench {
public:
    Bench()
    {
        for (int i = 0; i < kLines; ++i) {
            callers_.push_back(scenario_.AddLine(Text("Caller" + std::to_string(i)), Text(std::to_string(400 + i))));
            agentLines_.push_back(scenario_.AddLine(Text("Agent" + std::to_string(i)), Text(std::to_string(500 + i))));
        }
        queueLine_ = scenario_.AddLine(u"Queue", u"300");
        scenario_.Load();
        for (int i = 0; i < kLines; ++i) {
            agentServices_.push_back(Testing::CServiceStandIn::Make());
            agentServices_.back()->Subscribe(agentLines_[static_cast<std::size_t>(i)].Get());
        }
        queueService_ = Testing::CServiceStandIn::Make();
        queueService_->Subscribe(queueLine_.Get());
        distributor_ = std::make_unique<AcdCalls::Distributor>(kLines, [](int i) { return std::to_string(500 + i); });
    }
    ~Bench()
    {
        distributor_.reset();
        queueService_->Unsubscribe();
        for (auto& service : agentServices_) service->Unsubscribe();
        scenario_.Unload();
    }

    // Calls per second of `calls` queued or direct calls.
    double Run(bool queued, int calls)
    {
        const auto start = Clock::now();
        for (int k = 0; k < calls; ++k) {
            const std::size_t caller = static_cast<std::size_t>(next_ % kLines);
            ++next_;
            if (queued)
                QueuedCall(caller);
            else
                DirectCall(caller, caller);
        }
        return calls / std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    // Waits for the next call the service is offered, and answers it.
    static ComPtr<ISwitchboardCall> AnswerNext(Testing::CServiceStandIn& service, ISwitchboardCall* previous)
    {
        ComPtr<ISwitchboardCall> offered;
        SpinUntil(
            [&] {
                offered = service.LastCall();
                return offered && offered.Get() != previous && StateOf(offered.Get()) == CCR_STATE_ACCEPTED;
            },
            "an offered call");
        Check(offered->Answer(), "answering");
        return offered;
    }

    void WaitForIdle()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        auto idle = [&] {
            if (ReadCounter(EngineCounter::LiveCalls) != 0 || CallsOn(queueLine_.Get()) != 0) return false;
            for (std::size_t i = 0; i < callers_.size(); ++i)
                if (CallsOn(callers_[i].Get()) != 0 || CallsOn(agentLines_[i].Get()) != 0) return false;
            return true;
        };
        while (!idle()) {
            if (Clock::now() > deadline) {
                std::string held = "live " + std::to_string(ReadCounter(EngineCounter::LiveCalls)) + ", queue line " +
                                   std::to_string(CallsOn(queueLine_.Get()));
                for (std::size_t i = 0; i < callers_.size(); ++i)
                    held += ", caller " + std::to_string(CallsOn(callers_[i].Get())) + " agent " +
                            std::to_string(CallsOn(agentLines_[i].Get()));
                throw std::runtime_error("the PBX still holds calls: " + held);
            }
            std::this_thread::yield();
        }
    }
    void DirectCall(std::size_t caller, std::size_t agent)
    {
        auto& service = *agentServices_[agent];
        ComPtr<ISwitchboardCall> previous = service.LastCall();
        ComPtr<ISwitchboardCall> outgoing;
        Check(callers_[caller]->PlaceCall(Bstr::FromUtf8(std::to_string(500 + agent)), nullptr, outgoing.Put()), "a call");
        ComPtr<ISwitchboardCall> answered = AnswerNext(service, previous.Get());
        SpinUntil([&] { return StateOf(answered.Get()) == CCR_STATE_CONNECTED; }, "the agent's answer");
        HangUp(outgoing.Get(), answered.Get());
        service.Clear();
    }

    void QueuedCall(std::size_t caller)
    {
        ComPtr<ISwitchboardCall> previous = queueService_->LastCall();
        ComPtr<ISwitchboardCall> outgoing;
        Check(callers_[caller]->PlaceCall(Bstr(u"300"), nullptr, outgoing.Put()), "a call to the queue");
        ComPtr<ISwitchboardCall> onQueue = AnswerNext(*queueService_, previous.Get());
        SpinUntil([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, "the queue's answer");

        // Which agent: the one whose address the transfer dialled; every agent line's last
        // call is read before, since any may be chosen.
        std::vector<ComPtr<ISwitchboardCall>> before;
        for (auto& service : agentServices_) before.push_back(service->LastCall());
        ISwitchboardCall* transferred = onQueue.Get();
        auto request = distributor_->Open(
            [transferred](const std::string& address) { return transferred->BlindTransfer(Bstr::FromUtf8(address), 0); });
        SpinUntil([&] { return AcdCalls::Distributor::Started(*request); }, "OnStartConnection");
        Check(AcdCalls::Distributor::Result(*request), "the blind transfer");
        const std::size_t agent = static_cast<std::size_t>(std::stoi(AcdCalls::Distributor::Address(*request)) - 500);
        ComPtr<ISwitchboardCall> onAgent = AnswerNext(*agentServices_[agent], before[agent].Get());
        SpinUntil([&] { return StateOf(onAgent.Get()) == CCR_STATE_CONNECTED; }, "the agent's answer");

        // The queue line's leg, forwarded by the transfer, is the queue's service's to end.
        const Platform::HRESULT dropped = onQueue->Disconnect(CCR_DISCONNECT_NORMAL);
        if (Platform::FAILED(dropped))
            throw std::runtime_error("ending the queue's leg in state " + std::to_string(StateOf(onQueue.Get())) + ": " +
                                     std::to_string(static_cast<unsigned>(dropped)));
        HangUp(outgoing.Get(), onAgent.Get());
        AcdCalls::Distributor::Close(*request);
        queueService_->Clear();
        agentServices_[agent]->Clear();
    }

    void HangUp(ISwitchboardCall* caller, ISwitchboardCall* agent)
    {
        caller->Disconnect(CCR_DISCONNECT_NORMAL);
        SpinUntil([&] { return StateOf(agent) == CCR_STATE_DISCONNECTED_NORMAL; }, "the caller's hang-up at the agent");
        agent->Disconnect(CCR_DISCONNECT_NORMAL);
        WaitForIdle();
    }

    Testing::SwitchboardScenario scenario_;
    std::vector<ComPtr<CVirtualLine>> callers_, agentLines_;
    ComPtr<CVirtualLine> queueLine_;
    std::vector<ComPtr<Testing::CServiceStandIn>> agentServices_;
    ComPtr<Testing::CServiceStandIn> queueService_;
    std::unique_ptr<AcdCalls::Distributor> distributor_;
    int next_ = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int calls = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            calls = 200;
        } else {
            std::fprintf(stderr, "usage: acd_calls [--quick]\n");
            return 2;
        }
    }
    Testing::TempStateRoot root;
    AcdCalls::PrepareTimers();
    int rc = 0;
    try {
        const double loadBefore = Load();
        std::vector<double> queued, direct;
        {
            Bench bench;
            for (int round = 0; round < 3; ++round) {
                direct.push_back(bench.Run(false, calls));
                queued.push_back(bench.Run(true, calls));
            }
        }
        const double q = Median(queued), d = Median(direct);
        std::printf("acd_calls result: calls=%d queued_per_s=%.1f direct_per_s=%.1f queued_rounds=%.1f,%.1f,%.1f "
                    "direct_rounds=%.1f,%.1f,%.1f load_before=%.1f load_after=%.1f\n",
                    calls, q, d, queued[0], queued[1], queued[2], direct[0], direct[1], direct[2], loadBefore, Load());
        std::printf("RATIO calls_queue_vs_direct %.3f\n", q / d);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acd_calls: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
