// Reading an XML counter's definition: the defaults, the state graph with shared state
// names, wildcard ids and kinds, the resolver asked once per id, and every fault with its
// code and text.
#include "Components/Acd/CallStats/CounterDefinition.h"
#include "Components/Common/Module/ComErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::HRESULT;

// Answers the kind's bit plus the number of the question.
class Names final : public IEventIdSource {
public:
    // Questions in the order they came. The test reads the size to prove which names reached the
    // resolver, and the size also numbers the answers.
    std::vector<std::pair<std::u16string, int>> asked;
    std::int32_t EventId(std::u16string_view name, KELvo::Acd::ACDObjectsType type) override
    {
        // Recorded before the answer is built, so numbering starts at 1: a first question about an
        // agent event gives 0x20000001.
        asked.emplace_back(std::u16string(name), static_cast<int>(type));
        // Indexed by the numeric value of the kind: 0 is agent, 1 agent session, 2 customer
        // session. A change in the enum's order would shift every expected id below.
        const std::int32_t bits[] = {0x20000000, 0x10000000, 0x40000000};
        return bits[static_cast<int>(type)] + static_cast<std::int32_t>(asked.size());
    }
};

CCounterDefinition Parse(const char16_t* xml, Names& names) { return ParseCounterDefinition(Bstr(xml), names); }

TEST(CallStatsDefinition, DefaultsAndTerminalEvents)
{
    Names names;
    // There is no function, grouping, goto or state here, so what the checks below see comes from
    // the defaults.
    auto d = Parse(u"<counter type='number' name='Logons'><event id='Logon' kind='agent'/>"
                   u"<event id='Ready' kind='agent' count='begin'/><event id='Gone' kind='agent' count='break'/></counter>",
                   names);
    EXPECT_EQ(d.name, u"Logons");
    EXPECT_EQ(d.grouping, 0);
    // Fatal on failure, because the next lines dereference the pointer.
    ASSERT_TRUE(d.aggregator);
    EXPECT_EQ(d.aggregator->GetValueType(), KELvo::Acd::ACDCounterValueType_Number);
    d.aggregator->AddInterval(1, 1);
    EXPECT_EQ(d.aggregator->GetValue().I4(), 1) << "the default function is the number sum";
    // The fields are target state index, action, wildcard kind mask and exact event id. -1 means
    // no state follows, and a mask of 0 means the id decides the match.
    const std::vector<EventTransition> expected = {
        {-1, ActionCount, 0, 0x20000001}, {-1, ActionCount, 0, 0x20000002}, {-1, ActionBreak, 0, 0x20000003}};
    EXPECT_EQ(d.topLevel, expected) << "a terminal event counts even with count='begin'";
    EXPECT_TRUE(d.states.empty());
}

TEST(CallStatsDefinition, StateGraphWildcardsAndGrouping)
{
    Names names;
    // State indexes follow the first mention of a name: the first goto makes 'ringing' 0, and the
    // state nested in 'Answered' makes 'talking' 1. The last event reaches 'talking' from the top
    // level by the same name.
    auto d = Parse(u"<counter type='duration' name='Talk' function='sum' discrete='yes' g_agent='' g_customer_session='0'>"
                   u"<event id='Offered' kind='customer session' goto='ringing'/>"
                   u"<event id='Answered' kind='customer session' count='begin'>"
                   u"  <state id='talking'><event id='Hangup' kind='customer session' count='end'/>"
                   u"    <event id='*' kind='*' goto='ringing'/></state>"
                   u"  <state id='ignored'><event id='Never' kind='agent'/></state></event>"
                   u"<event id='Offered' kind='agent' goto='ringing'/>"
                   u"<event id='*' kind='agent session' count='occurrence' goto='talking'/></counter>",
                   names);
    // The presence of a g_ attribute selects the grouping, not its value: '0' still turns on the
    // customer session.
    EXPECT_EQ(d.grouping, kGroupAgent | kGroupCustomerSession);
    EXPECT_TRUE(d.aggregator->IsContinuous()) << "discrete is true only for the text 'true'";
    // Fatal on failure, because states[0] and states[1] are indexed below.
    ASSERT_EQ(d.states.size(), 2u) << "'ringing' and 'talking'; the second state element is ignored";
    // 'Offered' is question 1 and 'Answered' question 2, hence the ids ending in 1 and 2. The
    // wildcard row has no id, only the agent session bit as its mask.
    const std::vector<EventTransition> top = {{0, ActionMove, 0, 0x40000001},
                                              {1, ActionBegin, 0, 0x40000002},
                                              {0, ActionMove, 0, 0x40000001},
                                              {1, ActionOccurrence, 0x10000000, 0}};
    EXPECT_EQ(d.topLevel, top) << "the second 'Offered' reuses the first answer whatever its kind";
    // 'ringing' is only ever a goto target, so it exists as a state with no way out.
    EXPECT_TRUE(d.states[0].empty());
    // 'Hangup' has no goto, so it ends the path with -1 and counts. Kind '*' joins all three kind
    // bits: 0x20000000 + 0x10000000 + 0x40000000 = 0x70000000.
    const std::vector<EventTransition> talking = {{-1, ActionCount, 0, 0x40000003}, {0, ActionMove, 0x70000000, 0}};
    EXPECT_EQ(d.states[1], talking);
    // 'Offered', 'Answered' and 'Hangup'. Wildcards are not asked about, the repeated 'Offered' is
    // answered from the first reply, and 'Never' sits in the ignored state; reading it would make
    // 4.
    EXPECT_EQ(names.asked.size(), 3u);
    // A wildcard matches on the kind bit alone, so the low digits, here 5, play no part.
    EXPECT_TRUE(d.topLevel[3].Matches(0x10000005));
    EXPECT_FALSE(d.topLevel[3].Matches(0x20000005));
    EXPECT_TRUE(d.states[1][1].Matches(0x40000009));

    auto clone = d.Clone();
    EXPECT_EQ(clone.topLevel, d.topLevel);
    // Transitions are equal by value, but the aggregator must be a separate object, or both
    // definitions would accumulate into the same one.
    EXPECT_NE(clone.aggregator.get(), d.aggregator.get());
}

TEST(CallStatsDefinition, FaultsCarryTheirCodeAndText)
{
    // Descriptions are compared whole, so the spelling, the space before the line break and the
    // tabs are all part of the expected text.
    const std::string parsing = "Error occured during parsing statistics counter configuration XML. \r\n";
    const std::string functions =
        "\t\tfor number counter: \"sum\", \"count\".\r\n\t\tfor duration counter: \"sum\", \"avg\", \"min\", \"max\".\r\n"
        "\t\tfor date counter: \"min\", \"max\".\r\n\t\tfor time counter: \"avg\", \"min\", \"max\".\r\n";
    // A case with empty text checks the code alone.
    struct Case {
        const char16_t* xml;
        std::uint32_t code;
        std::string text;
    };
    // Several cases also fix the order of checks. Type 'text' with function 'bad' reports the
    // type, so the type is judged first. The function and depth cases have no event element, yet
    // report their own codes and not 0xc0040262, so events are looked for last. Kind '*' is
    // refused beside a named id, though '*' with '*' is accepted in the state graph test. The last
    // case shows that a fault inside a nested state reaches the caller too.
    const Case cases[] = {
        {u"<counter", 0xc0040261, "Error occured during loading statistics counter configuration XML. \r\n"},
        {u"<counter name='a'><event id='x' kind='agent'/></counter>", 0xc0040260,
         parsing + "Expected attribute was not found: type.\r\n"},
        {u"<counter type='' name='a'/>", 0xc0040260, parsing + "Expected attribute was not found: type.\r\n"},
        {u"<counter type='number' name=''/>", 0xc0040260, parsing + "Expected attribute was not found: name.\r\n"},
        {u"<counter type='text' name='a' function='bad'/>", 0xc0040263,
         parsing + "Unknown counter type was found: text.\r\nPossible values are \"number\", \"duration\", \"date\", \"time\".\r\n"},
        {u"<counter type='number' name='a' function='median'/>", 0xc0040265,
         parsing + "Invalid aggregation function found: median.\r\nThe following values are possible:\r\n" + functions},
        {u"<counter type='duration' name='a' function='count'/>", 0xc0040277,
         parsing + "Invalid aggregation function count and value type duration combination: .\r\n"
                   "The following function values are possible:\r\n" + functions},
        {u"<counter type='number' name='a' function='count'/>", 0xc0040276, ""},
        {u"<counter type='number' name='a' depth='deep'/>", 0x80020005, ""},
        {u"<counter type='number' name='a' depth='-2'/>", 0x80070057, ""},
        {u"<counter type='number' name='a'/>", 0xc0040262, parsing + "Expected XML element was not found: event.\r\n"},
        {u"<counter type='number' name='a'><event kind='agent'/></counter>", 0xc0040260,
         parsing + "Expected attribute was not found: id.\r\n"},
        {u"<counter type='number' name='a'><event id='x'/></counter>", 0xc0040260,
         parsing + "Expected attribute was not found: kind.\r\n"},
        // The distributor's table, linked into this program too, has its own text under this
        // id; the statistics module's text is read where the module is loaded on its own.
        {u"<counter type='number' name='a'><event id='x' kind='queue'/></counter>", 0xc0040264, ""},
        {u"<counter type='number' name='a'><event id='x' kind='*'/></counter>", 0xc0040264, ""},
        {u"<counter type='number' name='a'><event id='' kind='agent'/></counter>", 0xc0040271,
         parsing + "Empty event id was found.\r\n"},
        {u"<counter type='number' name='a'><event id='x' kind='agent' count=''/></counter>", 0xc0040266,
         parsing + "Invalid \"count\" attribute value: .\r\nPossible values are \"occurrence\", \"begin\", \"end\", \"break\".\r\n"},
        {u"<counter type='number' name='a'><event id='x' kind='agent'><state/></event></counter>", 0xc0040260,
         parsing + "Expected attribute was not found: id.\r\n"},
        {u"<counter type='number' name='a'><event id='x' kind='agent'><state id='s'><event id='y' kind='agent' "
         u"count='twice'/></state></event></counter>",
         0xc0040266, ""},
    };
    for (const Case& c : cases) {
        Names names;
        // Only ComError is caught; another exception type would leave the loop and the remaining
        // cases would not run.
        try {
            Parse(c.xml, names);
            // Reached only when no fault was raised. Each UTF-16 unit is narrowed to a char to
            // print the XML, which suits these ASCII-only documents.
            ADD_FAILURE() << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml));
        } catch (const Platform::ComError& e) {
            // The cast brings the result to the unsigned form in which the table writes its codes.
            EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), c.code) << e.what();
            if (!c.text.empty()) EXPECT_EQ(e.Description().Utf8(), c.text);
        }
    }
}

} // namespace
