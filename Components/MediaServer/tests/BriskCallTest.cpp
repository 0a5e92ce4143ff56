// Calls and their media on Brisk trunks, against the simulated runtime: incoming calls routed
// through a dial peer to call control, outgoing calls placed by the trunk, the requests each
// sends in each state, the media channels of a call, and the malformed events a board might
// send.
#include "BriskSupport.h"

#include "Components/MediaServer/isdn/dial_peer.h"
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Testing/MediaGraphNodes.h"

#include <cstring>
#include <thread>

namespace {

using namespace BriskTest;

constexpr Tag kTrunk0{1, 0, BRisk::type_trunk, 0};
constexpr Tag kCall{1, 0, BRisk::type_call, 40};

class BriskCallTest : public Fixture, public cc::call_controller {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        utils::create_main_queue();
        cc::set_call_controller(this);
        hw.board(0, "Card0");
        Start();
        ASSERT_TRUE(wait_count(BRisk::op_enable, kTrunk0, 1));
        ASSERT_TRUE(Registered(kTrunk0));
        OnFiber([this] { port = BRisk::brisk_find_port(0, 0); });
        ASSERT_NE(port, nullptr);
        // Every caller reaches call control as it came.
        Isdn::DialPeerSettings s;
        s.forward_digits = 7;
        peer = utils::make_counted<Isdn::DialPeer>(dpattern::parse("xxxxxxx").at(0), s, port);
        OnQueue([this] { peer->register_peer(); });
    }
    void TearDown() override
    {
        OnQueue([this] {
            peer->unregister_peer();
            peer.reset();
            calls.clear();
        });
        port.reset();
        Stop();
        cc::set_call_controller(nullptr);
        utils::stop_main_queue();
        Fixture::TearDown();
    }
    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg, utils::ref<refcounted_t>) override
    {
        auto sink = utils::make_counted<Sink>();
        leg->set_sink(sink);
        std::lock_guard<std::mutex> g(lock);
        calls.push_back({info, leg, sink});
    }
    template <class F>
    void OnQueue(F work)
    {
        auto done = std::make_shared<Testing::Gate>();
        ASSERT_TRUE(utils::post_call([work, done] {
            work();
            done->Open();
        }));
        ASSERT_TRUE(done->Wait());
    }

    struct Routed {
        cc::call_info info;
        cc::abstract_call_leg_ref leg;
        utils::ref<Sink> sink;
    };
    Routed Offered()
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard<std::mutex> g(lock);
            return !calls.empty();
        }));
        std::lock_guard<std::mutex> g(lock);
        return calls.empty() ? Routed{} : calls.back();
    }
    // An incoming call on trunk 0, up to its routing to call control.
    Routed Incoming(const Tag& call = kCall)
    {
        const std::size_t started = count_of(BRisk::op_stream_start);
        sim::raise_event(kTrunk0, BRisk::evt_incoming, 0, sim::tag_body(call));
        EXPECT_TRUE(wait_count(BRisk::op_stream_start, BRisk::no_tag, started + 1));
        sim::raise_event(call, BRisk::evt_caller_info, 0, sim::call_texts("4000", "5550100", "Bob"));
        return Offered();
    }
    // The opcodes of the requests to a tag, in order.
    std::vector<std::uint32_t> OpcodesTo(const Tag& tag)
    {
        std::vector<std::uint32_t> out;
        for (const sim::Message& m : sim::requests())
            if (BRisk::same_tag(m.header.tag, tag))
                out.push_back(m.header.Opcode);
        return out;
    }

    utils::ref<Isdn::Port> port;
    utils::ref<Isdn::DialPeer> peer;
    std::mutex lock;
    std::vector<Routed> calls;
};

using namespace BRisk;

TEST_F(BriskCallTest, AnIncomingCallIsRoutedAlertedTwiceAnsweredAndReleasedByTheBoard)
{
    Routed call = Incoming();
    EXPECT_EQ(call.info.called_address, "4000");
    EXPECT_EQ(call.info.calling_address, "5550100");
    EXPECT_EQ(call.info.calling_display_name, "Bob");
    OnQueue([&] {
        call.leg->alert(0);
        call.leg->alert(0);
    });
    ASSERT_TRUE(wait_count(op_alert, kCall, 2));
    OnQueue([&] { call.leg->connect(); });
    ASSERT_TRUE(wait_count(op_answer, kCall, 1));
    EXPECT_EQ(call.sink->seen(), (std::vector<std::string>{"media"})) << "the media is offered once";
    sim::raise_event(kCall, evt_disconnected, 0);
    ASSERT_TRUE(call.sink->saw("released"));
    ASSERT_TRUE(Unregistered(kCall));
    ASSERT_TRUE(wait_count(op_release, kCall, 1));
    EXPECT_EQ(OpcodesTo(kCall), (std::vector<std::uint32_t>{op_enable, op_listen, op_alert, op_alert, op_answer,
                                                             op_disconnect, op_release}));
    // Its channels: allocated from the pools, joined, started and given back.
    const Tag player{1, 0, type_player, 1}, recorder{1, 0, type_recorder, 2};
    EXPECT_EQ(OpcodesTo(recorder), (std::vector<std::uint32_t>{op_listen, op_stream_start, op_free}));
    ASSERT_TRUE(wait_count(op_free, player, 1));
    EXPECT_EQ(requests_of(op_listen, recorder).at(0).body, sim::tag_body(kCall));
    EXPECT_EQ(requests_of(op_listen, kCall).at(0).body, sim::tag_body(player));
    EXPECT_EQ(count_of(op_alloc, {1, 0, type_player, kAny}), 1u);
    EXPECT_EQ(count_of(op_alloc, {1, 0, type_recorder, kAny}), 1u);
    call.sink->drop_media();
}

TEST_F(BriskCallTest, AnIncomingCallClearedBeforeTheAnswer)
{
    Routed call = Incoming();
    OnQueue([&] {
        call.leg->disconnect(16);
        call.leg->alert(0); // after disconnect: nothing
    });
    ASSERT_TRUE(wait_count(op_disconnect, kCall, 1));
    sim::raise_event(kCall, evt_disconnected, 0);
    ASSERT_TRUE(call.sink->saw("released"));
    ASSERT_TRUE(wait_count(op_release, kCall, 1));
    EXPECT_EQ(OpcodesTo(kCall), (std::vector<std::uint32_t>{op_enable, op_listen, op_disconnect, op_disconnect,
                                                             op_release}));
}

TEST_F(BriskCallTest, AnIncomingCallWhoseEnableIsRefused)
{
    sim::set_answer(op_enable, sim::Answer::refuse);
    sim::raise_event(kTrunk0, evt_incoming, 0, sim::tag_body(kCall));
    ASSERT_TRUE(wait_count(op_release, kCall, 1));
    ASSERT_TRUE(Unregistered(kCall));
    EXPECT_EQ(OpcodesTo(kCall), (std::vector<std::uint32_t>{op_enable, op_disconnect, op_release}));
    EXPECT_EQ(count_of(op_alloc), 0u);
}

// "Caller Info" too short is dropped and the call waits on; a text without its NUL is cut at
// its field.
TEST_F(BriskCallTest, MalformedCallerInfo)
{
    sim::raise_event(kTrunk0, evt_incoming, 0, sim::tag_body(kCall));
    ASSERT_TRUE(wait_count(op_stream_start, BRisk::no_tag, 1));
    sim::raise_event(kCall, evt_caller_info, 0, std::vector<std::uint8_t>(771, '7'));
    std::vector<std::uint8_t> full = sim::call_texts("", "5550100", "");
    std::memset(full.data() + 4, '4', 256); // no NUL in the called number's field
    std::memset(full.data() + 516, 'N', 256);
    sim::raise_event(kCall, evt_caller_info, 0, full);
    Routed call = Offered();
    EXPECT_EQ(call.info.called_address, std::string(256, '4'));
    EXPECT_EQ(call.info.calling_address, "5550100");
    EXPECT_EQ(call.info.calling_display_name, std::string(256, 'N'));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(calls.size(), 1u) << "the short one was dropped";
}

// The board stops a call while it is answered: "Disconnect", and the end on "Disconnected".
TEST_F(BriskCallTest, AStopWhileAnswered)
{
    Routed call = Incoming();
    OnQueue([&] { call.leg->connect(); });
    ASSERT_TRUE(wait_count(op_answer, kCall, 1));
    Testing::Gate stopped;
    std::thread stopper([&] {
        BRisk::brisk_stop();
        stopped.Open();
    });
    ASSERT_TRUE(wait_count(op_disconnect, kCall, 1));
    EXPECT_FALSE(stopped.Wait(std::chrono::milliseconds(50)));
    sim::raise_event(kCall, evt_disconnected, 0);
    EXPECT_TRUE(stopped.Wait());
    stopper.join();
    EXPECT_TRUE(call.sink->saw("released"));
    EXPECT_EQ(OpcodesTo(kCall), (std::vector<std::uint32_t>{op_enable, op_listen, op_answer, op_disconnect,
                                                             op_disconnect, op_release}));
    // The register is gone: the fixture's stop only shuts the runtime down.
    OnFiber([] { BRisk::brisk_unbind_runtime(); });
    started_ = false;
}

// After the runtime's shutdown the stop ends an answered call at once.
TEST_F(BriskCallTest, TheStopAfterTheRuntimesShutdownEndsEveryCall)
{
    Routed call = Incoming();
    OnQueue([&] { call.leg->connect(); });
    ASSERT_TRUE(wait_count(op_answer, kCall, 1));
    Stop();
    EXPECT_TRUE(call.sink->saw("released"));
}

// "Alerting" sent before the "Make Call" reply reaches the sink after the call is registered;
// the register goes on serving while the reply is held.
TEST_F(BriskCallTest, AnOutgoingCallAlertedEarlyConnectedAndCleared)
{
    sim::set_answer(op_make_call, sim::Answer::hold);
    sim::set_reply_body(op_make_call, sim::tag_body(kCall));
    auto sink = utils::make_counted<Sink>();
    cc::abstract_call_leg_ref leg;
    OnQueue([&] { leg = port->make_call("200", "100", "Bob", sink); });
    ASSERT_TRUE(leg);
    ASSERT_TRUE(wait_count(op_make_call, kTrunk0, 1));
    EXPECT_EQ(requests_of(op_make_call).at(0).body, sim::call_texts("200", "100", "Bob"));
    sim::raise_event(kCall, evt_alerting, 0);
    ASSERT_TRUE(sim::wait_idle());
    EXPECT_NE(Find(kTrunk0), nullptr) << "the register still answers";
    EXPECT_TRUE(sink->seen().empty());
    sim::release_held();
    ASSERT_TRUE(sink->saw("alerting"));
    EXPECT_EQ(sink->seen(), (std::vector<std::string>{"media", "alerting"}));
    sim::raise_event(kCall, evt_connected, 0);
    ASSERT_TRUE(sink->saw("connected"));
    OnQueue([&] { leg->disconnect(16); });
    ASSERT_TRUE(wait_count(op_disconnect, kCall, 1));
    sim::raise_event(kCall, evt_disconnected, 0);
    ASSERT_TRUE(sink->saw("released"));
    ASSERT_TRUE(wait_count(op_release, kCall, 1));
    EXPECT_EQ(OpcodesTo(kCall), (std::vector<std::uint32_t>{op_listen, op_disconnect, op_disconnect, op_release}));
    sink->drop_media();
}

TEST_F(BriskCallTest, ARefusedMakeCallOnlyReleasesTheSink)
{
    sim::set_answer(op_make_call, sim::Answer::refuse);
    auto sink = utils::make_counted<Sink>();
    OnQueue([&] { (void)port->make_call("200", "100", "Bob", sink); });
    ASSERT_TRUE(sink->saw("released"));
    ASSERT_TRUE(sim::wait_idle());
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(sink->seen(), (std::vector<std::string>{"released"}));
    EXPECT_EQ(sim::requests().back().header.Opcode, op_make_call) << "nothing follows";
}

TEST_F(BriskCallTest, TextsLongerThan255AreCut)
{
    const std::string called(300, '1'), calling(256, '2'), name(255, 'n');
    auto sink = utils::make_counted<Sink>();
    OnQueue([&] { (void)port->make_call(called, calling, name, sink); });
    ASSERT_TRUE(wait_count(op_make_call, kTrunk0, 1));
    const auto body = requests_of(op_make_call).at(0).body;
    ASSERT_EQ(body.size(), kCallInfoSize);
    EXPECT_EQ(body, sim::call_texts(called.substr(0, 255).c_str(), calling.substr(0, 255).c_str(), name.c_str()));
    EXPECT_EQ(body[4 + 255], 0);
}

// The call's media: audio from the board enters the graph through the card node, audio from
// the graph goes out as play data, and each is given back with "Free" when the call ends.
TEST_F(BriskCallTest, TheMediaChannelsOfACall)
{
    Routed call = Incoming();
    OnQueue([&] { call.leg->connect(); });
    ASSERT_TRUE(call.sink->saw("media"));
    utils::ref<BRisk::MediaResource> media = call.sink->media_resource();
    ASSERT_NE(media, nullptr);
    CRefPtr<Testing::CaptureSinkNode> heard(new Testing::CaptureSinkNode({mk_alaw_n, 0}));
    CRefPtr<Testing::TestSourceNode> said(new Testing::TestSourceNode({mk_alaw_p, 240}));
    MPAttach(media->output(), &heard->sink());
    MPAttach(&said->source(), media->input());

    const std::vector<std::uint8_t> line(240, 0x5A);
    sim::raise_event(media->recorder(), evt_audio_data, 0, line);
    ASSERT_TRUE(sim::wait_idle());
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    AdvanceSlices(2);
    EXPECT_EQ(heard->Bytes(), line);

    const std::vector<std::uint8_t> voice(240, 0x33);
    said->Send({mk_alaw_p, 240}, 0, voice);
    AdvanceSlices(2);
    ASSERT_TRUE(wait_count(op_play_data, media->player(), 1));
    EXPECT_EQ(requests_of(op_play_data, media->player()).at(0).body, voice);
    // The board took it: the next chunk goes out too.
    said->Send({mk_alaw_p, 240}, 240, std::vector<std::uint8_t>(240, 0x44));
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    AdvanceSlices(2);
    ASSERT_TRUE(wait_count(op_play_data, media->player(), 2));

    const Tag player = media->player(), recorder = media->recorder();
    MPDetach(&heard->sink());
    MPDetach(media->input());
    call.sink->drop_media();
    media.reset();
    sim::raise_event(kCall, evt_disconnected, 0);
    ASSERT_TRUE(wait_count(op_free, player, 1));
    ASSERT_TRUE(wait_count(op_free, recorder, 1));
}

} // namespace
