// The small shared pieces: the supervisor broadcaster, the engine's listener list and the
// last-reference hook of sessions and distributions.
#include "Components/Acd/QueueEngine/LastReference.h"
#include "Components/Acd/QueueEngine/ListenerList.h"
#include "Components/Acd/QueueEngine/SupervisorBroadcaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;

// Shared by several receivers, so one list shows the order of calls across all of them. It is held
// by reference and must be declared before the receivers that write to it.
struct Journal {
    std::vector<std::string> lines;
};

class CPoint : public ISupervisorEventPoint {
public:
    CPoint(Journal& j, std::string name) : m_j(j), m_name(std::move(name)) {}
    // The object passed in is not touched, here or in the other three methods, so the test can
    // send null.
    void FireAgentCreated(Platform::IUnknown*) override { m_j.lines.push_back(m_name + " agent created"); }
    void FireAgentDeleted(Platform::IUnknown*) override { m_j.lines.push_back(m_name + " agent deleted"); }
    void FireQueueCreated(Platform::IUnknown*) override { m_j.lines.push_back(m_name + " queue created"); }
    void FireQueueDeleted(Platform::IUnknown*) override { m_j.lines.push_back(m_name + " queue deleted"); }

private:
    Journal& m_j;
    std::string m_name;
};

class CListener : public IEngineListener {
public:
    CListener(Journal& j, std::string name) : m_j(j), m_name(std::move(name)) {}
    void OnAgentSessionCreated(std::int32_t n) override { Note("agent session", n); }
    void OnCustomerSessionCreated(std::int32_t n) override { Note("customer session", n); }
    void OnPropertiesChanged(std::int32_t n) override { Note("properties", n); }

private:
    // Writes a line such as "a agent session 1": the listener's name, the event and the number it
    // was given.
    void Note(const char* what, std::int32_t n) { m_j.lines.push_back(m_name + " " + what + " " + std::to_string(n)); }
    Journal& m_j;
    std::string m_name;
};

TEST(SupervisorBroadcasterTest, EveryRegisteredPointHearsEachNewsInRegistrationOrder)
{
    Journal j;
    CPoint a(j, "a"), b(j, "b");
    CSupervisorBroadcaster broadcaster;
    broadcaster.Register(&a);
    broadcaster.Register(&b);
    // A point may be registered twice. The list is a, b, a, and removing the first a leaves b, a,
    // so b hears each event first and a still hears it once.
    broadcaster.Register(&a);
    broadcaster.Unregister(&a); // the first entry only
    broadcaster.OnAgentCreated(nullptr);
    broadcaster.OnAgentDeleted(nullptr);
    broadcaster.OnQueueCreated(nullptr);
    broadcaster.OnQueueDeleted(nullptr);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"b agent created", "a agent created", "b agent deleted",
                                                 "a agent deleted", "b queue created", "a queue created",
                                                 "b queue deleted", "a queue deleted"}));
}

TEST(ListenerListTest, NotificationsReachTheListenersInListOrder)
{
    Journal j;
    CListener a(j, "a"), b(j, "b");
    CListenerList list;
    list.Add(&a);
    list.Add(&b);
    list.NotifyAgentSessionCreated(1);
    // Remove reports whether the listener was in the list. The second call finds nothing and
    // returns false, and from here on only b is notified.
    EXPECT_TRUE(list.Remove(&a));
    EXPECT_FALSE(list.Remove(&a));
    list.NotifyCustomerSessionCreated(2);
    list.NotifyPropertiesChanged(3);
    EXPECT_EQ(j.lines, (std::vector<std::string>{"a agent session 1", "b agent session 1", "b customer session 2",
                                                 "b properties 3"}));
}

TEST(LastReferenceTest, TheHookRunsOnlyForTheLastReferenceAndItsErrorsAreDropped)
{
    // Each case gives the count before the release, whether the hook throws, the count returned
    // and the number of hook runs. From 3 or 2 the count just drops by one. From 1 the hook runs
    // and the result is 0, even when it throws.
    const struct {
        Platform::ULONG before;
        bool throws;
        Platform::ULONG after;
        int hooks;
    } cases[] = {{3, false, 2, 0}, {2, false, 1, 0}, {1, false, 0, 1}, {1, true, 0, 1}};
    for (const auto& c : cases) {
        std::atomic<Platform::ULONG> count{c.before};
        int hooks = 0;
        const Platform::ULONG left = ReleaseWithLastReferenceHook(count, [&] {
            ++hooks;
            // The count goes from 1 up to 2 for the time of the hook. Code in the hook that takes
            // a reference and releases it moves the count 2, 3, 2, so it does not meet the last
            // reference again and start the hook a second time.
            EXPECT_EQ(count.load(), 2u) << "the object is still whole while the hook runs";
            if (c.throws)
                KELvo::ThrowComError(Platform::E_FAIL);
        });
        EXPECT_EQ(left, c.after);
        EXPECT_EQ(hooks, c.hooks);
    }
}

// The last two references released at once from two threads: exactly one runs the hook.
TEST(LastReferenceTest, TwoReleasesAtOnceRunTheHookOnce)
{
    // How the two releases interleave differs from run to run, so one round proves little. Every
    // round starts with fresh counters.
    for (int round = 0; round < 300; ++round) {
        std::atomic<Platform::ULONG> count{2};
        std::atomic<int> hooks{0}, zeros{0};
        std::atomic<bool> go{false};
        auto release = [&] {
            // Both threads spin until the flag is set, so that the releases fall as close together
            // as possible and not one after the other as the threads start.
            while (!go.load()) {
            }
            // The caller that gets 0 is the one that would destroy the object, so there must be
            // exactly one of them as well as one hook run.
            if (ReleaseWithLastReferenceHook(count, [&] { ++hooks; }) == 0) ++zeros;
        };
        std::thread a(release), b(release);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(hooks.load(), 1) << "round " << round;
        ASSERT_EQ(zeros.load(), 1) << "round " << round;
    }
}

} // namespace
