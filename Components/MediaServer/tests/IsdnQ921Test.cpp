#include "Components/MediaServer/isdn/hdlc.h"
#include "Components/MediaServer/isdn/q921.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Octets = std::vector<std::uint8_t>;

// Two links back to back, each waiting as its fiber would: every event starts a new wait of
// the link's time-out, and the wait that ends first on the shared clock fires. Frames cross
// at once, with their FCS, unless the test drops them.
class LinkPair {
public:
    struct Side {
        std::unique_ptr<Q921::Link> link;
        std::vector<Octets> sent;      // every frame the side sent, in order, without FCS
        std::vector<std::string> got;  // the messages given up by the link
        std::vector<Octets> outbox;    // Q.931 messages waiting for the window
        int ups = 0, downs = 0;
        unsigned long deadline = 0;
    };

    LinkPair()
    {
        make(user, network_side, false);
        make(network_side, user, true);
    }

    // Drops a frame on its way when the predicate says so (from, frame without FCS).
    std::function<bool(const Side&, const Octets&)> drop;

    void run_for(unsigned long ms)
    {
        const unsigned long end = now + ms;
        for (;;) {
            deliver();
            Side* next = user.deadline <= network_side.deadline ? &user : &network_side;
            if (next->deadline > end)
                break;
            now = next->deadline;
            next->link->on_timeout();
            rearm(*next);
        }
        now = end;
    }

    void queue(Side& side, const std::string& text)
    {
        side.outbox.emplace_back(text.begin(), text.end());
        deliver();
    }

    unsigned long now = 0;
    Side user, network_side;

private:
    struct InFlight {
        Side* to;
        Octets frame;
    };

    void make(Side& side, Side& peer, bool network)
    {
        Q921::Handlers h;
        h.send = [this, &side, &peer](const std::uint8_t* f, std::size_t n) {
            Octets frame(f, f + n);
            side.sent.push_back(frame);
            if (drop && drop(side, frame))
                return;
            const std::uint16_t fcs = Hdlc::fcs16(f, f + n);
            frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
            frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
            wire_.push_back({&peer, frame});
        };
        h.iframe = [&side](const std::uint8_t* m, std::size_t n) { side.got.emplace_back(m, m + n); };
        h.established = [&side] { ++side.ups; };
        h.released = [&side] { ++side.downs; };
        side.link = std::make_unique<Q921::Link>(network, h);
        side.deadline = side.link->timeout_ms();
    }

    void rearm(Side& side) { side.deadline = now + side.link->timeout_ms(); }

    void deliver()
    {
        for (bool busy = true; busy;) {
            busy = false;
            while (!wire_.empty()) {
                InFlight f = wire_.front();
                wire_.erase(wire_.begin());
                f.to->link->on_frame(f.frame.data(), f.frame.size());
                rearm(*f.to);
                busy = true;
            }
            for (Side* side : {&user, &network_side})
                if (!side->outbox.empty() && side->link->accepts_message()) {
                    Octets m = side->outbox.front();
                    side->outbox.erase(side->outbox.begin());
                    side->link->on_message(m.data(), m.size());
                    rearm(*side);
                    busy = true;
                }
        }
    }

    std::vector<InFlight> wire_;
};

bool is_iframe(const Octets& f) { return f.size() > 4 && (f[2] & 1) == 0; }

TEST(IsdnQ921, BothSidesSendSabmeEverySecondAndTheFirstOneAnsweredEstablishes)
{
    LinkPair pair;
    pair.drop = [&](const LinkPair::Side& from, const Octets& f) { return &from == &pair.user && f[2] == 0x7F; };
    pair.run_for(3000);
    // The user side's SABMEs are lost; the network side's reach it and are answered.
    EXPECT_TRUE(pair.network_side.link->established());
    EXPECT_TRUE(pair.user.link->established());
    ASSERT_GE(pair.user.sent.size(), 1u);
    EXPECT_EQ(pair.network_side.sent.front(), (Octets{0x02, 0x01, 0x7F}));
    EXPECT_EQ(pair.user.sent.back(), (Octets{0x02, 0x01, 0x73})); // UA, F=1, C/R echoed

    LinkPair quiet;
    quiet.drop = [&](const LinkPair::Side&, const Octets&) { return quiet.now < 3500; };
    quiet.run_for(3000);
    EXPECT_FALSE(quiet.user.link->established());
    // One SABME a second from each side, no limit.
    EXPECT_EQ(quiet.user.sent, std::vector<Octets>(3, Octets{0x00, 0x01, 0x7F}));
    EXPECT_EQ(quiet.network_side.sent, std::vector<Octets>(3, Octets{0x02, 0x01, 0x7F}));
}

TEST(IsdnQ921, AnIdleLinkIsPolledAndReleasedAfterThreeUnansweredPolls)
{
    LinkPair pair;
    pair.run_for(1000);
    ASSERT_TRUE(pair.user.link->established());
    const std::size_t before = pair.user.sent.size();
    pair.run_for(10000);
    // Polled once after ten quiet seconds; the answer clears the poll.
    ASSERT_GT(pair.user.sent.size(), before);
    bool polled = false;
    for (const Octets& f : pair.user.sent)
        polled = polled || f == Octets{0x00, 0x01, 0x01, 0x01};
    EXPECT_TRUE(polled);
    EXPECT_TRUE(pair.user.link->established());

    // From now the network side hears nothing.
    pair.drop = [&](const LinkPair::Side& from, const Octets&) { return &from == &pair.user; };
    pair.network_side.sent.clear();
    pair.run_for(30000);
    // RR polls at T203 then T200 twice, release at the next expiry, SABME a second later.
    ASSERT_GE(pair.network_side.sent.size(), 4u);
    EXPECT_EQ(pair.network_side.sent[0], (Octets{0x02, 0x01, 0x01, 0x01}));
    EXPECT_EQ(pair.network_side.sent[1], (Octets{0x02, 0x01, 0x01, 0x01}));
    EXPECT_EQ(pair.network_side.sent[2], (Octets{0x02, 0x01, 0x01, 0x01}));
    EXPECT_EQ(pair.network_side.sent[3], (Octets{0x02, 0x01, 0x7F}));
    EXPECT_EQ(pair.network_side.downs, 1);
}

TEST(IsdnQ921, PollTimesFollowT203ThenT200)
{
    // One side alone, driven by hand: times between its frames.
    std::vector<std::pair<unsigned long, Octets>> sent;
    unsigned long now = 0;
    int downs = 0;
    Q921::Handlers h;
    h.send = [&](const std::uint8_t* f, std::size_t n) { sent.emplace_back(now, Octets(f, f + n)); };
    h.released = [&] { ++downs; };
    Q921::Link link(true, h);
    Octets ua{0x02, 0x01, 0x73};
    const std::uint16_t fcs = Hdlc::fcs16(ua.data(), ua.data() + ua.size());
    ua.push_back(fcs & 0xFF);
    ua.push_back(fcs >> 8);
    link.on_frame(ua.data(), ua.size());
    ASSERT_TRUE(link.established());
    while (now < 20000) {
        now += link.timeout_ms();
        link.on_timeout();
    }
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0].first, 10000u);
    EXPECT_EQ(sent[1].first, 11000u);
    EXPECT_EQ(sent[2].first, 12000u);
    EXPECT_EQ(downs, 1); // at 13000
    EXPECT_EQ(sent[3], (std::pair<unsigned long, Octets>{14000u, Octets{0x02, 0x01, 0x7F}}));
}

TEST(IsdnQ921, TheWindowHoldsSevenFramesAndTheEighthWaitsForAnAcknowledgement)
{
    LinkPair pair;
    pair.run_for(1000);
    ASSERT_TRUE(pair.user.link->established());
    bool hold = true;
    pair.drop = [&](const LinkPair::Side& from, const Octets& f) {
        return hold && &from == &pair.network_side && !is_iframe(f);
    };
    for (int i = 0; i < 8; ++i)
        pair.queue(pair.user, "m" + std::to_string(i));
    int iframes = 0;
    for (const Octets& f : pair.user.sent)
        iframes += is_iframe(f);
    EXPECT_EQ(iframes, 7);
    EXPECT_EQ(pair.user.outbox.size(), 1u);
    hold = false;
    pair.run_for(1000); // the resend of the newest frame is answered, acknowledging all seven
    EXPECT_TRUE(pair.user.outbox.empty());
    ASSERT_EQ(pair.network_side.got.size(), 8u);
    EXPECT_EQ(pair.network_side.got[7], "m7");
    EXPECT_EQ(pair.user.downs, 0);
}

TEST(IsdnQ921, ALostFrameIsRecoveredByRejectWithoutALinkReset)
{
    LinkPair pair;
    pair.run_for(1000);
    int iframes = 0;
    pair.drop = [&](const LinkPair::Side& from, const Octets& f) {
        return &from == &pair.user && is_iframe(f) && ++iframes == 2;
    };
    for (const char* m : {"a", "b", "c", "d"})
        pair.queue(pair.user, m);
    pair.run_for(100);
    EXPECT_EQ(pair.network_side.got, (std::vector<std::string>{"a", "b", "c", "d"}));
    // One REJ for the sequence error, N(R) = 1.
    int rejects = 0;
    for (const Octets& f : pair.network_side.sent)
        if (f.size() == 4 && f[2] == 0x09) {
            ++rejects;
            EXPECT_EQ(f[3] >> 1, 1);
        }
    EXPECT_EQ(rejects, 1);
    EXPECT_EQ(pair.user.downs + pair.network_side.downs, 0);
}

TEST(IsdnQ921, ALostRejectIsMadeGoodByTheTimerWithoutALinkReset)
{
    // The frame is lost and so is the REJ that asks for it: the sender's timer resends its
    // newest frame as a poll, the answer tells it where the peer stands, and it goes back
    // there. Before, the poll went unanswered and the link was released after N200.
    LinkPair pair;
    pair.run_for(1000);
    int iframes = 0, rejects = 0;
    pair.drop = [&](const LinkPair::Side& from, const Octets& f) {
        if (&from == &pair.network_side)
            return f.size() == 4 && f[2] == 0x09 && ++rejects == 1;
        return is_iframe(f) && ++iframes == 2;
    };
    for (const char* m : {"a", "b", "c", "d"})
        pair.queue(pair.user, m);
    pair.run_for(5000);
    EXPECT_EQ(pair.network_side.got, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(pair.user.downs + pair.network_side.downs, 0);
    // The resend that the timer made carries the poll bit.
    bool polled = false;
    for (const Octets& f : pair.user.sent)
        polled |= is_iframe(f) && (f[2] >> 1) == 3 && (f[3] & 1) == 1;
    EXPECT_TRUE(polled);
}

TEST(IsdnQ921, FramesThatAreNotOursOrOutOfRangeChangeNothing)
{
    std::vector<Octets> sent;
    std::vector<std::string> dropped, got;
    Q921::Handlers h;
    h.send = [&](const std::uint8_t* f, std::size_t n) { sent.emplace_back(f, f + n); };
    h.iframe = [&](const std::uint8_t* m, std::size_t n) { got.emplace_back(m, m + n); };
    h.dropped = [&](std::string_view why) { dropped.emplace_back(why); };
    Q921::Link link(false, h);
    auto feed = [&](Octets f) {
        f.push_back(0); // FCS octets: the link takes frames the decoder has checked
        f.push_back(0);
        link.on_frame(f.data(), f.size());
    };
    feed({0x02, 0x01, 0x7F}); // SABME from the network
    ASSERT_TRUE(link.established());
    EXPECT_EQ(sent.back(), (Octets{0x02, 0x01, 0x73}));
    link.on_message(reinterpret_cast<const std::uint8_t*>("x"), 1);
    EXPECT_EQ(sent.back(), (Octets{0x00, 0x01, 0x00, 0x00, 'x'}));
    sent.clear();
    feed({0x02, 0x01, 0x01, 0x06}); // RR with N(R) = 3, beyond V(S) = 1
    EXPECT_EQ(link.timeout_ms(), Q921::kT200Ms); // still unacknowledged
    feed({0x06, 0x01, 0x00, 0x00, 'y'}); // SAPI 1
    feed({0x02, 0x03, 0x00, 0x00, 'y'}); // TEI 1
    feed({0x02, 0x01, 0x00});             // an I-frame without N(R)
    EXPECT_EQ(dropped, (std::vector<std::string>{"not SAPI 0 TEI 0", "not SAPI 0 TEI 0", "short frame"}));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(sent.empty());
    feed({0x02, 0x01, 0x00, 0x02, 'z'}); // I-frame N(S) 0, N(R) 1: delivered and acknowledged
    EXPECT_EQ(got, (std::vector<std::string>{"z"}));
    EXPECT_EQ(sent.back(), (Octets{0x02, 0x01, 0x01, 0x02}));
    EXPECT_EQ(link.timeout_ms(), Q921::kT203Ms);
    // A second SABME while established resets the link and is answered.
    feed({0x02, 0x01, 0x6F});
    EXPECT_EQ(sent.back(), (Octets{0x02, 0x01, 0x63}));
    EXPECT_TRUE(link.established());
}

TEST(IsdnQ921, ChangingTheRoleDropsTheLinkAndEstablishesItAgain)
{
    LinkPair pair;
    pair.run_for(1000);
    ASSERT_TRUE(pair.user.link->established());
    // The user port becomes a network port, and its peer a user port.
    pair.user.link->stop();
    pair.user.link->set_network(true);
    pair.network_side.link->stop();
    pair.network_side.link->set_network(false);
    pair.user.deadline = pair.now + pair.user.link->timeout_ms();
    pair.network_side.deadline = pair.now + 1500;
    pair.user.sent.clear();
    pair.run_for(1000);
    EXPECT_EQ(pair.user.downs, 1);
    EXPECT_EQ(pair.user.ups, 2);
    EXPECT_EQ(pair.user.sent.front(), (Octets{0x02, 0x01, 0x7F})); // a network side's command
    EXPECT_TRUE(pair.network_side.link->established());
}

} // namespace
