// Kernel objects inside one process: their semantics, names, life-time and bad input.
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/tests/SyncTestSupport.h"
#include "Testing/VirtualClock.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace Platform;
using namespace Platform::Sync;

namespace {

// Adds nothing to the shared fixture but the suite's name, so set-up and clean-up are those of the
// base.
class KernelObjects : public SyncTest::SharedObjectsTest {};

// Tests that loop over these names expect the same semantics from both.
constexpr const char* kNames[] = {"", "Global\\{B9217780-ED06-46ba-8EA3-FEB68F32F57F}"};

TEST_F(KernelObjects, EventResetModes)
{
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        Event manual, autoReset;
        ASSERT_EQ(Event::Create(true, false, name, manual), S_OK);
        // The suffix keeps the two events apart. Under one shared name the second Create would
        // open the first event and ignore its own reset mode and initial state.
        ASSERT_EQ(Event::Create(false, true, std::string(name).empty() ? "" : std::string(name) + "2", autoReset),
                  S_OK);
        EXPECT_EQ(Wait(manual, 0), WAIT_TIMEOUT);
        ASSERT_EQ(manual.Set(), S_OK);
        EXPECT_EQ(Wait(manual, 0), WAIT_OBJECT_0);
        EXPECT_EQ(Wait(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays signalled";
        ASSERT_EQ(manual.Reset(), S_OK);
        EXPECT_EQ(Wait(manual, 0), WAIT_TIMEOUT);

        EXPECT_EQ(Wait(autoReset, 0), WAIT_OBJECT_0) << "created signalled";
        EXPECT_EQ(Wait(autoReset, 0), WAIT_TIMEOUT) << "an auto-reset event releases one wait";
        // Sets are not counted: a second one on an event already signalled changes nothing, so the
        // two waits below get one success and one timeout.
        autoReset.Set();
        autoReset.Set();
        EXPECT_EQ(Wait(autoReset, 0), WAIT_OBJECT_0);
        EXPECT_EQ(Wait(autoReset, 0), WAIT_TIMEOUT) << "two sets without a wait release one";
    }
}

// Four waiters share one auto-reset event, and a semaphore reports back how many have woken.
TEST_F(KernelObjects, AutoResetEventReleasesOneWaiterPerSet)
{
    Event e;
    Semaphore woken;
    ASSERT_EQ(Event::Create(false, false, "Global\\one-of-many", e), S_OK);
    ASSERT_EQ(Semaphore::Create(0, 4, "", woken), S_OK);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (Wait(e, 10000) == WAIT_OBJECT_0)
                woken.Release();
        });
    for (int i = 0; i < 4; ++i) {
        // The next Set has to wait until a waiter has reported, because two sets with no wait
        // between them would merge into one and leave a waiter asleep.
        e.Set();
        EXPECT_EQ(Wait(woken, 10000), WAIT_OBJECT_0);
    }
    for (auto& t : waiters)
        t.join();
    // Had one set released several waiters, a later set would have found none and stayed.
    EXPECT_EQ(Wait(e, 0), WAIT_TIMEOUT);
    // Four releases were taken by the four waits in the loop, so a count left here would mean that
    // a waiter had woken too often.
    EXPECT_EQ(Wait(woken, 0), WAIT_TIMEOUT);
}

TEST_F(KernelObjects, EventWakesWaiterOnAnotherThread)
{
    Event e, done;
    ASSERT_EQ(Event::Create(true, false, "", e), S_OK);
    std::thread t([&] { e.Set(); });
    // Manual reset makes the order irrelevant: if Set runs before this wait begins, the event is
    // still signalled.
    EXPECT_EQ(Wait(e, 10000), WAIT_OBJECT_0);
    t.join();
}

// Follows the nesting count from one thread while short-lived threads test what others see.
// Creation as owner counts 1 and the first wait makes it 2, so two releases free the mutex and a
// third is refused.
TEST_F(KernelObjects, MutexNestsAndBelongsToItsThread)
{
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        Mutex m;
        ASSERT_EQ(Mutex::Create(true, name, m), S_OK);
        EXPECT_EQ(Wait(m, 0), WAIT_OBJECT_0) << "the owner's wait nests";
        DWORD other = 0;
        HRESULT otherRelease = S_OK;
        // A temporary thread joined in the same statement: its results can be read right after,
        // and it has ended before the next step.
        std::thread([&] {
            other = Wait(m, 0);
            otherRelease = m.Release();
        }).join();
        EXPECT_EQ(other, WAIT_TIMEOUT);
        EXPECT_EQ(otherRelease, HRESULT_FROM_WIN32(ERROR_NOT_OWNER));
        EXPECT_EQ(m.Release(), S_OK);
        std::thread([&] { other = Wait(m, 0); }).join();
        EXPECT_EQ(other, WAIT_TIMEOUT) << "still owned once";
        EXPECT_EQ(m.Release(), S_OK);
        EXPECT_EQ(m.Release(), HRESULT_FROM_WIN32(ERROR_NOT_OWNER));
        // This thread releases what it took; ending while still the owner would leave the mutex
        // abandoned.
        std::thread([&] {
            other = Wait(m, 0);
            m.Release();
        }).join();
        EXPECT_EQ(other, WAIT_OBJECT_0);
    }
}

TEST_F(KernelObjects, MutexOfAThreadThatEndedIsAbandonedOnce)
{
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        Mutex m;
        ASSERT_EQ(Mutex::Create(false, name, m), S_OK);
        // The thread ends without a Release, which is what abandons the mutex.
        std::thread([&] { EXPECT_EQ(Wait(m, 0), WAIT_OBJECT_0); }).join();
        // WAIT_ABANDONED_0 still grants ownership, which is why the Release after it succeeds.
        EXPECT_EQ(Wait(m, 10000), WAIT_ABANDONED_0);
        EXPECT_EQ(m.Release(), S_OK);
        EXPECT_EQ(Wait(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
        EXPECT_EQ(m.Release(), S_OK);
    }
}

TEST_F(KernelObjects, ClosingAnOwnedMutexGivesItUpAsAbandoned)
{
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        Mutex owned;
        ASSERT_EQ(Mutex::Create(true, name, owned), S_OK);
        // Closed without a Release, while this thread is still the owner.
        owned.Close();
        // The closed mutex no longer sits in this thread's list of robust mutexes: other
        // mutexes still lock and unlock, and the thread can end cleanly.
        Mutex other;
        ASSERT_EQ(Mutex::Create(false, name, other), S_OK);
        // Were the old object still there, this wait would report the abandonment; WAIT_OBJECT_0
        // shows a new one.
        EXPECT_EQ(Wait(other, 0), WAIT_OBJECT_0) << "closed by its last handle, made afresh";
        EXPECT_EQ(other.Release(), S_OK);
    }
}

TEST_F(KernelObjects, SemaphoreCountsUpToItsMaximum)
{
    Semaphore s;
    ASSERT_EQ(Semaphore::Create(1, 3, "Global\\sem", s), S_OK);
    EXPECT_EQ(Wait(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Wait(s, 0), WAIT_TIMEOUT);
    long previous = -1;
    // The count goes from 0 to its maximum, 3; `previous` receives the value from before the
    // release.
    EXPECT_EQ(s.Release(3, &previous), S_OK);
    EXPECT_EQ(previous, 0);
    // One more would make 4 of 3. The refused release must leave the count alone, which the three
    // successful waits and the timeout below confirm.
    EXPECT_EQ(s.Release(1, &previous), HRESULT_FROM_WIN32(ERROR_TOO_MANY_POSTS));
    EXPECT_NE(LastErrorText().find("maximum"), std::string::npos);
    EXPECT_EQ(s.Release(0), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Wait(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Wait(s, 0), WAIT_TIMEOUT);
}

TEST_F(KernelObjects, SemaphoreRejectsBadCounts)
{
    const struct {
        // In turn: a negative start, a start above the maximum, a maximum of zero and a negative
        // maximum.
        long initial, maximum;
    } cases[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
    for (auto c : cases) {
        Semaphore s;
        EXPECT_EQ(Semaphore::Create(c.initial, c.maximum, "Global\\bad", s), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER))
            << c.initial << "/" << c.maximum;
        EXPECT_FALSE(s.IsValid());
    }
}

TEST_F(KernelObjects, NamedObjectIsSharedWhileHeldAndEndsWithItsLastHolder)
{
    const std::string name = "Global\\KELvoMutex.SettingsStore_EP";
    {
        Event a;
        // Starts as true, so the check for false proves that Create wrote it.
        bool existed = true;
        ASSERT_EQ(Event::Create(true, false, name, a, &existed), S_OK);
        EXPECT_FALSE(existed);
        Event b;
        // Asks for auto-reset and signalled, the opposite of the first creation on both counts;
        // the existing object keeps its own settings.
        ASSERT_EQ(Event::Create(false, true, name, b, &existed), S_OK);
        EXPECT_TRUE(existed);
        EXPECT_EQ(Wait(b, 0), WAIT_TIMEOUT) << "the second creation's initial state is ignored";
        Event c;
        ASSERT_EQ(Event::Open(name, c), S_OK);
        // Set through one handle and seen through the other two. Two waits in a row succeed
        // because manual reset does not consume the signal.
        c.Set();
        EXPECT_EQ(Wait(a, 0), WAIT_OBJECT_0);
        EXPECT_EQ(Wait(b, 0), WAIT_OBJECT_0) << "manual reset, as created first";
        a.Close();
        b.Close();
        Event d;
        EXPECT_EQ(Event::Open(name, d), S_OK) << "c still holds it";
    }
    Event e;
    // c and d closed at the end of the scope, and with the last holder gone the name is free.
    EXPECT_EQ(Event::Open(name, e), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(e.IsValid());
    bool existed = true;
    ASSERT_EQ(Event::Create(true, false, name, e, &existed), S_OK);
    EXPECT_FALSE(existed);
    EXPECT_EQ(Wait(e, 0), WAIT_TIMEOUT) << "made afresh";
}

TEST_F(KernelObjects, CopiedHandlesShareOneOpening)
{
    Event a;
    ASSERT_EQ(Event::Create(true, false, "Global\\copied", a), S_OK);
    // The copy keeps the object alive by itself: after a.Close() the name can still be opened.
    Event b = a;
    a.Close();
    Event c;
    EXPECT_EQ(Event::Open("Global\\copied", c), S_OK);
}

TEST_F(KernelObjects, NamesAreExactAndAnyCharacterIsAllowed)
{
    Event upper, lower, odd;
    ASSERT_EQ(Event::Create(true, false, "Global\\Name", upper), S_OK);
    bool existed = true;
    ASSERT_EQ(Event::Create(true, false, "Global\\name", lower, &existed), S_OK);
    EXPECT_FALSE(existed) << "names are case-sensitive";
    // Slashes, dots, a percent sign, braces and bytes outside ASCII must all count as plain parts
    // of the name, neither walked as a path nor normalised.
    ASSERT_EQ(Event::Create(true, false, "Global\\a/b\\..\\%41 {x} \xD0\x96", odd), S_OK);
    Event again;
    ASSERT_EQ(Event::Open("Global\\a/b\\..\\%41 {x} \xD0\x96", again), S_OK);
    again.Set();
    EXPECT_EQ(Wait(odd, 0), WAIT_OBJECT_0);
    Event other;
    // Differs from the stored name by having A where that has %41. If escapes were decoded, this
    // would find the event.
    EXPECT_EQ(Event::Open("Global\\a/b\\..\\A {x} \xD0\x96", other), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << "an escape in a name is not the character it escapes";
}

TEST_F(KernelObjects, BadNamesGetClearErrors)
{
    Event e;
    EXPECT_EQ(Event::Create(true, false, std::string(300, 'x'), e), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_NE(LastErrorText().find("too long"), std::string::npos);
    // 100 braces are too long although 200 letters fit below, so the limit does not apply to the
    // raw length: a brace takes up more room than a letter.
    EXPECT_EQ(Event::Create(true, false, std::string(100, '{'), e), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(Event::Open("", e), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    EXPECT_FALSE(e.IsValid());
    ASSERT_EQ(Event::Create(true, false, std::string(200, 'x'), e), S_OK) << "long but fits";
}

// The kinds share one set of names. Create and Open of another kind both fail with
// ERROR_INVALID_HANDLE, and the text names the kind that holds the name.
TEST_F(KernelObjects, NameOfAnotherKindIsRefused)
{
    Mutex m;
    ASSERT_EQ(Mutex::Create(false, "Global\\taken", m), S_OK);
    Event e;
    EXPECT_EQ(Event::Create(true, false, "Global\\taken", e), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_NE(LastErrorText().find("exists as a mutex"), std::string::npos) << LastErrorText();
    Semaphore s;
    EXPECT_EQ(Semaphore::Open("Global\\taken", s), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    SharedMemory b;
    EXPECT_EQ(SharedMemory::Open("Global\\taken", 1, true, b), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    Mutex again;
    EXPECT_EQ(Mutex::Open("Global\\taken", again), S_OK) << "the refusals did not end it";
}

TEST_F(KernelObjects, SharedBlockIsZeroedOnlyWhenCreated)
{
    const char* name = "Global\\{119DFEB5-C324-494A-B4BF-E87F03C81BC5}";
    SharedMemory first;
    bool existed = true;
    ASSERT_EQ(SharedMemory::Create(name, 32, first, &existed), S_OK);
    EXPECT_FALSE(existed);
    ASSERT_EQ(first.Size(), 32u);
    const unsigned char zero[32] = {};
    EXPECT_EQ(std::memcmp(first.Data(), zero, 32), 0);
    std::memset(first.Data(), 0x5A, 32);

    SharedMemory second;
    // Asking for less than the block's 32 bytes is accepted; asking for more, 33 or 64, is refused
    // with ERROR_ACCESS_DENIED.
    ASSERT_EQ(SharedMemory::Create(name, 16, second, &existed), S_OK);
    EXPECT_TRUE(existed);
    // Byte 15 is the last of the 16 asked for and still holds the first holder's pattern.
    EXPECT_EQ(static_cast<unsigned char*>(second.Data())[15], 0x5A) << "a second creator does not clear it";
    SharedMemory larger;
    EXPECT_EQ(SharedMemory::Create(name, 33, larger, &existed), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SharedMemory::Open(name, 64, true, larger), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    SharedMemory reader;
    ASSERT_EQ(SharedMemory::Open(name, 32, false, reader), S_OK);
    EXPECT_EQ(static_cast<const unsigned char*>(reader.Data())[31], 0x5A);
    // The write runs in the child process of the death test, so the fault ends that child and not
    // the test. volatile keeps the compiler from dropping a store whose result is never read.
    EXPECT_DEATH(static_cast<volatile unsigned char*>(reader.Data())[0] = 1, "") << "read-only view";

    // All three views have to go; a single one left open would keep the block and its old pattern.
    first.Close();
    second.Close();
    reader.Close();
    ASSERT_EQ(SharedMemory::Create(name, 32, first, &existed), S_OK);
    EXPECT_FALSE(existed);
    EXPECT_EQ(std::memcmp(first.Data(), zero, 32), 0) << "made afresh after the last holder closed it";
}

TEST_F(KernelObjects, UnnamedBlockIsPrivateAndZeroedAndBadSizesAreRefused)
{
    SharedMemory b;
    ASSERT_EQ(SharedMemory::Create("", 12, b), S_OK);
    const unsigned char zero[12] = {};
    EXPECT_EQ(std::memcmp(b.Data(), zero, 12), 0);
    SharedMemory bad;
    EXPECT_EQ(SharedMemory::Create("Global\\empty", 0, bad), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    // SIZE_MAX leaves no room for rounding up or adding anything without overflow, so it has to be
    // refused as such.
    for (const char* name : kNames)
        EXPECT_EQ(SharedMemory::Create(name, SIZE_MAX, bad), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)) << name;
    // No block of this name exists, yet the answer is about the size, so an impossible size is
    // reported ahead of a missing name.
    EXPECT_EQ(SharedMemory::Open("Global\\none", SIZE_MAX, true, bad), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(bad.IsValid());
}

TEST_F(KernelObjects, WaitForAnyReturnsTheLowestReadyObject)
{
    Event a, b;
    Semaphore s;
    ASSERT_EQ(Event::Create(false, false, "", a), S_OK);
    ASSERT_EQ(Event::Create(false, false, "Global\\b", b), S_OK);
    ASSERT_EQ(Semaphore::Create(0, 2, "", s), S_OK);
    EXPECT_EQ(WaitForMultiple({&a, &b, &s}, false, 0), WAIT_TIMEOUT);
    // Both the semaphore, with count 2, and the event are now ready, so the next two results come
    // from the order of the list.
    s.Release(2);
    b.Set();
    // Takes the event at index 1 and leaves the semaphore untouched. The event is auto-reset, so
    // the same call then moves on to index 2.
    EXPECT_EQ(WaitForMultiple({&a, &b, &s}, false, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultiple({&a, &b, &s}, false, 0), WAIT_OBJECT_0 + 2);
    std::thread t([&] { a.Set(); });
    // The list is turned round, so `a` is now at index 1. b was used up above and cannot answer
    // first.
    EXPECT_EQ(WaitForMultiple({&b, &a}, false, 10000), WAIT_OBJECT_0 + 1) << "woken by a change of any";
    t.join();
}

// The semaphore starts at 0 and holds back the wait for all, first until it times out and then
// until another thread releases it.
TEST_F(KernelObjects, WaitForAllTakesEverythingOrNothing)
{
    Event a;
    Semaphore s;
    Mutex m;
    ASSERT_EQ(Event::Create(false, true, "Global\\all-a", a), S_OK);
    ASSERT_EQ(Semaphore::Create(0, 1, "", s), S_OK);
    ASSERT_EQ(Mutex::Create(false, "Global\\all-m", m), S_OK);
    EXPECT_EQ(WaitForMultiple({&a, &s, &m}, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(Wait(a, 0), WAIT_OBJECT_0) << "the failed wait for all left the event signalled";
    // The check above consumed the auto-reset event, so it has to be signalled again for the
    // successful wait.
    a.Set();
    DWORD other = 0;
    // Asked from another thread because a mutex nests for its owner: had the failed wait kept it,
    // a wait on this thread would succeed all the same.
    std::thread([&] { other = Wait(m, 0); if (other == WAIT_OBJECT_0) m.Release(); }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0) << "and the mutex free";

    std::thread releaser([&] { s.Release(); });
    EXPECT_EQ(WaitForMultiple({&a, &s, &m}, true, 10000), WAIT_OBJECT_0);
    releaser.join();
    // The successful wait took from all three: the event is reset, the semaphore is back at 0 and
    // this thread owns the mutex.
    EXPECT_EQ(Wait(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(Wait(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(m.Release(), S_OK) << "the wait for all owns the mutex";
}

TEST_F(KernelObjects, WaitForAllReportsAnAbandonedMutex)
{
    Event a;
    Mutex m;
    ASSERT_EQ(Event::Create(true, true, "", a), S_OK);
    ASSERT_EQ(Mutex::Create(false, "", m), S_OK);
    // Takes the mutex and ends without releasing it, leaving it abandoned.
    std::thread([&] { Wait(m, 0); }).join();
    Semaphore never;
    ASSERT_EQ(Semaphore::Create(0, 1, "", never), S_OK);
    // The semaphore never gets a count, so this wait looks at the abandoned mutex but cannot
    // complete.
    EXPECT_EQ(WaitForMultiple({&m, &never}, true, 0), WAIT_TIMEOUT);
    // The offset is the index of the abandoned mutex in the list: `a` is at 0 and `m` at 1.
    EXPECT_EQ(WaitForMultiple({&a, &m}, true, 0), WAIT_ABANDONED_0 + 1)
        << "the abandonment seen by the failed wait is kept for the next taker";
    EXPECT_EQ(m.Release(), S_OK);
}

TEST_F(KernelObjects, WaitsTimeOutOnTheClockTheyAreGiven)
{
    Testing::VirtualClock clock;
    Event e, done;
    Mutex m;
    ASSERT_EQ(Event::Create(false, false, "", e), S_OK);
    ASSERT_EQ(Event::Create(true, false, "", done), S_OK);
    // Owned by this thread, so the waiter thread cannot take it and the wait for several has to
    // run into its timeout.
    ASSERT_EQ(Mutex::Create(true, "", m), S_OK);
    EXPECT_EQ(Wait(e, 0, clock), WAIT_TIMEOUT);
    for (bool several : {false, true}) {
        SCOPED_TRACE(several);
        done.Reset();
        DWORD result = 0;
        // Taken before the waiter starts, so that ten further readings can be put down to its
        // wait.
        const std::uint64_t readings = clock.readings();
        std::thread waiter([&] {
            result = several ? WaitForMultiple({&e, &m}, false, 1, clock) : Wait(e, 1, clock);
            done.Set();
        });
        // The waiter reads the clock for its deadline and then between slices of real
        // time: after ten readings far more than 1 ms of real time has passed.
        EXPECT_TRUE(clock.waitForReadings(readings + 10));
        // `done` is waited for without the virtual clock, so the check does not depend on the time
        // under test.
        EXPECT_EQ(Wait(done, 0), WAIT_TIMEOUT) << "1 ms of real time is not 1 ms of this clock";
        // Reaches the deadline of 1 ms, which is the first moment at which the waiter may give up.
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(Wait(done, 10000), WAIT_OBJECT_0);
        waiter.join();
        EXPECT_EQ(result, WAIT_TIMEOUT);
    }
    // The clock stands still here, so success comes from the signal alone.
    e.Set();
    EXPECT_EQ(Wait(e, 1, clock), WAIT_OBJECT_0);
}

TEST_F(KernelObjects, BadWaitsFail)
{
    Event e, closed, same;
    SharedMemory block;
    ASSERT_EQ(Event::Create(true, true, "Global\\dup", e), S_OK);
    // A second handle to the same event, for the duplicate checks at the end.
    ASSERT_EQ(Event::Open("Global\\dup", same), S_OK);
    ASSERT_EQ(SharedMemory::Create("", 4, block), S_OK);
    EXPECT_EQ(Wait(closed, 0), WAIT_FAILED);
    EXPECT_EQ(closed.Set(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForMultiple({&e, &closed}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultiple({&e, nullptr}, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultiple(std::span<const Waitable* const>(), false, 0), WAIT_FAILED);
    // Refused for their number alone: the event is signalled, and naming an object twice is
    // allowed in a wait for any.
    std::vector<const Waitable*> many(65, &e);
    EXPECT_EQ(WaitForMultiple(many, false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultiple({&e, &same}, true, 0), WAIT_FAILED) << "one object twice in a wait for all";
    EXPECT_EQ(WaitForMultiple({&e, &same}, false, 0), WAIT_OBJECT_0) << "is fine in a wait for any";
    // The wait just before succeeded, so the texts of the earlier failures must be gone.
    EXPECT_FALSE(LastErrorText().size());
}

} // namespace
