// Kernel objects between processes: each scenario forks helper processes and steps
// through it with single bytes over a socket pair.
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/tests/SyncTestSupport.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

using namespace Platform;
using namespace Platform::Sync;
using SyncTest::Child;
using SyncTest::ChildReceive;
using SyncTest::ChildSend;

namespace {

class ForkedProcesses : public SyncTest::SharedObjectsTest {};

// The stop event name of process 0x1234, as the suite's processes form it.
const char* const kStopEvent = "Global\\EDCBAAAA-F3F0BD5C666137bdCE508BD151D64D64";

TEST_F(ForkedProcesses, EventSetInOneProcessWakesAWaiterInAnother)
{
    Event stop;
    ASSERT_EQ(Event::Create(true, false, kStopEvent, stop), S_OK);
    Child waiter([](int channel) {
        Event e;
        bool existed = false;
        if (Event::Create(true, false, kStopEvent, e, &existed) != S_OK || !existed)
            return 1;
        ChildSend(channel, 'r');
        if (Wait(e, 10000) != WAIT_OBJECT_0)
            return 2;
        // And back: the parent waits for an auto-reset event this process sets.
        Event reply;
        if (Event::Open("Global\\reply", reply) != S_OK)
            return 3;
        return reply.Set() == S_OK ? 0 : 4;
    });
    Event reply;
    ASSERT_EQ(Event::Create(false, false, "Global\\reply", reply), S_OK);
    ASSERT_EQ(waiter.Receive(), 'r');
    ASSERT_EQ(stop.Set(), S_OK);
    EXPECT_EQ(Wait(reply, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(waiter.Join(), 0);
}

TEST_F(ForkedProcesses, WaitForAnyWakesOnAnEventSetInAnotherProcess)
{
    Event a, b;
    ASSERT_EQ(Event::Create(false, false, "Global\\a", a), S_OK);
    ASSERT_EQ(Event::Create(false, false, "Global\\b", b), S_OK);
    Child setter([](int channel) {
        Event e;
        if (Event::Open("Global\\b", e) != S_OK)
            return 1;
        ChildReceive(channel);
        return e.Set() == S_OK ? 0 : 2;
    });
    setter.Send('g');
    EXPECT_EQ(WaitForMultiple({&a, &b}, false, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(setter.Join(), 0);
}

TEST_F(ForkedProcesses, MutexOfAKilledProcessGoesToTheNextWaiterAsAbandoned)
{
    const char* name = "Global\\{E68E8EC7-759C-4892-A82A-FB9475DEF461}";
    Mutex m;
    ASSERT_EQ(Mutex::Create(false, name, m), S_OK);
    Child owner([name](int channel) {
        Mutex mine;
        if (Mutex::Open(name, mine) != S_OK || Wait(mine, 0) != WAIT_OBJECT_0)
            return 1;
        ChildSend(channel, 'o');
        ChildReceive(channel, 60000); // killed while waiting here
        return 2;
    });
    ASSERT_EQ(owner.Receive(), 'o');
    EXPECT_EQ(Wait(m, 0), WAIT_TIMEOUT) << "owned by the other process";

    // Another process waits for it too; whoever gets it first must hear of the abandonment.
    Child rival([name](int channel) {
        Mutex theirs;
        if (Mutex::Open(name, theirs) != S_OK)
            return 10;
        ChildSend(channel, 'w');
        const DWORD r = Wait(theirs, 10000);
        theirs.Release();
        return r == WAIT_ABANDONED_0 ? 20 : r == WAIT_OBJECT_0 ? 21 : 22;
    });
    ASSERT_EQ(rival.Receive(), 'w');
    owner.Kill();
    EXPECT_EQ(owner.Join(), 128 + SIGKILL);
    const DWORD mine = Wait(m, 10000);
    ASSERT_TRUE(mine == WAIT_ABANDONED_0 || mine == WAIT_OBJECT_0) << mine;
    EXPECT_EQ(m.Release(), S_OK);
    const int theirs = rival.Join();
    EXPECT_TRUE((mine == WAIT_ABANDONED_0 && theirs == 21) || (mine == WAIT_OBJECT_0 && theirs == 20))
        << "exactly one taker hears of it: " << mine << " / " << theirs;
    EXPECT_EQ(Wait(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(m.Release(), S_OK);
}

TEST_F(ForkedProcesses, MutexClosedByItsOwningThreadGoesOnAsAbandoned)
{
    // The test's handle is made after the fork, so the child does not inherit it.
    Child owner([](int channel) {
        ChildReceive(channel);
        Mutex mine;
        if (Mutex::Open("Global\\closed-owned", mine) != S_OK || Wait(mine, 0) != WAIT_OBJECT_0)
            return 1;
        mine.Close();
        ChildSend(channel, 'c');
        ChildReceive(channel); // still alive while the parent takes it
        return 0;
    });
    Mutex m;
    ASSERT_EQ(Mutex::Create(false, "Global\\closed-owned", m), S_OK);
    owner.Send('g');
    ASSERT_EQ(owner.Receive(), 'c');
    EXPECT_EQ(Wait(m, 10000), WAIT_ABANDONED_0);
    EXPECT_EQ(m.Release(), S_OK);
    owner.Send('x');
    EXPECT_EQ(owner.Join(), 0);
}

TEST_F(ForkedProcesses, ObjectsWhoseOnlyHolderCrashedAreMadeAfresh)
{
    const char* block = "Global\\KelvoORBCounters";
    const char* event = "Global\\{1DEA0687-4A95-4864-9632-5770FE3ED0DE}";
    const char* mutex = "Global\\crash-mutex";
    Child holder([=](int channel) {
        SharedMemory b;
        Event e;
        Mutex m;
        if (SharedMemory::Create(block, 16, b) != S_OK || Event::Create(true, true, event, e) != S_OK ||
            Mutex::Create(true, mutex, m) != S_OK)
            return 1;
        std::memset(b.Data(), 0x77, 16);
        ChildSend(channel, 'h');
        ChildReceive(channel, 60000);
        return 2;
    });
    ASSERT_EQ(holder.Receive(), 'h');
    {
        SharedMemory live;
        bool existed = false;
        ASSERT_EQ(SharedMemory::Create(block, 16, live, &existed), S_OK);
        EXPECT_TRUE(existed);
        EXPECT_EQ(static_cast<unsigned char*>(live.Data())[0], 0x77) << "a live block is shared, not cleared";
    }
    holder.Kill();
    ASSERT_EQ(holder.Join(), 128 + SIGKILL);
    EXPECT_FALSE(LiveObjectFiles().empty()) << "the crash left its files behind";

    Event e;
    EXPECT_EQ(Event::Open(event, e), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "no process holds it";
    bool existed = true;
    SharedMemory b;
    ASSERT_EQ(SharedMemory::Create(block, 16, b, &existed), S_OK);
    EXPECT_FALSE(existed);
    const unsigned char zero[16] = {};
    EXPECT_EQ(std::memcmp(b.Data(), zero, 16), 0) << "made afresh, zero-filled";
    Mutex m;
    ASSERT_EQ(Mutex::Create(false, mutex, m, &existed), S_OK);
    EXPECT_FALSE(existed);
    EXPECT_EQ(Wait(m, 0), WAIT_OBJECT_0) << "a fresh mutex, not an abandoned one";
    EXPECT_EQ(m.Release(), S_OK);
}

// The kernel may tear a killed process's mappings down after its descriptors, and after the
// process is reported gone. A holder that has closed its descriptors and kept only its
// mapping stands for that moment: the object is not held any more.
TEST_F(ForkedProcesses, AMappingLeftWithoutItsHoldersDescriptorsDoesNotHoldTheObject)
{
    const char* event = "Global\\lingering-mapping";
    Child holder([=](int channel) {
        Event e;
        if (Event::Create(true, false, event, e) != S_OK)
            return 1;
        // Killed by the test before the handle could close what is no longer its own.
        const auto kept = static_cast<unsigned>(channel);
        if ((kept > 3 && close_range(3, kept - 1, 0) != 0) || close_range(kept + 1, ~0u, 0) != 0)
            return 3;
        ChildSend(channel, 'c');
        ChildReceive(channel, 60000);
        return 2;
    });
    ASSERT_EQ(holder.Receive(), 'c');
    Event e;
    bool existed = true;
    ASSERT_EQ(Event::Create(true, false, event, e, &existed), S_OK);
    EXPECT_FALSE(existed) << "only a mapping of the gone holder is left";
    holder.Kill();
    EXPECT_EQ(holder.Join(), 128 + SIGKILL);
}

TEST_F(ForkedProcesses, ConcurrentCreatorsAgreeOnOneObject)
{
    // Several processes create the same semaphore at once; exactly one creates it and
    // all see the same count.
    constexpr int kProcesses = 6;
    const char* name = "Global\\race";
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<Child>([name](int channel) {
            ChildReceive(channel);
            Semaphore s;
            bool existed = true;
            if (Semaphore::Create(kProcesses, kProcesses, name, s, &existed) != S_OK)
                return 3;
            if (Wait(s, 0) != WAIT_OBJECT_0)
                return 4;
            ChildSend(channel, existed ? 'e' : 'c');
            ChildReceive(channel); // hold it until everyone took its share
            return 0;
        }));
    }
    for (auto& c : children)
        c->Send('g');
    int created = 0;
    for (auto& c : children) {
        const int r = c->Receive();
        ASSERT_TRUE(r == 'e' || r == 'c') << r;
        created += r == 'c';
    }
    EXPECT_EQ(created, 1);
    Semaphore s;
    ASSERT_EQ(Semaphore::Open(name, s), S_OK);
    EXPECT_EQ(Wait(s, 0), WAIT_TIMEOUT) << "every process took one of one shared count";
    s.Close();
    for (auto& c : children) {
        c->Send('x');
        EXPECT_EQ(c->Join(), 0);
    }
}

TEST_F(ForkedProcesses, ObjectsEndingAndComingBackUnderContentionStayConsistent)
{
    // Processes take turns through a semaphore of count 1 that each closes after every
    // turn, so it keeps ending and being made afresh. Were a live semaphore ever made
    // afresh, its count would be 1 again while a process is inside, and two would meet.
    constexpr int kProcesses = 4, kRounds = 150;
    SharedMemory block;
    ASSERT_EQ(SharedMemory::Create("Global\\turns", 8, block), S_OK);
    auto* inside = static_cast<std::uint32_t*>(block.Data());
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<Child>([inside](int channel) {
            ChildReceive(channel);
            int met = 0;
            for (int round = 0; round < kRounds; ++round) {
                Semaphore turn;
                if (Semaphore::Create(1, 1, "Global\\turn", turn) != S_OK || Wait(turn, 10000) != WAIT_OBJECT_0)
                    return 1;
                if (std::atomic_ref<std::uint32_t>(inside[0]).fetch_add(1) != 0)
                    ++met;
                std::atomic_ref<std::uint32_t>(inside[0]).fetch_sub(1);
                std::atomic_ref<std::uint32_t>(inside[1]).fetch_add(1);
                if (turn.Release() != S_OK)
                    return 2;
            }
            return met == 0 ? 0 : 3;
        }));
    }
    for (auto& c : children)
        c->Send('g');
    for (auto& c : children)
        EXPECT_EQ(c->Join(60000), 0);
    EXPECT_EQ(inside[1], static_cast<std::uint32_t>(kProcesses * kRounds));
}

} // namespace
