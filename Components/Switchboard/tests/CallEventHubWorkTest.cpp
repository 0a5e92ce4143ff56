// The event handler's work off the delivering thread: member clauses that keep their
// object alive, the activity gate's pending clause, serial queues destroyed later, timer
// work, and the handoff and spin reader/writer locks.
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::IUnknown;

// A COM object that counts what its bound routines were given and tells when it goes.
class CTarget final : public Platform::ComObject<CTarget, IUnknown> {
public:
    ~CTarget() override { gone->Open(); }
    void Count(std::uint32_t* value)
    {
        *sum += *value;
        ran->Add();
    }
    void Take(ComPtr<IUnknown>* held)
    {
        *seen = held->Get();
        ran->Add();
    }
    std::shared_ptr<std::atomic<std::uint32_t>> sum = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<IUnknown*>> seen = std::make_shared<std::atomic<IUnknown*>>(nullptr);
    std::shared_ptr<Testing::Counter> ran = std::make_shared<Testing::Counter>();
    std::shared_ptr<Testing::Gate> gone = std::make_shared<Testing::Gate>();
};

// A clause that counts its runs and its deletion.
class CCounted final : public CClause {
public:
    CCounted(std::shared_ptr<Testing::Counter> runs, std::shared_ptr<Testing::Counter> deleted, bool raise = false)
        : runs_(std::move(runs)), deleted_(std::move(deleted)), raise_(raise)
    {
    }
    ~CCounted() override { deleted_->Add(); }
    void Run() override
    {
        runs_->Add();
        if (raise_)
            throw Platform::ComError(Platform::E_FAIL);
    }

private:
    std::shared_ptr<Testing::Counter> runs_, deleted_;
    bool raise_;
};

TEST(CallEventHubWork, MemberClausesKeepTheirObjectAliveUntilTheyRan)
{
    auto target = CTarget::Make();
    auto ran = target->ran;
    auto gone = target->gone;
    auto other = CTarget::Make();
    QueueClause(new CMemberClause<CTarget, std::uint32_t>(target.Get(), &CTarget::Count, 7));
    QueueClause(new CMemberClause<CTarget, ComPtr<IUnknown>>(target.Get(), &CTarget::Take,
                                                              ComPtr<IUnknown>(static_cast<IUnknown*>(other.Get()))));
    auto otherGone = other->gone;
    auto sum = target->sum;
    auto seen = target->seen;
    IUnknown* const given = static_cast<IUnknown*>(other.Get());
    // The clauses hold the target and the argument now.
    target = nullptr;
    other = nullptr;
    ASSERT_TRUE(ran->WaitFor(2));
    EXPECT_TRUE(gone->Wait());
    EXPECT_TRUE(otherGone->Wait());
    EXPECT_EQ(sum->load(), 7u);
    EXPECT_EQ(seen->load(), given);

    // A clause that raises is still deleted, and the pool goes on.
    auto runs = std::make_shared<Testing::Counter>();
    auto deleted = std::make_shared<Testing::Counter>();
    QueueClause(new CCounted(runs, deleted, true));
    QueueClause(new CCounted(runs, deleted));
    EXPECT_TRUE(runs->WaitFor(2));
    EXPECT_TRUE(deleted->WaitFor(2));
}

TEST(CallEventHubWork, TheGateRunsItsPendingClauseOnceWhenTheLastHolderLetsGo)
{
    auto runs = std::make_shared<Testing::Counter>();
    auto deleted = std::make_shared<Testing::Counter>();
    int made = 0;
    auto make = [&] {
        ++made;
        return new CCounted(runs, deleted);
    };
    {
        CActivityGate gate;
        EXPECT_TRUE(gate.IsIdle());
        auto first = gate.AcquireTokenWithPending(make);
        auto second = gate.AcquireTokenWithPending(make);
        auto plain = gate.AcquireToken();
        // One token shared while it lives; one pending clause made for it.
        EXPECT_EQ(first.Get(), second.Get());
        EXPECT_EQ(first.Get(), plain.Get());
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(gate.IsIdle());
        // It is nothing but a count: IUnknown alone.
        void* other = nullptr;
        EXPECT_EQ(first->QueryInterface(Platform::MakeGuid("{0E9B3A0C-6C45-4F43-9E0B-2E7C1D2A9B11}"), &other),
                  Platform::E_NOINTERFACE);
        first = nullptr;
        second = nullptr;
        EXPECT_EQ(runs->Value(), 0);
        plain = nullptr;
        EXPECT_TRUE(runs->WaitFor(1));
        EXPECT_TRUE(gate.IsIdle());

        // The next busy period has a token and a pending clause of its own.
        auto again = gate.AcquireTokenWithPending(make);
        EXPECT_EQ(made, 2);
        again = nullptr;
        EXPECT_TRUE(runs->WaitFor(2));

        // A token let go by another thread than the one that took it ends the period too.
        auto held = gate.AcquireTokenWithPending(make);
        std::thread([&] { held = nullptr; }).join();
        EXPECT_TRUE(runs->WaitFor(3));
    }
    EXPECT_TRUE(deleted->WaitFor(3));
    EXPECT_EQ(runs->Value(), 3);
    EXPECT_EQ(made, 3);
}

TEST(CallEventHubWork, DestroyingTheGateWaitsForTheTokenStillOut)
{
    auto gate = std::make_unique<CActivityGate>();
    auto token = gate->AcquireToken();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        gate.reset();
        destroyed = true;
    });
    EXPECT_FALSE(destroyed.load());
    token = nullptr;
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

// A task that holds its queue's drain until the test lets it go.
class CBlocking final : public CTask {
public:
    CBlocking(std::shared_ptr<Testing::Gate> release, std::shared_ptr<Testing::Counter> started,
              std::shared_ptr<Testing::Counter> ended)
        : release_(std::move(release)), started_(std::move(started)), ended_(std::move(ended))
    {
    }
    void Run() override
    {
        started_->Add();
        release_->Wait();
        ended_->Add();
    }

private:
    std::shared_ptr<Testing::Gate> release_;
    std::shared_ptr<Testing::Counter> started_, ended_;
};

TEST(CallEventHubWork, AQueueIsDestroyedOnThePoolWithItsPendingTasksUnrun)
{
    auto runs = std::make_shared<Testing::Counter>();
    auto deleted = std::make_shared<Testing::Counter>();
    auto release = std::make_shared<Testing::Gate>();
    auto started = std::make_shared<Testing::Counter>();
    auto ended = std::make_shared<Testing::Counter>();
    auto queue = CreateSerialQueue();
    queue->Post(new CBlocking(release, started, ended));
    queue->Post(new CCounted(runs, deleted));
    ASSERT_TRUE(started->WaitFor(1));
    // Handed over while its task runs: the caller goes on at once (the destruction waits for
    // that task, which waits for the test), and the waiting task is deleted unrun.
    DestroySerialQueueLater(std::move(queue));
    EXPECT_TRUE(deleted->WaitFor(1));
    release->Open();
    EXPECT_TRUE(ended->WaitFor(1));
    EXPECT_EQ(runs->Value(), 0);
    DestroySerialQueueLater(nullptr);
}

TEST(CallEventHubWork, TimerWorkRunsOnceAfterItsDelay)
{
    auto runs = std::make_shared<Testing::Counter>();
    auto deleted = std::make_shared<Testing::Counter>();
    ScheduleTimerWork(1, std::make_unique<CCounted>(runs, deleted));
    EXPECT_TRUE(runs->WaitFor(1));
    EXPECT_TRUE(deleted->WaitFor(1));
    EXPECT_EQ(runs->Value(), 1);
}

TEST(CallEventHubWork, AHandoffLockIsReleasedByAnotherThreadAndSharedByReaders)
{
    CHandoffLock lock;
    // Taken here, released on another thread: the waiter gets in.
    lock.Acquire();
    std::atomic<bool> inside{false};
    std::thread waiter([&] {
        CHandoffLockHolder hold(lock);
        inside = true;
    });
    std::thread([&] { lock.Release(); }).join();
    waiter.join();
    EXPECT_TRUE(inside);

    // Two readers together; a writer waits until both left.
    lock.AcquireShared();
    lock.AcquireShared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        CHandoffLockHolder hold(lock);
        written = true;
    });
    lock.ReleaseShared();
    EXPECT_FALSE(written.load());
    lock.ReleaseShared();
    writer.join();
    EXPECT_TRUE(written);
    CHandoffLockSharedHolder again(lock);
}

TEST(CallEventHubWork, TheSpinLockKeepsWritersApartFromReadersUnderContention)
{
    CSpinRWLock lock;
    // Readers hold it together.
    lock.LockShared();
    lock.LockShared();
    lock.UnlockShared();
    lock.UnlockShared();

    // Writers change a pair that readers must always see equal.
    std::int64_t a = 0, b = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 4 == 0) {
                    CSpinWriteHolder hold(lock);
                    ++a;
                    ++b;
                } else {
                    CSpinReadHolder hold(lock);
                    if (a != b)
                        ++torn;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, 2000);
    EXPECT_EQ(b, 2000);
}

} // namespace
