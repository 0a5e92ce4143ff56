// The evaluator's own texts and rules: the time-stamp conversion, the state document, the
// values and dictionaries documents, and which events reach which counters.
#include "Components/Acd/QueueEngine/CounterConfiguration.h"
#include "Components/Acd/SlaEvaluator/CounterValues.h"
#include "Components/Acd/SlaEvaluator/EventBatch.h"
#include "Components/Acd/SlaEvaluator/StateDocument.h"
#include "Components/Acd/SlaEvaluator/TimeStamp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using namespace KELvo::SlaEvaluator;
using Platform::Bstr;

// Turns a thrown ComError into its code and its text in UTF-8, and gives S_OK with no text when
// nothing was thrown. Other exceptions pass through and fail the test.
std::pair<Platform::HRESULT, std::string> Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Platform::ComError& e) {
        return {e.Error(), Bstr(e.Description()).Utf8()};
    }
    return {Platform::S_OK, ""};
}

TEST(SlaEvaluatorTimeStamp, CalendarFieldsToDates)
{
    struct Case {
        TimeStamp stamp;
        // No value means the fields are refused. Day 0 is 30 December 1899. Before it the whole
        // days are negative, but the time of day still counts away from zero: 29 December at noon
        // is day -1 with a fraction of 0.5, written -1.5 and not -0.5.
        std::optional<double> date;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 29, 12, 0, 0, 0}, -1.5},
        {{1899, 12, 31, 6, 0, 0, 0}, 1.25},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2000, 2, 29, 0, 0, 0, 0}, 36585.0},   // divisible by 400: a leap day
        {{2024, 2, 29, 18, 0, 0, 0}, 45351.75}, // divisible by 4
        {{1900, 2, 29, 0, 0, 0, 0}, std::nullopt}, // divisible by 100 only: none
        {{2023, 2, 29, 0, 0, 0, 0}, std::nullopt},
        {{2024, 4, 31, 0, 0, 0, 0}, std::nullopt},
        {{2024, 0, 1, 0, 0, 0, 0}, std::nullopt},
        {{2024, 13, 1, 0, 0, 0, 0}, std::nullopt},
        {{2024, 1, 0, 0, 0, 0, 0}, std::nullopt},
        {{2024, 1, 1, 24, 0, 0, 0}, std::nullopt},
        {{2024, 1, 1, 0, 60, 0, 0}, std::nullopt},
        {{2024, 1, 1, 0, 0, 60, 0}, std::nullopt},
        {{10000, 1, 1, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = OleDateFromTimeStamp(c.stamp);
        // An assertion and not an expectation, because the next line dereferences the result.
        ASSERT_EQ(got.has_value(), c.date.has_value()) << c.stamp.year << "-" << c.stamp.month << "-" << c.stamp.day;
        if (c.date) EXPECT_DOUBLE_EQ(*got, *c.date) << c.stamp.year << "-" << c.stamp.month << "-" << c.stamp.day;
    }
    // Seconds and nanoseconds in the day's fraction.
    EXPECT_NEAR(*OleDateFromTimeStamp({1899, 12, 30, 0, 0, 1, 500000000}), 1.5 / 86400, 1e-15);
    // Stored dates stand for themselves within the years 1 to 9999.
    EXPECT_EQ(ValidStoredDate(45351.75), 45351.75);
    // The first day of year 1 is the lowest date accepted, and one day less is refused. At the
    // top, 31 December 9999 plus one day is the first date refused.
    EXPECT_EQ(ValidStoredDate(*OleDateFromTimeStamp({1, 1, 1, 0, 0, 0, 0})), *OleDateFromTimeStamp({1, 1, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(ValidStoredDate(*OleDateFromTimeStamp({10000 - 1, 12, 31, 0, 0, 0, 0}) + 1.0));
    EXPECT_FALSE(ValidStoredDate(*OleDateFromTimeStamp({1, 1, 1, 0, 0, 0, 0}) - 1.0));
    // NaN compares false with both limits, so a check that only looks for values outside the range
    // would let it through.
    EXPECT_FALSE(ValidStoredDate(std::nan("")));
}

TEST(SlaEvaluatorStateDocument, WrittenAndReadBack)
{
    // 1.0 is 0x3FF0000000000000: low half 0, high half 1072693248.
    const std::u16string text = WriteStateDocument(77, 1.0, {{u"A<b", u"<s v=\"1\"/>"}, {u"Z", u""}});
    // A counter's state may itself be markup. It is stored as escaped text, quotes included, so it
    // cannot be taken for elements of the document. A counter with an empty state keeps its
    // element and is there again after reading.
    EXPECT_EQ(text, u"<counters version=\"1\" event_id=\"77\" event_date0=\"0\" event_date1=\"1072693248\">"
                    u"<counter id=\"A&lt;b\">&lt;s v=&quot;1&quot;/&gt;</counter><counter id=\"Z\"></counter></counters>");
    const EvaluationState back = ReadStateDocument(text);
    EXPECT_EQ(back.eventId, 77);
    // Compares all 64 bits. Comparing as doubles would not tell 0.0 from -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.eventDate), std::bit_cast<std::uint64_t>(1.0));
    ASSERT_EQ(back.counters.size(), 2u);
    EXPECT_EQ(back.counters.at(u"A<b"), u"<s v=\"1\"/>");
    EXPECT_EQ(back.counters.at(u"Z"), u"");

    // A negative date's halves are signed; a date read back is bit for bit the one written.
    const double odd = -1.5000000000000002;
    // This is the next double beyond -1.5, with the bits 0xBFF8000000000001. The low half is 1 and
    // the high half, as a signed number, is -1074266112. A date written as rounded decimal text
    // could lose that last bit.
    const EvaluationState again = ReadStateDocument(WriteStateDocument(-3, odd, {}));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(again.eventDate), std::bit_cast<std::uint64_t>(odd));
    EXPECT_EQ(WriteStateDocument(0, 0.0, {}), u"<counters version=\"1\" event_id=\"0\" event_date0=\"0\" event_date1=\"0\"></counters>");
}

TEST(SlaEvaluatorStateDocument, EmptyWrongAndBrokenDocuments)
{
    // Empty text is no error but the state before the first evaluation: event 0, date 0 and no
    // counters.
    const EvaluationState none = ReadStateDocument(u"");
    EXPECT_EQ(none.eventId, 0);
    EXPECT_EQ(none.eventDate, 0.0);
    EXPECT_TRUE(none.counters.empty());
    // A later entry of one name replaces the earlier one.
    EXPECT_EQ(ReadStateDocument(u"<counters version=\"1\" event_id=\"5\" event_date0=\"0\" event_date1=\"0\">"
                                u"<counter id=\"a\">1</counter><counter id=\"a\">2</counter></counters>")
                  .counters.at(u"a"),
              u"2");
    // A wrong version has a code of its own, while faults of structure share E_FAIL and differ
    // only in their text. So the test compares the whole description as well as the code.
    struct Case {
        const char16_t* text;
        Platform::HRESULT hr;
        const char* description;
    } cases[] = {
        {u"<counters version=\"2\" event_id=\"5\" event_date0=\"0\" event_date1=\"0\"/>", kWrongVersion,
         "Assertion failed - lVersion==TRANSFORMATION_SERVICE_VERSION"},
        {u"<state version=\"1\"/>", Platform::E_FAIL, "XML: element expected: 'counters'"},
        {u"<counters version=\"1\" event_date0=\"0\" event_date1=\"0\"/>", Platform::E_FAIL,
         "XML: attribute not found: 'event_id'"},
        {u"<counters version=\"1\" event_id=\"1\" event_date0=\"0\" event_date1=\"0\"><other/></counters>",
         Platform::E_FAIL, "XML: element expected: 'counter'"},
    };
    for (const Case& c : cases) {
        const auto [hr, description] = Raised([&] { ReadStateDocument(c.text); });
        EXPECT_EQ(hr, c.hr) << description;
        EXPECT_EQ(description, c.description);
    }
}

TEST(SlaEvaluatorValuesDocument, EachValueTypeAndEmptyCounters)
{
    // The fields of an entry are the value, its date, then the agent, agent session, customer
    // session and queue ids. The first entry's 1, 2, 3, 4 appear in that order in the text below.
    CounterValueCollection values;
    values[u"a"].push_back({Platform::Variant(1.0), 1.0, 1, 2, 3, 4});
    // A 32-bit integer fits in one half, so it is written as value_data0 alone. Doubles and dates
    // need both halves, and text goes escaped into value_data.
    values[u"a"].push_back({Platform::Variant(std::int32_t{-7}), 0.0, 0, 0, 5, 0});
    values[u"a"].push_back({Platform::Variant(Bstr(u"x&y")), 0.0, 0, 0, 0, 0});
    values[u"a"].push_back({Platform::Variant(true), 0.0, 0, 0, 0, 0});
    // A date is written like a double but with its own type number, 7 instead of 5. 2.0 is
    // 0x4000000000000000, so its halves are 0 and 1073741824.
    values[u"a"].push_back({Platform::Variant::Date(2.0), 0.0, 0, 0, 0, 0});
    // Indexing alone creates the entry, so the map does hold b with an empty list, and the writer
    // has to skip it.
    values[u"b"]; // no changes: left out
    EXPECT_EQ(WriteCounterValues(values),
              u"<values version=\"1\"><counter id=\"a\">"
              u"<value agent_id=\"1\" agent_session_id=\"2\" customer_session_id=\"3\" queue_id=\"4\" date0=\"0\" "
              u"date1=\"1072693248\" value_type=\"5\" value_data0=\"0\" value_data1=\"1072693248\"/>"
              u"<value agent_id=\"0\" agent_session_id=\"0\" customer_session_id=\"5\" queue_id=\"0\" date0=\"0\" "
              u"date1=\"0\" value_type=\"3\" value_data0=\"-7\"/>"
              u"<value agent_id=\"0\" agent_session_id=\"0\" customer_session_id=\"0\" queue_id=\"0\" date0=\"0\" "
              u"date1=\"0\" value_type=\"8\" value_data=\"x&amp;y\"/>"
              u"<value agent_id=\"0\" agent_session_id=\"0\" customer_session_id=\"0\" queue_id=\"0\" date0=\"0\" "
              u"date1=\"0\" value_type=\"11\"/>"
              u"<value agent_id=\"0\" agent_session_id=\"0\" customer_session_id=\"0\" queue_id=\"0\" date0=\"0\" "
              u"date1=\"0\" value_type=\"7\" value_data0=\"0\" value_data1=\"1073741824\"/>"
              u"</counter></values>");
    // With nothing but empty counters the root element is still written, so the result remains a
    // complete document.
    EXPECT_EQ(WriteCounterValues({{u"b", {}}}), u"<values version=\"1\"></values>");
}

TEST(SlaEvaluatorEvents, KindsAndEventSources)
{
    // The low bits (the 5) play no part in the kind. When several kind bits are set, 0x10000000
    // wins over 0x40000000, which wins over 0x20000000: 0x50000005 has the first two and gives
    // source 1.
    struct Kind {
        std::int32_t state;
        std::int32_t recordKind, sourceKind;
    } kinds[] = {
        {0x10000005, 0x10000000, 1},
        {0x40000005, 0x40000000, 2},
        {0x20000005, 0x20000000, 0},
        {0x08000005, 0x08000000, 3},
        {0x00000005, 0x20000000, 3}, // no kind bit: an agent's record, no counter's source
        {0x50000005, 0x10000000, 1}, // agent session before customer session
        {0x60000005, 0x40000000, 2},
    };
    for (const Kind& k : kinds) {
        EXPECT_EQ(RecordEventKind(k.state), k.recordKind) << std::hex << k.state;
        EXPECT_EQ(SourceObjectKind(k.state), k.sourceKind) << std::hex << k.state;
    }

    // The rule a binding applies, by the configuration's own matcher.
    KELvo::Acd::CCounterScope inbound, any, agents;
    // A source is a kind with an optional name. {2, Inbound} needs both to match, while {2,
    // nullopt} takes every event of kind 2. One matching source is enough for the scope.
    inbound.sources = {{2, u"Inbound"}};
    any.sources = {{2, std::nullopt}, {1, std::u16string()}};
    agents.sources = {{0, std::nullopt}};
    EventRow row;
    row.customerSessionType = u"Inbound";
    row.agentSessionType = u"Headset";
    struct Rule {
        const KELvo::Acd::CCounterScope* scope;
        std::int32_t state;
        bool counted;
    } rules[] = {
        {&inbound, 0x40000001, true},  {&inbound, 0x10000001, false}, {&inbound, 0x20000001, false},
        {&any, 0x40000001, true},      {&any, 0x10000001, true},      {&any, 0x50000001, true},
        {&any, 0x08000001, false},     {&agents, 0x20000001, true},   {&agents, 0x40000001, false},
    };
    // The same row serves all rules. Its state has to be set before matching, because the source's
    // kind is derived from it. State 0x50000001 counts for `any` through its kind 1 entry.
    for (const Rule& r : rules) {
        row.state = r.state;
        EXPECT_EQ(r.scope->Matches(SourceObjectKind(row.state), SourceName(row)), r.counted) << std::hex << r.state;
    }
    row.state = 0x40000001;
    // The kind still matches here and only the name differs, so the refusal comes from the name
    // alone.
    row.customerSessionType = u"Outbound";
    EXPECT_FALSE(inbound.Matches(SourceObjectKind(row.state), SourceName(row)));
    // Without a session type there is no name to compare: the scope that asks for Inbound refuses
    // the event, but the one with an unnamed source of kind 2 still counts it.
    row.customerSessionType.reset(); // a request without a session row
    EXPECT_FALSE(inbound.Matches(SourceObjectKind(row.state), SourceName(row)));
    EXPECT_TRUE(any.Matches(SourceObjectKind(row.state), SourceName(row)));
}

} // namespace
