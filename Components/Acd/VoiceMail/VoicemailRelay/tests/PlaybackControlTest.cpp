// The playback's control and its connection point, on an object made of the same parts the
// playing block lists, with the module's clock virtual: what a new subscriber hears first,
// the point's refusals, stop and replay between and during plays, a busy desktop retried
// every 200 ms, a gone one dropped, and one too far behind fed no more.
#include "Components/Acd/VoiceMail/VoicemailRelay/PlaybackControl.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Object.h"
#include "Testing/ServiceBlockScenario/VirtualStopEvent.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;

// Puts the parts on one COM object so they share a single CPlaybackState: they reach it through
// the Playback() override, while the tests reach the same object directly as host->state.
class CPlaybackHost final
    : public Platform::ComObject<CPlaybackHost, CPlaybackControlPart, CConsultCallPart, CPlaybackPointsPart> {
public:
    // The state is given a callable, not a pointer, so the host's controlling unknown is fetched
    // at the time it is asked for. The lambda captures this, which holds because the state is a
    // member and dies with the host.
    CPlaybackState state{[this] { return ControllingUnknown(); }};
    CPlaybackState& Playback() override { return state; }
};

// A desktop: keeps what it heard, with the virtual time, and answers as cued (S_OK after).
class CDesktop final : public Platform::ComObject<CDesktop, IACDPlaybackEvents> {
public:
    // Keeps a reference to the clock, so the clock must outlive the desktop.
    explicit CDesktop(Testing::VirtualClock& clock) : clock_(clock) {}

    HRESULT PlaybackStarted(std::int32_t a, std::int32_t b) override
    {
        return Hear("started " + std::to_string(a) + " " + std::to_string(b));
    }
    HRESULT PlaybackFinished() override { return Hear("finished"); }
    HRESULT Reserved() override { return Hear("reserved"); }
    // VARIANT_TRUE is -1, so an idle notification is recorded as "idle -1".
    HRESULT PlaybackIdle(Platform::VARIANT_BOOL idle) override { return Hear("idle " + std::to_string(idle)); }

    // Adds to the answers still waiting. Each call uses up one of them, and the standing answer
    // applies again once they run out.
    void Cue(std::initializer_list<HRESULT> answers)
    {
        std::lock_guard g(lock_);
        answers_.insert(answers_.end(), answers);
    }
    // Takes effect once no cued answer is left, and stays until it is set again.
    void AnswerAlways(HRESULT hr)
    {
        std::lock_guard g(lock_);
        always_ = hr;
    }
    // What was taken (answered with success), in order.
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock_);
        return heard_;
    }
    std::size_t HeardCount() { return Heard().size(); }
    // Counts refused calls too, so a retry shows here even when HeardCount() has not moved.
    int Calls()
    {
        std::lock_guard g(lock_);
        return calls_;
    }
    // The time of each taken call.
    std::vector<Platform::Sync::Clock::TimePoint> Times()
    {
        std::lock_guard g(lock_);
        return times_;
    }

private:
    // Counts the call, picks its answer and records it under one lock, because notifications
    // arrive on other threads than the test's. With two busy answers cued, one notification makes
    // three calls and leaves one entry in heard_.
    HRESULT Hear(std::string what)
    {
        std::lock_guard g(lock_);
        ++calls_;
        HRESULT hr = always_;
        if (!answers_.empty()) {
            hr = answers_.front();
            answers_.pop_front();
        }
        if (hr == Platform::S_OK) {
            // Both lists grow together, so Times()[i] is the time of Heard()[i].
            heard_.push_back(std::move(what));
            times_.push_back(clock_.now());
        }
        return hr;
    }

    Testing::VirtualClock& clock_;
    std::mutex lock_;
    std::deque<HRESULT> answers_;
    HRESULT always_ = Platform::S_OK;
    std::vector<std::string> heard_;
    std::vector<Platform::Sync::Clock::TimePoint> times_;
    int calls_ = 0;
};

class PlaybackControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host already exists here, since fixture members are built before SetUp; the clock
        // has to be in place before the test body subscribes anyone.
        SetModuleClock(&clock);
    }
    void TearDown() override
    {
        // Subscriptions end first, while the virtual clock is still installed. The module holds a
        // plain pointer to the fixture's clock, so it is cleared before that member is destroyed.
        host->state.events.UnadviseAll();
        host.Reset();
        SetModuleClock(nullptr);
    }
    // Takes the host as a parameter because one test also uses the point of a second host. The
    // check is EXPECT since ASSERT cannot be used in a function that returns a value.
    ComPtr<Platform::IConnectionPoint> Point(CPlaybackHost* h)
    {
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(h->FindConnectionPoint(IACDPlaybackEvents::iid, point.Put()), Platform::S_OK);
        return point;
    }
    ComPtr<CDesktop> NewDesktop() { return CDesktop::Make(clock); }
    DWORD Advise(CDesktop* desktop)
    {
        // Starts at zero so that an Advise that leaves the cookie unset fails the check below.
        DWORD cookie = 0;
        EXPECT_EQ(Point(host.Get())->Advise(static_cast<IACDPlaybackEvents*>(desktop), &cookie), Platform::S_OK);
        EXPECT_NE(cookie, 0u);
        return cookie;
    }
    // Moves the clock a retry's pause at a time until the desktop was called again (the
    // retry's timer is armed once the busy answer is back, which a test cannot see).
    bool RetryUntil(CDesktop& desktop, int calls)
    {
        // An advance made before the retry timer is armed does not fire it, so the next round
        // moves the clock again. The bound of 100 rounds, each waiting up to 500 ms, makes a retry
        // that never comes end in false instead of a hang.
        for (int round = 0; round < 100 && desktop.Calls() < calls; ++round) {
            clock.advance(std::chrono::milliseconds(kBusyDesktopRetryMs));
            Testing::Eventually([&] { return desktop.Calls() >= calls; }, std::chrono::milliseconds(500));
        }
        return desktop.Calls() >= calls;
    }

    // Declared before the host so that it is destroyed after it.
    Testing::VirtualClock clock;
    ComPtr<CPlaybackHost> host = CPlaybackHost::Make();
};

TEST_F(PlaybackControlTest, ANewSubscriberHearsWhereThePlaybackStandsThenEveryPlayInOrder)
{
    auto between = NewDesktop(), pending = NewDesktop();
    Advise(between.Get());
    // Waiting here ties the first notification to the idle state, before SignalPlay changes what a
    // newcomer is told.
    ASSERT_TRUE(Testing::Eventually([&] { return between->HeardCount() == 1; }));
    host->state.SignalPlay();
    // A play is signalled but has not started, and the newcomer is already told "started 0 0". The
    // real start then reaches it as well, which is why its expected list holds that entry twice.
    Advise(pending.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return pending->HeardCount() == 1; }));
    host->state.events.PlaybackStarted();
    host->state.events.PlaybackFinished();
    ASSERT_TRUE(Testing::Eventually([&] { return between->HeardCount() == 3 && pending->HeardCount() == 3; }));
    EXPECT_EQ(between->Heard(), (std::vector<std::string>{"idle -1", "started 0 0", "finished"}));
    EXPECT_EQ(pending->Heard(), (std::vector<std::string>{"started 0 0", "started 0 0", "finished"}));

    // The point lists both, newest first, and belongs to its container.
    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(Point(host.Get())->EnumConnections(connections.Put()), Platform::S_OK);
    Platform::CONNECTDATA data[3];
    Platform::ULONG fetched = 0;
    // Three are asked for and two exist, so the enumerator answers S_FALSE; that also shows there
    // is no third connection.
    EXPECT_EQ(connections->Next(3, data, &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(Platform::IsSameObject(data[0].pUnk, static_cast<IACDPlaybackEvents*>(pending.Get())));
    // The enumerator hands out counted pointers, and the caller has to release them.
    for (auto& d : data) if (d.pUnk) d.pUnk->Release();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(Point(host.Get())->GetConnectionPointContainer(container.Put()), Platform::S_OK);
    // The host reaches IUnknown through several parts, so the cast names one of them; IsSameObject
    // compares COM identity and not the addresses.
    EXPECT_TRUE(Platform::IsSameObject(container.Get(), static_cast<CPlaybackPointsPart*>(host.Get())));
    Platform::IID iid{};
    ASSERT_EQ(Point(host.Get())->GetConnectionInterface(&iid), Platform::S_OK);
    EXPECT_EQ(iid, IACDPlaybackEvents::iid);
    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(host->EnumConnectionPoints(points.Put()), Platform::S_OK);
    Platform::IConnectionPoint* raw[2] = {};
    // Asking for two and getting one shows that the host has a single connection point.
    EXPECT_EQ(points->Next(2, raw, &fetched), Platform::S_FALSE);
    EXPECT_EQ(fetched, 1u);
    if (raw[0]) raw[0]->Release();
}

TEST_F(PlaybackControlTest, ThePointRefusesWhatIsNotItsOwn)
{
    auto desktop = NewDesktop();
    const DWORD cookie = Advise(desktop.Get());
    ComPtr<Platform::IConnectionPoint> point = Point(host.Get());
    ComPtr<Platform::IConnectionPoint> other;
    EXPECT_EQ(host->FindConnectionPoint(IAgentCallEvents::iid, other.Put()), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Advise(static_cast<IACDPlaybackEvents*>(desktop.Get()), nullptr), Platform::E_INVALIDARG);
    // A value other than zero, so the check below proves that a refused Advise clears the cookie.
    DWORD refused = 7;
    // The host itself serves as a subscriber that does not implement IACDPlaybackEvents.
    EXPECT_EQ(point->Advise(static_cast<Platform::IUnknown*>(static_cast<CConsultCallPart*>(host.Get())), &refused),
              Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(refused, 0u);

    // Another host's cookie (the same number is another subscription there) changes nothing here.
    auto elsewhere = CPlaybackHost::Make();
    DWORD foreign = 0;
    auto stranger = NewDesktop();
    ASSERT_EQ(Point(elsewhere.Get())->Advise(static_cast<IACDPlaybackEvents*>(stranger.Get()), &foreign), Platform::S_OK);
    // Both hosts have one subscription and may have given out the same number, so 100 is added to
    // get a cookie this point does not know.
    EXPECT_EQ(point->Unadvise(foreign + 100), Platform::CONNECT_E_NOCONNECTION);
    host->state.events.PlaybackFinished();
    // The two are the first idle notification and this finish: the refused Unadvise left the
    // subscription in place.
    ASSERT_TRUE(Testing::Eventually([&] { return desktop->HeardCount() == 2; }));
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION);
    // TearDown clears only the fixture's host, so this one is cleared here.
    elsewhere->state.events.UnadviseAll();
}

TEST_F(PlaybackControlTest, StopAndReplayActOnThePlayUnderWayAndSignalTheNext)
{
    // Between plays: stop does nothing, replay signals a play.
    EXPECT_EQ(host->StopPlayback(), Platform::S_OK);
    EXPECT_FALSE(host->state.PlayPending());
    EXPECT_EQ(host->Replay(), Platform::S_OK);
    EXPECT_TRUE(host->state.PlayPending());
    // Wait is called with a signal already set, so it returns at once. It also uses the play
    // signal up, as the next check shows.
    EXPECT_EQ(host->state.Wait(), CPlaybackState::Woken::Play);
    EXPECT_FALSE(host->state.PlayPending());

    // During a play: both end it through its stop event; only replay signals another.
    for (bool replay : {false, true}) {
        auto stop = Testing::CVirtualStopEvent::Make(clock);
        // A play counts as under way while currentStop is set; the local pointer keeps the event
        // readable afterwards.
        host->state.currentStop = ComPtr<IEventObject>(stop.Get());
        EXPECT_EQ(replay ? host->Replay() : host->StopPlayback(), Platform::S_OK);
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        stop->get_IsFired(&fired);
        EXPECT_TRUE(fired);
        EXPECT_EQ(host->state.PlayPending(), replay);
        host->state.currentStop.Reset();
    }
    // The stop signal wins over a pending play.
    host->state.SignalStop();
    // Both signals are set at this point, the play one left over from the replay round.
    EXPECT_EQ(host->state.Wait(), CPlaybackState::Woken::Stop);

    EXPECT_EQ(host->SetFileName(Platform::Bstr(u"mr:other")), Platform::S_OK);
    EXPECT_EQ(host->state.fileName.Utf8(), "mr:other");
    std::int32_t operations = 0;
    ASSERT_EQ(host->get_SupportedOperations(&operations), Platform::S_OK);
    EXPECT_EQ(operations, 0x6000);
    std::int32_t l = 0;
    Platform::Bstr s;
    // Two parts each bring a GetInfo, so a call on the host would be ambiguous; the casts test
    // both.
    EXPECT_EQ(static_cast<CPlaybackControlPart*>(host.Get())->GetInfo(&l, &s, &s, &l, &l), Platform::E_NOTIMPL);
    EXPECT_EQ(static_cast<CConsultCallPart*>(host.Get())->GetInfo(&l, &s, &s, &l, &l), Platform::E_NOTIMPL);
    EXPECT_EQ(host->Reserved1(), Platform::E_NOTIMPL);
    EXPECT_EQ(host->Reserved2(1), Platform::E_NOTIMPL);

    // The consultation call comes counted, or not at all.
    ComPtr<Platform::IUnknown> call;
    // Having no call is a success with a null pointer, so a caller must test the pointer and not
    // just the result.
    ASSERT_EQ(host->GetConsultationCall(call.Put()), Platform::S_OK);
    EXPECT_FALSE(call);
    auto recorded = NewDesktop();
    // The state holds the call as a plain IUnknown, so any COM object serves here.
    host->state.consultCall = ComPtr<Platform::IUnknown>(static_cast<IACDPlaybackEvents*>(recorded.Get()));
    ASSERT_EQ(host->GetConsultationCall(call.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(call.Get(), static_cast<IACDPlaybackEvents*>(recorded.Get())));
    host->state.consultCall.Reset();
}

TEST_F(PlaybackControlTest, ABusyDesktopIsCalledAgainEvery200MsAndHoldsUpOnlyItself)
{
    auto busy = NewDesktop(), other = NewDesktop();
    Advise(busy.Get());
    Advise(other.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return busy->HeardCount() == 1 && other->HeardCount() == 1; }));
    // Cued only after the first idle notifications have arrived, or those would use up the busy
    // answers. The busy desktop then gets five calls: idle, started refused twice, started taken,
    // finished.
    busy->Cue({Platform::RPC_E_SERVERCALL_RETRYLATER, Platform::RPC_E_SERVERCALL_RETRYLATER});
    const auto start = clock.now();
    host->state.events.PlaybackStarted();
    host->state.events.PlaybackFinished();
    // The other desktop has both with no time passing.
    ASSERT_TRUE(Testing::Eventually([&] { return other->HeardCount() == 3; }));
    // The clock has not moved, so the start was tried once more than idle and refused. The finish
    // waits behind it and is not tried out of turn.
    ASSERT_TRUE(Testing::Eventually([&] { return busy->Calls() == 2; }));
    ASSERT_TRUE(RetryUntil(*busy, 3));
    ASSERT_TRUE(RetryUntil(*busy, 4));
    ASSERT_TRUE(Testing::Eventually([&] { return busy->HeardCount() == 3; }));
    EXPECT_EQ(busy->Heard(), (std::vector<std::string>{"idle -1", "started 0 0", "finished"}));
    EXPECT_EQ(busy->Calls(), 5);
    // Two pauses late at the least (a pause more for each time the clock moved before a retry
    // was armed), in whole pauses, and the later notification right behind it.
    const auto late = busy->Times()[1] - start;
    // With refusals at 0 and 200 ms the start is taken at 400 ms; one advance made too early turns
    // that into 600 ms.
    EXPECT_GE(late, std::chrono::milliseconds(400));
    EXPECT_EQ(late % std::chrono::milliseconds(kBusyDesktopRetryMs), std::chrono::milliseconds(0));
    EXPECT_EQ(busy->Times()[2], busy->Times()[1]);
}

TEST_F(PlaybackControlTest, AGoneDesktopIsDroppedWithEverySubscriptionOfIt)
{
    for (HRESULT gone : {Platform::RPC_S_SERVER_UNAVAILABLE, Platform::RPC_E_DISCONNECTED}) {
        auto leaving = NewDesktop(), staying = NewDesktop();
        // One desktop subscribed twice gets each notification twice, hence two first notifications
        // below.
        const DWORD first = Advise(leaving.Get()), second = Advise(leaving.Get());
        Advise(staying.Get());
        ASSERT_TRUE(Testing::Eventually([&] { return leaving->HeardCount() == 2 && staying->HeardCount() == 1; }));
        leaving->AnswerAlways(gone);
        host->state.events.PlaybackStarted();
        ASSERT_TRUE(Testing::Eventually([&] {
            return Point(host.Get())->Unadvise(first) == Platform::CONNECT_E_NOCONNECTION &&
                   Point(host.Get())->Unadvise(second) == Platform::CONNECT_E_NOCONNECTION;
        }));
        host->state.events.PlaybackFinished();
        ASSERT_TRUE(Testing::Eventually([&] { return staying->HeardCount() == 3; }));
        // Both rounds use the same host, so the staying desktop must not carry over into the
        // second one.
        host->state.events.UnadviseAll();
    }
}

TEST_F(PlaybackControlTest, ADesktopFarBehindIsFedNoMore)
{
    auto slow = NewDesktop();
    slow->AnswerAlways(Platform::RPC_E_SERVERCALL_RETRYLATER);
    Advise(slow.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return slow->Calls() == 1; }));
    // The first notification waits; the limit counts it.
    for (std::size_t i = 1; i < kPlaybackBacklogLimit + 5; ++i)
        host->state.events.PlaybackFinished();
    // One idle notification is waiting and the loop added the limit plus 4, so the limit plus 5
    // were offered and the last 5 are not kept.
    slow->AnswerAlways(Platform::S_OK);
    ASSERT_TRUE(RetryUntil(*slow, 2));
    // A single successful retry releases the whole backlog, with no further pause between entries.
    ASSERT_TRUE(Testing::Eventually([&] { return slow->HeardCount() == kPlaybackBacklogLimit; }));
    host->state.events.PlaybackStarted();
    auto later = NewDesktop();
    Advise(later.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return later->HeardCount() == 1; }));
    // The backlog is empty again, yet the new start does not reach the slow desktop: once over the
    // limit, its subscription stays cut off. Waiting for the later desktop first gives a wrong
    // delivery time to show.
    EXPECT_EQ(slow->HeardCount(), kPlaybackBacklogLimit);
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
