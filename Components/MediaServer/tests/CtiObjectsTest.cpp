// The CTI objects in process: the registry and dispatch, the call model over fake legs and the
// media resources and router over fake media, each request answered exactly once.
#include "Components/MediaServer/Voxcore/call_agent.h"
#include "Components/MediaServer/Voxcore/cti_attach.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cmd_if;
using Bytes = std::vector<std::uint8_t>;

// Drives the telephony objects by calling dispatch and the sinks of legs and media directly, with
// fakes behind them. The CtiObjects fixture fills a telephony structure with factories that make
// fakes and note them in FakeWorld, then attaches it to a Recorder that keeps the outgoing
// messages. Replies are told from events by their Context, which is 0 for events. The CallAgent
// fixture puts the built-in agent in place of the test's own requests and reaches shared state
// through tasks on the main queue. Teardown detaches before it clears the registry.
struct Message {
    cti_msg header;
    Bytes body;
};

class Recorder final : public cti_sink {
public:
    void deliver(const cti_msg& header, const std::uint8_t* body) override
    {
        // Copies the Size bytes of the body, so a test can examine the message after deliver has
        // returned. With Size 0 the range is empty and body is not read.
        messages.push_back({header, Bytes(body, body + header.Size)});
    }
    std::vector<Message> messages;
};

// Media of any kind: counts its shut-downs, and plays what it is told unless refused.
class FakeMedia final : public media_control::stream_recorder {
public:
    // The id given here becomes the id in an allocated recorder's tag. The same class also serves
    // as the media of a leg's channel.
    explicit FakeMedia(std::uint32_t id) : id_(id) {}
    std::uint32_t stream_id() const override { return id_; }
    void shut_down() override { ++shutdowns; }
    // Tells the two ways of releasing apart: a recorder released under its own code is shut down,
    // while one released under another code leaves this at 0.
    int shutdowns = 0;

private:
    std::uint32_t id_;
};

class FakePlayer final : public media_control::stream_player {
public:
    explicit FakePlayer(std::uint32_t id) : id_(id) {}
    std::uint32_t stream_id() const override { return id_; }
    void stop() override { ++stops; }
    void shut_down() override { ++shutdowns; }
    // Counted apart from shutdowns, because a stop request must leave the player allocated and a
    // later release must still reach shut_down.
    int stops = 0;
    int shutdowns = 0;

private:
    std::uint32_t id_;
};

class FakeDetector final : public media_control::signal_detector {
public:
    explicit FakeDetector(media_control::signal_detector_sink_ref l) : listener(std::move(l)) {}
    void shut_down() override { ++shutdowns; }
    // Kept public so that a test can report a digit as the media would, which should come out as a
    // DTMF event under the detector's tag.
    media_control::signal_detector_sink_ref listener;
    int shutdowns = 0;
};

class FakeGenerator final : public media_control::signal_generator {
public:
    explicit FakeGenerator(media_control::signal_generator_sink_ref l) : listener(std::move(l)) {}
    bool play_digits(std::string_view digits) override
    {
        // Noted before the check, so refused strings are listed too: after "12*#", "" and "1x",
        // all three are in played.
        played.emplace_back(digits);
        // True when no character lies outside the set. "12*#" and the empty string give npos; "1x"
        // stops at index 1 and is refused.
        return digits.find_first_not_of("0123456789ABCDEFabcdef*#") == std::string_view::npos;
    }
    // Takes one byte, so a request parameter of 0x104 arrives as 4 and is accepted, while 3 is
    // refused.
    bool play_tone(std::uint8_t code) override { return code == 1 || code == 2 || code == 4; }
    void stop() override { ++stops; }
    void shut_down() override { ++shutdowns; }
    media_control::signal_generator_sink_ref listener;
    std::vector<std::string> played;
    int stops = 0;
    int shutdowns = 0;
};

// Static because Place is a plain function and the media factories capture nothing. The lists of
// counted references keep the fakes alive after their objects are released, so their counters can
// still be read.
struct FakeWorld {
    // Runs on from test to test and is not reset, so tests compare a tag with stream_id() instead
    // of a fixed number.
    static inline std::uint32_t next_stream = 100;
    static inline bool refuse_detector = false;
    static inline std::vector<utils::ref<FakeMedia>> recorders;
    static inline std::vector<utils::ref<FakePlayer>> players;
    static inline std::vector<utils::ref<FakeDetector>> detectors;
    static inline std::vector<utils::ref<FakeGenerator>> generators;
    // Plain addresses, source first and sink second. They hold no reference and are used for
    // comparison alone.
    static inline std::vector<std::pair<media_control::media_resource*, media_control::media_resource*>> connects, disconnects;
    static inline std::vector<cc::call_info> placed;
    static inline bool place = true;
};

class FakeLeg final : public cc::abstract_call_leg {
public:
    void alert(std::uint32_t value) override { told.push_back("alert " + std::to_string(value)); }
    void connect() override { told.push_back("connect"); }
    // Logs the cause first, then plays the far end: with reports_at_once set, the call hears
    // released before disconnect returns, so its end is handled in the middle of the request.
    void disconnect(std::uint32_t cause) override
    {
        told.push_back("disconnect " + std::to_string(cause));
        // A leg that ends at once reports it while it is being told.
        if (!reports_at_once)
            return;
        // Emptying the member before the call means a second disconnect finds no sink and reports
        // nothing. The local reference keeps the sink alive until released returns, even if the
        // call drops the leg meanwhile.
        if (const cc::call_leg_sink_ref s = std::exchange(sink, nullptr))
            s->released(cc::release_cause::normal);
    }
    void set_sink(cc::call_leg_sink_ref s) override { sink = std::move(s); }
    std::vector<std::string> told;
    cc::call_leg_sink_ref sink;
    // Set to false to leave a call waiting for its leg, the state in which it outlives a detach.
    bool reports_at_once = true;
};

// The leg placed most recently. A refused placement does not touch it, so after a refusal it still
// stands for the call placed before.
utils::ref<FakeLeg> last_placed;

cc::abstract_call_leg_ref Place(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    // Recorded ahead of the refusal check, so placed also counts the attempts that were turned
    // away.
    FakeWorld::placed.push_back(info);
    if (!FakeWorld::place)
        return nullptr;
    last_placed = utils::make_counted<FakeLeg>();
    // The sink is in place before the leg is handed back, so a test can report through it as soon
    // as the placing request has been answered.
    last_placed->set_sink(std::move(sink));
    return last_placed;
}

class CtiObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The statics outlive a test, so leftovers of the one before must go before anything is
        // attached.
        FakeWorld::refuse_detector = false;
        FakeWorld::place = true;
        FakeWorld::recorders.clear();
        FakeWorld::players.clear();
        FakeWorld::detectors.clear();
        FakeWorld::generators.clear();
        FakeWorld::connects.clear();
        FakeWorld::disconnects.clear();
        FakeWorld::placed.clear();
        // Each factory keeps a reference of the fake's own type for the test and returns one of
        // the interface type, both to the same object.
        with_.media.recorder = [] {
            auto m = utils::make_counted<FakeMedia>(FakeWorld::next_stream++);
            FakeWorld::recorders.push_back(m);
            return utils::ref<media_control::stream_recorder>(m);
        };
        with_.media.player = [] {
            auto m = utils::make_counted<FakePlayer>(FakeWorld::next_stream++);
            FakeWorld::players.push_back(m);
            return utils::ref<media_control::stream_player>(m);
        };
        with_.media.detector = [](media_control::signal_detector_sink_ref l) {
            // An empty reference is how a factory reports failure. Nothing is added to detectors
            // then, so list positions and detector ids can drift apart.
            if (FakeWorld::refuse_detector)
                return utils::ref<media_control::signal_detector>();
            auto m = utils::make_counted<FakeDetector>(std::move(l));
            FakeWorld::detectors.push_back(m);
            return utils::ref<media_control::signal_detector>(m);
        };
        with_.media.generator = [](media_control::signal_generator_sink_ref l) {
            auto m = utils::make_counted<FakeGenerator>(std::move(l));
            FakeWorld::generators.push_back(m);
            return utils::ref<media_control::signal_generator>(m);
        };
        with_.media.connect = [](media_control::media_resource& a, media_control::media_resource& b) {
            FakeWorld::connects.emplace_back(&a, &b);
            return true;
        };
        with_.media.disconnect = [](media_control::media_resource& a, media_control::media_resource& b) {
            FakeWorld::disconnects.emplace_back(&a, &b);
            return true;
        };
        with_.placer = &Place;
        with_.start_media = [this] { ++mediaStarts_; };
        with_.stop_media = [this] { ++mediaStops_; };
        with_.reload = [this] { ++reloads_; };
        // Comes last because attaching already calls start_media and reload, so the callbacks have
        // to be filled in by then.
        attach(&sink_, with_);
    }
    void TearDown() override
    {
        // Detaching ends the calls' legs, but a call whose leg has not reported stays registered;
        // clear_registry then removes it so the next test starts empty. When a test has detached
        // on its own, this is a second detach.
        detach(with_);
        clear_registry();
        last_placed.reset();
        FakeWorld::recorders.clear();
        FakeWorld::players.clear();
        FakeWorld::detectors.clear();
        FakeWorld::generators.clear();
    }

    // Sends a request and returns the one reply it got (failing when not exactly one).
    Message Request(const CTI_TAG& tag, std::uint32_t opcode, const Bytes& body = {}, std::uint32_t param = 0)
    {
        cti_msg header;
        header.tag = tag;
        header.Opcode = opcode;
        // Incremented before use, so the first request has Context 1 and a reply cannot be
        // mistaken for an event, whose Context is 0.
        header.Context = ++context_;
        header.Param = param;
        header.Size = static_cast<std::uint32_t>(body.size());
        // Drops what came earlier, so after Request returns, Events() holds just what was raised
        // during the request and since.
        sink_.messages.clear();
        dispatch(header, body.data());
        std::vector<Message> replies;
        // The reply must have arrived by the time dispatch returns. Events raised on the way are
        // skipped: a terminate request yields its reply and a Terminated event, and one of the two
        // matches.
        for (const Message& m : sink_.messages)
            if (m.header.Context == context_)
                replies.push_back(m);
        EXPECT_EQ(replies.size(), 1u) << "replies to opcode " << std::hex << opcode;
        // The count check above does not stop the test, so an empty message is returned here to
        // avoid indexing an empty vector.
        if (replies.empty())
            return {};
        EXPECT_TRUE(replies[0].header.tag == tag);
        EXPECT_EQ(replies[0].header.Opcode, opcode);
        return replies[0];
    }
    std::vector<Message> Events() const
    {
        // Returns copies in the order of arrival, which stay valid when the sink is cleared by the
        // next request.
        std::vector<Message> events;
        for (const Message& m : sink_.messages)
            if (m.header.Context == 0)
                events.push_back(m);
        return events;
    }
    static CTI_TAG TagOf(const Message& m)
    {
        // Stays all zero when the body is shorter than a tag, so a missing body gives {0, 0, 0, 0}
        // rather than a read past the end.
        CTI_TAG tag{};
        if (m.body.size() >= sizeof tag)
            std::memcpy(&tag, m.body.data(), sizeof tag);
        return tag;
    }
    static Bytes Body(std::initializer_list<CTI_TAG> tags)
    {
        // Order matters to the router: the first tag is the source and the second the sink.
        Bytes body;
        for (const CTI_TAG& t : tags) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
            body.insert(body.end(), p, p + sizeof t);
        }
        return body;
    }
    // An incoming call of a fake leg; its tag.
    CTI_TAG Incoming(utils::ref<FakeLeg>& leg, const cc::call_info& info = {"200", "Sales", "100", "Alice"})
    {
        leg = utils::make_counted<FakeLeg>();
        // Cleared first so that the announcement is the single event found below. Its body starts
        // with the new call's tag, which is what the caller gets back.
        sink_.messages.clear();
        cc::report_incoming_call(info, leg);
        const std::vector<Message> events = Events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? invalid_tag : TagOf(events[0]);
    }

    Recorder sink_;
    // Its callbacks capture the fixture, so it must be detached before the fixture is destroyed;
    // TearDown sees to that.
    telephony with_;
    std::uint32_t context_ = 0;
    int mediaStarts_ = 0, mediaStops_ = 0, reloads_ = 0;
};

TEST_F(CtiObjects, AttachStartsMediaAndReadsTheConfiguration)
{
    EXPECT_EQ(mediaStarts_, 1);
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(Request({1, 2, 3, 4}, 0xF0001).header.Param, ret_fail) << "an unknown tag";
    // An unknown opcode is answered differently by object: the call controller says ret_fail, the
    // router and the allocator ret_not_impl.
    EXPECT_EQ(Request(call_controller_tag, 0x1234).header.Param, ret_fail);
    EXPECT_EQ(Request(router_tag, 0x1234).header.Param, ret_not_impl);
    EXPECT_EQ(Request(allocator_tag, 0x30008).header.Param, ret_not_impl);
    EXPECT_EQ(Request(allocator_tag, 0x40000).header.Param, ret_not_impl);
    detach(with_);
    EXPECT_EQ(mediaStops_, 1);
    EXPECT_FALSE(lookup(allocator_tag));
}

TEST_F(CtiObjects, IncomingCallAnnouncedAndDriven)
{
    // Read before the call arrives, so it is the number that call will be given.
    const std::uint32_t number = next_call_number();
    utils::ref<FakeLeg> leg;
    const CTI_TAG call = Incoming(leg, {"200", "Sales", "100", std::string(300, 'n')});
    EXPECT_TRUE(call == (CTI_TAG{no_device, 0, type_call, number}));
    const Message incoming = sink_.messages.at(0);
    EXPECT_TRUE(incoming.header.tag == call_controller_tag);
    EXPECT_EQ(incoming.header.Opcode, evt_incoming);
    ASSERT_EQ(incoming.body.size(), incoming_body_size);
    EXPECT_EQ(get_text(incoming.body.data() + incoming_called), "200");
    EXPECT_EQ(get_text(incoming.body.data() + incoming_called_name), "Sales");
    EXPECT_EQ(get_text(incoming.body.data() + incoming_calling), "100");
    EXPECT_EQ(std::memchr(incoming.body.data() + incoming_calling_name, 0, text_field), nullptr)
        << "a name of 300 bytes fills its field with no NUL";
    ASSERT_TRUE(leg->sink) << "the sink is set once the call was announced";

    EXPECT_EQ(Request(call, op_alert, {}, 7).header.Param, ret_ok);
    EXPECT_EQ(Request(call, op_connect).header.Param, ret_ok);
    EXPECT_EQ(Request(call, 0x12345).header.Param, ret_ok) << "other opcodes do nothing";
    leg->sink->alerting();
    leg->sink->connected();
    // The last request emptied the sink, so these two events come from the leg's reports alone.
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[0].header.Opcode, evt_alerted);
    EXPECT_EQ(Events()[1].header.Opcode, evt_connected);
    EXPECT_TRUE(Events()[1].header.tag == call);

    // The parameter travels to the leg as the cause, hence "disconnect 16" in its log. The leg
    // reports its end inside the same dispatch, which is why Terminated is already there.
    const Message terminated = Request(call, op_terminate, {}, 16);
    EXPECT_EQ(terminated.header.Param, ret_ok);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].header.Opcode, evt_terminated);
    EXPECT_EQ(leg->told, (std::vector<std::string>{"alert 7", "connect", "disconnect 16"}));
    // The call left the registry when it terminated, so its tag is now answered like an unknown
    // one.
    EXPECT_EQ(Request(call, op_connect).header.Param, ret_fail) << "a request after \"Terminated\"";
    EXPECT_EQ(next_call_number(), number + 1);
}

TEST_F(CtiObjects, ChannelsFollowTheLegsMedia)
{
    utils::ref<FakeLeg> leg;
    const CTI_TAG call = Incoming(leg);
    // A channel takes its call's device, card and id and differs in the type, so its tag can be
    // worked out without reading the event.
    const CTI_TAG channel{call.device, call.card, type_channel, call.id};
    const auto first = utils::make_counted<FakeMedia>(1);
    sink_.messages.clear();
    leg->sink->media(first);
    leg->sink->media(first);
    ASSERT_EQ(Events().size(), 2u) << "the same media twice: two events";
    EXPECT_TRUE(TagOf(Events()[0]) == channel);
    EXPECT_TRUE(TagOf(Events()[1]) == channel);
    EXPECT_TRUE(lookup(channel));

    sink_.messages.clear();
    leg->sink->media(utils::make_counted<FakeMedia>(2));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_TRUE(TagOf(Events()[0]) == channel);
    EXPECT_NE(lookup(channel)->get_media().get(), first.get()) << "the new channel replaced the old";

    sink_.messages.clear();
    // Null media means the leg lost its channel. The event is sent without a tag and the channel
    // leaves the registry; a second null finds nothing to remove and stays silent.
    leg->sink->media(nullptr);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].header.Size, 0u) << "a lost channel has no body";
    EXPECT_FALSE(lookup(channel));
    leg->sink->media(nullptr);
    EXPECT_EQ(Events().size(), 1u) << "no channel, no media: nothing";

    leg->sink->media(first);
    EXPECT_EQ(Request(channel, 0xF0002).header.Param, ret_not_impl);
    EXPECT_EQ(Request(channel, op_release_channel).header.Param, ret_ok);
    EXPECT_FALSE(lookup(channel));
    // Ends the call from the far side. The sink is taken out of the leg first, so the leg cannot
    // report a second time when the fixture detaches.
    std::exchange(leg->sink, nullptr)->released(cc::release_cause::normal);
}

TEST_F(CtiObjects, DialPlacesTheCall)
{
    Bytes body(dial_body_size, 0);
    put_text(body.data() + dial_called, "9123");
    put_text(body.data() + dial_caller, "100");
    put_text(body.data() + dial_caller_name, "Ivan");
    const Message reply = Request(call_controller_tag, op_dial, body);
    ASSERT_EQ(reply.header.Param, ret_ok);
    ASSERT_EQ(reply.body.size(), 16u);
    const CTI_TAG call = TagOf(reply);
    EXPECT_EQ(call.type, type_call);
    EXPECT_TRUE(lookup(call));
    ASSERT_EQ(FakeWorld::placed.size(), 1u);
    EXPECT_EQ(FakeWorld::placed[0].called_address, "9123");
    // A dial body has three texts: called number, caller number and caller name. There is none for
    // the called party's name, which therefore stays empty.
    EXPECT_EQ(FakeWorld::placed[0].called_display_name, "");
    EXPECT_EQ(FakeWorld::placed[0].calling_address, "100");
    EXPECT_EQ(FakeWorld::placed[0].calling_display_name, "Ivan");
    sink_.messages.clear();
    last_placed->sink->alerting();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_TRUE(Events()[0].header.tag == call);

    // The body must be exactly 3 * 256 = 768 bytes; one less or one more is refused.
    EXPECT_EQ(Request(call_controller_tag, op_dial, Bytes(767, 0)).header.Param, ret_invalid_arg);
    EXPECT_EQ(Request(call_controller_tag, op_dial, Bytes(769, 0)).header.Param, ret_invalid_arg);
    FakeWorld::place = false;
    // The number the refused call would take, read beforehand so that its tag can be looked up
    // afterwards.
    const std::uint32_t refused = next_call_number();
    EXPECT_EQ(Request(call_controller_tag, op_dial, body).header.Param, ret_fail);
    EXPECT_FALSE(lookup({no_device, 0, type_call, refused})) << "an unreachable call leaves no tag";
    // The placed call's end says why the far end refused it.
    sink_.messages.clear();
    // last_placed is still the leg of the first dial, as the refused one did not replace it. The
    // cause it reports comes back as the event's Param.
    std::exchange(last_placed->sink, nullptr)->released(cc::release_cause::busy);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].header.Opcode, static_cast<std::uint32_t>(evt_terminated));
    EXPECT_EQ(Events()[0].header.Param, cc::release_cause::busy);
    EXPECT_FALSE(lookup(call));
}

TEST_F(CtiObjects, AllocationAndRelease)
{
    const Message recorder = Request(allocator_tag, op_allocate_recorder);
    const Message player = Request(allocator_tag, op_allocate_player);
    ASSERT_EQ(recorder.header.Param, ret_ok);
    ASSERT_EQ(player.header.Param, ret_ok);
    const CTI_TAG recorder_tag = TagOf(recorder), player_tag = TagOf(player);
    // Recorders and players carry their media's stream id, unlike detectors and generators, which
    // the allocator counts itself.
    EXPECT_TRUE(recorder_tag == (CTI_TAG{no_device, no_device, type_media_recorder, FakeWorld::recorders[0]->stream_id()}));
    EXPECT_TRUE(player_tag == (CTI_TAG{no_device, no_device, type_media_player, FakeWorld::players[0]->stream_id()}));

    // Release Player naming the recorder: it leaves, but its media is not shut down.
    EXPECT_EQ(Request(allocator_tag, op_release_player, Body({recorder_tag})).header.Param, ret_ok);
    EXPECT_FALSE(lookup(recorder_tag));
    EXPECT_EQ(FakeWorld::recorders[0]->shutdowns, 0);
    // The first release removed the tag, so naming it again fails. The 15 bytes below are one
    // short of a tag and count as a bad argument instead.
    EXPECT_EQ(Request(allocator_tag, op_release_player, Body({recorder_tag})).header.Param, ret_fail);
    EXPECT_EQ(Request(allocator_tag, op_release_player, Bytes(15, 0)).header.Param, ret_invalid_arg);

    EXPECT_EQ(Request(player_tag, op_stop_player).header.Param, ret_ok);
    EXPECT_EQ(FakeWorld::players[0]->stops, 1);
    EXPECT_EQ(Request(player_tag, 0x1234).header.Param, ret_not_impl);
    EXPECT_EQ(Request(allocator_tag, op_release_player, Body({player_tag})).header.Param, ret_ok);
    EXPECT_EQ(FakeWorld::players[0]->shutdowns, 1) << "its own release code shuts it down";

    // Detectors and generators are numbered from 0; a failed detector uses its number up.
    const Message d0 = Request(allocator_tag, op_allocate_detector);
    FakeWorld::refuse_detector = true;
    // This failure uses up id 1, so the next detector gets 2.
    EXPECT_EQ(Request(allocator_tag, op_allocate_detector).header.Param, ret_fail);
    FakeWorld::refuse_detector = false;
    const Message d2 = Request(allocator_tag, op_allocate_detector);
    EXPECT_EQ(TagOf(d0).id, 0u);
    EXPECT_EQ(TagOf(d2).id, 2u);
    EXPECT_EQ(TagOf(d2).type, type_signal_detector);
    // Any release code sent to the object itself releases it.
    EXPECT_EQ(Request(TagOf(d2), op_release_any).header.Param, ret_ok);
    EXPECT_FALSE(lookup(TagOf(d2)));
    // Index 1 is the detector with id 2, since the refused one was never listed. It was released
    // under the general code and so not shut down; the first one, released under the detector's
    // own code, is.
    EXPECT_EQ(FakeWorld::detectors[1]->shutdowns, 0);
    EXPECT_EQ(Request(TagOf(d0), op_release_detector).header.Param, ret_ok);
    EXPECT_EQ(FakeWorld::detectors[0]->shutdowns, 1);
}

TEST_F(CtiObjects, DetectorAndGeneratorEvents)
{
    const CTI_TAG detector = TagOf(Request(allocator_tag, op_allocate_detector));
    const CTI_TAG generator = TagOf(Request(allocator_tag, op_allocate_generator));
    EXPECT_EQ(generator.id, 0u);
    sink_.messages.clear();
    // Calls the listeners directly in place of real audio. Each event must carry the tag of the
    // object it came from.
    FakeWorld::detectors[0]->listener->digit('#');
    FakeWorld::generators[0]->listener->done();
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_TRUE(Events()[0].header.tag == detector);
    EXPECT_EQ(Events()[0].header.Opcode, evt_dtmf);
    // The parameter is the character's code, not a digit's value: '#' arrives as 0x23.
    EXPECT_EQ(Events()[0].header.Param, static_cast<std::uint32_t>('#'));
    EXPECT_TRUE(Events()[1].header.tag == generator);
    EXPECT_EQ(Events()[1].header.Opcode, evt_generator_done);

    const std::string digits = "12*#";
    EXPECT_EQ(Request(generator, op_play_digits, Bytes(digits.begin(), digits.end())).header.Param, ret_ok);
    EXPECT_EQ(Request(generator, op_play_digits).header.Param, ret_ok) << "the empty string is accepted";
    EXPECT_EQ(Request(generator, op_play_digits, Bytes{'1', 'x'}).header.Param, ret_fail);
    EXPECT_EQ(FakeWorld::generators[0]->played, (std::vector<std::string>{"12*#", "", "1x"}));
    EXPECT_EQ(Request(generator, op_play_tone, {}, 0x104).header.Param, ret_ok) << "the low byte of Param";
    EXPECT_EQ(Request(generator, op_play_tone, {}, 3).header.Param, ret_fail);
    EXPECT_EQ(Request(generator, op_stop_generator).header.Param, ret_ok);
    EXPECT_EQ(FakeWorld::generators[0]->stops, 1);
}

TEST_F(CtiObjects, RouterConnectsMedia)
{
    utils::ref<FakeLeg> leg;
    const CTI_TAG call = Incoming(leg);
    // Gives the call a channel, without which the router would have no media to connect for it.
    leg->sink->media(utils::make_counted<FakeMedia>(9));
    const CTI_TAG channel{call.device, call.card, type_channel, call.id};
    const CTI_TAG player = TagOf(Request(allocator_tag, op_allocate_player));
    EXPECT_EQ(Request(router_tag, op_make_connection, Body({player, channel})).header.Param, ret_ok);
    EXPECT_EQ(Request(router_tag, op_break_connection, Body({player, channel})).header.Param, ret_ok);
    ASSERT_EQ(FakeWorld::connects.size(), 1u);
    ASSERT_EQ(FakeWorld::disconnects.size(), 1u);
    // The pair keeps the order of the body: the player as source, the channel's media as sink.
    EXPECT_EQ(FakeWorld::connects[0].first, FakeWorld::players[0].get());
    EXPECT_EQ(FakeWorld::connects[0].second, lookup(channel)->get_media().get());

    // Half a tag, where the router needs two, 32 bytes in all.
    EXPECT_EQ(Request(router_tag, op_make_connection, Bytes(8, 0)).header.Param, ret_invalid_arg);
    EXPECT_EQ(Request(router_tag, op_make_connection, Body({call_controller_tag, channel})).header.Param, ret_invalid_arg)
        << "the controller has no media";
    EXPECT_EQ(Request(router_tag, op_make_connection, Body({call, channel})).header.Param, ret_invalid_arg)
        << "nor does a call";
    EXPECT_EQ(Request(allocator_tag, op_release_player, Body({player})).header.Param, ret_ok);
    EXPECT_EQ(Request(router_tag, op_make_connection, Body({player, channel})).header.Param, ret_invalid_arg)
        << "a released resource";
    // Still the one connection from the start: the refused requests did not get as far as the
    // connect callback.
    EXPECT_EQ(FakeWorld::connects.size(), 1u);
    std::exchange(leg->sink, nullptr)->released(cc::release_cause::normal);
}

// The detach tells every call's leg to end; a call stays addressable until its leg reports.
TEST_F(CtiObjects, ReattachNumbersAfreshAndKeepsStaleObjects)
{
    utils::ref<FakeLeg> leg, ended;
    const CTI_TAG call = Incoming(leg);
    // This leg will stay silent when told to disconnect, while the next one reports at once. The
    // two show both outcomes of a detach.
    leg->reports_at_once = false;
    const CTI_TAG gone = Incoming(ended);
    const CTI_TAG d0 = TagOf(Request(allocator_tag, op_allocate_detector));
    (void)Request(allocator_tag, op_allocate_detector);
    sink_.messages.clear();
    detach(with_);
    EXPECT_TRUE(sink_.messages.empty()) << "the released call's Terminated has no sink";
    // Cause 0 is what a detach gives each leg, unlike a terminate request, which passes on its own
    // parameter.
    EXPECT_EQ(leg->told, (std::vector<std::string>{"disconnect 0"}));
    EXPECT_EQ(ended->told, (std::vector<std::string>{"disconnect 0"}));
    EXPECT_FALSE(lookup(gone)) << "a call whose leg reported its release";
    attach(&sink_, with_);
    EXPECT_TRUE(lookup(call)) << "a call of the last connection can still be addressed";
    EXPECT_EQ(Request(call, op_connect).header.Param, ret_ok);
    // Two detectors were allocated before the detach, so id 0 rather than 2 shows that the count
    // began anew. The old object with id 0 was still registered and gives way to this one.
    const CTI_TAG again = TagOf(Request(allocator_tag, op_allocate_detector));
    EXPECT_TRUE(again == d0) << "numbers start at 0 again";
    EXPECT_EQ(lookup(again)->get_media().get(), FakeWorld::detectors.back().get()) << "the new one replaced the stale one";
    std::exchange(leg->sink, nullptr)->released(cc::release_cause::normal);
}


// The built-in agent over the same fakes, on a runtime of its own: the legs report on the
// runtime's thread, as the SIP legs do.
class CallAgent : public CtiObjects {
protected:
    void SetUp() override
    {
        CtiObjects::SetUp();
        // The base fixture has attached already, and its sink would otherwise stand where the
        // agent's belongs.
        detach(with_); // the agent attaches itself
        // Runtime, main queue and agent are started in this order because each builds on the one
        // before; TearDown takes them down in reverse.
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        utils::create_main_queue();
        agent_ = std::make_unique<Prototype2::CCallAgent>(with_);
        ASSERT_EQ(agent_->start(), Platform::S_OK);
    }
    void TearDown() override
    {
        agent_->stop();
        agent_.reset();
        utils::stop_main_queue();
        (void)Platform::Fiber::Stop();
        CtiObjects::TearDown();
    }
    template <class F>
    void OnRuntime(F work)
    {
        // Shared with the posted task, so the gate still exists if the task opens it after this
        // function has stopped waiting.
        auto done = std::make_shared<Testing::Gate>();
        // Hands the work to the main queue and blocks until it has run, so a caller may read the
        // results straight afterwards without a lock.
        ASSERT_TRUE(utils::post_call([work, done] {
            work();
            done->Open();
        }));
        ASSERT_TRUE(done->Wait());
    }
    template <class F>
    bool Until(F condition)
    {
        // The condition is evaluated on the runtime's thread, where legs and lists change, and is
        // tried again until it holds or the wait gives up. A task that did not run counts as not
        // met.
        return Testing::Eventually([&] {
            bool met = false;
            OnRuntime([&] { met = condition(); });
            return met;
        });
    }

    std::unique_ptr<Prototype2::CCallAgent> agent_;
};

TEST_F(CallAgent, RelaysACallAndClearsItWhenTheCalleeHangsUp)
{
    utils::ref<FakeLeg> in = utils::make_counted<FakeLeg>();
    OnRuntime([&] { cc::report_incoming_call({"9123", "", "100", "Ivan"}, in); });
    // Both parts are needed: the placement is recorded before last_placed is set, and the lines
    // below use the leg.
    ASSERT_TRUE(Until([] { return FakeWorld::placed.size() == 1 && last_placed; }));
    EXPECT_EQ(FakeWorld::placed[0].called_address, "9123");
    EXPECT_EQ(FakeWorld::placed[0].calling_address, "100");
    EXPECT_EQ(FakeWorld::placed[0].calling_display_name, "Ivan");
    OnRuntime([&] { last_placed->sink->alerting(); });
    // The agent relays through its queue, so the caller's leg may hear of the alerting some time
    // after the report. The test waits for the log to grow before it goes on.
    ASSERT_TRUE(Until([&] { return in->told.size() == 1; }));
    OnRuntime([&] { last_placed->sink->connected(); });
    ASSERT_TRUE(Until([&] { return in->told.size() == 2; }));
    EXPECT_EQ(in->told, (std::vector<std::string>{"alert 0", "connect"}));

    const auto inMedia = utils::make_counted<FakeMedia>(1), outMedia = utils::make_counted<FakeMedia>(2);
    // Two different media, one for each side. The agent connects them when it knows both, once
    // from caller to callee and once back, which makes two connections.
    OnRuntime([&] {
        in->sink->media(inMedia);
        last_placed->sink->media(outMedia);
    });
    ASSERT_TRUE(Until([] { return FakeWorld::connects.size() == 2; })) << "both directions once both are known";
    OnRuntime([&] { in->sink->media(inMedia); }); // the same channel again
    OnRuntime([] {});                           // the agent's queue has run it
    EXPECT_EQ(FakeWorld::connects.size(), 2u);
    EXPECT_TRUE(FakeWorld::disconnects.empty()) << "a repeated channel changes nothing";

    // The callee hangs up. The agent has to break both connections, clear the caller and forget
    // the call; the count of 0 marks the end of that work.
    OnRuntime([&] { std::exchange(last_placed->sink, nullptr)->released(cc::release_cause::normal); });
    ASSERT_TRUE(Until([&] { return agent_->calls() == 0; }));
    EXPECT_EQ(in->told.back(), "disconnect 0") << "the caller is cleared";
    EXPECT_EQ(FakeWorld::disconnects.size(), 2u) << "both directions broken";
    bool channelsLeft = false;
    OnRuntime([&] {
        // A channel has the id of its call, so looking up each call number handed out so far finds
        // a channel left behind by either side.
        for (std::uint32_t id = 0; id < next_call_number(); ++id)
            channelsLeft = channelsLeft || lookup({no_device, 0, type_channel, id});
    });
    EXPECT_FALSE(channelsLeft) << "both channels released";
}

TEST_F(CallAgent, AnUnreachableCallIsTurnedAwayAtOnce)
{
    FakeWorld::place = false;
    utils::ref<FakeLeg> in = utils::make_counted<FakeLeg>();
    OnRuntime([&] { cc::report_incoming_call({"5555", "", "100", "Ivan"}, in); });
    ASSERT_TRUE(Until([&] { return !in->told.empty(); }));
    // The whole log is one entry: the caller was not alerted before being turned away.
    EXPECT_EQ(in->told, (std::vector<std::string>{"disconnect 0"}));
    ASSERT_TRUE(Until([&] { return agent_->calls() == 0; })) << "no entry left in the map";
}

} // namespace
