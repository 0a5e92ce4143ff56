// The binding of the board runtime and the register of board resources, against the simulated
// runtime: what a missing library or entry point and a failing initialisation leave, requests
// and replies (late, refused, malformed, after the shutdown), event routing by tag, events held
// while a "Make Call" is outstanding, the names of boards, and the stop.
#include "BriskSupport.h"

#include <dlfcn.h>

namespace {

using namespace BriskTest;
using BRisk::no_tag;

// A resource that keeps the events routed to it, on a fiber of its own, until stopped.
class Probe final : public BRisk::Resource {
public:
    void run(const Tag& tag)
    {
        attach(tag);
        // A probe that lingers leaves only on the event kLeave after the stop.
        bool stopped = false;
        for (;;) {
            utils::EventPtr e = next_event();
            if (e->is<BRisk::StopEvent>()) {
                stopped = true;
                if (!linger)
                    break;
            }
            if (e->is<BRisk::CtiEvent>()) {
                const std::uint32_t op = e->as<BRisk::CtiEvent>().header.Opcode;
                if (op == kLeave && stopped)
                    break;
                std::lock_guard<std::mutex> g(lock);
                events.push_back(op);
            }
        }
        detach();
        drain();
    }
    std::vector<std::uint32_t> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::uint32_t> events;
    static constexpr std::uint32_t kLeave = 0xDEAD;
    bool linger = false;
};

class BriskRegisterTest : public Fixture {
protected:
    utils::ref<Probe> StartProbe(const Tag& tag)
    {
        auto probe = utils::make_counted<Probe>();
        EXPECT_EQ(Platform::Fiber::CreateFiber([probe, tag] { probe->run(tag); }), Platform::S_OK);
        EXPECT_TRUE(Registered(tag));
        return probe;
    }
};

// No library, a library without one of its entry points, and an initialisation that fails:
// no board starts, and the shutdown is called only where all three entry points were found.
TEST_F(BriskRegisterTest, BindingWithoutAUsableRuntime)
{
    hw.board(0, "Card0");
    Start("libbriskmp2-not-installed.so");
    EXPECT_FALSE(BRisk::runtime_bound());
    Stop();
    EXPECT_EQ(sim::initialize_calls(), 0);

    for (const char* variant : {SIM_BRISK_WITHOUT_SEND, SIM_BRISK_WITHOUT_SHUTDOWN}) {
        SCOPED_TRACE(variant);
        Start(variant);
        EXPECT_FALSE(BRisk::runtime_bound());
        Stop();
        void* module = dlopen(variant, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        auto* calls = reinterpret_cast<int (*)()>(dlsym(module, "variant_calls"));
        ASSERT_NE(calls, nullptr);
        EXPECT_EQ(calls(), 0) << "neither initialised nor shut down";
        dlclose(module);
    }

    sim::set_initialize_result(-5);
    Start();
    EXPECT_FALSE(BRisk::runtime_bound());
    EXPECT_EQ(sim::initialize_calls(), 1);
    Stop();
    EXPECT_EQ(sim::shutdown_calls(), 1) << "shut down although the initialisation failed";
    EXPECT_TRUE(sim::requests().empty()) << "no board was started";
}

// A plain resource that is not registered gets its replies all the same; a refused request
// gives the code, a late one waits, a reply of the wrong length fails the request with E_FAIL.
TEST_F(BriskRegisterTest, RequestsAndTheirReplies)
{
    Start();
    ASSERT_TRUE(BRisk::runtime_bound());
    auto resource = utils::make_counted<BRisk::Resource>();
    const Tag pool{1, 0, BRisk::type_player, BRisk::kAny};
    Tag channel = no_tag;
    std::int32_t rc = -1;
    OnFiber([&] { rc = resource->alloc(pool, channel); });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(BRisk::same_tag(channel, Tag{1, 0, BRisk::type_player, 1}));

    sim::set_answer(BRisk::op_enable, sim::Answer::refuse, 0x80070057u);
    OnFiber([&] { rc = resource->send({1, 0, BRisk::type_trunk, 0}, BRisk::op_enable); });
    EXPECT_EQ(static_cast<std::uint32_t>(rc), 0x80070057u);

    sim::set_answer(BRisk::op_enable, sim::Answer::hold);
    Testing::Gate answered;
    ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
        rc = resource->send({1, 0, BRisk::type_trunk, 0}, BRisk::op_enable);
        answered.Open();
    }),
              Platform::S_OK);
    ASSERT_TRUE(wait_count(BRisk::op_enable, no_tag, 2));
    EXPECT_FALSE(answered.Wait(std::chrono::milliseconds(50))) << "waits for the late reply";
    sim::release_held();
    ASSERT_TRUE(answered.Wait());
    EXPECT_EQ(rc, 0);
    sim::set_answer(BRisk::op_enable, sim::Answer::ok);

    // Malformed: three bytes where a tag was expected, and a body where none was.
    sim::set_reply_body(BRisk::op_alloc, {1, 2, 3});
    sim::set_reply_body(BRisk::op_answer, {9});
    OnFiber([&] {
        rc = resource->alloc(pool, channel);
        EXPECT_EQ(static_cast<std::uint32_t>(rc), BRisk::kBadReply);
        rc = resource->send({1, 0, BRisk::type_call, 1}, BRisk::op_answer);
        EXPECT_EQ(static_cast<std::uint32_t>(rc), BRisk::kBadReply);
        // The requester goes on: the next request is answered.
        rc = resource->send({1, 0, BRisk::type_trunk, 1}, BRisk::op_enable);
    });
    EXPECT_EQ(rc, 0);
}

// After the runtime's shutdown requests fail at once, and one that was waiting fails too.
TEST_F(BriskRegisterTest, RequestsFailOnceTheRuntimeHasShutDown)
{
    Start();
    auto resource = utils::make_counted<BRisk::Resource>();
    sim::set_answer(BRisk::op_make_call, sim::Answer::drop);
    std::int32_t waited = 0;
    Testing::Gate done;
    ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
        std::uint8_t texts[BRisk::kCallInfoSize] = {};
        Tag call = no_tag;
        waited = resource->make_call({1, 0, BRisk::type_trunk, 0}, texts, call);
        done.Open();
    }),
              Platform::S_OK);
    ASSERT_TRUE(wait_count(BRisk::op_make_call, no_tag, 1));
    OnFiber([] { BRisk::brisk_unbind_runtime(); });
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(static_cast<std::uint32_t>(waited), BRisk::kRuntimeGone);
    std::int32_t rc = 0;
    OnFiber([&] { rc = resource->send({1, 0, BRisk::type_trunk, 0}, BRisk::op_enable); });
    EXPECT_EQ(static_cast<std::uint32_t>(rc), BRisk::kRuntimeGone);
    EXPECT_EQ(count_of(BRisk::op_enable), 0u) << "nothing reaches a runtime that has shut down";
}

TEST_F(BriskRegisterTest, EventsGoToTheResourceOfTheirTagOnly)
{
    Start();
    const Tag mine{1, 0, BRisk::type_call, 5}, other{1, 0, BRisk::type_call, 6};
    auto probe = StartProbe(mine);
    sim::raise_event(other, BRisk::evt_alerting, 0);
    sim::raise_event(mine, BRisk::evt_connected, 0);
    ASSERT_TRUE(Testing::Eventually([&] { return probe->seen().size() == 1; }));
    ASSERT_TRUE(sim::wait_idle());
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(probe->seen(), (std::vector<std::uint32_t>{BRisk::evt_connected}));
}

// While a "Make Call" is outstanding the events are held, the register serves its callers
// meanwhile, and once the call is registered the held events reach it in arrival order.
TEST_F(BriskRegisterTest, EventsWaitWhileAMakeCallIsOutstanding)
{
    Start();
    const Tag call{1, 0, BRisk::type_call, 9};
    OnFiber([] { BRisk::set_pending(true); });
    sim::raise_event(call, BRisk::evt_alerting, 0);
    sim::raise_event(call, BRisk::evt_connected, 0);
    ASSERT_TRUE(sim::wait_idle());
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    // Other fibers keep running and the register keeps answering.
    EXPECT_EQ(Find(call), nullptr);
    auto probe = StartProbe(call);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_TRUE(probe->seen().empty());
    OnFiber([] { BRisk::set_pending(false); });
    ASSERT_TRUE(Testing::Eventually([&] { return probe->seen().size() == 2; }));
    EXPECT_EQ(probe->seen(), (std::vector<std::uint32_t>{BRisk::evt_alerting, BRisk::evt_connected}));
}

TEST_F(BriskRegisterTest, BoardsAreFoundByTheirNames)
{
    hw.board(2, "Card2");
    Start();
    const Tag board{1, BRisk::card_word(2), BRisk::kAny, BRisk::kAny};
    auto probe = StartProbe(board);
    Tag found = no_tag, missing = board;
    OnFiber([&] {
        found = BRisk::find_by_name("Card2");
        missing = BRisk::find_by_name("Card3");
    });
    EXPECT_TRUE(BRisk::same_tag(found, board));
    EXPECT_TRUE(BRisk::same_tag(missing, no_tag));
}

// The stop returns at once without resources, and with them once the last has left.
TEST_F(BriskRegisterTest, TheStopWaitsForTheLastResource)
{
    Start();
    OnFiber([] { BRisk::brisk_stop(); });

    Start();
    auto first = StartProbe({1, 0, BRisk::type_call, 1});
    auto second = StartProbe({1, 0, BRisk::type_call, 2});
    second->linger = true;
    Testing::Gate stopped;
    std::thread stopper([&] {
        BRisk::brisk_stop(); // from a plain thread
        stopped.Open();
    });
    ASSERT_TRUE(Unregistered({1, 0, BRisk::type_call, 1}));
    EXPECT_FALSE(stopped.Wait(std::chrono::milliseconds(50))) << "the second is still registered";
    sim::raise_event({1, 0, BRisk::type_call, 2}, Probe::kLeave, 0);
    EXPECT_TRUE(stopped.Wait());
    stopper.join();
    started_ = false;
    OnFiber([] { BRisk::brisk_unbind_runtime(); });
}

} // namespace
