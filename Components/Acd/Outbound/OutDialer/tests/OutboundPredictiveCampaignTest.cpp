// A predictive campaign through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h): requests imported against a do-not-call list of a million
// numbers, paced by the dialler's predictive pacer, dialled over the PBX's trunk to called
// parties that answer, are busy or do not answer, the answered calls handed to ten agents who
// lift their handsets, the others redialled after the recall delay until their attempts run
// out.
#include "Components/Acd/Common/AttemptHistory.h"
#include "Components/Acd/Outbound/OutDialer/CampaignCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Testing/OutboundCampaignFixture.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace KELvo::Outbound::Tests {
namespace {

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
using Platform::Variant;
using Outcome = ::Testing::CalledParties::Outcome;

constexpr int kAgents = 10;
constexpr std::size_t kRequests = 2000;
constexpr std::size_t kListed = kRequests / 20; // 5% of the requests are on the list
constexpr std::size_t kListSize = 1000000;
constexpr std::uint32_t kRecallSeconds = 30;
// Well past the longest ring (6 s): an answer or a busy signal raised at a step of the clock
// reaches the dialler before its no-answer wait ends, also on a loaded machine.
constexpr std::int32_t kNoAnswerSeconds = 20;
// The clock runs at most ten times as fast as real time (a step of 250 ms every 25 ms).
constexpr auto kStep = 250ms;
constexpr auto kPace = 25ms;
constexpr std::int32_t kAttemptsLimit = 2; // busy and no answer each
constexpr std::size_t kEnded = 100;
// About three times the clock a run takes to end them (some three minutes).
constexpr auto kRunLimit = 10min;
constexpr char16_t kCampaign[] = u"Autumn";

class OutboundPredictiveCampaignTest : public ::testing::Test {
protected:
    static Variant Texts(const std::vector<std::string>& texts)
    {
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i) array.Elements()[i] = Variant(Bstr::FromUtf8(texts[i]));
        return Variant::FromArray(std::move(array));
    }

    ::Testing::OutboundCampaignFixture fixture{CampaignModules(), 11,
                                               {.answerPercent = 45,
                                                .busyPercent = 25,
                                                .ringMin = 1000ms,
                                                .ringMax = 6000ms,
                                                .busyMin = 500ms,
                                                .busyMax = 2000ms,
                                                // The agents end their calls; a customer still
                                                // waiting for one when the campaign stops (its
                                                // queue then hands on nobody) hangs up in time.
                                                .talkMin = 60s,
                                                .talkMax = 120s}};
    ComPtr<IACDConnection> connection;
};

TEST_F(OutboundPredictiveCampaignTest, ImportedRequestsAreDialledPredictivelyRedialledAndBookedUntilDone)
{
    std::vector<ComPtr<CInternalLine>> phones;
    for (int a = 0; a < kAgents; ++a)
        phones.push_back(fixture.AddAgentAtPhone("agent" + std::to_string(a), u"3" + Platform::Utf8ToUtf16(std::to_string(10 + a))));
    fixture.Start();
    // Redials wait the recall delay: the campaign's own redial time-outs are 0.
    namespace Reg = Platform::Registry;
    Reg::Key outbound;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(KELvo::Outbound::kOutboundKeyPath), outbound), 0);
    ASSERT_EQ(outbound.SetDword("RecallMinimalDelayTime", kRecallSeconds), 0);

    EXPECT_EQ(KELvo::Outbound::RecallMinimalDelayTime(), kRecallSeconds);
    connection = fixture.Connection();
    ASSERT_TRUE(connection);

    // The requests' numbers and the list: a million numbers, a twentieth of the requests among them.
    const auto drawn = ::Testing::OutboundCampaignFixture::DrawCampaignNumbers(97, kRequests, kRequests / kListed, kListSize);
    const std::vector<std::string>& numbers = drawn.requests;
    const std::set<std::string>& listedRequests = drawn.listedRequests;
    ASSERT_EQ(listedRequests.size(), kListed);
    ComPtr<ZEZOutboundDNCList> list = fixture.AddDncList(u"{97A0C0DE-0000-4000-8000-00000000D0C1}", u"Asked not to be called", drawn.list);
    std::int32_t listCount = 0;
    ASSERT_EQ(list->get_Count(&listCount), S_OK);
    EXPECT_EQ(listCount, static_cast<std::int32_t>(kListSize));
    for (const std::string& n : numbers) fixture.Route(Platform::Utf8ToUtf16(n));

    ComPtr<ZEZOutboundCampaign> campaign;
    ASSERT_EQ(fixture.Planner().AddCampaign(Bstr(kCampaign), Bstr(kCampaign), campaign.Put()), S_OK) << fixture.Log();
    ComPtr<ZEZOutboundCampaignProperties> settings;
    ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
    ASSERT_EQ(settings->put_DialingMode(OCM_DM_PREDICTIVE), S_OK);
    ASSERT_EQ(settings->put_RequiredOccupancyRate(85), S_OK);
    ASSERT_EQ(settings->put_MaxAbandonedRate(30), S_OK);
    ASSERT_EQ(settings->put_NoAnswerTimeout(kNoAnswerSeconds), S_OK);
    ASSERT_EQ(settings->put_NoAnswerAttempts(kAttemptsLimit), S_OK);
    ASSERT_EQ(settings->put_BusyAttempts(kAttemptsLimit), S_OK);
    ASSERT_EQ(settings->put_NoAnswerRedialTimeout(0), S_OK);
    ASSERT_EQ(settings->put_BusyRedialTimeout(0), S_OK);
    ASSERT_EQ(settings->AddDNCList(list.Get()), S_OK);
    ASSERT_EQ(settings->ApplyChanges(), S_OK) << fixture.Log();
    for (int a = 0; a < kAgents; ++a) {
        // The distributor knows an agent of its database once she is asked for.
        ComPtr<IACDAgent> agent;
        ASSERT_EQ(connection->GetAgentByLoginName(Bstr::FromUtf8("agent" + std::to_string(a)), agent.Put()), S_OK);
        ASSERT_EQ(campaign->AddAgent(Bstr::FromUtf8("agent" + std::to_string(a))), S_OK) << fixture.Log();
    }
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(16), S_OK);

    // The listed numbers are left out, and the import says so.
    std::vector<std::string> customers;
    for (std::size_t i = 0; i < kRequests; ++i) customers.push_back("customer" + std::to_string(i));
    const Variant phonesArray = Texts(numbers), customersArray = Texts(customers), none = Texts({});
    ASSERT_EQ(campaign->ImportRequests(&phonesArray, &customersArray, &none, &none), Platform::S_FALSE) << fixture.Log();
    EXPECT_EQ(fixture.OpenRequests("Autumn"), static_cast<std::int64_t>(kRequests - kListed));
    std::vector<ComPtr<IACDAgentSession>> desks;
    for (int a = 0; a < kAgents; ++a) {
        desks.push_back(fixture.OpenReadyDesk("agent" + std::to_string(a), kCampaign));
        ASSERT_TRUE(desks.back());
    }
    ::Testing::AnsweringAgents agents(fixture, phones, 5s);
    Platform::HRESULT started = Platform::E_FAIL;
    fixture.WithTheClockMoving([&] { started = campaign->Start(); });
    ASSERT_EQ(started, S_OK);

    // The distributor loads the requests as it has room, and each one it has loaded is kept
    // here to be read once it has ended. Loading and dialling a request costs the instrumented
    // build real time, not time of the clock: the campaign runs until kEnded requests have
    // ended (the whole campaign runs to its end in bench/outbound_campaign), then stops, and
    // the calls in progress end.
    std::map<std::string, ComPtr<ZEZOutboundCampaignRequest>> requests;
    const auto begun = fixture.Clock().now();
    std::set<std::string> ended;
    for (std::uint64_t step = 0; ended.size() < kEnded && fixture.Clock().now() - begun < kRunLimit; ++step) {
        fixture.StepAndSettle(kStep, kPace);
        agents.Look();
        // The latest object of each request: an earlier one may be of a load since unloaded.
        if (step % 8 == 7)
            for (auto& [number, request] : ::Testing::OutboundCampaignFixture::RequestsByNumber(campaign.Get()))
                requests[number] = std::move(request);
        if (step % 40 == 39) ended = fixture.EndedRequests("Autumn");
    }
    const auto ran = fixture.Clock().now() - begun;
    ASSERT_GE(ended.size(), kEnded) << std::chrono::duration_cast<std::chrono::seconds>(ran).count() << " s"
                                    << fixture.Log();
    Platform::HRESULT stopped = Platform::E_FAIL;
    fixture.WithTheClockMoving([&] { stopped = campaign->Stop(); });
    ASSERT_EQ(stopped, S_OK);
    for (int step = 0; step < 2000 && !(agents.AllIdle() && fixture.Far().Active() == 0); ++step) {
        fixture.StepAndSettle(kStep, kPace);
        agents.Look();
    }
    EXPECT_TRUE(agents.AllIdle()) << fixture.Log();
    EXPECT_EQ(fixture.Far().Active(), 0u) << [&] {
        std::string text = "still active:";
        for (const auto& call : fixture.Far().Calls())
            if (!call.ended)
                text += " (" + Bstr(call.number).Utf8() + " outcome " + std::to_string(static_cast<int>(call.outcome)) +
                        (call.answered ? " answered" : "") + ")";
        return text;
    }() << fixture.Log();
    // Only the requests that ended on their own, before the stop, are read below.
    for (const auto& [number, request] : requests) EXPECT_EQ(listedRequests.count(number), 0u) << number;

    // The pacer dialled ahead of free agents once its windows were ready.
    auto* pacer = fixture.Pacer();
    ASSERT_NE(pacer, nullptr);
    const auto state = pacer->CampaignState(kCampaign);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->predictive);
    EXPECT_GT(state->record.Get(RecordField::kPredictiveDials), 0u);
    EXPECT_GT(state->record.Get(RecordField::kProgressiveDials), 0u);

    // What the called parties saw, by number, in order.
    std::map<std::string, std::vector<::Testing::CalledParties::Call>> calls;
    for (const auto& call : fixture.Far().Calls()) calls[Bstr(call.number).Utf8()].push_back(call);
    for (const std::string& n : listedRequests) EXPECT_EQ(calls.count(n), 0u) << n << " is on the list and was dialled";

    // The answered customers were put through to the agents, each once.
    std::map<std::string, int> putThrough;
    for (const auto& c : agents.Connections()) ++putThrough[Bstr(c.number).Utf8()];
    // What the case saw of a number, for a failure's message.
    const auto Seen = [&](const std::string& number) {
        std::string text = "\nconnection action branches:";
        for (const auto& [dialled, branch] : fixture.ConnectionBranches())
            if (dialled == number) text += " " + std::to_string(branch);
        text += "\ncalls:";
        for (const auto& call : calls[number])
            text += std::string(" (outcome ") + std::to_string(static_cast<int>(call.outcome)) + (call.answered ? " answered" : "") +
                    (call.ended ? " ended" : "") + ")";
        std::size_t unnamed = 0;
        for (const auto& c : agents.Connections()) unnamed += c.number.empty();
        return text + "\nagents' connections without a number: " + std::to_string(unnamed);
    };
    std::size_t answered = 0, exhausted = 0, redialled = 0;
    std::size_t read = 0;
    const std::map<std::string, std::string> storedAttempts = fixture.EndedAttempts("Autumn");
    for (const std::string& number : ended) {
        SCOPED_TRACE(number);
        const auto found = calls.find(number);
        ASSERT_NE(found, calls.end()) << "never dialled";
        const auto& dialled = found->second;
        std::int32_t busy = 0, noAnswer = 0;
        for (const auto& call : dialled) {
            busy += call.outcome == Outcome::Busy;
            noAnswer += call.outcome == Outcome::NoAnswer;
        }
        // An answered call is the request's last; a redial comes after the recall delay.
        for (std::size_t k = 0; k + 1 < dialled.size(); ++k) EXPECT_NE(dialled[k].outcome, Outcome::Answer);
        for (std::size_t k = 1; k < dialled.size(); ++k) {
            EXPECT_GE(dialled[k].dialled - dialled[k - 1].dialled, std::chrono::seconds(kRecallSeconds));
            ++redialled;
        }
        // Each unanswered attempt is booked: the request was stored at its end with its
        // whole history in "AttemptsData".
        const auto row = storedAttempts.find(number);
        ASSERT_NE(row, storedAttempts.end());
        const std::string& stored = row->second;
        std::vector<PhoneAttempts> records(1);
        ParseAttempts(stored, records);
        if (busy + noAnswer > 0) EXPECT_EQ(stored.rfind("v2;", 0), 0u) << stored;
        EXPECT_EQ(static_cast<std::int32_t>(records[0].counts[OCM_ATTEMPT_RESULT_BUSY].total), busy) << stored;
        EXPECT_EQ(static_cast<std::int32_t>(records[0].counts[OCM_ATTEMPT_RESULT_NOANSWER].total), noAnswer) << stored;
        const bool answeredLast = dialled.back().outcome == Outcome::Answer;
        if (answeredLast) {
            EXPECT_EQ(putThrough[number], 1) << "the answered customer reaches one agent" << Seen(number);
            ++answered;
        } else {
            // Not answered at its last dial: its attempts of that result ran out.
            EXPECT_EQ(dialled.back().outcome == Outcome::Busy ? busy : noAnswer, kAttemptsLimit);
            ++exhausted;
        }
        // The request as the campaign showed it last, when that was after its last attempt
        // (the same history): an exhausted one has no next attempt.
        const auto object = requests.find(number);
        if (object == requests.end()) continue;
        Variant data;
        EXPECT_EQ(object->second->get_Property(Bstr(u"AttemptsData"), &data), S_OK);
        if (data.Type() == Platform::VT_BSTR ? data.Str().Utf8() != stored : !stored.empty()) continue;
        ++read;
        Platform::DATE next = -1;
        EXPECT_EQ(object->second->get_NextAttemptDate(&next), S_OK);
        if (!answeredLast) EXPECT_EQ(next, 0.0);
    }
    // Nearly every ended request was seen loaded after its last attempt (one loaded and ended
    // within two seconds of the clock can be missed).
    EXPECT_GE(read * 10, ended.size() * 9);
    EXPECT_GT(answered, 0u);
    EXPECT_GT(exhausted, 0u);
    EXPECT_GT(redialled, 0u);

    for (auto& desk : desks) EXPECT_TRUE(fixture.CloseAfterTheCall(desk.Get())) << fixture.Log();
    ::testing::Test::RecordProperty("clock_seconds", static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(ran).count()));
}

} // namespace
} // namespace KELvo::Outbound::Tests
