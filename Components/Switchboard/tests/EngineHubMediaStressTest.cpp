// Many client threads at once on a few conference hubs that share one music line: members
// joining, leaving, holding and retrieving while the music agent attaches and detaches
// listeners and every join and departure raises a conference assistant request. Nothing
// may hang, and once every call has ended and the PBX is unloaded, no listener gauge may
// be left counting.
#include "Components/Switchboard/tests/EngineHubMediaTest.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

namespace {

using namespace Testing::HubMedia;

using HubMediaStressTest = HubMediaTest;

// Sanitizer builds run far slower than the engine needs; a hang is what this limit catches.
constexpr std::chrono::seconds kLimit{60};

// Threads stuck in the engine can be neither joined nor torn down: end the process so the
// hang shows as this failure instead of the test runner's time-out.
[[noreturn]] void Hung(const char* what)
{
    ADD_FAILURE() << what << " did not end within " << kLimit.count() << " s";
    std::abort();
}

TEST_F(HubMediaStressTest, ConcurrentHoldsJoinsAndDropsLeaveNoListenerCounted)
{
    constexpr int kHubs = 3;
    constexpr int kThreadsPerHub = 2;
    // At most six members and the assistant: within the eight parties of the provider's hubs.
    constexpr int kCallsPerThread = 3;
    constexpr int kOperations = 40;
    // The assistant lines are out of order: every join and departure of a conference still
    // raises its request, which yields no assistant call and is dropped at once.
    for (Special line : {ConferenceIn, ConferenceOut}) {
        ComPtr<ISwitchboardLine> found;
        ASSERT_EQ(Scenario().Pbx().FindLineByName(Bstr(kSpecialLines[line]), found.Put()), Platform::S_OK);
        ComPtr<IActiveObject> active;
        ASSERT_EQ(found->QueryInterface(IID_IActiveObject, active.PutVoid()), Platform::S_OK);
        const std::u16string address = u"9" + std::u16string(1, char16_t(u'0' + line));
        ASSERT_EQ(active->Reload(Scenario().LineReader(kSpecialLines[line], address, true).Get()), Platform::S_OK);
    }

    enum class Where { Waiting, Joined, Held, Ended };
    struct Member {
        ISwitchboardCallInternal* call;
        Where where = Where::Waiting;
    };
    struct Client {
        ISwitchboardCallHubInternal* hub;
        std::vector<Member> members;
    };
    std::vector<ComPtr<ISwitchboardCallHubInternal>> hubs;
    std::vector<Client> clients;
    for (int h = 0; h < kHubs; ++h) {
        hubs.push_back(NewHub());
        for (int t = 0; t < kThreadsPerHub; ++t) {
            Client client{hubs.back().Get(), {}};
            for (int c = 0; c < kCallsPerThread; ++c) {
                const std::string ascii = "H" + std::to_string(h) + "T" + std::to_string(t) + "C" + std::to_string(c);
                const std::u16string name(ascii.begin(), ascii.end());
                client.members.push_back({NewCall(client.hub, name.c_str())});
            }
            clients.push_back(std::move(client));
        }
    }

    // Each hub starts with one party held and one listening to music: three listeners share
    // the one special call of the music line.
    for (int h = 0; h < kHubs; ++h) {
        Client& first = clients[static_cast<std::size_t>(h * kThreadsPerHub)];
        Client& second = clients[static_cast<std::size_t>(h * kThreadsPerHub + 1)];
        JoinNow(first.hub, first.members[0].call);
        JoinNow(second.hub, second.members[0].call);
        first.hub->HoldCall(first.members[0].call);
        first.members[0].where = Where::Held;
        second.members[0].where = Where::Joined;
    }
    ASSERT_TRUE(Service(Music).WaitOffered(1));
    EXPECT_EQ(ReadCounter(EngineCounter::MusicListeners), kHubs);
    EXPECT_EQ(Service(Music).Offered(), 1u);

    // Each client keeps at least one of its calls in the hub, so no hub goes idle while its
    // clients still act on it. The member calls' own steps run once the clients are done:
    // the test line runs them under the lock its posting takes, which a hub step holding
    // its hub lock would wait for.
    Testing::Gate start;
    Testing::Counter finished;
    auto act = [&](Client& client, unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](Where where) -> Member* {
            std::vector<Member*> found;
            for (Member& m : client.members)
                if (m.where == where) found.push_back(&m);
            if (found.empty()) return nullptr;
            return found[std::uniform_int_distribution<std::size_t>(0, found.size() - 1)(random)];
        };
        auto inHub = [&] {
            return std::count_if(client.members.begin(), client.members.end(),
                                 [](const Member& m) { return m.where == Where::Joined || m.where == Where::Held; });
        };
        start.Wait();
        for (int op = 0; op < kOperations; ++op) {
            const int roll = std::uniform_int_distribution<int>(0, 99)(random);
            if (roll < 35) {
                if (Member* m = pick(Where::Joined)) {
                    client.hub->HoldCall(m->call);
                    m->where = Where::Held;
                }
            } else if (roll < 60) {
                if (Member* m = pick(Where::Held)) {
                    client.hub->UnholdCall(m->call);
                    m->where = Where::Joined;
                }
            } else if (roll < 80) {
                if (Member* m = pick(Where::Waiting)) {
                    // The assistant calls that the out-of-order lines make and end again
                    // talk in the hub until their disconnect step has run: a join may find
                    // the conference full, and the member keeps waiting.
                    try {
                        JoinNow(client.hub, m->call);
                        m->where = Where::Joined;
                    } catch (const Platform::ComError& e) {
                        if (e.Error() != static_cast<Platform::HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL)) throw;
                    }
                }
            } else if (inHub() >= 2) {
                if (Member* m = pick(random() % 2 ? Where::Held : Where::Joined)) {
                    m->call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
                    m->where = Where::Ended;
                }
            }
        }
        finished.Add();
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back(act, std::ref(clients[i]), 20241217u + static_cast<unsigned>(i));
    start.Open();
    if (!finished.WaitFor(static_cast<int>(threads.size()), kLimit)) Hung("the client threads");
    for (auto& t : threads) t.join();

    // Every call hangs up: the last listener gone ends the shared music call.
    for (Client& client : clients)
        for (Member& m : client.members) m.call->Terminate(CCR_DISCONNECT_NORMAL, false, CCR_STATE_IDLE);
    RunSteps();
    EXPECT_TRUE(Service(Music).WaitDeleted(Service(Music).Offered()));

    auto unloaded = std::async(std::launch::async, [&] { Scenario().Unload(); });
    if (unloaded.wait_for(kLimit) != std::future_status::ready) Hung("the PBX's unload");

    const struct {
        const char* name;
        EngineCounter counter;
    } gauges[] = {
        {"music", EngineCounter::MusicListeners},
        {"ringback", EngineCounter::RingbackListeners},
        {"disconnection tone", EngineCounter::DisconnectionListeners},
        {"error tone", EngineCounter::ErrorToneListeners},
    };
    for (const auto& g : gauges) EXPECT_EQ(ReadCounter(g.counter), 0) << g.name << " listeners";
}

} // namespace
