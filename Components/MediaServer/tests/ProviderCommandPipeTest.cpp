// The provider's command-pipe client against the media service's stand-in: replies found by
// their context, what a reply stores, the request on the wire, events, and the ends of a
// wait (time-out, broken pipe, failed write) with the messages that are no messages.
#include "ProviderPipeSupport.h"

using namespace Platform;
using namespace ProviderTesting;
using VoxcoreBridge::kPipeBroken;
using VoxcoreBridge::kTransactTimedOut;

namespace {

using ProviderCommandPipeTest = CommandPipeFixture;

TEST_F(ProviderCommandPipeTest, RepliesAnsweredInTheOtherOrderReachTheirOwnCallers)
{
    service->Hold(0x30002);
    auto first = Transact(Request(0x30002, {1, 1, 18, 1}), {}, 16);
    ASSERT_TRUE(service->WaitReceived(1));
    auto second = Transact(Request(0x30002, {2, 2, 18, 2}), {}, 16);
    ASSERT_TRUE(service->WaitReceived(2));
    auto received = service->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].header.context, 0u);
    EXPECT_NE(received[0].header.context, received[1].header.context);

    service->Reply(received[1].header, 7, TagBytes({0xFFFFFFFF, 0xFFFFFFFF, 18, 22}));
    ASSERT_TRUE(second->done.Wait());
    EXPECT_FALSE(first->finished);
    service->Reply(received[0].header, 5, TagBytes({0xFFFFFFFF, 0xFFFFFFFF, 18, 11}));
    ASSERT_TRUE(first->done.Wait());

    EXPECT_EQ(first->result, 5);
    EXPECT_EQ(second->result, 7);
    EXPECT_EQ(first->buffer[12], 11);
    EXPECT_EQ(second->buffer[12], 22);
    EXPECT_EQ(first->reply.tag, (Tag{1, 1, 18, 1})) << "the reply's header is stored";
}

TEST_F(ProviderCommandPipeTest, ReplyWithTheContextButAnotherOpcodeWakesNobody)
{
    service->Hold(0x30000);
    auto call = Transact(Request(0x30000));
    ASSERT_TRUE(service->WaitReceived(1));
    const CommandPipeHeader request = service->Received()[0].header;
    service->Reply(request, 9, {}, 0x30002);
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_FALSE(call->finished);
    service->Reply(request, 3);
    ASSERT_TRUE(call->done.Wait());
    EXPECT_EQ(call->result, 3);
    EXPECT_EQ(call->reply.opcode, 0x30000u);
}

TEST_F(ProviderCommandPipeTest, ReplyBodyIsCutToTheCapacityAndItsSizeKept)
{
    const struct {
        std::uint32_t bodySize;
        std::uint32_t capacity;
        std::size_t stored;
    } cases[] = {{20, 16, 16}, {16, 16, 16}, {8, 16, 8}, {20, 0, 0}, {0, 16, 0}};
    for (const auto& c : cases) {
        Bytes body(c.bodySize);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<std::uint8_t>(i + 1);
        service->Answer(0x30004, 0, body);
        auto call = Transact(Request(0x30004), {}, c.capacity);
        ASSERT_TRUE(call->done.Wait());
        EXPECT_EQ(call->result, S_OK);
        EXPECT_EQ(call->reply.size, c.bodySize) << c.bodySize << " into " << c.capacity;
        for (std::size_t i = 0; i < call->buffer.size(); ++i)
            EXPECT_EQ(call->buffer[i], i < c.stored ? i + 1 : 0) << c.bodySize << " into " << c.capacity << " at " << i;
    }
}

TEST_F(ProviderCommandPipeTest, RequestIsItsHeaderAndBodyAsOneMessage)
{
    const Bytes dial(768, 'd');
    CommandPipeHeader withBody = Request(0xF0001, {0xFFFFFFFF, 0xFFFFFFFF, 25, 0}, 768);
    withBody.param = 0x11;
    withBody.context = 0x5555; // the caller's context is ignored
    auto a = Transact(Request(0xF0004, {7, 8, 26, 9}));
    ASSERT_TRUE(a->done.Wait());
    auto b = Transact(withBody, dial);
    ASSERT_TRUE(b->done.Wait());
    auto received = service->Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].length, 32u);
    EXPECT_EQ(received[0].header.tag, (Tag{7, 8, 26, 9}));
    EXPECT_EQ(received[0].header.opcode, 0xF0004u);
    EXPECT_EQ(received[0].header.size, 0u);
    EXPECT_EQ(received[1].length, 800u);
    EXPECT_EQ(received[1].header.param, 0x11u);
    EXPECT_NE(received[1].header.context, 0x5555u);
    EXPECT_EQ(received[1].body, dial);
}

TEST_F(ProviderCommandPipeTest, EventsReachTheTargetWithTheirBodies)
{
    service->Event({1, 2, 19, 4}, 0xF0001, '5');
    service->Event({0xFFFFFFFF, 0xFFFFFFFF, 25, 0}, 0xF0001, 0, Bytes(1040, 'i'));
    ASSERT_TRUE(events.WaitFor(2));
    auto all = events.All();
    EXPECT_EQ(all[0].first.tag, (Tag{1, 2, 19, 4}));
    EXPECT_EQ(all[0].first.param, static_cast<std::uint32_t>('5'));
    EXPECT_TRUE(all[0].second.empty());
    EXPECT_EQ(all[1].second, Bytes(1040, 'i'));
}

TEST_F(ProviderCommandPipeTest, ConnectWhileConnectedLeavesTheConnection)
{
    EXPECT_EQ(client.Connect(&events), E_UNEXPECTED);
    service->Answer(0x30006, 0x42);
    auto call = Transact(Request(0x30006));
    ASSERT_TRUE(call->done.Wait());
    EXPECT_EQ(call->result, 0x42);
}

TEST_F(ProviderCommandPipeTest, UnansweredRequestTimesOutAndItsLateReplyIsIgnored)
{
    service->Hold(0x30002);
    auto call = Transact(Request(0x30002), {}, 16);
    ASSERT_TRUE(service->WaitReceived(1));
    Advance(29999);
    EXPECT_FALSE(call->finished);
    Advance(1);
    ASSERT_TRUE(call->done.Wait());
    EXPECT_EQ(call->result, kTransactTimedOut);
    EXPECT_EQ(call->reply.param, static_cast<std::uint32_t>(kTransactTimedOut));

    // The next request has a waiter of its own; the late reply to the first is nobody's.
    auto next = Transact(Request(0x30002), {}, 16);
    ASSERT_TRUE(service->WaitReceived(2));
    auto received = service->Received();
    EXPECT_NE(received[1].header.context, received[0].header.context);
    service->Reply(received[0].header, 1, TagBytes({9, 9, 9, 9}));
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_FALSE(next->finished);
    service->Reply(received[1].header, 2, TagBytes({4, 4, 18, 4}));
    ASSERT_TRUE(next->done.Wait());
    EXPECT_EQ(next->result, 2);
    EXPECT_EQ(next->buffer[8], 18);
}

TEST_F(ProviderCommandPipeTest, BrokenPipeWakesEveryWaiterAndLaterRequestsFailAtOnce)
{
    service->Hold(0x30000);
    auto a = Transact(Request(0x30000));
    auto b = Transact(Request(0x30000));
    ASSERT_TRUE(service->WaitReceived(2));
    service->DropClient();
    ASSERT_TRUE(a->done.Wait());
    ASSERT_TRUE(b->done.Wait());
    EXPECT_EQ(a->result, kPipeBroken);
    EXPECT_EQ(b->result, kPipeBroken);
    ASSERT_TRUE(client.WaitReaderEnded(10000));

    // The write fails: the caller has its error without a wait (the clock never moves).
    auto late = Transact(Request(0x30000));
    ASSERT_TRUE(late->done.Wait());
    EXPECT_TRUE(FAILED(late->result));
    EXPECT_NE(late->result, kTransactTimedOut);
}

TEST_F(ProviderCommandPipeTest, ShortAndMismatchedMessagesAreDropped)
{
    service->Hold(0x30002);
    auto call = Transact(Request(0x30002), {}, 16);
    ASSERT_TRUE(service->WaitReceived(1));
    CommandPipeHeader request = service->Received()[0].header;

    Bytes shortOne = Testing::MediaServiceStandIn::Compose(request, {});
    shortOne.resize(20);
    CommandPipeHeader lying = request;
    lying.param = 66;
    lying.size = 64; // only 4 bytes follow
    CommandPipeHeader shortEvent;
    shortEvent.tag = {1, 1, 19, 1};
    shortEvent.size = 8; // none follow
    for (const Bytes& m : {shortOne, Testing::MediaServiceStandIn::Compose(lying, Bytes(4, 0xEE)),
                           Testing::MediaServiceStandIn::Compose(shortEvent, {})})
        service->Send(m);
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_FALSE(call->finished);
    EXPECT_TRUE(events.All().empty());

    service->Reply(request, 8, TagBytes({5, 6, 18, 7}));
    ASSERT_TRUE(call->done.Wait());
    EXPECT_EQ(call->result, 8);
    EXPECT_EQ(call->buffer[12], 7);
}

} // namespace
