// The play-voice-mail block over the distributor's own engine (a throw-away database, on
// SQLite and on PostgreSQL; the connection made in the process) and the user locator held in memory, on a fake
// telephony context whose call sits in a hub the case adds calls to: Ann owns the line
// "Desk", whose call joining the hub is an agent's call. The playing block is a stand-in
// that counts its runs and plays until its stop event fires.
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/PlayVoiceMailBlock.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/QueueBlocksConnection.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Tests::CreateEngineConnection;
using Tests::RegisterClassObject;
namespace Log = Platform::EventLog;

// SetUp registers CreateEngineConnection under this class id and keeps the cookie, so that
// TearDown can revoke the registration.
constexpr Platform::CLSID kConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

// The playing block: each run is counted with what it found in its bag, and lasts until its
// stop event fires (or, when told to end at once, returns at once with its result).
class CPlayer final : public Platform::ComObject<CPlayer, IServiceBlock> {
public:
    // What one run found in its parameters. The two session flags say only that an object was
    // passed, not which one, and startPlayDate keeps just the type of the value.
    struct Seen {
        std::string file;
        bool customerSession = false, agentSession = false;
        Platform::VARTYPE startPlayDate = Platform::VT_EMPTY;
    };
    // The run is recorded before started is raised, so a case that has waited on started finds
    // that run in Runs().
    HRESULT Run(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject* stop) override
    {
        Seen seen;
        Variant file = GetByName(params, Bstr(u"FileName"));
        // A value that is no string leaves the name empty, so a missing file shows up as a failed
        // comparison instead of a bad conversion.
        if (file.Type() == Platform::VT_BSTR) seen.file = file.Str().Utf8();
        seen.customerSession = GetByName(params, Bstr(u"CustomerSession")).Type() == Platform::VT_DISPATCH;
        seen.agentSession = GetByName(params, Bstr(u"AgentSession")).Type() == Platform::VT_DISPATCH;
        seen.startPlayDate = GetByName(params, Bstr(u"StartPlayDate")).Type();
        {
            // The inner scope gives the lock back before the wait below. Held across the wait, it
            // would block Runs() for as long as the play lasts.
            std::lock_guard g(lock_);
            seen_.push_back(seen);
        }
        started.Add();
        // The wait has no time limit: a play that is not told to end at once finishes only when
        // the block fires the event it passed in.
        if (!endsAtOnce) stop->Wait(-1);
        ended.Add();
        return result;
    }
    // Hands out a copy made under the lock, so the caller can walk it while further runs are being
    // added.
    std::vector<Seen> Runs()
    {
        std::lock_guard g(lock_);
        return seen_;
    }
    // This flag and the result are read by Run without the lock, so a case sets them before it
    // starts the block.
    bool endsAtOnce = false;
    HRESULT result = Platform::S_OK;
    // Both counters run on over the whole life of the player. A case that plays several times has
    // to wait for the total so far plus one, not for one.
    Testing::Counter started, ended;

private:
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// A desktop following the playback: what it heard, in order.
class CDesktop final : public Platform::ComObject<CDesktop, IACDPlaybackEvents> {
public:
    HRESULT PlaybackStarted(std::int32_t, std::int32_t) override { return Hear("started"); }
    HRESULT PlaybackFinished() override { return Hear("finished"); }
    HRESULT Reserved() override { return Platform::S_OK; }
    // The flag becomes a word: true is heard as "idle", false as "pending", so a case can compare
    // the whole sequence as plain text.
    HRESULT PlaybackIdle(Platform::VARIANT_BOOL idle) override { return Hear(idle ? "idle" : "pending"); }
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock_);
        return heard_;
    }

private:
    // Locked because events can arrive on another thread while the case polls Heard().
    HRESULT Hear(std::string what)
    {
        std::lock_guard g(lock_);
        heard_.push_back(std::move(what));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> heard_;
};

// A failed query is recorded as a test failure but does not stop the case; the pointer that comes
// back is then null. On success it owns its own reference.
template <class I>
ComPtr<I> As(Platform::IUnknown* object)
{
    ComPtr<I> out;
    EXPECT_EQ(object->QueryInterface(I::iid, out.PutVoid()), Platform::S_OK);
    return out;
}

// The pool is built around this one player, so the block's runs land on the object whose counters
// and records the case reads.
ComPtr<Testing::CObjectPool> PoolOf(CPlayer* player)
{
    return Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(player)));
}

// Wraps the pool as an object value, the form in which Config passes a service block to the block
// under test.
Variant PoolValue(Testing::CObjectPool* pool)
{
    return Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool)));
}

// Each case starts with Ann logged on through an open session in the queue "Voice", and with the
// lines "Desk" and "Lobby" known to the locator. What the cases observe comes from her session,
// the player, the hub and the log sink.
class PlayVoiceMailBlockTest : public Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        ProcessTimers(); // made on the real clock: they outlive the case
        root_.emplace(); // the database's settings and the classes' registration go there
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Tests::AcdLiveObjectsTest::SetUp();
        RegisterClassObject(kConnectionClass, &CreateEngineConnection, &cookie_);
        Log::AddSink(sink_);
        {
            // The database object is used only inside this scope. The queue's id is kept because
            // the connection looks the queue up by it further down, while the agent's number is
            // needed just once, to make Ann a member.
            SharedInstanceUse<CACDDatabase> db;
            queueId_ = RecordText(db->AddQueue("Voice", ""), "QueueID");
            db->AddQueueMember(RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber"), queueId_);
        }
        KELvo::LmUserInfo user;
        // This id ties a call to an agent: the line "Desk" is owned by {USER-ANN}, that user logs
        // on as "ann", and "ann" is the login name of the agent created above. Change one of these
        // strings alone and a call from "Desk" no longer leads to Ann.
        user.strUserId = Bstr(u"{USER-ANN}");
        user.strLogonName = Bstr(u"ann");
        locator_.AddUser(user);
        KELvo::LmLineInfo line;
        line.strLineId = Bstr(u"Desk");
        locator_.AddLine(line);
        locator_.SetOwner(u"Desk", u"{USER-ANN}");
        // The lobby line is known to the locator but is given no owner, which makes it the line
        // nobody owns in the case about agent calls.
        KELvo::LmLineInfo lobby;
        lobby.strLineId = Bstr(u"Lobby");
        locator_.AddLine(lobby);
        ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(look_->GetQueueByID(Bstr::FromUtf8(queueId_), queue_.Put()), Platform::S_OK);
        ASSERT_EQ(look_->GetAgentByLoginName(Bstr(u"ann"), ann_.Put()), Platform::S_OK);
        ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, annSession_.Put()),
                  Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(annSession_->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        // Opening a session is followed by this second step, here for Ann and in Open for each
        // request.
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp skips the test body but not TearDown, so the session and the
        // cookie may still be unset here. The engine objects are released before the base class
        // takes its part down, and the state root goes last because the database's settings live
        // in it.
        if (annSession_) annSession_->Close();
        annSession_.Reset();
        ann_.Reset();
        queue_.Reset();
        look_.Reset();
        Log::RemoveSink(sink_);
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        Tests::AcdLiveObjectsTest::TearDown();
        root_.reset();
    }

    // Opens a request of the given type in Ann's queue and finishes its initialisation. If opening
    // fails, the failure is recorded and null is returned, without touching the request.
    ComPtr<IACDCustomerSession> Open(const char16_t* type)
    {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue_->OpenCustomerSession(Bstr(type), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        if (!request) return request;
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    }
    static std::u16string IdOf(IACDCustomerSession* request)
    {
        Bstr id;
        request->get_SessionID(&id);
        // Copied into a string of its own, since the view points into the local id, which is gone
        // on return.
        return std::u16string(id.View());
    }
    // An end time of zero means the request is still open. A failed read also counts as not
    // closed, so it cannot make a check for closing pass.
    static bool Closed(IACDCustomerSession* request)
    {
        Platform::DATE end = 0;
        return request->get_EndTime(&end) == Platform::S_OK && end != 0;
    }
    // How many requests the distributor handed Ann.
    std::int32_t AnnsParties()
    {
        ComPtr<IACDCustomerSessionCollection> parties;
        // Starts at -1 so that a failed read is not taken for an empty list, which is the very
        // result one case waits for.
        std::int32_t n = -1;
        if (Platform::SUCCEEDED(annSession_->get_Parties(parties.Put())) && parties) parties->get_Count(&n);
        return n;
    }
    std::vector<std::uint32_t> Events()
    {
        std::vector<std::uint32_t> ids;
        for (const auto& e : sink_->Entries())
            if (e.source == kEventSource) ids.push_back(e.id);
        return ids;
    }

    // A session on the player line whose call sits in the hub, with the block's parameters.
    struct PlayerCall {
        // Sets all five parameters the block insists on. A case that needs another value sets the
        // parameter again before the run, as the consultative case and the missing-parameter case
        // do.
        explicit PlayerCall(IACDCustomerSession* request, bool playOnce = false, bool afterPlay = false)
        {
            own->SetHub(hub);
            session.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
            session.Param(u"PlayOnce", Variant(playOnce));
            session.Param(u"RunAfterPlayServiceBlock", Variant(afterPlay));
            session.Param(u"ConsultativePlay", Variant(false));
            session.Param(u"RequestID", Variant(Bstr(IdOf(request))));
            session.Param(u"FileName", Variant(Bstr(u"mr:greeting")));
        }
        ~PlayerCall() { own->SetHub(nullptr); }
        // A call from the line joins the hub.
        ComPtr<Testing::CFakeSwitchboardCall> Joins(const char16_t* line, SwitchboardLineKind kind)
        {
            auto call = Testing::CFakeSwitchboardCall::Make(
                ComPtr<ISwitchboardLine>(Testing::CFakeSwitchboardLine::Make(line, kind).Get()));
            hub->Added(call.Get());
            return call;
        }
        Testing::Session session{Testing::CFakeCall::Make(u"ACDPromptPlayer")};
        ComPtr<Testing::CFakeSwitchboardHub> hub = Testing::CFakeSwitchboardHub::Make();
        ComPtr<Testing::CFakeSwitchboardCall> own = Testing::CFakeSwitchboardCall::Make(
            ComPtr<ISwitchboardLine>(Testing::CFakeSwitchboardLine::Make(u"ACDPromptPlayer", SwitchboardLineKind_Internal).Get()));
    };
    using Harness = Testing::BlockHarness<CPlayVoiceMail>;
    // Optional settings are left out altogether when null, so the block sees a missing key rather
    // than an empty value.
    std::map<std::u16string, Variant> Config(const char16_t* digits = nullptr, Testing::CObjectPool* after = nullptr)
    {
        std::map<std::u16string, Variant> config{{u"ServiceBlock", PoolValue(playerPool_.Get())}};
        if (digits) config[u"ControlDigits"] = Variant(Bstr(digits));
        if (after) config[u"AfterPlayServiceBlock"] = PoolValue(after);
        return config;
    }

    // Optional so that SetUp and TearDown decide when the state root exists: before the
    // registration, and until after the base class is done.
    std::optional<Testing::TempStateRoot> root_;
    Testing::FakeLocator locator_;
    std::string queueId_;
    Platform::DWORD cookie_ = 0;
    std::shared_ptr<void> standIns_ = Tests::ServeRemoteLinkStandIns();
    ComPtr<IACDConnection> look_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDAgent> ann_;
    ComPtr<IACDAgentSession> annSession_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<CPlayer> player_ = CPlayer::Make();
    // Built from player_, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    ComPtr<Testing::CObjectPool> playerPool_ = PoolOf(player_.Get());
};

TEST_P(PlayVoiceMailBlockTest, ControlDigitsStopReplayAndFinishThePlayAndTheRequestIsClosed)
{
    struct Case {
        const char16_t* configured; // null: none
        char replay, stop, finish;
    };
    // The three characters stand for replay, stop and finish, in that order: "*0#" makes '*'
    // replay, '0' stop and '#' finish. "*0" has only two characters, so '1', '2' and '#' apply as
    // if nothing were configured.
    const Case cases[] = {
        {nullptr, '1', '2', '#'},
        {u"*0#", '*', '0', '#'},
        // Any other length keeps the defaults.
        {u"*0", '1', '2', '#'},
    };
    // The plays of the earlier rounds. The player is shared by all three, and each round plays
    // twice, so the second round waits for starts 3 and 4 and the third for 5 and 6.
    int plays = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured ? Platform::Utf16ToUtf8(c.configured) : "none");
        Harness block(Config(c.configured));
        ASSERT_EQ(block.loaded, Platform::S_OK);
        EXPECT_EQ(block.registerFlags, 273);
        ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
        PlayerCall player(request.Get());
        auto done = player.session.Start(block.Runner());
        ASSERT_TRUE(Testing::Eventually([&] { return player.hub->Sinks() == 1; }));
        // DTMF detection is on once the digits are heard.
        ASSERT_TRUE(Testing::Eventually([&] { return player.session.context->DetectDigitsMode() == 2; }));
        auto desk = player.Joins(u"Desk", SwitchboardLineKind_Internal);
        ASSERT_TRUE(player_->started.WaitFor(plays + 1));
        // Checked without waiting: Ann must already have the request by the time the player runs.
        EXPECT_EQ(AnnsParties(), 1);
        // Stop playing: the play ends, the block stays.
        player.session.context->Press(c.stop);
        // Waiting for the end before pressing replay makes sure the next start is a new play from
        // the idle state, not a digit handled during the old one.
        ASSERT_TRUE(player_->ended.WaitFor(plays + 1));
        // Replay: the file again, from its start.
        player.session.context->Press(c.replay);
        ASSERT_TRUE(player_->started.WaitFor(plays + 2));
        // Pressed while the second play is still running, so this one digit has to end both the
        // play and the block. The count of ended plays below proves the first half.
        player.session.context->Press(c.finish);
        // get() has no time limit of its own, so the result is first waited for with one.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        plays += 2;
        EXPECT_EQ(player_->ended.Value(), plays);
        EXPECT_TRUE(Closed(request.Get()));
        // No waiting here either: the block must have left the hub before its run returns.
        EXPECT_EQ(player.hub->Sinks(), 0u);
        // The control came off Ann's distribution with the end of the run.
        EXPECT_TRUE(Testing::Eventually([&] { return AnnsParties() == 0; }));
    }
    // Covers all six runs, so the replays must get the same file and both sessions, just like the
    // first plays.
    for (const CPlayer::Seen& seen : player_->Runs()) {
        EXPECT_EQ(seen.file, "mr:greeting");
        EXPECT_TRUE(seen.customerSession);
        EXPECT_TRUE(seen.agentSession);
    }
}

TEST_P(PlayVoiceMailBlockTest, OnlyAnAgentsCallStartsThePlayAndPlayOnceEndsAfterIt)
{
    // A call of a virtual line, and one of a line nobody owns, are no agent's: the first
    // play's bag names Ann's session, which only her call can give.
    player_->endsAtOnce = true;
    Harness block(Config());
    ASSERT_EQ(block.loaded, Platform::S_OK);
    ComPtr<IACDCustomerSession> request = Open(kPromptPlayerType);
    PlayerCall player(request.Get(), true);
    auto done = player.session.Start(block.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return player.hub->Sinks() == 1; }));
    // The two calls that must not count come first. As the player ends at once and PlayOnce is
    // set, a play started by either would be the only one, and its bag would lack the agent
    // session checked below.
    auto virtualCall = player.Joins(u"Desk", SwitchboardLineKind_Virtual);
    auto lobby = player.Joins(u"Lobby", SwitchboardLineKind_Internal);
    auto desk = player.Joins(u"Desk", SwitchboardLineKind_Internal);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    ASSERT_EQ(player_->Runs().size(), 1u);
    EXPECT_TRUE(player_->Runs()[0].agentSession);
    EXPECT_TRUE(Closed(request.Get()));
}

TEST_P(PlayVoiceMailBlockTest, ADesktopStopsThePlayASecondAgentGetsNoPlayOfItsOwnAndTheScenariosStopEndsTheBlock)
{
    Harness block(Config());
    ASSERT_EQ(block.loaded, Platform::S_OK);
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
    PlayerCall player(request.Get());
    // Replaces the false set by the PlayerCall constructor, and must come before Start.
    player.session.Param(u"ConsultativePlay", Variant(true));
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(As<Platform::IConnectionPointContainer>(block.Runner())->FindConnectionPoint(IACDPlaybackEvents::iid,
                                                                                          point.Put()),
              Platform::S_OK);
    auto first = CDesktop::Make();
    Platform::DWORD cookie = 0;
    // Subscribed before the block runs, so this desktop hears the idle state first and then the
    // whole play.
    ASSERT_EQ(point->Advise(static_cast<IACDPlaybackEvents*>(first.Get()), &cookie), Platform::S_OK);
    auto done = player.session.Start(block.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return player.hub->Sinks() == 1; }));
    auto desk = player.Joins(u"Desk", SwitchboardLineKind_Internal);
    ASSERT_TRUE(player_->started.WaitFor(1));
    // The consultation call is the latest agent call seen.
    auto consult = As<IAgentCallInfo>(block.Runner());
    ComPtr<Platform::IUnknown> call;
    ASSERT_EQ(consult->GetConsultationCall(call.Put()), Platform::S_OK);
    EXPECT_TRUE(SameObject(call.Get(), desk.Get()));
    auto second = player.Joins(u"Desk", SwitchboardLineKind_Internal);
    // Cleared so that the pointer from the first query cannot pass for the answer to the second.
    call.Reset();
    ASSERT_EQ(consult->GetConsultationCall(call.Put()), Platform::S_OK);
    EXPECT_TRUE(SameObject(call.Get(), second.Get()));

    // Ends only the play. PlayOnce is false here, so the block keeps running and can still be
    // asked for its state.
    ASSERT_EQ(As<IACDPlaybackControl>(block.Runner())->StopPlayback(), Platform::S_OK);
    ASSERT_TRUE(player_->ended.WaitFor(1));
    // The whole list is compared, so a "pending" caused by the second agent's call would make it
    // differ.
    const std::vector<std::string> heard{"idle", "started", "finished"};
    EXPECT_TRUE(Testing::Eventually([&] { return first->Heard() == heard; })) << testing::PrintToString(first->Heard());
    // Between plays, and no play pending for the second agent.
    auto later = CDesktop::Make();
    Platform::DWORD laterCookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IACDPlaybackEvents*>(later.Get()), &laterCookie), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return later->Heard() == std::vector<std::string>{"idle"}; }))
        << testing::PrintToString(later->Heard());

    // Fired between plays, when no player is running, so the block itself has to notice the
    // scenario's stop.
    player.session.stop->Fire();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    // Still one start in all: the second call from "Desk" was noted as the consultation call but
    // never got a play.
    EXPECT_EQ(player_->started.Value(), 1);
    EXPECT_TRUE(Closed(request.Get()));
    call.Reset();
    ASSERT_EQ(consult->GetConsultationCall(call.Put()), Platform::S_OK);
    // After the run the query still succeeds but gives no call, so callers have to check the
    // pointer as well as the result.
    EXPECT_FALSE(call);
    point->Unadvise(cookie);
    point->Unadvise(laterCookie);
}

TEST_P(PlayVoiceMailBlockTest, TheScenariosStopDuringAPlayEndsItAndTheBlock)
{
    Harness block(Config());
    ASSERT_EQ(block.loaded, Platform::S_OK);
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
    PlayerCall player(request.Get());
    auto done = player.session.Start(block.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return player.hub->Sinks() == 1; }));
    auto desk = player.Joins(u"Desk", SwitchboardLineKind_Internal);
    ASSERT_TRUE(player_->started.WaitFor(1));
    player.session.stop->Fire();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    // The player waits on the event it was handed, so this count shows that the scenario's stop
    // reached the play as well as the block.
    EXPECT_EQ(player_->ended.Value(), 1);
    EXPECT_TRUE(Closed(request.Get()));
}

TEST_P(PlayVoiceMailBlockTest, ThePostProcessingBlockRunsWhenAskedAndConfiguredAndItsFailureIsOnlyReported)
{
    struct Case {
        bool configured, asked;
        HRESULT result;
        int runs;
        std::vector<std::uint32_t> events;
    };
    // In the last row the post-processing block returns 0x80070005. The run must still return 0
    // and close the request, and one event 0x80040304 carries the code as the text "80070005",
    // without a prefix.
    const Case cases[] = {
        {true, true, Platform::S_OK, 1, {}},
        {true, false, Platform::S_OK, 0, {}},
        // Asked without a block: the end only closes the request.
        {false, true, Platform::S_OK, 0, {}},
        {true, true, static_cast<HRESULT>(0x80070005), 1, {0x80040304}},
    };
    player_->endsAtOnce = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configured << c.asked << std::hex << c.result);
        // The sink collects over the whole case, so it is emptied for each row; otherwise events
        // from one row would count in the next.
        sink_->Clear();
        // A new block for each row, so its list of runs starts empty and can be compared with the
        // row's own number.
        auto after = CPlayer::Make();
        after->endsAtOnce = true;
        after->result = c.result;
        auto afterPool = PoolOf(after.Get());
        Harness block(Config(nullptr, c.configured ? afterPool.Get() : nullptr));
        ASSERT_EQ(block.loaded, Platform::S_OK);
        ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
        // With PlayOnce set and a player that ends at once, Ann's call alone carries the block to
        // its end; no digit is needed.
        PlayerCall player(request.Get(), true, c.asked);
        auto done = player.session.Start(block.Runner());
        ASSERT_TRUE(Testing::Eventually([&] { return player.hub->Sinks() == 1; }));
        auto desk = player.Joins(u"Desk", SwitchboardLineKind_Internal);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        // Stops the case on a wrong count, because the checks below read the first run.
        ASSERT_EQ(static_cast<int>(after->Runs().size()), c.runs);
        if (c.runs) {
            EXPECT_TRUE(after->Runs()[0].customerSession);
            EXPECT_TRUE(after->Runs()[0].agentSession);
            // The start time reaches the post-processing block as a plain double, not as a date
            // value.
            EXPECT_EQ(after->Runs()[0].startPlayDate, Platform::VT_R8);
        }
        EXPECT_EQ(Events(), c.events);
        // The last entry is read only when the row expects an event, since the log may otherwise
        // be empty.
        if (!c.events.empty()) EXPECT_EQ(sink_->Entries().back().inserts, std::vector<std::string>{"80070005"});
        EXPECT_TRUE(Closed(request.Get()));
    }
}

TEST_P(PlayVoiceMailBlockTest, AMissingParameterOrAnUnknownRequestFailsTheRun)
{
    Harness block(Config());
    ASSERT_EQ(block.loaded, Platform::S_OK);
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
    // Each round blanks one of the five parameters and leaves the other four valid, so the error
    // can come only from the blank one. The same request serves every round, because a refused run
    // must leave it open.
    for (const char16_t* missing : {u"PlayOnce", u"RunAfterPlayServiceBlock", u"ConsultativePlay", u"RequestID", u"FileName"}) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(missing));
        PlayerCall player(request.Get());
        player.session.Param(missing, Variant());
        EXPECT_EQ(player.session.Run(block.Runner()), Platform::E_INVALIDARG);
    }
    PlayerCall unknown(request.Get());
    unknown.session.Param(u"RequestID", Variant(Bstr(u"{00000000-0000-0000-0000-000000000000}")));
    // Failure codes are negative as an HRESULT, so any failure is accepted here, while a missing
    // parameter has to give exactly E_INVALIDARG.
    EXPECT_LT(unknown.session.Run(block.Runner()), 0);
    EXPECT_EQ(player_->started.Value(), 0);
    EXPECT_FALSE(Closed(request.Get()));
    // The failed runs left the request open, so the case closes it itself.
    request->Close();
}

// Runs every case above once on each database; BackendName supplies the suffix that tells the two
// apart in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, PlayVoiceMailBlockTest,
                         ::testing::Values(Platform::Db::Backend::Sqlite, Platform::Db::Backend::Postgresql),
                         Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::VoiceMail
