// The call-hub tracker over stand-ins of the virtual PBX's hub, calls and lines and of its
// engine: the verdict of the parties, the call conferenced with the recorder, pause, resume
// and stop, retries on the module's clock, and the conversation handed over at the end.
#include "Components/Ostrel/OstrelWatch/CallHubTracker.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace KELvo::Ostrel::Tests {
namespace {

using Testing::CFakeSwitchboardCall;
using Testing::CFakeSwitchboardHub;
using Testing::CFakeSwitchboardLine;

// The engine as a tracker sees it; the retry policy is the default one.
class CEngineStandIn final : public Platform::ComObject<CEngineStandIn, Platform::IUnknown>, public ITrackerEngine {
public:
    std::recursive_mutex& Lock() override { return lock_; }
    void RegisterHub(ISwitchboardCallHub*, CCallHubTracker* tracker) override { registered = tracker; }
    void UnregisterHub(ISwitchboardCallHub*) override { registered = nullptr; }
    Bstr GetRecorderAddress() override { return Bstr(u"500"); }
    void GetLineOwner(const Bstr& line, Bstr& id, Bstr& name) override
    {
        auto it = owners.find(std::u16string(line.View()));
        id = it == owners.end() ? Bstr() : Bstr(it->second);
        name = it == owners.end() ? Bstr() : Bstr(u"Owner of " + it->first);
    }
    void PrepareRecording(double, std::int32_t hub, Bstr& data, std::string& file) override
    {
        file = "/rec/" + std::to_string(hub) + "-" + std::to_string(++files) + ".wav";
        data = Bstr::FromUtf8("data of " + file);
    }
    void SaveConversation(const ConversationRecord& c) override { saved.push_back(c); }
    bool CanRetry(std::int32_t attempt, std::int32_t, std::uint32_t& delay) override
    {
        delay = attempt < 3 ? 300 : 0;
        return attempt < 3;
    }
    Acd::IACDConnection* GetCallDistributor() override { return nullptr; }
    Platform::IUnknown* Owner() override { return static_cast<Platform::IUnknown*>(this); }

    std::recursive_mutex lock_;
    CCallHubTracker* registered = nullptr;
    std::map<std::u16string, std::u16string> owners;
    int files = 0;
    std::vector<ConversationRecord> saved;
};

// A call of the hub: state and mark as the case sets them, the recorder conference
// answered as the case says; holds, unholds and disconnects noted by the call beneath.
class CHubCall final : public ISwitchboardCallForwarder {
public:
    CHubCall(CFakeSwitchboardCall* call, ComPtr<CFakeSwitchboardCall> keep)
        : ISwitchboardCallForwarder(call), call_(std::move(keep))
    {
    }
    HRESULT get_AppSpecific(std::int32_t* mark) override { return *mark = mark_, Platform::S_OK; }
    HRESULT put_AppSpecific(std::int32_t mark) override { return mark_ = mark, Platform::S_OK; }
    HRESULT get_Data(Bstr* data) override { return *data = Bstr(), Platform::S_OK; }
    HRESULT NoHoldConference(const Bstr& address, const SwitchboardPlaceCallParams* params,
                             ISwitchboardCall** recorder) override
    {
        conferences.push_back(address.Utf8() + " " + std::to_string(static_cast<int>(params->MediaType)) + " " +
                              std::to_string(params->lFlags) + " " + params->strData.Utf8());
        if (refuse > 0) {
            --refuse;
            return Platform::E_FAIL;
        }
        *recorder = ComPtr<ISwitchboardCall>(recorderCall.Get()).Detach();
        return Platform::S_OK;
    }
    CFakeSwitchboardCall& Fake() { return *call_; }

    std::int32_t mark_ = 0;
    int refuse = 0;
    std::vector<std::string> conferences;
    ComPtr<ISwitchboardCall> recorderCall;

private:
    ComPtr<CFakeSwitchboardCall> call_;
};

class CallHubTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetModuleClock(&clock_);
        engine_ = CEngineStandIn::Make();
        engine_->owners = {{u"Phone201", u"S-1-22-1-201"}, {u"Phone202", u"S-1-22-1-202"}, {u"Phone203", u"S-1-22-1-203"}};
        recorder_ = CFakeSwitchboardCall::Make(nullptr);
    }
    void TearDown() override
    {
        if (tracker_ && engine_->registered) tracker_->OnIdle(hub_.Get());
        tracker_ = nullptr;
        calls_.clear();
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        SetModuleClock(nullptr);
    }
    void Track(const char16_t* allowed = u"", const char16_t* denied = u"")
    {
        auto random = std::make_shared<CRuleRandom>(1);
        tracker_ = CCallHubTracker::Make(*engine_, std::make_shared<RuleSet>(SplitRules(ParseRules(allowed, random))),
                                         std::make_shared<RuleSet>(SplitRules(ParseRules(denied, random))), 57);
        tracker_->Start(hub_.Get());
    }
    // A call of the hub on a line of that name and kind, added to the tracker.
    ComPtr<CHubCall> Add(const char16_t* line, int kind, std::int32_t state = 0x40,
                         std::int32_t origin = 0, std::int32_t mark = 0)
    {
        auto fake = CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(line, static_cast<SwitchboardLineKind>(kind)), static_cast<CCR_STATE>(state));
        auto call = ComPtr<CHubCall>(new CHubCall(fake.Get(), fake));
        call->mark_ = mark;
        call->recorderCall = ComPtr<ISwitchboardCall>(recorder_.Get());
        calls_.push_back(call);
        std::vector<ComPtr<ISwitchboardCall>> all;
        for (auto& c : calls_) all.emplace_back(c.Get());
        hub_->SetCalls(all);
        SwitchboardCallInfo info;
        info.lOrigin = origin;
        info.State = static_cast<CCR_STATE>(state);
        info.strThisID = Bstr(line);
        EXPECT_EQ(tracker_->OnCallAdded(hub_.Get(), call.Get(), &info), Platform::S_OK);
        return call;
    }
    void State(CHubCall* call, std::int32_t state)
    {
        call->Fake().SetState(static_cast<CCR_STATE>(state));
        EXPECT_EQ(tracker_->OnCallStateChanged(hub_.Get(), call, static_cast<CCR_STATE>(state)), Platform::S_OK);
    }
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }

    Testing::TempStateRoot root_;
    Testing::VirtualClock clock_;
    ComPtr<CEngineStandIn> engine_;
    ComPtr<CFakeSwitchboardHub> hub_ = CFakeSwitchboardHub::Make();
    ComPtr<CFakeSwitchboardCall> recorder_;
    ComPtr<CCallHubTracker> tracker_;
    std::vector<ComPtr<CHubCall>> calls_;
};

constexpr char16_t kUser202[] = uR"(<list><rule __type="0" pattern="S-1-22-1-202"/></list>)";

TEST_F(CallHubTrackerTest, TheVerdictOfTheParties)
{
    struct PartyCase {
        const char16_t* line;
        int kind;
        std::int32_t state, mark;
    };
    const struct {
        const char* what;
        const char16_t* allowed;
        const char16_t* denied;
        std::vector<PartyCase> parties;
        int verdict;
    } cases[] = {
        {"a keyed user talking internally", kUser202, u"", {{u"Phone201", 0, 0x40, 0}, {u"Phone202", 0, 0x40, 0}}, 1},
        {"a keyed user alone", kUser202, u"", {{u"Phone202", 0, 0x40, 0}, {u"Phone201", 0, 0x10, 0}}, 0},
        {"a denied user", kUser202, kUser202, {{u"Phone201", 0, 0x40, 0}, {u"Phone202", 0, 0x40, 0}}, 0},
        {"denied before allowed", kUser202, uR"(<l><rule __type="0" pattern="S-1-22-1-201"/></l>)",
         {{u"Phone201", 0, 0x40, 0}, {u"Phone202", 0, 0x40, 0}}, 0},
        {"one held, one connected", kUser202, u"", {{u"Phone201", 0, 0x40, 0}, {u"Phone202", 0, 0x80, 0}}, 2},
        {"unlisted, no general rule", u"", u"", {{u"Phone201", 0, 0x40, 0}, {u"Phone203", 0, 0x40, 0}}, 0},
        {"unlisted, a general rule", uR"(<l><rule __type="4" parameter="2"/></l>)", u"",
         {{u"Phone201", 0, 0x40, 0}, {u"Phone203", 0, 0x40, 0}}, 1},
        {"listed, a general denial", kUser202, uR"(<l><rule __type="4" parameter="2"/></l>)",
         {{u"Phone201", 0, 0x40, 0}, {u"Phone202", 0, 0x40, 0}}, 0},
        {"a keyed dial assistant and a phone", uR"(<l><rule __type="2" pattern="DialAssistant1"/></l>)", u"",
         {{u"DialAssistant1", 2, 0x40, 0}, {u"Phone201", 0, 0x40, 0}}, 1},
        {"internal mark on a call talking to a phone", u"", u"",
         {{u"Trunk1", 1, 0x40, 1}, {u"Phone201", 0, 0x40, 0}}, 1},
        {"external mark on a call talking to a phone", u"", u"",
         {{u"Trunk1", 1, 0x40, 2}, {u"Phone201", 0, 0x40, 0}}, 0},
        {"a virtual line of another name is no party", kUser202, u"",
         {{u"Other", 2, 0x40, 0}, {u"Phone202", 0, 0x40, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hub_ = CFakeSwitchboardHub::Make();
        calls_.clear();
        Track(c.allowed, c.denied);
        // Parties are added not connected, so that nothing is recorded on the way.
        for (const PartyCase& p : c.parties) Add(p.line, p.kind, 0x10, 0, p.mark);
        for (std::size_t i = 0; i < c.parties.size(); ++i) calls_[i]->Fake().SetState(static_cast<CCR_STATE>(c.parties[i].state));
        for (std::size_t i = 0; i < c.parties.size(); ++i) {
            // The tracker learns the states as events; the decision runs after each.
            EXPECT_EQ(tracker_->OnCallStateChanged(hub_.Get(), calls_[i].Get(), static_cast<CCR_STATE>(c.parties[i].state)),
                      Platform::S_OK);
        }
        EXPECT_EQ(tracker_->Verdict(), c.verdict);
        EXPECT_EQ(tracker_->SegmentState(), c.verdict == 1 ? 1 : 0);
        tracker_->OnIdle(hub_.Get());
    }
}

TEST_F(CallHubTrackerTest, RecordingStartsOnTheExternalCallPausesStopsAndIsHandedOver)
{
    Track(kUser202);
    auto phone = Add(u"Phone202", LineInternal);
    auto ignored = Add(u"Phone201", LineInternal, 0x40, 0x200); // the recorder's own kind of call
    auto trunk = Add(u"Trunk1", LineExternal);
    EXPECT_EQ(tracker_->PartyCount(), 2u);
    ASSERT_EQ(tracker_->SegmentState(), 1);
    EXPECT_TRUE(phone->conferences.empty());
    EXPECT_EQ(trunk->conferences, (std::vector<std::string>{"500 1 34 data of /rec/57-1.wav"}));
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordingsInProgress), 1);
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordingMark), -1);

    Advance(2000);
    State(trunk.Get(), 0x80);
    EXPECT_EQ(tracker_->SegmentState(), 2);
    Advance(5000); // held: not part of the recording's duration
    State(trunk.Get(), 0x40);
    EXPECT_EQ(tracker_->SegmentState(), 1);
    EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"Hold", "Unhold"}));
    Advance(3000);
    tracker_->OnIdle(hub_.Get());
    EXPECT_EQ(recorder_->Requests().back(), "Disconnect");
    EXPECT_FALSE(engine_->registered);
    ASSERT_EQ(engine_->saved.size(), 1u);
    const ConversationRecord& c = engine_->saved[0];
    EXPECT_EQ(c.hubNumber, 57);
    ASSERT_EQ(c.segments.size(), 1u);
    EXPECT_EQ(c.segments[0].fileName, "/rec/57-1.wav");
    EXPECT_EQ(c.segments[0].duration, 5);
    ASSERT_EQ(c.parties.size(), 2u);
    EXPECT_EQ(c.parties.at(1).userId, "s-1-22-1-202");
    EXPECT_EQ(c.parties.at(1).userName, "Owner of Phone202");
    EXPECT_EQ(c.parties.at(2).line, "Trunk1");
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordingsInProgress), 0);
}

TEST_F(CallHubTrackerTest, ADeniedPartyStopsARunningRecording)
{
    Track(kUser202, uR"(<l><rule __type="2" pattern="DialAssistant9"/></l>)");
    Add(u"Phone201", LineInternal);
    Add(u"Phone202", LineInternal);
    ASSERT_EQ(tracker_->SegmentState(), 1);
    // The last internal call is the one conferenced.
    EXPECT_EQ(calls_[1]->conferences.size(), 1u);
    EXPECT_TRUE(calls_[0]->conferences.empty());
    Add(u"DialAssistant9", LineVirtual);
    EXPECT_EQ(tracker_->SegmentState(), 0);
    EXPECT_EQ(recorder_->Requests(), (std::vector<std::string>{"Disconnect"}));
}

TEST_F(CallHubTrackerTest, AFailedStartIsRetriedTwiceOnTheClockThenGivenUpUntilTheNextEvent)
{
    Track(kUser202);
    auto phone = Add(u"Phone201", LineInternal);
    auto keyed = Add(u"Phone202", LineInternal, 0x10);
    keyed->refuse = 5;
    const std::int32_t givenUp = OstrelCounters().Read(Counter::RecorderRetriesGivenUp);
    State(keyed.Get(), 0x40);
    EXPECT_EQ(tracker_->SegmentState(), 0);
    EXPECT_EQ(keyed->conferences.size(), 1u);
    Advance(299);
    EXPECT_EQ(keyed->conferences.size(), 1u);
    Advance(1);
    EXPECT_EQ(keyed->conferences.size(), 2u);
    Advance(300);
    EXPECT_EQ(keyed->conferences.size(), 3u);
    EXPECT_EQ(OstrelCounters().Read(Counter::RecorderRetriesGivenUp), givenUp + 1);
    Advance(1000);
    EXPECT_EQ(keyed->conferences.size(), 3u);
    // The next event tries again; the recorder answers now.
    keyed->refuse = 0;
    State(phone.Get(), 0x40);
    EXPECT_EQ(tracker_->SegmentState(), 1);
    EXPECT_EQ(keyed->conferences.size(), 4u);
    EXPECT_EQ(OstrelCounters().Read(Counter::RecordingsAfterRetry), 1);
}

TEST_F(CallHubTrackerTest, ARetryTimerVoidedByALaterEventDoesNothing)
{
    Track(kUser202);
    Add(u"Phone201", LineInternal);
    auto keyed = Add(u"Phone202", LineInternal, 0x10);
    keyed->refuse = 1;
    State(keyed.Get(), 0x40);
    EXPECT_EQ(keyed->conferences.size(), 1u);
    // Held before the timer: that event has decided (nothing to record now).
    const std::int32_t stale = OstrelCounters().Read(Counter::StaleRetryTimers);
    State(keyed.Get(), 0x80);
    Advance(300);
    EXPECT_EQ(OstrelCounters().Read(Counter::StaleRetryTimers), stale + 1);
    EXPECT_EQ(keyed->conferences.size(), 1u);
    EXPECT_EQ(tracker_->SegmentState(), 0);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
