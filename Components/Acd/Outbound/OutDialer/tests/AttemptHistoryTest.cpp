// The attempts of a campaign request: the "AttemptsData" text and its older forms, the
// counting of an attempt, and what follows it under the campaign's redial rules.
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Testing/OutboundStandIns.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;

PhoneAttempts Record(DATE last, std::int32_t result, std::initializer_list<PhoneAttempts::Pair> pairs)
{
    PhoneAttempts r;
    r.lastDate = last;
    r.lastResult = result;
    std::size_t i = 0;
    for (const auto& p : pairs) r.counts[i++] = p;
    return r;
}

TEST(AttemptsDataTest, RecordsAreWrittenInTheSecondForm)
{
    EXPECT_EQ(FormatAttempts({Record(39450.5, 0, {{1, 1}})}), "v2;39450.5000000000;1;1;0;0;0;0;0;0;0;0;0;0;0");
    EXPECT_EQ(FormatAttempts({Record(0, 0, {}), Record(45000.125, 5, {{2, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {4, 3}})}),
              "v2;0.0000000000;0;0;0;0;0;0;0;0;0;0;0;0;0;"
              "v2;45000.1250000000;2;0;1;1;0;0;0;0;0;0;4;3;5");
    EXPECT_EQ(FormatAttempts({}), "");
}

TEST(AttemptsDataTest, EveryFormReadsBackAndBadTextReadsAsNoAttempts)
{
    const std::vector<PhoneAttempts> two = {Record(39450.5, 1, {{3, 1}, {2, 2}}),
                                            Record(39451.75, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {7, 6}})};
    struct Case {
        const char* text;
        std::vector<PhoneAttempts> expected;
    };
    const Case cases[] = {
        {"v2;39450.5000000000;3;1;2;2;0;0;0;0;0;0;0;0;1;v2;39451.7500000000;0;0;0;0;0;0;0;0;7;6;0;0;4", two},
        // The older form: date, a field not used, busy total, no-answer total, busy and
        // no-answer attempts today.
        {"39450,25;x;2;3;1;1;v2;39451.75;0;0;0;0;0;0;0;0;7;6;0;0;4",
         {Record(39450.25, 0, {{3, 1}, {2, 1}}), two[1]}},
        // Reading stops at the first record that is not whole.
        {"v2;39450.5;3;1;2;2;0;0;0;0;0;0;0;0;1;v2;39451.75;0;0", {two[0], PhoneAttempts{}}},
        {"v3;39450.5;3;1;2;2;0;0;0;0;0;0;0;0;1", {PhoneAttempts{}, PhoneAttempts{}}},
        {"garbage", {PhoneAttempts{}, PhoneAttempts{}}},
        {"v2;-;1;1", {PhoneAttempts{}, PhoneAttempts{}}},
        {"v2;1.5;0;0;0;0;0;0;0;0;0;0;0;0;9", {PhoneAttempts{}, PhoneAttempts{}}},
        {"v2;1.5;0;0;0;0;0;0;0;0;0;0;0;0;1x", {PhoneAttempts{}, PhoneAttempts{}}},
        {"", {PhoneAttempts{}, PhoneAttempts{}}},
    };
    for (const Case& c : cases) {
        std::vector<PhoneAttempts> read(2, Record(1, 1, {{9, 9}}));
        ParseAttempts(c.text, read);
        EXPECT_EQ(read, c.expected) << c.text;
    }
}

class AttemptHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notes = std::make_shared<CNotes>();
        session = CCustomerSessionStandIn::Make(notes);
        request = CRequestStandIn::Make(notes);
        sink = CSinkStandIn::Make(notes);
    }
    // The history of a request with these numbers, as the session holds it.
    AttemptHistory Load(const char16_t* phones)
    {
        session->properties[u"PhoneNumber"] = Variant(phones);
        AttemptHistory h;
        h.LoadFromSession(session.Get());
        return h;
    }
    CCampaignPropertiesStandIn::Rule& NoAnswer() { return request->properties->rules[OCM_ATTEMPT_RESULT_NOANSWER]; }

    class CSinkStandIn final
        : public ::Platform::ComObject<CSinkStandIn, Acd::IACDSessionNotification> {
    public:
        explicit CSinkStandIn(std::shared_ptr<CNotes> notes) : notes_(std::move(notes)) {}
        HRESULT OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value) override
        {
            notes_->Note("OnActionResult " + std::to_string(cookie) + " " + action.Utf8() + " " +
                         (value.Type() == Platform::VT_I2 ? std::to_string(value.I2()) : "?"));
            return Platform::S_OK;
        }
        HRESULT OnStateChanged(std::int32_t) override { return Platform::S_OK; }
        HRESULT OnInitializationFinished() override { return Platform::S_OK; }

    private:
        std::shared_ptr<CNotes> notes_;
    };

    std::shared_ptr<CNotes> notes;
    ComPtr<CCustomerSessionStandIn> session;
    ComPtr<CRequestStandIn> request;
    ComPtr<CSinkStandIn> sink;
    const DATE today = 46000.5; // noon
};

TEST_F(AttemptHistoryTest, LoadTakesTheOlderNameAndIgnoresWhatDoesNotConvert)
{
    session->properties[u"DialingMask"] = Variant(u"39450.5;x;2;3;1;1;v2;1.5;1;1;0;0;0;0;0;0;0;0;0;0;0");
    session->properties[u"CurrentPhone"] = Variant(1);
    session->properties[u"FirstAttemptDate"] = Variant::Date(39000.25);
    AttemptHistory h = Load(u"111;222;");
    ASSERT_EQ(h.phones.size(), 2u);
    EXPECT_EQ(h.phones[1].View(), u"222");
    EXPECT_EQ(h.current, 1);
    EXPECT_EQ(h.records[0].counts[OCM_ATTEMPT_RESULT_BUSY].total, 2u);
    EXPECT_EQ(h.records[0].counts[OCM_ATTEMPT_RESULT_NOANSWER].total, 3u);
    EXPECT_EQ(h.records[1].lastDate, 1.5);
    EXPECT_EQ(h.firstAttemptDate, 39000.25);
    // "AttemptsData" wins when it is there.
    session->properties[u"AttemptsData"] = Variant(u"v2;2.5;0;0;0;0;0;0;0;0;0;0;0;0;0");
    EXPECT_EQ(Load(u"111;222").records[0].lastDate, 2.5);
    // An index beyond the list, or one that does not convert, reads as the first number.
    for (const Variant& bad : {Variant(7), Variant(u"first"), Variant(-1)}) {
        session->properties[u"CurrentPhone"] = bad;
        EXPECT_EQ(Load(u"111;222").current, 0);
    }
}

TEST_F(AttemptHistoryTest, ANewDayClearsTodaysCountersBeforeCounting)
{
    AttemptHistory h = Load(u"111");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_BUSY, today - 1);
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today - 1 + 0.1);
    EXPECT_EQ(h.firstAttemptDate, today - 1);
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today);
    const PhoneAttempts& r = h.records[0];
    EXPECT_EQ(r.counts[OCM_ATTEMPT_RESULT_BUSY], (PhoneAttempts::Pair{1, 0}));
    EXPECT_EQ(r.counts[OCM_ATTEMPT_RESULT_NOANSWER], (PhoneAttempts::Pair{2, 1}));
    EXPECT_EQ(r.lastDate, today);
    EXPECT_EQ(h.firstAttemptDate, today - 1);
    h.SaveToSession(session.Get());
    EXPECT_EQ(session->Get(u"AttemptsData").Str().Utf8(), "v2;46000.5000000000;2;1;1;0;0;0;0;0;0;0;0;0;0");
    EXPECT_EQ(session->Get(u"CurrentPhone"), Variant(0));
    EXPECT_EQ(session->Get(u"FirstAttemptDate"), Variant::Date(today - 1));
}

TEST_F(AttemptHistoryTest, TheTotalLimitEndsTheRequestAndATimeoutSchedulesIt)
{
    AttemptHistory h = Load(u"111");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today);
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today + 0.01);
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today + 0.01);
    ASSERT_EQ(request->nextAttemptDates.size(), 1u);
    EXPECT_DOUBLE_EQ(request->nextAttemptDates[0], today + 0.01 + 600.0 / 86400.0);
    EXPECT_TRUE(notes->Has("OnActionResult 0 SetAvailableForDistribution 0"));
    EXPECT_TRUE(notes->Has("Unloadable true"));
    EXPECT_FALSE(notes->Has("Close"));
    notes->Clear();
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today + 0.02);
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today + 0.02);
    // The request ends with its last attempt in its history.
    EXPECT_EQ(notes->Lines(),
              (std::vector<std::string>{"OnActionResult 0 SetAvailableForDistribution 0", "ApplyChanges", "Close"}));
    EXPECT_EQ(session->Get(u"AttemptsData").Str().Utf8(), "v2;46000.5200000000;3;3;0;0;0;0;0;0;0;0;0;0;0");
    // A limit of 0 is no limit.
    NoAnswer().attempts = 0;
    notes->Clear();
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today + 0.02);
    EXPECT_FALSE(notes->Has("Close"));
    EXPECT_EQ(request->nextAttemptDates.size(), 2u);
}

TEST_F(AttemptHistoryTest, DailyAndFirstDayLimitsWaitForMidnight)
{
    NoAnswer() = {0, 2, 0, 600, 0};
    AttemptHistory h = Load(u"111");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today - 1); // yesterday: not the first day
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today);
    DATE next = 0;
    std::int32_t decrement = -1;
    ASSERT_TRUE(h.ComputeRedial(request->properties.Get(), today, next, decrement));
    EXPECT_DOUBLE_EQ(next, today + 600.0 / 86400.0); // one attempt today, below the daily 2
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today + 0.1);
    ASSERT_TRUE(h.ComputeRedial(request->properties.Get(), today, next, decrement));
    EXPECT_DOUBLE_EQ(next, 46001.0); // midnight tonight
    EXPECT_EQ(decrement, 0);

    // On the first day the first-day limit applies and the daily one is not looked at.
    AttemptHistory first = Load(u"111");
    first.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today);
    first.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today + 0.1);
    ASSERT_TRUE(first.ComputeRedial(request->properties.Get(), today, next, decrement));
    EXPECT_DOUBLE_EQ(next, today + 0.1 + 600.0 / 86400.0);
    NoAnswer().firstDay = 1;
    ASSERT_TRUE(first.ComputeRedial(request->properties.Get(), today, next, decrement));
    EXPECT_DOUBLE_EQ(next, 46001.0);
}

TEST_F(AttemptHistoryTest, ADecrementLowersThePriorityByOne)
{
    NoAnswer().decrement = 5;
    AttemptHistory h = Load(u"111");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_NOANSWER, today);
    session->relativePriority = 7;
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today);
    EXPECT_EQ(session->relativePriority, 6);
    session->relativePriority = 0;
    notes->Clear();
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today);
    EXPECT_EQ(session->relativePriority, 0);
    for (const std::string& line : notes->Lines()) EXPECT_EQ(line.rfind("RelativePriority", 0), std::string::npos);
}

TEST_F(AttemptHistoryTest, TheNextNumberIsTakenBeforeAnyRedial)
{
    AttemptHistory h = Load(u"111;222");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_BUSY, today);
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, true, today);
    EXPECT_EQ(h.current, 1);
    EXPECT_EQ(notes->Lines(), std::vector<std::string>{"ApplyChanges"});
    EXPECT_EQ(session->Get(u"CurrentPhone"), Variant(1));
    EXPECT_TRUE(request->nextAttemptDates.empty());
    // Moving on from the last number wraps around and redials by the rules.
    h.RecordAttempt(OCM_ATTEMPT_RESULT_BUSY, today);
    notes->Clear();
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, true, today);
    EXPECT_EQ(h.current, 0);
    EXPECT_EQ(request->nextAttemptDates.size(), 1u);
}

TEST_F(AttemptHistoryTest, ARequestWhoseNumbersAreAllSpentEndsWithItsLastAttemptBooked)
{
    request->properties->rules[OCM_ATTEMPT_RESULT_BUSY].attempts = 2;
    AttemptHistory h = Load(u"111;222");
    for (const DATE at : {today, today + 0.01, today + 0.02}) {
        h.RecordAttempt(OCM_ATTEMPT_RESULT_BUSY, at);
        AttemptFinished(request.Get(), session.Get(), sink.Get(), h, true, at);
    }
    EXPECT_FALSE(notes->Has("Close"));
    notes->Clear();
    h.RecordAttempt(OCM_ATTEMPT_RESULT_BUSY, today + 0.03);
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, true, today + 0.03);
    EXPECT_EQ(notes->Lines(),
              (std::vector<std::string>{"OnActionResult 0 SetAvailableForDistribution 0", "ApplyChanges", "Close"}));
    EXPECT_EQ(session->Get(u"AttemptsData").Str().Utf8(),
              "v2;46000.5200000000;0;0;2;2;0;0;0;0;0;0;0;0;1;v2;46000.5300000000;0;0;2;2;0;0;0;0;0;0;0;0;1");
}

TEST_F(AttemptHistoryTest, UnreadableRulesRescheduleAfterTheMinimalDelay)
{
    request->properties = nullptr;
    AttemptHistory h = Load(u"111");
    h.RecordAttempt(OCM_ATTEMPT_RESULT_ERROR, today);
    AttemptFinished(request.Get(), session.Get(), sink.Get(), h, false, today);
    EXPECT_EQ(notes->Lines(),
              (std::vector<std::string>{"OnActionResult 0 SetAvailableForDistribution 0", "NextAttemptDate"}));
    ASSERT_EQ(request->nextAttemptDates.size(), 1u);
    EXPECT_DOUBLE_EQ(request->nextAttemptDates[0], today + 60.0 / 86400.0);
}

// The dates the dialler books are the distributor's: a redial falls the recall delay after
// the distributor's now, whatever the machine's clock says.
TEST(AttemptDatesTest, NowIsTheDistributorsLocalTime)
{
    const Platform::DATE distributors = 40000.25; // far from the machine's date
    Acd::SetLocalDateSource([distributors] { return distributors; });
    struct Restore {
        ~Restore() { Acd::SetLocalDateSource({}); }
    } restore;
    EXPECT_DOUBLE_EQ(LocalNow(), distributors);
}

} // namespace

} // namespace KELvo::Outbound::Tests
