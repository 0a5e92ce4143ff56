// The least-occupied algorithm: its settings text read and written, and priorities over
// stand-in agents whose run-time statistics hold named counters: the enabled kinds per unit
// of work time, the tie term of the seconds in the state, and a missing counter reported
// once per module load.
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"
#include "Components/Acd/Algorithms/tests/AlgorithmStandIns.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace KELvo::Acd {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Tests::CStandInAgentSession;

// The weight of the tie term. The cases below add (1 - 1/n) of it for n seconds in the state, so
// for a positive n the term stays under 1.2e-6 and only decides between agents whose ratios are
// practically equal.
constexpr double kTie = 1.1574074074074074e-6;
const LeastOccupiedSettings kDefaults{};

TEST(LeastOccupiedSettingsTest, TextsReadAsTheirFlags)
{
    // The expected flags stand in the order count_by_duration, allow_inbound, allow_outbound,
    // allow_voicemail, allow_internal, which is also the order the attributes are read in. The
    // values are case-sensitive: "yes" and "true" turn a flag on, after character references are
    // resolved, while "Yes", "TRUE", "1" and an empty value turn it off. So allow_inbound="1"
    // gives false although its default is true; a default applies to an attribute that is not
    // reached, not to one with another value.
    const struct {
        const char16_t* text;
        LeastOccupiedSettings expected;
    } cases[] = {
        {u"", kDefaults},
        {u"plain text", kDefaults},
        {u"</least_occupied_algorithm>", kDefaults},
        // Only the first attribute: the rest keep their defaults.
        {u"<least_occupied_algorithm count_by_duration=\"yes\"/>", {true, true, true, true, false}},
        // The first missing one ends the reading: allow_voicemail keeps its default though
        // allow_internal is given.
        {u"<least_occupied_algorithm count_by_duration=\"true\" allow_inbound=\"no\" allow_outbound=\"no\" "
         u"allow_internal=\"yes\"/>",
         {true, false, false, true, false}},
        {u"<least_occupied_algorithm count_by_duration=\"Yes\" allow_inbound=\"1\" allow_outbound=\"TRUE\" "
         u"allow_voicemail=\"&#121;es\" allow_internal=\"&#x74;rue\"/>",
         {false, false, false, true, true}},
        {u"<least_occupied_algorithm count_by_duration=\"\" allow_inbound=\"yes\" allow_outbound=\"yes\" "
         u"allow_voicemail=\"no\" allow_internal=\"yes\">ignored <content/></least_occupied_algorithm>",
         {false, true, true, false, true}},
        {u"<?xml version=\"1.0\"?><!-- a page wrote it --> <least_occupied_algorithm count_by_duration=\"yes\" "
         u"allow_inbound=\"no\"/>",
         {true, false, true, true, false}},
        // The content and end tag are not examined.
        {u"<least_occupied_algorithm count_by_duration=\"yes\"><unclosed>", {true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        const std::u16string text = c.text;
        EXPECT_EQ(ReadLeastOccupiedSettings(text), c.expected) << Platform::Utf16ToUtf8(text);
    }
}

TEST(LeastOccupiedSettingsTest, WrittenTextReadsBack)
{
    // The writer has to put out the five attributes without a gap, even those at their defaults,
    // because the reader stops at the first one missing and would lose what follows it.
    EXPECT_EQ(WriteLeastOccupiedSettings(kDefaults),
              u"<least_occupied_algorithm count_by_duration=\"no\" allow_inbound=\"yes\" allow_outbound=\"yes\" "
              u"allow_voicemail=\"yes\" allow_internal=\"no\"/>");
    // Alternating flags, four of which differ from the defaults, so a flag dropped on the way or
    // swapped with its neighbour breaks the comparison.
    const LeastOccupiedSettings odd{true, false, true, false, true};
    EXPECT_EQ(ReadLeastOccupiedSettings(WriteLeastOccupiedSettings(odd)), odd);
}

TEST(LeastOccupiedSettingsTest, InitializeKeepsTheSettingsWhenTheTextFails)
{
    auto algorithm = CLeastOccupied::Make();
    // Starts from a setting that differs from its default. If a failed Initialize fell back to the
    // defaults, the comparisons after the failures would show it.
    ASSERT_EQ(algorithm->Initialize(Bstr(u"<least_occupied_algorithm count_by_duration=\"yes\"/>")), Platform::S_OK);
    // A copy by value, so it still holds the settings from before the failing calls.
    const LeastOccupiedSettings read = algorithm->Settings();
    EXPECT_TRUE(read.count_by_duration);

    // Well-formed XML with another root element is an error, unlike the text without any element
    // in the table above, which reads as the defaults.
    EXPECT_EQ(algorithm->Initialize(Bstr(u"<queue_settings count_by_duration=\"no\"/>")), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "XML: element expected: 'least_occupied_algorithm'");
    EXPECT_EQ(algorithm->Settings(), read);
    // Here the element is the right one but the attribute value has no quotes, so the text fails
    // as XML.
    EXPECT_EQ(algorithm->Initialize(Bstr(u"<least_occupied_algorithm count_by_duration=yes/>")), Platform::E_FAIL);
    EXPECT_EQ(algorithm->Settings(), read);

    // A null text is the defaults.
    EXPECT_EQ(algorithm->Initialize(Bstr()), Platform::S_OK);
    EXPECT_EQ(algorithm->Settings(), kDefaults);
}

class LeastOccupiedPriorityTest : public ::testing::Test {
protected:
    // The sink is attached only while a test runs, and the same pointer has to be given to
    // RemoveSink, or the sink would go on collecting events of later tests.
    void SetUp() override { Platform::EventLog::AddSink(events_); }
    void TearDown() override { Platform::EventLog::RemoveSink(events_); }

    // Warnings of this test's counter names that reached the event log.
    std::size_t MissingCounterEvents(std::string_view name) const
    {
        std::size_t count = 0;
        // An entry counts only if source, message and its single insert agree, so warnings about
        // other counters that reach the same sink do not disturb the number. The insert is
        // compared as narrow text, while the algorithm's counter names are UTF-16.
        for (const auto& entry : events_->Entries())
            if (entry.source == kLeastOccupiedEventSource && entry.id == kMissingCounterMessage &&
                entry.inserts.size() == 1 && entry.inserts[0] == name)
                ++count;
        return count;
    }

    // Each call makes a new algorithm and a new session, so neither settings nor counters carry
    // over from one call to the next. Only the record of counters already reported outlives them.
    // The checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
    // that returns a value.
    double Priority(const char16_t* settings, const std::vector<std::pair<std::u16string, Variant>>& counters,
                    std::int32_t seconds)
    {
        auto algorithm = CLeastOccupied::Make();
        EXPECT_EQ(algorithm->Initialize(Bstr(settings)), Platform::S_OK);
        auto session = CStandInAgentSession::Make();
        session->secondsInState = seconds;
        session->agent->statistics->SetCounters(counters);
        // No expected priority is near -1, so a call that fails or leaves the output unwritten
        // also fails the caller's comparison.
        double priority = -1;
        EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::S_OK) << Testing::ErrorDescription();
        return priority;
    }

    // GoogleTest builds a new fixture object for each test, so the entries start empty every time,
    // while the once-per-load record of reported counters does not start afresh.
    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
};

TEST_F(LeastOccupiedPriorityTest, EnabledKindsPerWorkTimeWithTheTieOfTheSecondsInState)
{
    // The internal count and talk time are far larger than the others, so including them by
    // mistake changes the ratio plainly: 120 / 80 instead of 20 / 80 by count. Voice mail has a
    // listen time where the other kinds have a talk time.
    const std::vector<std::pair<std::u16string, Variant>> counters = {
        {u"Answered Count (Inbound)", Variant(std::int32_t{10})},
        {u"Answered Count (Outbound)", Variant(std::int32_t{5})},
        {u"Answered Count (Internal)", Variant(std::int32_t{100})},
        {u"Answered Count (VoiceMail)", Variant(std::int32_t{5})},
        {u"Talk Time (Inbound)", Variant(20.0)},
        {u"Talk Time (Outbound)", Variant(Bstr(u"5"))}, // converted as a variant converts
        {u"Talk Time (Internal)", Variant(1000.0)},
        {u"Listen Time (VoiceMail)", Variant(5.0)},
        {u"Work Time", Variant(80.0)},
    };
    // Expected is 36500 minus the ratio plus the tie. The tie is zero for both 0 and 1 seconds; 2
    // seconds give 1 - 1/2 = 0.5 of kTie, and -1 gives 1 + 1 = 2 of it, more than any positive
    // time can reach.
    const struct {
        const char16_t* settings;
        std::int32_t seconds;
        double expected;
    } cases[] = {
        // Counts of inbound, outbound and voice mail: 20 / 80.
        {u"", 0, 36500.0 - 0.25},
        {u"", 1, 36500.0 - 0.25},
        {u"", 2, 36500.0 - 0.25 + 0.5 * kTie},
        {u"", -1, 36500.0 - 0.25 + 2.0 * kTie},
        // Time on inbound, outbound and voice mail: 30 / 80; with internal 1030 / 80.
        {u"<least_occupied_algorithm count_by_duration=\"yes\"/>", 0, 36500.0 - 30.0 / 80.0},
        {u"<least_occupied_algorithm count_by_duration=\"yes\" allow_inbound=\"yes\" allow_outbound=\"yes\" "
         u"allow_voicemail=\"yes\" allow_internal=\"yes\"/>",
         600, 36500.0 - 1030.0 / 80.0 + (1.0 - 1.0 / 600) * kTie},
        // Nothing enabled: every agent is 36500 plus its tie.
        {u"<least_occupied_algorithm count_by_duration=\"no\" allow_inbound=\"no\" allow_outbound=\"no\" "
         u"allow_voicemail=\"no\" allow_internal=\"no\"/>",
         10, 36500.0 + 0.9 * kTie},
        // Inbound alone: 10 / 80.
        {u"<least_occupied_algorithm count_by_duration=\"no\" allow_inbound=\"yes\" allow_outbound=\"no\" "
         u"allow_voicemail=\"no\" allow_internal=\"no\"/>",
         0, 36500.0 - 0.125},
    };
    // The comparison allows 4 units in the last place, about 3e-11 at this size, so even half of
    // kTie remains clearly visible.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Priority(c.settings, counters, c.seconds), c.expected)
            << Platform::Utf16ToUtf8(c.settings) << " n=" << c.seconds;
    // The exact sum: left to right in double precision.
    EXPECT_EQ(Priority(u"", counters, 2), 36500.0 - 0.25 + (1.0 - 1.0 / 2) * kTie);
}

TEST_F(LeastOccupiedPriorityTest, TheLessOccupiedAgentWinsAndNoWorkTimeIsRatioZero)
{
    auto counters = [](double answered, Variant work) {
        std::vector<std::pair<std::u16string, Variant>> list = {
            {u"Answered Count (Inbound)", Variant(answered)},
            {u"Answered Count (Outbound)", Variant(0.0)},
            {u"Answered Count (VoiceMail)", Variant(0.0)},
        };
        // An empty variant leaves the counter out of the list altogether, which is a different
        // case from a work time that is present and zero.
        if (!work.IsEmpty()) list.emplace_back(u"Work Time", work);
        return list;
    };
    // One answered in 4.0 of work time is 0.25 and two are 0.5. Both agents have 30 seconds in the
    // state, so their ties are equal and the ratio alone decides; the higher priority is the less
    // occupied agent.
    const double quarter = Priority(u"", counters(1, Variant(4.0)), 30);
    const double half = Priority(u"", counters(2, Variant(4.0)), 30);
    EXPECT_DOUBLE_EQ(quarter, 36499.75 + (1.0 - 1.0 / 30) * kTie);
    EXPECT_DOUBLE_EQ(half, 36499.5 + (1.0 - 1.0 / 30) * kTie);
    EXPECT_GT(quarter, half);
    // Seven answered contacts with a zero, negative or missing work time still give exactly 36500.
    // Dividing by zero would give minus infinity, and dividing by -3 would raise the priority to
    // about 36502.3, above an agent who has done nothing. Zero seconds keep the tie out, so exact
    // comparison works.
    EXPECT_EQ(Priority(u"", counters(7, Variant(0.0)), 0), 36500.0);
    EXPECT_EQ(Priority(u"", counters(7, Variant(-3.0)), 0), 36500.0);
    EXPECT_EQ(Priority(u"", counters(7, Variant()), 0), 36500.0);
}

TEST_F(LeastOccupiedPriorityTest, AMissingCounterCountsAsZeroAndIsReportedOncePerModuleLoad)
{
    // The names differ from those the algorithm reads only in letter case. No other test
    // misses the internal talk time, so its one warning is this test's.
    const std::vector<std::pair<std::u16string, Variant>> counters = {
        {u"Talk Time (Inbound)", Variant(3.0)},
        {u"Talk Time (Outbound)", Variant(0.0)},
        {u"talk time (internal)", Variant(9.0)},
        {u"Listen Time (VoiceMail)", Variant(0.0)},
        {u"work time", Variant(6.0)},
    };
    const char16_t settings[] = u"<least_occupied_algorithm count_by_duration=\"yes\" allow_inbound=\"yes\" "
                                u"allow_outbound=\"yes\" allow_voicemail=\"yes\" allow_internal=\"yes\"/>";
    // Three calls, each with its own algorithm object, show that the warning is limited per module
    // load and not per object. With the work time missing too, the ratio is 0 although the inbound
    // talk time is 3.
    for (int agent = 0; agent < 3; ++agent)
        EXPECT_EQ(Priority(settings, counters, 0), 36500.0);
    EXPECT_EQ(MissingCounterEvents("Talk Time (Internal)"), 1u);
    // The previous test also leaves out the work time. If it ran earlier in the same process, its
    // warning went to that test's sink and the count here is 0; run alone, this test sees 1.
    EXPECT_LE(MissingCounterEvents("Work Time"), 1u);
    // False means the name was reported before, here by the GetPriority calls above; true means
    // this call made the report.
    EXPECT_FALSE(ReportMissingCounterOnce(kMissingCounterMessage, u"Talk Time (Internal)"));
    EXPECT_FALSE(ReportMissingCounterOnce(kMissingCounterMessage, u"Work Time"));
    // Another name is another warning, once.
    EXPECT_TRUE(ReportMissingCounterOnce(kMissingCounterMessage, u"A counter of this test"));
    EXPECT_FALSE(ReportMissingCounterOnce(kMissingCounterMessage, u"A counter of this test"));
    EXPECT_EQ(MissingCounterEvents("A counter of this test"), 1u);
    const auto entries = events_->Entries();
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().type, Platform::EventLog::EventType::Warning);
}

TEST_F(LeastOccupiedPriorityTest, BadStatisticsFailWithoutWritingAPriority)
{
    auto algorithm = CLeastOccupied::Make();
    auto session = CStandInAgentSession::Make();
    // Refers into the session's agent, so each change to it is seen by the next GetPriority call
    // on that session.
    auto& statistics = *session->agent->statistics;
    // In order: names that are no array, values that are no array, a name that is no string, two
    // names with only one value, so that index 1 is out of range, and a value that does not
    // convert to a number. The last has no description to compare, hence the null text.
    const struct {
        Variant names, values;
        HRESULT expected;
        const char* text;
    } cases[] = {
        {Variant(Bstr(u"Work Time")), Tests::VariantArray({Variant(1.0)}), Platform::E_FAIL,
         "Assertion failed - counterNames.vt == (VT_VARIANT|VT_ARRAY)"},
        {Tests::VariantArray({Variant(Bstr(u"Work Time"))}), Variant(1.0), Platform::E_FAIL,
         "Assertion failed - counterValues.vt == (VT_VARIANT|VT_ARRAY)"},
        {Tests::VariantArray({Variant(std::int32_t{1})}), Tests::VariantArray({Variant(1.0)}), Platform::E_FAIL,
         "Assertion failed - names[i].vt == VT_BSTR"},
        {Tests::VariantArray({Variant(Bstr(u"x")), Variant(Bstr(u"Work Time"))}), Tests::VariantArray({Variant(1.0)}),
         Platform::E_INVALIDARG, "Assertion failed - GetSize()>(UINT)index"},
        {Tests::VariantArray({Variant(Bstr(u"Work Time"))}), Tests::VariantArray({Variant(Bstr(u"many"))}),
         Platform::DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const auto& c : cases) {
        statistics.names = c.names;
        statistics.values = c.values;
        // Reset for every case, so the check after the call proves that a failure leaves the
        // caller's output untouched.
        double priority = -1;
        EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), c.expected);
        if (c.text) EXPECT_EQ(Testing::ErrorDescription(), c.text);
        EXPECT_EQ(priority, -1);
    }
    // A null name is passed over.
    double priority = -1;
    // The null name is paired with "many", which would fail as a type mismatch if it were
    // converted. Success shows that the value is skipped along with its name.
    statistics.names = Tests::VariantArray({Variant(Bstr()), Variant(Bstr(u"Work Time"))});
    statistics.values = Tests::VariantArray({Variant(Bstr(u"many")), Variant(1.0)});
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::S_OK);

    // The arrays are still the valid ones from the step before, so the error can only come from
    // reading the names, and it is passed on unchanged.
    statistics.namesResult = Platform::E_ACCESSDENIED;
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::E_ACCESSDENIED);
    // The names must succeed again, or their error would hide the one from the duration. The
    // priority is reset as well, because the successful call above wrote to it.
    statistics.namesResult = Platform::S_OK;
    session->durationResult = Platform::E_UNEXPECTED;
    priority = -1;
    EXPECT_EQ(algorithm->GetPriority(session.Get(), nullptr, &priority), Platform::E_UNEXPECTED);
    EXPECT_EQ(priority, -1);
}

// Counters by name kept in a map, as a list answering the by-name read does.
class CByNameCounters final : public Platform::ComObject<CByNameCounters, ICounterValuesByName> {
public:
    // The transparent comparison lets find take a string view without building a string for each
    // lookup.
    std::map<std::u16string, double, std::less<>> values;
    // Both output arrays run parallel to the names and are filled for each of the count entries. A
    // name that is not in the map is no error: it gives found = false and 0.0, and the call still
    // returns S_OK.
    HRESULT ReadCounterValues(const std::u16string_view* names, std::size_t count, double* out, bool* found) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            auto at = values.find(names[i]);
            found[i] = at != values.end();
            out[i] = found[i] ? at->second : 0.0;
        }
        return Platform::S_OK;
    }
};

// Random agents' counters (some missing, some with no work time) under random settings: the
// by-name read gives every agent the priority the arrays give, and so the agent picked is the
// one a plain search of the arrays picks.
TEST_F(LeastOccupiedPriorityTest, ReadByNameTheChoicesAreThoseOfTheArrays)
{
    const char16_t* const names[] = {u"Answered Count (Inbound)", u"Answered Count (Outbound)",
                                     u"Answered Count (Internal)", u"Answered Count (VoiceMail)",
                                     u"Talk Time (Inbound)", u"Talk Time (Outbound)", u"Talk Time (Internal)",
                                     u"Listen Time (VoiceMail)", u"Work Time", u"Agent Counter 10"};
    // Fixed seeds make a failure repeatable. The numbers come from the engine by remainder, since
    // the sequence of mt19937 is set by the standard while the results of the library's
    // distributions may differ between implementations.
    for (const unsigned seed : {1u, 7u, 42u, 1234u, 99991u}) {
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        LeastOccupiedSettings settings;
        settings.count_by_duration = chance(50);
        settings.allow_inbound = chance(70);
        settings.allow_outbound = chance(70);
        settings.allow_voicemail = chance(70);
        settings.allow_internal = chance(50);
        int pickedByName = -1, pickedByArrays = -1;
        double bestByName = 0, bestByArrays = 0;
        for (int agent = 0; agent < 200; ++agent) {
            auto byName = CByNameCounters::Make();
            std::vector<Variant> n, v;
            // Each counter goes into the map and the two arrays together or into none of them, so
            // both reads see the same data.
            for (const char16_t* name : names) {
                if (chance(10)) continue; // missing: counts as 0
                // Multiples of 1/8 up to 12499.875 are exact in a double and so are their sums, so
                // the order of adding cannot make the two results differ.
                const double value = chance(10) ? 0.0 : static_cast<double>(random() % 100000) / 8.0;
                byName->values.emplace(name, value);
                n.emplace_back(Bstr(name));
                v.emplace_back(value);
            }
            // Only 0 to 3 seconds, which covers the zero tie of 0 and 1 as well as the fractions
            // 1/2 and 2/3.
            const std::int32_t seconds = static_cast<std::int32_t>(random() % 4);
            const double fromArrays =
                LeastOccupiedPriority(settings, Tests::VariantArray(n), Tests::VariantArray(v), seconds);
            const double fromNames = LeastOccupiedPriority(settings, *byName, seconds);
            // Exact equality, not a tolerance: a difference in the last bit could already pick
            // another agent.
            EXPECT_EQ(fromNames, fromArrays) << "seed " << seed << " agent " << agent;
            // The first agent is taken whatever its priority, and after that only a strictly
            // greater one replaces it, so among equals the earliest stays. Both searches have to
            // use the same rule for the picks to be comparable.
            if (pickedByName < 0 || fromNames > bestByName) bestByName = fromNames, pickedByName = agent;
            if (pickedByArrays < 0 || fromArrays > bestByArrays) bestByArrays = fromArrays, pickedByArrays = agent;
        }
        EXPECT_EQ(pickedByName, pickedByArrays) << "seed " << seed;
    }
}

TEST(LeastOccupiedAlgorithmTest, IdentityAndNullPointers)
{
    auto algorithm = CLeastOccupied::Make();
    Bstr id;
    ASSERT_EQ(algorithm->get_AlgorithmID(&id), Platform::S_OK);
    EXPECT_EQ(id.View(), u"{A0530F2E-D04D-4F7C-8828-EC6D30496BE1}");
    EXPECT_EQ(algorithm->get_AlgorithmID(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(algorithm->get_DisplayName(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(algorithm->InterfaceSupportsErrorInfo(IID_IACDAlgorithm), Platform::S_OK);
    // S_FALSE is itself a success code, so a caller has to compare with S_OK to learn whether the
    // interface supports error information.
    EXPECT_EQ(algorithm->InterfaceSupportsErrorInfo(Platform::IID_IUnknown), Platform::S_FALSE);
    ComPtr<IACDAlgorithm> created;
    auto outer = CLeastOccupied::Make();
    // A non-null outer object asks for aggregation, which the class refuses, so a real second
    // instance is passed as the outer one.
    EXPECT_EQ(CLeastOccupied::Create(static_cast<IACDAlgorithm*>(outer.Get()), IID_IACDAlgorithm,
                                     reinterpret_cast<void**>(created.Put())),
              Platform::CLASS_E_NOAGGREGATION);
}

} // namespace
} // namespace KELvo::Acd
