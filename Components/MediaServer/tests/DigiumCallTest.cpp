// Q.931 calls between two E1 ports of the simulated card on the virtual clock: port 1 is the
// network side. In the paired cases both ports run call control; in the raw cases port 0 only
// carries the test's own messages, so that each reply and each timer of port 1 shows on its
// own.
#include "Components/MediaServer/digium/port.h"

#include "Components/MediaServer/isdn/dial_peer.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/utils/clause_queue.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/MPTime.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/HdlcReference.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/SimulatedE1Card.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using Platform::S_OK;
using namespace Q931;

// What call control hears of one leg.
class Sink final : public utils::refcounted_impl<cc::call_leg_sink> {
public:
    // The cause is dropped, so the tests below can check that a leg was released but not why.
    void released(std::uint32_t) override { add("released"); }
    void connected() override { add("connected"); }
    void alerting() override { add("alerting"); }
    void media(media_control::media_resource_ref resource) override
    {
        // A null resource, or one of another type, is recorded as "media -1", so it fails a
        // comparison with the expected timeslot instead of crashing the test.
        auto* r = dynamic_cast<Digium::MediaResource*>(resource.get());
        add("media " + std::to_string(r ? static_cast<int>(r->timeslot()) : -1));
    }
    // Hands over the events and empties the list under one lock, so that a later check sees just
    // what came in between, and no event is lost or seen twice.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> g(lock_);
        auto out = seen_;
        seen_.clear();
        return out;
    }
    // Leaves the events in place, so it suits polling in until(); `times` is a minimum, and a
    // following taken() still compares the exact list.
    bool saw(const std::string& what, long times = 1)
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::count(seen_.begin(), seen_.end(), what) >= times;
    }

private:
    // All callbacks record through here. The lock lets an event arrive while the test reads the
    // list.
    void add(std::string what)
    {
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back(std::move(what));
    }
    std::mutex lock_;
    std::vector<std::string> seen_;
};

// A copy shares the same leg and sink, so a test may keep one and still see the events that arrive
// later.
struct Incoming {
    cc::abstract_call_leg_ref leg;
    utils::ref<Sink> sink;
    std::string called, calling;
};

class CallFixture : public ::testing::Test {
protected:
    // `raw` makes port 0 store the frames it receives for the test; `routed` leaves the incoming
    // handlers unset and creates the main queue, so that dial peers can take the calls.
    explicit CallFixture(bool raw, bool routed = false) : raw_(raw), routed_(routed) {}

    void SetUp() override
    {
        // The fiber runtime takes the virtual clock before any port exists, so port timers run on
        // time that only turns() moves.
        ASSERT_EQ(Platform::Fiber::Start(clock), S_OK);
        if (routed_)
            utils::create_main_queue();
        // The media processor runs before the ports, as in the service, on a clock of its own.
        Platform::Sync::IoPort* io = nullptr;
        ASSERT_EQ(processor.start(io, [](const MPNotification*) {}), 0);
        // Waits until the processor sleeps on its clock; a later advance() then finds a sleeper to
        // wake.
        ASSERT_TRUE(media_clock.waitForSleepsBegun(1));
        for (unsigned n = 0; n < 2; ++n) {
            std::unique_ptr<Digium::Device> device;
            ASSERT_EQ(card.open("sim-e1/" + std::to_string(n), device), S_OK);
            // The device moves into the port, which owns it from here on.
            ports[n] = utils::make_counted<Digium::Port>(std::move(device), n);
            if (n == 0 && raw_) {
                ports[0]->set_event_handler([this](utils::EventPtr e) {
                    // Other events are ignored: `raw` holds the octets of received frames alone,
                    // in order of arrival.
                    if (e->is<Digium::FrameEvent>()) {
                        std::lock_guard<std::mutex> g(lock);
                        raw.push_back(e->as<Digium::FrameEvent>().octets);
                    }
                });
            }
            if (!routed_)
                ports[n]->set_incoming_handler([this, n](cc::abstract_call_leg_ref leg, const std::string& called,
                                                     const std::string& calling, const std::string&) {
                // The sink is set inside the handler, before the leg is stored for the test, so
                // that events following the arrival at once, such as the first "media", are
                // recorded.
                auto sink = utils::make_counted<Sink>();
                leg->set_sink(sink);
                std::lock_guard<std::mutex> g(lock);
                incoming[n].push_back({leg, sink, called, calling});
            });
            ports[n]->start();
        }
        // Port 1 alone is made the network side; link setup needs the two ends to differ. As the
        // tests below show, the fourth argument picks the channel method (0 exclusive, 1 any, 2
        // preferred) and the last one makes the hunt run downwards.
        ports[1]->configure(true, true, false, 0, false);
        // At 30 ms a turn this allows the links up to 6 s of virtual time.
        for (int i = 0; i < 200 && !(ports[0]->link_up() && ports[1]->link_up()); ++i)
            turns(1);
        ASSERT_TRUE(ports[0]->link_up() && ports[1]->link_up());
    }
    void TearDown() override
    {
        // Both ports stop first and the runtime goes idle, so no handler can add a call while the
        // lists are cleared below.
        for (auto& port : ports)
            port->stop();
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        {
            // The stored legs and sinks are dropped before the ports they came from. The inner
            // block frees the lock before the ports are released.
            std::lock_guard<std::mutex> g(lock);
            incoming[0].clear();
            incoming[1].clear();
        }
        ports[0].reset();
        ports[1].reset();
        if (routed_)
            utils::stop_main_queue();
        // The runtime stops after the ports are gone, and the processor last, the reverse of the
        // order in SetUp().
        EXPECT_EQ(Platform::Fiber::Stop(), S_OK);
        processor.stop();
    }

    // One turn moves the card by one 30 ms block on both ports and returns when everything it
    // caused has settled. Timing checks in the tests are therefore exact to about one turn.
    void turns(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The counts are taken before the clock moves, so that the wait below can tell the new
            // block from earlier ones.
            const auto a = card.blocks_received(0), b = card.blocks_received(1);
            // Both ports must have written their next block before time passes; otherwise what
            // goes out in this turn would depend on thread scheduling.
            ASSERT_TRUE(Testing::Eventually([&] { return card.block_written(0) && card.block_written(1); }));
            clock.advance(std::chrono::milliseconds(30));
            ASSERT_TRUE(Testing::Eventually([&] {
                return card.blocks_received(0) > a && card.blocks_received(1) > b && card.blocks_unread(0) == 0 &&
                       card.blocks_unread(1) == 0;
            }));
            // A block that has been read may still be in processing. Idle fibers mean that its
            // replies, timers and callbacks are done.
            ASSERT_TRUE(Platform::Fiber::WaitIdle());
        }
    }
    // Turns until the condition holds; false after `limit` turns.
    template <class F>
    bool until(F condition, int limit = 100)
    {
        // The condition is tested before each turn, so one that already holds costs no virtual
        // time. The default limit is 100 turns, or 3 s.
        for (int i = 0; i < limit; ++i) {
            if (condition())
                return true;
            turns(1);
        }
        return condition();
    }
    std::size_t incoming_count(unsigned n)
    {
        std::lock_guard<std::mutex> g(lock);
        return incoming[n].size();
    }
    Incoming incoming_call(unsigned n, std::size_t i)
    {
        // at() throws when there is no such call, so tests wait on incoming_count() first. The
        // result is a copy, usable without the lock.
        std::lock_guard<std::mutex> g(lock);
        return incoming[n].at(i);
    }
    // The messages that port 0's raw side received, taken.
    std::vector<std::vector<std::uint8_t>> received()
    {
        // Takes all that is queued without moving the clock; use next_message() to wait for
        // something.
        std::lock_guard<std::mutex> g(lock);
        auto out = raw;
        raw.clear();
        return out;
    }
    // Turns until port 0's raw side has a message; the message, or none.
    std::vector<std::uint8_t> next_message(int limit = 100)
    {
        for (int i = 0; i < limit; ++i) {
            {
                // The lock must be free again before turns() runs: the port's frame handler takes
                // it to append to `raw`, and turns() waits for that handler to finish.
                std::lock_guard<std::mutex> g(lock);
                if (!raw.empty()) {
                    auto m = raw.front();
                    // Only the oldest message is taken. Later ones stay queued in order for the
                    // next call.
                    raw.erase(raw.begin());
                    return m;
                }
            }
            turns(1);
        }
        // An empty vector means silence for `limit` turns, which tests also use as the expected
        // result.
        return {};
    }
    // The types of the Q.931 messages that the port sent on the line so far, off the tap; an
    // I-frame sent again (same N(S) as one before it since the last SABME) counts once.
    std::vector<std::uint8_t> sent_types(unsigned port)
    {
        std::vector<std::uint8_t> types;
        int next = 0;
        for (const auto& f : Testing::reference_frames(card.tap(port))) {
            // 0xEF masks out the poll bit, so 0x6F and 0x7F both count as SABME. It restarts the
            // numbering, and the next I-frame has N(S) 0 again.
            if (f.size() >= 3 && (f[2] & 0xEF) == 0x6F) {
                next = 0;
                continue;
            }
            // Four octets of address and control, at least five of Q.931 (discriminator, reference
            // length, two reference octets, type) and two of FCS. A set low bit in the control
            // octet means no I-frame. The upper seven bits are N(S): 0x06 is number 3, and when 4
            // is expected it is a repeat to skip.
            if (f.size() < 4 + 5 + 2 || (f[2] & 1) != 0 || (f[2] >> 1) != next)
                continue;
            // N(S) has seven bits, so 127 is followed by 0. The step comes before parsing, so a
            // message that does not parse still uses up its number.
            next = (next + 1) % 128;
            Parsed p;
            // The length leaves out the four header octets and the two of FCS.
            if (q931_parse(f.data() + 4, f.size() - 6, p))
                types.push_back(p.type);
        }
        return types;
    }
    // The Q.931 messages that the port sent on the line so far, off the tap, each once.
    std::vector<std::vector<std::uint8_t>> sent_messages(unsigned port)
    {
        std::vector<std::vector<std::uint8_t>> messages;
        int next = 0;
        for (const auto& f : Testing::reference_frames(card.tap(port))) {
            if (f.size() >= 3 && (f[2] & 0xEF) == 0x6F) {
                next = 0;
                continue;
            }
            // The same filter as in sent_types(): a change to one has to be made in the other, or
            // their counts drift apart.
            if (f.size() < 4 + 5 + 2 || (f[2] & 1) != 0 || (f[2] >> 1) != next)
                continue;
            next = (next + 1) % 128;
            // Nothing is parsed here; the octets between header and FCS are kept as sent, for
            // comparison with the golden file.
            messages.emplace_back(f.begin() + 4, f.end() - 2);
        }
        return messages;
    }

    bool raw_;
    bool routed_;
    // Declared before the processor, which is built on it. turns() does not move this clock, so
    // media stands still unless a test advances it.
    Testing::VirtualClock media_clock;
    CMediaProcessor processor{media_clock};
    // The card is built on this clock, hence the order of the two declarations.
    Testing::VirtualClock clock;
    Testing::SimulatedE1Card card{clock, 1};
    utils::ref<Digium::Port> ports[2];
    // Guards `incoming` and `raw`, which the port handlers fill while the test reads them.
    std::mutex lock;
    std::vector<Incoming> incoming[2];
    std::vector<std::vector<std::uint8_t>> raw;
};

class DigiumCalls : public CallFixture {
protected:
    DigiumCalls() : CallFixture(false) {}
};

class DigiumCallRaw : public CallFixture {
protected:
    DigiumCallRaw() : CallFixture(true) {}
};

// Both ports route their incoming calls through their dial peers to call control.
class DigiumDialPeers : public CallFixture, public cc::call_controller {
protected:
    DigiumDialPeers() : CallFixture(false, true) {}
    // The base part comes first because it creates the main queue and the ports. The route table
    // is shared by the whole process, so routes left by an earlier test are cleared.
    void SetUp() override
    {
        CallFixture::SetUp();
        cc::set_call_controller(this);
        sip_endpoint::outbound_route_table::clear();
    }
    void TearDown() override
    {
        // Peers and calls belong to the main queue, so they are unregistered and dropped there,
        // and before the base TearDown() stops that queue.
        on_queue([this] {
            for (auto& peer : peers)
                peer->unregister_peer();
            peers.clear();
            calls.clear();
        });
        // The controller is this fixture, so the pointer must not outlive it.
        cc::set_call_controller(nullptr);
        CallFixture::TearDown();
    }
    // Runs on the main queue, which is why `calls` is changed without a lock. As in the plain
    // fixture, the sink is set before the call is stored.
    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg, utils::ref<refcounted_t>) override
    {
        auto sink = utils::make_counted<Sink>();
        leg->set_sink(sink);
        calls.push_back({info, leg, sink});
    }
    template <class F>
    void on_queue(F work)
    {
        // The posted call holds its own share of the gate, so the gate exists until Open() has
        // returned even if the waiting side goes on first.
        auto done = std::make_shared<Testing::Gate>();
        ASSERT_TRUE(utils::post_call([work, done] {
            work();
            done->Open();
        }));
        // Waiting for the work to finish is what lets callers capture their locals by reference,
        // as call_count() does.
        ASSERT_TRUE(done->Wait());
    }
    // `forward_digits` is the number of trailing digits kept, and `prefix` goes in front: with
    // "8495xxx", "9" and 3, the number 8495123 is sent as 9123.
    void add_peer(unsigned port, const char* pattern, const char* prefix, std::int32_t forward_digits)
    {
        Isdn::DialPeerSettings s;
        s.prefix = prefix;
        s.forward_digits = forward_digits;
        auto peer = utils::make_counted<Isdn::DialPeer>(dpattern::parse(pattern).at(0), s, ports[port]);
        on_queue([this, peer] {
            peer->register_peer();
            peers.push_back(peer);
        });
    }
    std::size_t call_count()
    {
        std::size_t n = 0;
        // `calls` has no lock, so even its size is read on the queue.
        on_queue([&] { n = calls.size(); });
        return n;
    }

    struct Routed {
        cc::call_info info;
        cc::abstract_call_leg_ref leg;
        utils::ref<Sink> sink;
    };
    // Touched on the main clause queue only.
    std::vector<utils::ref<Isdn::DialPeer>> peers;
    std::vector<Routed> calls;
};

TEST_F(DigiumCalls, CallsBothWaysAreSetUpAndClearedFromEitherSide)
{
    // All four pairings of who calls and who clears run on the same two links, so every case must
    // leave both ports as it found them.
    struct Case {
        unsigned caller;
        bool caller_clears;
    };
    for (const Case c : {Case{0, true}, Case{0, false}, Case{1, true}, Case{1, false}}) {
        SCOPED_TRACE(std::to_string(c.caller) + (c.caller_clears ? " caller clears" : " callee clears"));
        const unsigned callee = 1 - c.caller;
        // Calls of earlier cases stay in the list, so the old size is the index of the new call.
        const std::size_t before = incoming_count(callee);
        auto sink = utils::make_counted<Sink>();
        auto leg = ports[c.caller]->make_call("200", "100", "Desk", sink);
        ASSERT_TRUE(leg);
        ASSERT_TRUE(until([&] { return incoming_count(callee) > before; }));
        Incoming in = incoming_call(callee, before);
        EXPECT_EQ(in.called, "200");
        EXPECT_EQ(in.calling, "100");
        in.leg->alert(0);
        ASSERT_TRUE(until([&] { return sink->saw("alerting"); }));
        in.leg->connect();
        // Both ends are awaited: the callee's sink already has one "media 1" from the arrival, so
        // only the second shows that the answer went through.
        ASSERT_TRUE(until([&] { return sink->saw("media 1") && in.sink->saw("media 1", 2); }));
        EXPECT_EQ(sink->taken(), (std::vector<std::string>{"alerting", "connected", "media 1"}));
        // The callee's sink has the channel's media on arrival and again once answered.
        EXPECT_EQ(in.sink->taken(), (std::vector<std::string>{"media 1", "media 1"}));
        // Each bit is a timeslot. Bits 0 and 16 are the frame and D channels and are always taken;
        // bit 1 is this call: 0x00010001 + 0x2 = 0x00010003.
        EXPECT_EQ(ports[c.caller]->busy_mask(), 0x00010003u);
        EXPECT_EQ(ports[callee]->busy_mask(), 0x00010003u);

        (c.caller_clears ? leg : in.leg)->disconnect(16);
        // The sink of the side that did not clear; it must learn of the end from the line alone.
        auto& other = c.caller_clears ? in.sink : sink;
        ASSERT_TRUE(until([&] { return other->saw("released"); }));
        // Both ports must have freed channel 1, or the next case would get another timeslot and
        // its masks would differ.
        ASSERT_TRUE(until([&] { return ports[0]->busy_mask() == 0x00010001u && ports[1]->busy_mask() == 0x00010001u; }));
        // Lets the last clearing messages pass, and shows that no second "released" follows.
        turns(5);
        EXPECT_EQ(other->taken(), std::vector<std::string>{"released"});
        // The side that cleared hears of the end of the call too: its sink is still set.
        EXPECT_EQ((c.caller_clears ? sink : in.sink)->taken(), std::vector<std::string>{"released"});
    }
    // Off the tap: port 0 called twice, answered twice and cleared once of each.
    const std::vector<std::uint8_t> expected0 = {
        kSetup,   kConnectAcknowledge, kDisconnect,      kReleaseComplete,                    // 0 calls, clears
        kSetup,   kConnectAcknowledge, kRelease,                                               // 0 calls, 1 clears
        kCallProceeding, kAlerting, kConnect, kRelease,                                        // 1 calls, 1 clears
        kCallProceeding, kAlerting, kConnect, kDisconnect, kReleaseComplete};                  // 1 calls, 0 clears
    // The tap holds everything since the start, so this compares all four cases at once and
    // depends on their order in the loop above.
    EXPECT_EQ(sent_types(0), expected0);
}

TEST_F(DigiumCalls, VoiceCrossesOnTheCallsTimeslot)
{
    // The two clocks are independent: one turn moves the card, then three slices move the media
    // processor.
    const auto turn_with_media = [&] {
        turns(1);
        for (int i = 0; i < 3; ++i) {
            // The count is read before the clock moves. One more sleep begun after it proves that
            // the processor woke, did its slice and went back to sleep.
            const std::uint64_t begun = media_clock.sleepsBegun();
            media_clock.advance(std::chrono::milliseconds(CTickSource::kSliceMs));
            ASSERT_TRUE(media_clock.waitForSleepsBegun(begun + 1));
        }
    };
    auto sink = utils::make_counted<Sink>();
    auto leg = ports[0]->make_call("200", "100", "", sink);
    ASSERT_TRUE(leg);
    ASSERT_TRUE(until([&] { return incoming_count(1) == 1; }));
    const Incoming in = incoming_call(1, 0);
    in.leg->connect();
    ASSERT_TRUE(until([&] { return sink->saw("media 1"); }));

    // 240 A-law bytes are 30 ms of voice at 8000 samples a second, the length of one turn.
    CRefPtr<Testing::TestSourceNode> graph(new Testing::TestSourceNode({mk_alaw_p, 240}));
    CRefPtr<Testing::CaptureSinkNode> heard(new Testing::CaptureSinkNode({mk_alaw_n, 240}));
    CRefPtr<Testing::CaptureSinkNode> other(new Testing::CaptureSinkNode({mk_alaw_n, 240}));
    MPAttach(&graph->source(), ports[0]->media_resource(1)->input());
    MPAttach(ports[1]->media_resource(1)->output(), &heard->sink());
    // Timeslot 2 has no call. Listening there shows that voice does not leak to a neighbour.
    MPAttach(ports[1]->media_resource(2)->output(), &other->sink());
    // The card nodes hold at most two received chunks until a slice takes them: the ones
    // queued while the media clock stood still go first.
    turn_with_media();
    turn_with_media();
    // Counts the test byte alone, so idle fill on the line does not pass for voice.
    const auto voice = [](const std::vector<std::uint8_t>& bytes) { return std::count(bytes.begin(), bytes.end(), 0x42); };
    // A chunk each turn, as a stream would: the card keeps only the newest when it lags.
    for (std::uint32_t i = 0; i < 20 && voice(heard->Bytes()) < 240; ++i) {
        // The timestamp grows by the 240 samples of each chunk, as in an unbroken stream.
        graph->Send({mk_alaw_p, 240}, i * 240, std::vector<std::uint8_t>(240, 0x42));
        turn_with_media();
    }
    // One full chunk must have come through; the loop gives it 20 turns.
    EXPECT_GE(voice(heard->Bytes()), 240);
    EXPECT_EQ(voice(other->Bytes()), 0);
    // The test's nodes are taken off the ports' pins before the call is cleared and before the
    // references to the nodes go out of scope.
    MPDetach(&other->sink());
    MPDetach(&heard->sink());
    MPDetach(ports[0]->media_resource(1)->input());
    leg->disconnect(16);
    ASSERT_TRUE(until([&] { return in.sink->saw("released"); }));
}

TEST_F(DigiumCalls, TheHuntGoesUpOrDownAndNeverPicksTheFrameOrDChannel)
{
    struct Case {
        bool down;
        std::uint32_t mask;
    };
    for (const Case c : {Case{false, 0x00010003u}, Case{true, 0x80010001u}}) {
        // The last argument turns the hunt round: upwards it starts at timeslot 1, downwards at
        // 31, whose bit gives 0x80010001.
        ports[0]->configure(false, true, false, 0, c.down);
        EXPECT_EQ(ports[0]->hunt_exclusive(), c.down ? 31 : 1);
        EXPECT_EQ(ports[0]->busy_mask(), c.mask);
        // The hunt also marks its channel busy, so it is given back to let the second case start
        // from an empty port.
        ports[0]->free_channel(c.down ? 31 : 1);
    }
    // Every voice channel taken: the next hunt finds none, and neither does a call.
    for (int i = 0; i < 30; ++i)
        EXPECT_NE(ports[0]->hunt_exclusive(), -1);
    // Timeslots 1 to 31 without 16 are 30 channels, so 30 hunts fill the mask.
    EXPECT_EQ(ports[0]->busy_mask(), 0xFFFFFFFFu);
    EXPECT_EQ(ports[0]->hunt_exclusive(), -1);
    // Without a channel, make_call() returns a null leg.
    EXPECT_FALSE(ports[0]->make_call("200", "100", "", utils::make_counted<Sink>()));
}

TEST_F(DigiumCallRaw, StrayMessagesAreAnswered)
{
    struct Case {
        const char* what;
        Message message;
        std::vector<std::uint8_t> reply; // empty: none
    };
    // Both name call 5. The flag bit 0x80 is clear in messages from the side that chose the
    // reference and set in those from the other side, so port 1 answers 00 05 with 80 05.
    const CallRef ref{2, 0x00, 0x05}, reply{2, 0x80, 0x05};
    Message unknown;
    q931_begin(unknown, ref, 0x60);
    const Case cases[] = {
        {"DISCONNECT", disconnect(ref, 16, false), release(reply, 81, true).octets()},
        {"RELEASE", release(ref, 16, false), release_complete(reply, 81, true).octets()},
        {"RELEASE COMPLETE", release_complete(ref, 16, false), {}},
        {"STATUS", status(ref, 16, 0, false), {}},
        {"unknown type", unknown, status(reply, 81, 0, true).octets()},
        {"global reference", connect_acknowledge(kGlobalRef), status(kGlobalRef, 97, 0, true).octets()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports[0]->send_q931(c.message);
        // Silence can only be shown by waiting: 20 turns are 600 ms. The empty result then equals
        // the empty `reply`.
        const auto got = next_message(c.reply.empty() ? 20 : 100);
        EXPECT_EQ(got, c.reply);
    }
}

TEST_F(DigiumCallRaw, ASetupOnABusyChannelIsRefusedWithCause44)
{
    // The first call takes channel 3, so that the second one, under a reference of its own, asks
    // for a busy channel.
    ports[0]->send_q931(setup({2, 0x00, 0x01}, ChannelMode::exclusive, 3, "100", "200"));
    EXPECT_EQ(next_message(), call_proceeding({2, 0x80, 0x01}, 3).octets());
    // Bit 3 is the call's channel: 0x00010001 + 0x8.
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010009u);
    ports[0]->send_q931(setup({2, 0x00, 0x02}, ChannelMode::exclusive, 3, "100", "201"));
    EXPECT_EQ(next_message(), release_complete({2, 0x80, 0x02}, 44, true).octets());
    // A SETUP without a channel gets the first free one.
    Message any = setup({2, 0x00, 0x03}, ChannelMode::any, -1, "100", "202");
    ports[0]->send_q931(any);
    // The hunt starts from the bottom, so the call gets 1 although 3 is busy.
    EXPECT_EQ(next_message(), call_proceeding({2, 0x80, 0x03}, 1).octets());
    // Only the first and third calls reached call control; the refused one was turned away by the
    // port itself.
    EXPECT_EQ(incoming_count(1), 2u);
}

TEST_F(DigiumCallRaw, AnExclusiveCallAnsweredOnAnotherChannelIsReleased)
{
    auto sink = utils::make_counted<Sink>();
    // The returned leg is dropped at once, yet the call lives on: the port keeps it until it has
    // been cleared.
    ASSERT_TRUE(ports[1]->make_call("200", "100", "", sink));
    const auto s = next_message();
    EXPECT_EQ(s, setup({2, 0x00, 0x01}, ChannelMode::exclusive, 1, "100", "200").octets());
    // The SETUP insisted on channel 1, so an answer naming 2 cannot be accepted.
    ports[0]->send_q931(call_proceeding({2, 0x80, 0x01}, 2));
    EXPECT_EQ(next_message(), release({2, 0x00, 0x01}, 16, true).octets());
    // The channel is free and the sink told as soon as RELEASE goes out; neither waits for RELEASE
    // COMPLETE.
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    EXPECT_EQ(sink->taken(), std::vector<std::string>{"released"});
    // This ends the call, and the turns let port 1 take it in. Without them the RELEASE below
    // might still find the old reference.
    ports[0]->send_q931(release_complete({2, 0x80, 0x01}, 16, false));
    turns(5);
    // The call has gone: its reference is a stray one now.
    ports[0]->send_q931(release({2, 0x80, 0x01}, 16, false));
    EXPECT_EQ(next_message(), release_complete({2, 0x00, 0x01}, 81, true).octets());
}

TEST_F(DigiumCallRaw, MethodAnyTakesTheChannelThatTheAnswerNames)
{
    // Method 1 leaves the choice of channel to the peer, so the SETUP names none.
    ports[1]->configure(true, true, false, 1, false);
    auto sink = utils::make_counted<Sink>();
    ASSERT_TRUE(ports[1]->make_call("200", "100", "", sink));
    EXPECT_EQ(next_message(), setup({2, 0x00, 0x01}, ChannelMode::any, -1, "100", "200").octets());
    // With no channel chosen yet, none is marked busy. Bit 5 (0x20) appears once CALL PROCEEDING
    // names channel 5.
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    ports[0]->send_q931(call_proceeding({2, 0x80, 0x01}, 5));
    ASSERT_TRUE(until([&] { return ports[1]->busy_mask() == 0x00010021u; }));
    ports[0]->send_q931(connect({2, 0x80, 0x01}, 5));
    EXPECT_EQ(next_message(), connect_acknowledge({2, 0x00, 0x01}).octets());
    ASSERT_TRUE(until([&] { return sink->saw("media 5"); }));
    // The exact order matters: call control hears of the answer before it gets the media.
    EXPECT_EQ(sink->taken(), (std::vector<std::string>{"connected", "media 5"}));
    // Cleared by the peer: RELEASE answers its DISCONNECT, the channel is free at once.
    ports[0]->send_q931(disconnect({2, 0x80, 0x01}, 16, false));
    EXPECT_EQ(next_message(), release({2, 0x00, 0x01}, 16, true).octets());
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    EXPECT_EQ(sink->taken(), std::vector<std::string>{"released"});
}

TEST_F(DigiumCallRaw, MethodPreferredReservesItsChannelUntilTheAnswerFixesOne)
{
    ports[1]->configure(true, true, false, 2, false);
    auto sink = utils::make_counted<Sink>();
    ASSERT_TRUE(ports[1]->make_call("200", "100", "", sink));
    EXPECT_EQ(next_message(), setup({2, 0x00, 0x01}, ChannelMode::preferred, 1, "100", "200").octets());
    // The offered channel is held in the reservation mask alone. The busy mask stays empty until
    // the peer settles on a channel.
    EXPECT_EQ(ports[1]->reservation_mask(), 0x00010003u);
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    ports[0]->send_q931(call_proceeding({2, 0x80, 0x01}, 3));
    // The answer moves the call to channel 3: bit 3 (0x8) turns busy, and the reservation of
    // channel 1 is given up for other calls.
    ASSERT_TRUE(until([&] { return ports[1]->busy_mask() == 0x00010009u; }));
    EXPECT_EQ(ports[1]->reservation_mask(), 0x00010001u);
    // A RELEASE without a DISCONNECT before it ends the call in one step, so the reply is RELEASE
    // COMPLETE.
    ports[0]->send_q931(release({2, 0x80, 0x01}, 16, false));
    EXPECT_EQ(next_message(), release_complete({2, 0x00, 0x01}, 16, true).octets());
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    EXPECT_EQ(sink->taken(), std::vector<std::string>{"released"});
}

TEST_F(DigiumCallRaw, RestartClearsOneChannelOrEveryChannel)
{
    // `i` serves as both the reference and the channel, and the call is at index i - 1.
    for (std::uint8_t i = 1; i <= 2; ++i) {
        ports[0]->send_q931(setup({2, 0x00, i}, ChannelMode::exclusive, i, "100", "200"));
        EXPECT_EQ(next_message(), call_proceeding({2, 0x80, i}, i).octets());
        // Takes the "media" event away, so that later checks find nothing but the effect of the
        // restart.
        EXPECT_EQ(incoming_call(1, i - 1u).sink->taken(), std::vector<std::string>{"media " + std::to_string(i)});
    }
    ASSERT_EQ(incoming_count(1), 2u);
    Message one;
    // RESTART belongs to no single call and so uses the global reference. With indicator 0x80 it
    // covers the channel named in the message, here 1.
    q931_begin(one, kGlobalRef, kRestart);
    q931_add(one, channel_exclusive(1));
    q931_add(one, restart_indicator(0x80));
    ports[0]->send_q931(one);
    EXPECT_EQ(next_message(), restart_acknowledge(1).octets());
    // Bit 2 (0x4) remains: the second call keeps its channel, and its sink hears nothing.
    ASSERT_TRUE(until([&] { return ports[1]->busy_mask() == 0x00010005u; }));
    EXPECT_EQ(incoming_call(1, 0).sink->taken(), std::vector<std::string>{"released"});
    EXPECT_TRUE(incoming_call(1, 1).sink->taken().empty());

    Message all;
    q931_begin(all, kGlobalRef, kRestart);
    // Indicator 0x87 comes without a channel and covers all of them; the acknowledgement carries
    // its low three bits, 7.
    q931_add(all, restart_indicator(0x87));
    ports[0]->send_q931(all);
    EXPECT_EQ(next_message(), restart_acknowledge_all(7).octets());
    ASSERT_TRUE(until([&] { return incoming_call(1, 1).sink->saw("released"); }));
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    // Cleared calls end without a word to the peer.
    turns(10);
    EXPECT_TRUE(received().empty());
}

TEST_F(DigiumCallRaw, ThreeUnansweredSetupsEndTheCallAndRestartTheLink)
{
    auto sink = utils::make_counted<Sink>();
    ASSERT_TRUE(ports[1]->make_call("200", "100", "", sink));
    const auto expected = setup({2, 0x00, 0x01}, ChannelMode::exclusive, 1, "100", "200").octets();
    // No time passes outside turns(), so this is still the moment of the call.
    const auto start = clock.now();
    // 500 turns are 15 s, enough for the expected 12 s with some to spare.
    for (int i = 0; i < 500 && !sink->saw("released"); ++i) {
        turns(1);
        for (const auto& m : received())
            EXPECT_EQ(m, expected);
    }
    // Four seconds for each of the three SETUPs that port 1 sent.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count(), 12);
    const auto types = sent_types(1);
    // sent_types() counts a repeated I-frame once, so three means three SETUPs from call control
    // and not repeats by the link layer.
    EXPECT_EQ(std::count(types.begin(), types.end(), kSetup), 3);
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    // The link was released and comes up again.
    EXPECT_TRUE(until([&] { return ports[0]->link_up() && ports[1]->link_up(); }));
}

TEST_F(DigiumCallRaw, AnUnacknowledgedConnectIsClearedAfterItsTimers)
{
    // CONNECT waits 4 s for its acknowledgement, DISCONNECT 30 s for RELEASE, each RELEASE 4 s.
    ports[0]->send_q931(setup({2, 0x00, 0x01}, ChannelMode::exclusive, 1, "100", "200"));
    EXPECT_EQ(next_message(), call_proceeding({2, 0x80, 0x01}, 1).octets());
    ASSERT_EQ(incoming_count(1), 1u);
    const Incoming in = incoming_call(1, 0);
    EXPECT_EQ(in.sink->taken(), std::vector<std::string>{"media 1"});
    in.leg->connect();
    const auto start = clock.now();
    struct Step {
        std::vector<std::uint8_t> message;
        int second;
    };
    const CallRef ref{2, 0x80, 0x01};
    // The times add up from connect(): 4 s without an acknowledgement, 4 + 30 = 34 s for the first
    // RELEASE, 34 + 4 = 38 s for the second.
    const Step steps[] = {
        {connect(ref, 1).octets(), 0},
        {disconnect(ref, 31, true).octets(), 4},
        {release(ref, 31, true).octets(), 34},
        {release(ref, 31, true).octets(), 38},
    };
    for (const Step& s : steps) {
        // 1500 turns are 45 s, longer than the longest gap of 30 s. The time is checked as well,
        // so a timer that fires early fails too.
        EXPECT_EQ(next_message(1500), s.message);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count(), s.second);
    }
    // Channel and sink do not wait for the peer: both are done with by the second RELEASE, though
    // the reference stays in use.
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010001u);
    EXPECT_EQ(in.sink->taken(), std::vector<std::string>{"released"});
    // Until 42 s the call waits for RELEASE COMPLETE; then its reference is a stray one.
    ASSERT_TRUE(until([&] { return clock.now() - start >= std::chrono::milliseconds(42000); }, 200));
    EXPECT_TRUE(received().empty());
    // The answer shows that the reference is free: Cause 81 is the reply to an unknown call, and
    // it is a RELEASE because a DISCONNECT was sent.
    ports[0]->send_q931(disconnect({2, 0x00, 0x01}, 16, false));
    EXPECT_EQ(next_message(), release(ref, 81, true).octets());
}

TEST_F(DigiumCallRaw, AnOutgoingCallThatHearsNothingMoreIsReleased)
{
    struct Case {
        std::uint8_t answer;
        int seconds;
    };
    // The reference that port 1 gives its next call. It counts up from 1, so the second case has
    // to use 2.
    std::uint8_t value = 0;
    // After CALL PROCEEDING the call may stay quiet for 40 s, after ALERTING for 240 s.
    for (const Case c : {Case{kCallProceeding, 40}, Case{kAlerting, 240}}) {
        SCOPED_TRACE(c.seconds);
        ++value;
        auto sink = utils::make_counted<Sink>();
        ASSERT_TRUE(ports[1]->make_call("200", "100", "", sink));
        EXPECT_EQ(next_message(), setup({2, 0x00, value}, ChannelMode::exclusive, 1, "100", "200").octets());
        const CallRef theirs{2, 0x80, value}, ours{2, 0x00, value};
        ports[0]->send_q931(c.answer == kAlerting ? alerting(theirs, 1) : call_proceeding(theirs, 1));
        // Three turns bring the answer to port 1, where it starts the timer. `start` is thus up to
        // 90 ms off, which the tolerance of 200 ms below allows for.
        turns(3);
        const auto start = clock.now();
        // A PROGRESS does not move the deadline.
        Message progress;
        q931_begin(progress, theirs, kProgress);
        ports[0]->send_q931(progress);
        // At 30 ms a turn, 34 turns are 1.02 s, so the limit is just above the deadline: 40 * 34 =
        // 1360 turns, or 40.8 s.
        EXPECT_EQ(next_message(c.seconds * 34), release(ours, 16, true).octets());
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
        EXPECT_GE(waited, c.seconds * 1000 - 200);
        EXPECT_LE(waited, c.seconds * 1000 + 200);
        // Completes the clearing, so the next case finds channel 1 free again.
        ports[0]->send_q931(release_complete(theirs, 16, false));
        ASSERT_TRUE(until([&] { return ports[1]->busy_mask() == 0x00010001u; }));
        EXPECT_EQ(sink->taken(), (c.answer == kAlerting ? std::vector<std::string>{"alerting", "released"}
                                                         : std::vector<std::string>{"released"}));
    }
}

TEST_F(DigiumCallRaw, ALineDownThatClearsCallsEndsThemAndOneThatDoesNotKeepsThem)
{
    for (std::uint8_t i = 1; i <= 2; ++i) {
        ports[0]->send_q931(setup({2, 0x00, i}, ChannelMode::exclusive, i, "100", "200"));
        EXPECT_EQ(next_message(), call_proceeding({2, 0x80, i}, i).octets());
        EXPECT_EQ(incoming_call(1, i - 1u).sink->taken(), std::vector<std::string>{"media " + std::to_string(i)});
    }
    // In this state the line is down for ten turns, or 300 ms, and both calls keep their channels:
    // 0x00010007 has bits 1 and 2 set.
    card.set_line_status(1, 0x01);
    turns(10);
    EXPECT_TRUE(incoming_call(1, 0).sink->taken().empty());
    EXPECT_EQ(ports[1]->busy_mask(), 0x00010007u);
    // Differs from the state before in bit 7 alone, and this one ends every call on the port.
    card.set_line_status(1, 0x81);
    ASSERT_TRUE(until([&] { return ports[1]->busy_mask() == 0x00010001u; }));
    EXPECT_EQ(incoming_call(1, 0).sink->taken(), std::vector<std::string>{"released"});
    EXPECT_EQ(incoming_call(1, 1).sink->taken(), std::vector<std::string>{"released"});
    card.set_line_status(1, 0);
    turns(5);
    // With the line back, nothing is sent about the calls that ended: the peer gets no DISCONNECT
    // or RELEASE for them.
    EXPECT_TRUE(received().empty());
}

} // namespace

namespace {

// The scenes of the golden file: their names and messages, in file order.
std::vector<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> golden_scenes()
{
    // If the file cannot be opened, getline() fails at once and the list is empty; the test then
    // stops at its comparison of the scene counts.
    std::ifstream in(std::string(ISDN_DATA_DIR) + "/sent_messages.txt");
    std::vector<std::pair<std::string, std::vector<std::vector<std::uint8_t>>>> scenes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Drops the brackets: "[restarts]" becomes "restarts". The lines that follow belong to
            // this scene until the next heading.
            scenes.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        std::istringstream hex(line);
        std::vector<std::uint8_t> message;
        unsigned octet = 0;
        // One message a line, as octets in hexadecimal separated by blanks. Reading ends at the
        // first word that is no number.
        while (hex >> std::hex >> octet)
            message.push_back(static_cast<std::uint8_t>(octet));
        // Octets before the first heading have no scene to go to and are skipped.
        if (!scenes.empty())
            scenes.back().second.push_back(std::move(message));
    }
    return scenes;
}

} // namespace

TEST_F(DigiumCallRaw, EveryMessageTheStackSendsHasTheOctetsOfTheGoldenFile)
{
    auto sink = utils::make_counted<Sink>();
    // Places a call with the given method and hunt direction, then refuses it as the peer, so that
    // the SETUP is the one message port 1 sends. `ref` must be the reference the port gives this
    // call.
    auto outgoing = [&](const char* calling, std::uint32_t method, bool backward, std::uint8_t ref) {
        ports[1]->configure(true, true, false, method, backward);
        ASSERT_TRUE(ports[1]->make_call("200", calling, "", sink));
        ASSERT_FALSE(next_message().empty());
        ports[0]->send_q931(release_complete({2, 0x80, ref}, 16, false));
        turns(5);
    };
    // Waiting for the reply keeps the strays apart, so that the tap has the answers in the order
    // of the questions.
    auto stray = [&](const Message& m) {
        ports[0]->send_q931(m);
        ASSERT_FALSE(next_message().empty());
    };
    Message unknown, one, all;
    q931_begin(unknown, {2, 0x00, 0x07}, 0x60);
    q931_begin(one, kGlobalRef, kRestart);
    q931_add(one, channel_exclusive(2));
    q931_add(one, restart_indicator(0x80));
    q931_begin(all, kGlobalRef, kRestart);
    q931_add(all, restart_indicator(0x87));

    // The order is fixed: outgoing references count up from 1 through the first four scenes, and
    // incoming calls are indexed across scenes. A new scene in between shifts these numbers.
    const std::vector<std::pair<std::string, std::function<void()>>> scenes = {
        {"outgoing exclusive, answered, cleared here",
         [&] {
             auto leg = ports[1]->make_call("9123", "5550100", "", sink);
             ASSERT_TRUE(leg);
             ASSERT_FALSE(next_message().empty());
             // The peer answers with CONNECT straight away; port 1 replies with CONNECT
             // ACKNOWLEDGE, which the next line takes.
             ports[0]->send_q931(connect({2, 0x80, 0x01}, 1));
             ASSERT_FALSE(next_message().empty());
             leg->disconnect(16);
             ASSERT_FALSE(next_message().empty());
             ports[0]->send_q931(release({2, 0x80, 0x01}, 16, false));
             ASSERT_FALSE(next_message().empty());
         }},
        {"outgoing preferred, no calling number", [&] { outgoing("", 2, false, 0x02); }},
        {"outgoing any channel", [&] { outgoing("100", 1, false, 0x03); }},
        {"outgoing exclusive, hunting down", [&] { outgoing("100", 0, true, 0x04); }},
        {"incoming, answered, cleared by the peer",
         [&] {
             // The scene before left the port hunting down, so the settings are put back.
             ports[1]->configure(true, true, false, 0, false);
             ports[0]->send_q931(setup({2, 0x00, 0x05}, ChannelMode::exclusive, 3, "100", "200"));
             ASSERT_FALSE(next_message().empty());
             ASSERT_TRUE(until([&] { return incoming_count(1) == 1; }));
             auto leg = incoming_call(1, 0).leg;
             leg->alert(0);
             ASSERT_FALSE(next_message().empty());
             leg->connect();
             ASSERT_FALSE(next_message().empty());
             // Without the acknowledgement the CONNECT timer would run out and clear the call from
             // port 1's side.
             ports[0]->send_q931(connect_acknowledge({2, 0x00, 0x05}));
             turns(3);
             ports[0]->send_q931(disconnect({2, 0x00, 0x05}, 16, false));
             ASSERT_FALSE(next_message().empty());
             ports[0]->send_q931(release_complete({2, 0x00, 0x05}, 16, false));
             turns(5);
         }},
        {"incoming, refused",
         [&] {
             ports[0]->send_q931(setup({2, 0x00, 0x06}, ChannelMode::exclusive, 4, "100", "200"));
             ASSERT_FALSE(next_message().empty());
             // The list still holds the call of the scene before, hence two calls, and index 1
             // below.
             ASSERT_TRUE(until([&] { return incoming_count(1) == 2; }));
             incoming_call(1, 1).leg->disconnect(0);
             ASSERT_FALSE(next_message().empty());
         }},
        {"stray messages",
         [&] {
             stray(disconnect({2, 0x00, 0x07}, 16, false));
             stray(unknown);
             stray(connect_acknowledge(kGlobalRef));
         }},
        {"restarts",
         [&] {
             stray(one);
             stray(all);
         }},
    };
    const auto golden = golden_scenes();
    // Must stop the test on a mismatch: the loop indexes both lists with the same `i`.
    ASSERT_EQ(golden.size(), scenes.size());
    std::size_t seen = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i].first);
        // Checking the name first makes a missing or moved scene show as such and not as wrong
        // octets.
        ASSERT_EQ(golden[i].first, scenes[i].first);
        scenes[i].second();
        // The tap gives everything sent since the start. `seen` marks where this scene's messages
        // begin, and the check below keeps that offset within the list.
        const auto sent = sent_messages(1);
        ASSERT_GE(sent.size(), seen);
        const std::vector<std::vector<std::uint8_t>> these(sent.begin() + static_cast<std::ptrdiff_t>(seen), sent.end());
        EXPECT_EQ(these, golden[i].second);
        seen = sent.size();
    }
}

TEST_F(DigiumDialPeers, TheExampleNumbersCrossBothWaysAndAnUnmatchedCallIsRefused)
{
    // Port 0 reaches 8495xxx as 9 and the last three digits; port 1 takes the calls of 5550100.
    add_peer(0, "8495xxx", "9", 3);
    // No prefix and all seven digits kept, so 5550100 passes unchanged.
    add_peer(1, "5550100", "", 7);

    // Out through the dial plan: port 0 sends 9123, port 1 hands the call on as it came.
    auto out = utils::make_counted<Sink>();
    cc::abstract_call_leg_ref leg;
    // The call is placed on the main queue, where the peers are registered. 8495123 matches port
    // 0's pattern; its last three digits after the prefix make 9123.
    on_queue([&] { leg = sip_endpoint::sip_make_call({"8495123", "", "5550100", ""}, out); });
    ASSERT_TRUE(leg);
    ASSERT_TRUE(until([&] { return call_count() == 1; }));
    on_queue([&] {
        EXPECT_EQ(calls[0].info.called_address, "9123");
        EXPECT_EQ(calls[0].info.calling_address, "5550100");
        calls[0].leg->connect();
    });
    ASSERT_TRUE(until([&] { return out->saw("connected"); }));

    // In: a call from 9123 reaches call control as from 8495123.
    auto in = utils::make_counted<Sink>();
    // The peer's rule is applied backwards to the caller: 9 is taken off, 123 fits the three x,
    // and 8495 goes back in front.
    ASSERT_TRUE(ports[1]->make_call("4000", "9123", "", in));
    ASSERT_TRUE(until([&] { return call_count() == 2; }));
    on_queue([&] {
        EXPECT_EQ(calls[1].info.called_address, "4000");
        EXPECT_EQ(calls[1].info.calling_address, "8495123");
        EXPECT_EQ(calls[1].info.calling_display_name, "");
    });

    // No peer of port 0 takes 5123: the call is refused with Cause 17 at once.
    const std::size_t before = sent_types(0).size();
    auto refused = utils::make_counted<Sink>();
    // 5123 lacks the leading 9 that port 0's peer expects, so the caller fits no pattern.
    ASSERT_TRUE(ports[1]->make_call("4000", "5123", "", refused));
    ASSERT_TRUE(until([&] { return refused->saw("released"); }));
    const auto types = sent_types(0);
    ASSERT_GT(types.size(), before);
    EXPECT_EQ(types.back(), kReleaseComplete);
    // Still two: the refused call never reached call control.
    EXPECT_EQ(call_count(), 2u);
    // The first call is still up, so it is cleared before the fixture is taken down.
    leg->disconnect(16);
}
