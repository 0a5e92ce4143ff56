// The service's events from the command pipe to the provider's resource objects: through the
// clause queue, to the target registered first for the tag, the SIP controller's to the
// call-channel hook whatever is registered, and nothing to an unknown tag or once the queue
// stops.
#include "Components/MediaServer/Provider/EventDispatch.h"
#include "ProviderPipeSupport.h"

using namespace Platform;
using namespace ProviderTesting;
using namespace VoxcoreBridge;

namespace {

struct Hook : CallChannelHook, RecordedEvents {
    void OnSipControllerEvent(const CommandPipeHeader& header, const std::uint8_t* body) override
    {
        OnCommandEvent(header, body);
    }
};

class ProviderEventDispatchTest : public CommandPipeFixture {
protected:
    CommandEventTarget* Target() override
    {
        queue = utils::make_counted<ClauseQueue>();
        EXPECT_EQ(queue->start(), S_OK);
        dispatch = utils::make_counted<EventDispatch>(queue, &hook);
        return dispatch.get();
    }
    void TearDown() override
    {
        client.Close();
        EXPECT_TRUE(client.WaitReaderEnded(10000));
        queue->stop(true);
        CommandPipeFixture::TearDown();
    }
    // Registry operations run on the queue's fiber, as the resource objects make them.
    void OnQueue(std::function<void()> body)
    {
        Testing::Gate done;
        ASSERT_TRUE(queue->call([&] {
            body();
            done.Open();
        }));
        ASSERT_TRUE(done.Wait());
    }

    utils::ref<ClauseQueue> queue;
    utils::ref<EventDispatch> dispatch;
    Hook hook;
    RecordedEvents first, second;
};

TEST_F(ProviderEventDispatchTest, EventsReachTheTargetOfTheirTagInArrivalOrder)
{
    const Tag detector{1, 2, 19, 3};
    const Tag call{1, 2, 26, 4};
    const Tag sip{0xFFFFFFFF, 0xFFFFFFFF, 25, 0};
    bool again = true;
    OnQueue([&] {
        EXPECT_TRUE(dispatch->RegisterEventTarget(detector, &first));
        again = dispatch->RegisterEventTarget(detector, &second); // the earlier entry stays
        dispatch->RegisterEventTarget(call, &second);
        dispatch->RegisterEventTarget(sip, &second); // the hook has the controller's events
    });
    EXPECT_FALSE(again);

    service->Event(detector, 0xF0001, '1');
    service->Event({1, 2, 19, 99}, 0xF0001, '2'); // nobody's: dropped
    service->Event(sip, 0xF0001, 0, Bytes(1040, 'c'));
    service->Event(call, 0xF0005, 0, TagBytes({1, 2, 27, 4}));
    service->Event(detector, 0xF0001, '3');
    ASSERT_TRUE(first.WaitFor(2));
    ASSERT_TRUE(second.WaitFor(1));
    ASSERT_TRUE(hook.WaitFor(1));
    ASSERT_TRUE(Fiber::WaitIdle());

    auto f = first.All();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].first.param, static_cast<std::uint32_t>('1'));
    EXPECT_EQ(f[1].first.param, static_cast<std::uint32_t>('3'));
    auto s = second.All();
    ASSERT_EQ(s.size(), 1u) << "the second registration for the detector received nothing";
    EXPECT_EQ(s[0].first.tag, call);
    EXPECT_EQ(s[0].second, TagBytes({1, 2, 27, 4}));
    auto h = hook.All();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].second, Bytes(1040, 'c'));

    // Unregistered, the tag's events are dropped.
    OnQueue([&] { dispatch->UnregisterEventTarget(detector); });
    service->Event(detector, 0xF0001, '4');
    service->Event(call, 0xF0002, 0);
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.All().size(), 2u);
}

TEST_F(ProviderEventDispatchTest, EventsAfterTheQueueStoppedAreDropped)
{
    const Tag generator{1, 2, 20, 3};
    OnQueue([&] { dispatch->RegisterEventTarget(generator, &first); });
    queue->stop(true);
    service->Event(generator, 0xF0001, 0);
    // The reader still reads: a reply after the dropped event reaches its caller.
    auto call = Transact(Request(0x30006));
    ASSERT_TRUE(call->done.Wait());
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_TRUE(first.All().empty());
}

} // namespace
