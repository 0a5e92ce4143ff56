/*
 * Checks the order, stopping and lifetime rules of ClauseQueue and of the main queue behind
 * utils::post_call and utils::post_clause. Clauses posted from threads or fibers run one after
 * another on the queue's own fiber, and several tests park that fiber behind a gate so that later
 * clauses are still waiting at a chosen moment. Tests read what clauses wrote only after a waiting
 * stop, a counter or WaitIdle, which is why some results are plain vectors and ints. The last two
 * tests do without the fixture, because they need the fiber runtime absent or stopped early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/MediaServiceFixture.h"
#include "Testing/Wait.h"

namespace {

using Platform::S_OK;

// Counts its runs and its destruction.
struct probe_clause : Clause {
    probe_clause(std::atomic<int>* ran, std::atomic<int>* destroyed) : ran(ran), destroyed(destroyed) {}
    ~probe_clause() override { ++*destroyed; }
    void run() override { ++*ran; }
    std::atomic<int>* ran;
    std::atomic<int>* destroyed;
};

// Reports its end through a counter that lives outside it, so the count can still be read when the
// object is gone.
struct counted_probe : refcounted_t {
    explicit counted_probe(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~counted_probe() override { ++*destroyed; }
    std::atomic<int>* destroyed;
};

// An unnamed manual-reset event that clauses wait behind, suspending only their fiber.
Platform::Sync::Event make_gate()
{
    Platform::Sync::Event gate;
    EXPECT_EQ(Platform::Sync::Event::Create(true, false, {}, gate), S_OK);
    return gate;
}

void wait_behind(const Platform::Sync::Event& gate)
{
    EXPECT_EQ(Platform::Fiber::WaitForObject(gate, Platform::Sync::INFINITE), Platform::Sync::WAIT_OBJECT_0);
}

class ClauseQueueTest : public Testing::MediaServiceFixture {
protected:
    utils::ref<ClauseQueue> started_queue()
    {
        // EXPECT is used below because a fatal googletest assertion returns no value and so cannot
        // stand in a function that returns one.
        utils::ref<ClauseQueue> queue = utils::make_counted<ClauseQueue>();
        EXPECT_EQ(queue->start(), S_OK);
        return queue;
    }
};

TEST_F(ClauseQueueTest, PostRunsTheClauseOnlyWhileTheQueueRuns)
{
    enum class state { never_started, running, stopped, stopping };
    struct post_case {
        const char* what;
        state queue_state;
        bool posted;
    };
    const post_case cases[] = {
        {"a queue never started refuses", state::never_started, false},
        {"a running queue takes the clause", state::running, true},
        {"a queue stopped with waiting refuses", state::stopped, false},
        {"a queue stopped without waiting refuses at once", state::stopping, false},
    };
    for (const post_case& c : cases) {
        SCOPED_TRACE(c.what);
        utils::ref<ClauseQueue> queue = utils::make_counted<ClauseQueue>();
        if (c.queue_state != state::never_started) {
            ASSERT_EQ(queue->start(), S_OK);
        }
        if (c.queue_state == state::stopped)
            queue->stop(true);
        if (c.queue_state == state::stopping)
            queue->stop(false);

        std::atomic<int> ran{0}, destroyed{0};
        // The clause is passed as a temporary, so the test keeps no reference and its destruction
        // depends on the queue alone.
        EXPECT_EQ(queue->post(utils::make_counted<probe_clause>(&ran, &destroyed)), c.posted);
        // A refused clause held by nobody else is gone before post returns.
        if (!c.posted) {
            EXPECT_EQ(destroyed, 1);
        }
        // For the running queue this waits for the clause, which makes the counts below final. For
        // the other three it must simply return, whether the queue never started or was already
        // stopped.
        queue->stop(true);
        EXPECT_EQ(ran, c.posted ? 1 : 0);
        EXPECT_EQ(destroyed, 1);
        // Once stopped, both ways in refuse, whatever is handed over, null included.
        EXPECT_FALSE(queue->post(nullptr));
        EXPECT_FALSE(queue->call([] {}));
    }
}

TEST_F(ClauseQueueTest, ClausesRunInPostingOrderAndOneAtATime)
{
    utils::ref<ClauseQueue> queue = started_queue();
    std::vector<std::string> order; // touched only by the queue's fiber
    Testing::Counter posted, last_ran;
    // The expected order needs "second" queued before the first clause runs and posts its own.
    // Both are posted from one fiber with no wait between them, which is what the test relies on
    // for that.
    ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
                  queue->call([&] {
                      order.push_back("first begins");
                      // Posted from inside a running clause: runs after it returns.
                      queue->call([&] {
                          order.push_back("posted by first");
                          last_ran.Add();
                      });
                      order.push_back("first ends");
                  });
                  queue->call([&] { order.push_back("second"); });
                  posted.Add();
              }),
              S_OK);
    ASSERT_TRUE(posted.WaitFor(1));
    // Stopped only then: a stop refuses what a running clause posts after it.
    ASSERT_TRUE(last_ran.WaitFor(1));
    queue->stop(true);
    // The nested clause goes to the tail, behind "second", and does not run straight after the
    // clause that posted it.
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "first ends", "second", "posted by first"}));
}

TEST_F(ClauseQueueTest, PostsFromSeveralThreadsKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    utils::ref<ClauseQueue> queue = started_queue();
    std::vector<std::vector<int>> seen(kThreads); // touched only by the queue's fiber
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(queue->call([&seen, t, i] { seen[t].push_back(i); }));
        });
    }
    // Every poster must be done before the stop, since a post made after it is refused and would
    // fail the check in the thread.
    for (std::thread& poster : posters)
        poster.join();
    // Waits for all 4 * 500 = 2000 clauses, after which this thread may read the vectors without a
    // lock.
    queue->stop(true);
    for (int t = 0; t < kThreads; ++t) {
        // The size is asserted first because the loop below indexes up to kEach - 1. Only the
        // order within one thread is checked, as the interleaving of different threads is not
        // fixed.
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(ClauseQueueTest, StopWithWaitingReturnsAfterEveryEarlierClauseRan)
{
    // The earlier clauses can only run once the gate opens, which happens after the stopper
    // has begun its stop: what the stopper sees when its stop returns tells whether it waited.
    struct stopper_case {
        const char* what;
        bool on_fiber;
    };
    const stopper_case cases[] = {
        {"a plain thread", false},
        {"another fiber, suspending only itself", true},
    };
    constexpr int kEarlier = 100;
    for (const stopper_case& c : cases) {
        SCOPED_TRACE(c.what);
        utils::ref<ClauseQueue> queue = started_queue();
        Platform::Sync::Event gate = make_gate();
        std::atomic<int> ran{0};
        // Keeps the queue's fiber suspended, so none of the 100 counting clauses below can run
        // before the gate is set.
        ASSERT_TRUE(queue->call([&] { wait_behind(gate); }));
        for (int i = 0; i < kEarlier; ++i)
            ASSERT_TRUE(queue->call([&] { ++ran; }));

        // Starts at -1 so that a stopper that never got past its stop is not mistaken for one that
        // saw 0 clauses run.
        std::atomic<int> seen_at_return{-1};
        Testing::Gate stopping;
        Testing::Counter returned;
        auto stopper = [&] {
            stopping.Open();
            queue->stop(true);
            // Taken as soon as the stop returns: a stop that came back early could find fewer than
            // 100 here.
            seen_at_return = ran.load();
            returned.Add();
        };
        std::thread plain;
        if (c.on_fiber)
            ASSERT_EQ(Platform::Fiber::CreateFiber(stopper), S_OK);
        else
            plain = std::thread(stopper);
        ASSERT_TRUE(stopping.Wait());
        ASSERT_EQ(gate.Set(), S_OK);
        // There is no join for a fiber, so this count is what tells that its stop has returned and
        // seen_at_return is set. It also keeps the captured locals alive until then.
        EXPECT_TRUE(returned.WaitFor(1));
        // Only the plain case has a thread to join, and a std::thread destroyed while joinable
        // ends the process.
        if (plain.joinable())
            plain.join();
        EXPECT_EQ(seen_at_return, kEarlier);
        EXPECT_FALSE(queue->call([] {}));
    }
}

TEST_F(ClauseQueueTest, SecondStopDoesNothing)
{
    struct twice_case {
        bool first_waits;
        bool second_waits;
    };
    const twice_case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const twice_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first waits " << c.first_waits << ", second waits " << c.second_waits);
        utils::ref<ClauseQueue> queue = started_queue();
        std::atomic<int> ran{0}, destroyed{0};
        ASSERT_TRUE(queue->post(utils::make_counted<probe_clause>(&ran, &destroyed)));
        queue->stop(c.first_waits);
        queue->stop(c.second_waits);
        EXPECT_TRUE(queue->stopped());
        // With two stops that do not wait, the clause may not have run yet, so the counts are read
        // only when the fibers have come to rest.
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        // A clause accepted before the stop still runs, even when neither stop waits for it.
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(destroyed, 1);
        // One stop clause ran and the serving fiber ended: only this test holds the queue.
        EXPECT_EQ(queue->ref_count(), 1u);
    }
}

TEST_F(ClauseQueueTest, StopWithWaitingOnTheQueuesOwnFiberDoesNotWaitForItself)
{
    utils::ref<ClauseQueue> queue = started_queue();
    Platform::Sync::Event gate = make_gate();
    std::vector<std::string> order;
    bool refused_after_stop = false;
    Testing::Counter last_ran;
    // Held behind the gate until both clauses are queued.
    ASSERT_TRUE(queue->call([&] { wait_behind(gate); }));
    ASSERT_TRUE(queue->call([&] {
        // Waiting here could never end: the clause queued below runs on this same fiber, and only
        // after this one returns. So the stop returns at once and leaves that clause to run later.
        queue->stop(true);
        order.push_back("stopper returned");
        // The call must fail, so its text never reaches order; the result is kept in a flag for
        // the test to check once the queue is idle.
        refused_after_stop = !queue->call([&] { order.push_back("posted after the stop"); });
    }));
    ASSERT_TRUE(queue->call([&] {
        order.push_back("posted before the stop");
        last_ran.Add();
    }));
    ASSERT_EQ(gate.Set(), S_OK);
    ASSERT_TRUE(last_ran.WaitFor(1));
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    // The stop refuses new clauses but does not discard the one already queued, which runs after
    // the stopper.
    EXPECT_EQ(order, (std::vector<std::string>{"stopper returned", "posted before the stop"}));
    EXPECT_TRUE(refused_after_stop);
    EXPECT_EQ(queue->ref_count(), 1u);
}

TEST_F(ClauseQueueTest, AnObjectHeldOnlyByAPostedClauseLivesUntilTheClauseHasRun)
{
    utils::ref<ClauseQueue> queue = started_queue();
    Platform::Sync::Event gate = make_gate();
    std::atomic<int> destroyed{0};
    // Tells three outcomes apart: -1 if the clause never ran, 0 if it ran without a live object, 1
    // if the object was still there.
    int alive_when_run = -1;
    ASSERT_TRUE(queue->call([&] { wait_behind(gate); }));
    {
        utils::ref<counted_probe> object = utils::make_counted<counted_probe>(&destroyed);
        // object is captured by value, so when the block ends the clause's copy is the only
        // reference left.
        ASSERT_TRUE(queue->call([&, object] { alive_when_run = destroyed == 0 && object->ref_count() >= 1; }));
    }
    // The queue counts as idle although a clause is suspended behind the gate, so the object is
    // checked while its clause is certainly still waiting.
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(destroyed, 0);
    ASSERT_EQ(gate.Set(), S_OK);
    queue->stop(true);
    EXPECT_EQ(alive_when_run, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ClauseQueueTest, AQueueStartsOnce)
{
    utils::ref<ClauseQueue> queue = started_queue();
    EXPECT_EQ(queue->start(), Platform::E_UNEXPECTED);
    // The failed second start leaves the running queue as it was.
    EXPECT_FALSE(queue->stopped());
    queue->stop(true);
    // A stop does not make the queue startable again; a new run needs a new queue.
    EXPECT_EQ(queue->start(), Platform::E_UNEXPECTED);
    EXPECT_TRUE(queue->stopped());
}

TEST_F(ClauseQueueTest, MainQueueRunsPostedCallsAndClausesUntilItsStop)
{
    std::atomic<int> ran{0}, destroyed{0};
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(utils::post_call([&order, i] { order.push_back(i); }));
    ASSERT_TRUE(utils::post_clause(utils::make_counted<probe_clause>(&ran, &destroyed)));
    // order is read right after this without a lock, so the test depends on the call returning
    // only when the earlier posts have run.
    utils::stop_main_queue();
    EXPECT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(ran, 1);

    EXPECT_FALSE(utils::post_call([&] { ++ran; }));
    EXPECT_FALSE(utils::post_clause(utils::make_counted<probe_clause>(&ran, &destroyed)));
    // One destruction is the clause that ran, the other the refused one, which nobody held.
    EXPECT_EQ(destroyed, 2);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(ran, 1);
}

// Uses no fixture, so no fiber runtime has been started for the queue's fiber to run on.
TEST(ClauseQueueWithoutRuntimeTest, StartFailsAndTheQueueStaysStopped)
{
    utils::ref<ClauseQueue> queue = utils::make_counted<ClauseQueue>();
    EXPECT_TRUE(Platform::FAILED(queue->start()));
    EXPECT_TRUE(queue->stopped());
    EXPECT_FALSE(queue->call([] {}));
    queue->stop(true); // nothing to stop: returns at once
    // A failed start must not leave a reference behind, or the queue would never be destroyed.
    EXPECT_EQ(queue->ref_count(), 1u);
}

TEST(ClauseQueueWithoutRuntimeTest, AQueueWhoseRuntimeStoppedUnderItStopsWithoutWaiting)
{
    Testing::VirtualClock clock;
    ASSERT_EQ(Platform::Fiber::Start(clock), S_OK);
    utils::ref<ClauseQueue> queue = utils::make_counted<ClauseQueue>();
    ASSERT_EQ(queue->start(), S_OK);
    ASSERT_TRUE(queue->call([] {}));
    // The runtime goes away while the queue still counts on its fiber. From here on nothing could
    // serve a clause, so the call below is refused though the queue itself was never told to stop.
    ASSERT_EQ(Platform::Fiber::Stop(), S_OK);
    EXPECT_FALSE(queue->call([] {}));
    // A real wait would hang, as no fiber is left to finish the stop.
    queue->stop(true);
    EXPECT_EQ(queue->ref_count(), 1u);
}

} // namespace
