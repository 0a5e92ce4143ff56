// The counters configuration reader: every error of the document with its code and exact
// description, and what a document that loads gives (orders, locales, the definition text,
// the service-level marker, reset periods, sets) and which events a scope lets through.
#include "Components/Acd/QueueEngine/CounterConfiguration.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Testing/TempDirectory.h"

#include <fstream>

namespace KELvo::Acd::Tests {
namespace {

// Builds small XML documents from string pieces, loads each into a CCounterConfiguration and
// checks either the HRESULT and description it raised or the definitions and sets it then holds.
// Doc and Counter assemble the text, and LoadFails loads it and returns the error as a pair. The
// failure table relies on a counter that is valid except for one fault, so a row fails for the
// reason it names. The scope test skips parsing and fills a CCounterScope by hand. No state is
// shared between tests: each makes its own configurations.
constexpr HRESULT kBad = static_cast<HRESULT>(0x8005090A);

// A counter element with the given attributes and body, inside a root.
std::u16string Doc(const std::string& body)
{
    // The root's name carries no meaning to the reader: other cases here load under <c> and
    // <anything>.
    const std::string text = "<counters>" + body + "</counters>";
    return Platform::Utf8ToUtf16(text);
}
const std::string kScope = "<scope object=\"agent\"/>";
const std::string kData = "<data/>";
// The default body is the smallest that loads: one scope and one data element. Passing inner
// replaces the whole body, so a caller has to add kScope or kData back itself unless its absence
// is the point of the case.
std::string Counter(const std::string& attributes, const std::string& inner = kScope + kData)
{
    return "<counter " + attributes + ">" + inner + "</counter>";
}
// Holds every required attribute except the name, so callers put name="..." and a space in front
// of it. Used alone it gives the "no name" case.
const std::string kGood = "type=\"number\" aggregation=\"sum\" progid=\"P\"";

// Each call loads into a fresh object, so no declaration from an earlier row can cause an "already
// declared" error in a later one.
std::pair<HRESULT, std::string> LoadFails(const std::u16string& text)
{
    CCounterConfiguration configuration;
    return Raised([&] { configuration.LoadFromText(text); });
}

TEST(CounterConfigurationTest, EveryErrorEndsTheParseWithItsCodeAndDescription)
{
    // The data element is kept so that the scope's missing object is the only fault in the
    // document.
    const std::string scopeMissingObject = "<scope/>" + kData;
    // Two families of errors appear here: kBad with a message about the document, and E_FAIL with
    // "Assertion failed - " followed by the text of the failed expression. The second kind depends
    // on the reader's own expressions, variable names and spacing included, so renaming a variable
    // there changes what these rows see.
    const struct {
        const char* name;
        std::u16string text;
        HRESULT hr;
        const char* description;
    } cases[] = {
        {"no name", Doc(Counter(kGood)), kBad, "Cannot find atribute name"},
        {"empty name", Doc(Counter("name=\"\" " + kGood)), kBad, "Cannot find atribute name"},
        {"no type", Doc(Counter("name=\"a\" aggregation=\"sum\" progid=\"P\"")), kBad, "Cannot find atribute type"},
        {"no aggregation", Doc(Counter("name=\"a\" type=\"number\" progid=\"P\"")), kBad,
         "Cannot find atribute aggregation"},
        {"no progid", Doc(Counter("name=\"a\" type=\"number\" aggregation=\"sum\"")), kBad, "Cannot find atribute progid"},
        {"type in capitals", Doc(Counter("name=\"a\" type=\"Number\" aggregation=\"sum\" progid=\"P\"")), kBad,
         "Unknown counter type Number"},
        {"unknown aggregation", Doc(Counter("name=\"a\" type=\"number\" aggregation=\"mean\" progid=\"P\"")), kBad,
         "Unknown aggregate function mean"},
        {"unknown scope object", Doc(Counter("name=\"a\" " + kGood, "<scope object=\"host\"/>" + kData)), kBad,
         "Unknown scope object type host"},
        {"a queue as event source",
         Doc(Counter("name=\"a\" " + kGood, "<scope object=\"queue\"><event_source object=\"queue\" filter=\"\"/></scope>" + kData)),
         kBad, "Unknown event source object type queue"},
        {"event source without object",
         Doc(Counter("name=\"a\" " + kGood, "<scope object=\"queue\"><event_source filter=\"\"/></scope>" + kData)), kBad,
         "Cannot find atribute object"},
        {"two counters of one name", Doc(Counter("name=\"a\" " + kGood) + Counter("name=\"a\" " + kGood)), kBad,
         "Counter a already declared"},
        {"two sets of one id", Doc("<set id=\"s\"/><set id=\"s\"/>"), kBad, "Set s already declared"},
        {"set without id", Doc("<set/>"), kBad, "Cannot find atribute id"},
        {"set counter without id", Doc("<set id=\"s\"><counter/></set>"), kBad, "Cannot find atribute id"},
        {"not a document", u"<counters>", Platform::E_FAIL, "Assertion failed - bLoaded"},
        {"no scope", Doc(Counter("name=\"a\" " + kGood, kData)), Platform::E_FAIL,
         "Assertion failed - KELvo::ACD::GetNextElement(pScopeList,&pScope)"},
        {"no data", Doc(Counter("name=\"a\" " + kGood, kScope)), Platform::E_FAIL,
         "Assertion failed - KELvo::ACD::GetNextElement(pDataList,&pData)"},
        {"scope without object", Doc(Counter("name=\"a\" " + kGood, scopeMissingObject)), Platform::E_FAIL,
         "Assertion failed - KELvo::ACD::GetAttribute(csAttrObject, pScope,&vtInstance,VT_BSTR)"},
        {"event source without filter",
         Doc(Counter("name=\"a\" " + kGood, "<scope object=\"agent\"><event_source object=\"agent\"/></scope>" + kData)),
         Platform::E_FAIL, "Assertion failed - KELvo::ACD::GetAttribute(csAttrFilter, pEventSource,&vtFilter,VT_BSTR)"},
        {"display name without locale", Doc(Counter("name=\"a\" " + kGood, kScope + "<display_name short_name=\"x\"/>" + kData)),
         Platform::E_FAIL, "Assertion failed - KELvo::ACD::GetAttribute(csAttrLocale, pDisplayName,&vtLocale,VT_UI4)"},
        {"taken display name without short name",
         Doc(Counter("name=\"a\" " + kGood, kScope + "<display_name locale=\"1033\">A</display_name>" + kData)),
         Platform::E_FAIL,
         "Assertion failed - KELvo::ACD::GetAttribute(csAttrShortName, pDisplayName,&vtShortName,VT_BSTR)"},
        {"set display name without locale", Doc("<set id=\"s\"><display_name/></set>"), Platform::E_FAIL,
         "Assertion failed - KELvo::ACD::GetAttribute(csAttrLocale, pDisplayName,&vtLocale,VT_UI4)"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the checks below are EXPECT, so one bad row does not
        // hide the rest.
        SCOPED_TRACE(c.name);
        const auto [hr, description] = LoadFails(c.text);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(description, c.description);
    }
    // A reset period or locale that is not a number fails with the conversion's code.
    for (const std::string& bad : {Counter("name=\"a\" resetperiod=\"ten\" " + kGood),
                                   Counter("name=\"a\" " + kGood, kScope + "<display_name locale=\"en\"/>" + kData)}) {
        // The second document's display name also lacks short_name, yet the conversion's error is
        // the one expected: the locale has to be converted before the short name is asked for.
        const auto [hr, description] = LoadFails(Doc(bad));
        EXPECT_EQ(hr, Platform::DISP_E_TYPEMISMATCH) << bad;
        // Only the presence of a description is checked here, unlike the exact texts in the table
        // above.
        EXPECT_FALSE(description.empty());
    }
}

// The second document has a valid counter "b" ahead of a set without an id. A reader that filled
// its live maps as it parsed would leave "b" behind or lose "a"; finding exactly one definition,
// "a", shows that a load replaces the old contents only when it succeeds as a whole.
TEST(CounterConfigurationTest, AFailedLoadKeepsWhatWasLoadedBefore)
{
    CCounterConfiguration configuration;
    configuration.LoadFromText(Doc(Counter("name=\"a\" " + kGood)));
    EXPECT_NE(Raised([&] { configuration.LoadFromText(Doc(Counter("name=\"b\" " + kGood) + "<set/>")); }).first,
              Platform::S_OK);
    ASSERT_EQ(configuration.Definitions().size(), 1u);
    EXPECT_TRUE(configuration.FindDefinition(u"a"));
}

TEST(CounterConfigurationTest, ADocumentThatLoadsGivesItsDefinitionsAndSets)
{
    CCounterConfiguration empty;
    // A root without a version attribute, counters or sets is still a valid document; the version
    // then defaults to 2.0.
    empty.LoadFromText(u"<anything/>");
    EXPECT_EQ(empty.Version(), u"2.0");
    EXPECT_TRUE(empty.Definitions().empty());
    EXPECT_TRUE(empty.Sets().empty());

    // The Russian name comes first on purpose. Locale 1031 has no name here and must get the 1033
    // one, which a fallback to the first name listed would not give.
    const std::string names = "<display_name locale=\"1049\" short_name=\"r\">Russian</display_name>"
                              "<display_name locale=\"1033\" short_name=\"e\">English</display_name>";
    // Counter "b" sets every optional part, while "B" leaves out the reset period and display
    // names and uses the default scope, so the two show given values against defaults.
    const std::u16string text = Platform::Utf8ToUtf16(
        "<c version=\"3.1\">" +
        Counter("name=\"b\" type=\"duration\" aggregation=\"avg\" progid=\"kelvo.acd.servicelevelcounters\" resetperiod=\"30\"",
                "<scope object=\"queue\"><event_source object=\"customer session\" filter=\"\"/>"
                "<event_source object=\"agent session\" filter=\"Voice\"/></scope>" +
                    names + "<data><empty/>text<second a=\"1\">x</second></data>") +
        Counter("name=\"B\" type=\"string\" aggregation=\"last\" progid=\"P\"") +
        "<set id=\"s\"><counter id=\"b\"/><counter id=\"B\"/><counter id=\"undeclared\"/></set></c>");

    const struct {
        std::uint32_t locale;
        const char16_t* display;
        const char16_t* shortName;
    } locales[] = {{1033, u"English", u"e"}, {1049, u"Russian", u"r"}, {1031, u"English", u"e"}};
    for (const auto& l : locales) {
        SCOPED_TRACE(l.locale);
        CCounterConfiguration c;
        c.LoadFromText(text, l.locale);
        EXPECT_EQ(c.Version(), u"3.1");
        // Two names differing in case are two counters, in code-unit order.
        ASSERT_EQ(c.Definitions().size(), 2u);
        // Code units decide the order: "B" is 0x42 and "b" is 0x62, so "B" comes first.
        EXPECT_EQ(c.Definitions().begin()->first, u"B");
        const CCounterDefinition* b = c.FindDefinition(u"b");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->displayName, l.display);
        EXPECT_EQ(b->shortName, l.shortName);
        // The document's "duration" and "avg" are kept as the numbers 1 and 3, so these lines pin
        // the mapping from word to number.
        EXPECT_EQ(b->valueType, 1);
        EXPECT_EQ(b->aggregation, 3);
        // The marker follows from the progid: this counter's service-level progid gives 100, while
        // "P" on the other counter gives 0.
        EXPECT_EQ(b->serviceLevel, 100);
        EXPECT_EQ(b->resetPeriodMinutes, 30);
        // The definition text is the markup inside the data element without the element itself;
        // child elements, loose text and attributes all have to survive in order.
        EXPECT_EQ(b->data, u"<empty/>text<second a=\"1\">x</second>");
        EXPECT_EQ(b->scope.objectKind, ACDObjectsType_Queue);
        ASSERT_EQ(b->scope.sources.size(), 2u);
        // Sources keep document order, so index 0 is the customer session with filter="". It is
        // stored as no filter, which lets any name through, rather than as a filter that matches
        // only an empty name.
        EXPECT_FALSE(b->scope.sources[0].filter) << "an empty filter is none";
        const CCounterDefinition* upper = c.FindDefinition(u"B");
        ASSERT_TRUE(upper);
        EXPECT_EQ(upper->resetPeriodMinutes, 0);
        EXPECT_EQ(upper->serviceLevel, 0);
        EXPECT_EQ(upper->scope.objectKind, ACDObjectsType_Agent);
        // References differing only in case are one; an undeclared one is kept.
        const CCounterSet* set = c.FindSet(u"s");
        ASSERT_TRUE(set);
        // The set lists "b", "B" and "undeclared". "B" is dropped as a repeat of "b" and the first
        // spelling stays, although the definitions above treat the same two names as separate
        // counters.
        EXPECT_EQ(set->counters, (std::vector<std::u16string>{u"b", u"undeclared"}));
    }
}

TEST(CounterConfigurationTest, AScopeMatchesSourcesOfItsKindsAndFilters)
{
    CCounterScope scope;
    scope.sources = {{ACDObjectsType_CustomerSession, std::nullopt}, {ACDObjectsType_AgentSession, u"Voice"},
                     {ACDObjectsType_Agent, u"Voice"}};
    // A source without a filter accepts any name, or none. A source with one needs an equal name:
    // "voice" fails against "Voice" because case counts, and an object without a name fails too. A
    // kind with no source, such as the queue, never matches.
    const struct {
        std::int32_t kind;
        std::optional<std::u16string> name;
        bool matches;
    } cases[] = {
        {ACDObjectsType_CustomerSession, u"Inbound", true}, {ACDObjectsType_CustomerSession, std::nullopt, true},
        {ACDObjectsType_AgentSession, u"Voice", true},      {ACDObjectsType_AgentSession, u"voice", false},
        {ACDObjectsType_AgentSession, std::nullopt, false}, {ACDObjectsType_Agent, std::nullopt, false},
        {ACDObjectsType_Queue, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.Matches(c.kind, c.name), c.matches) << c.kind;
}

TEST(CounterConfigurationTest, AFileLoadsAsItsText)
{
    Testing::TempDirectory dir("kelvo-counters");
    const auto file = dir.Path() / "counters.xml";
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before LoadFromFile opens it. A named stream would have to be closed first.
    std::ofstream(file) << "<c>" << Counter("name=\"a\" " + kGood) << "</c>";
    CCounterConfiguration c;
    c.LoadFromFile(file);
    EXPECT_TRUE(c.FindDefinition(u"a"));
    CCounterConfiguration missing;
    // A file that does not exist gives the same code and description as text that is not a
    // document, so a caller cannot tell the two apart from the error.
    EXPECT_EQ(Raised([&] { missing.LoadFromFile(dir.Path() / "none.xml"); }),
              (std::pair<HRESULT, std::string>{Platform::E_FAIL, "Assertion failed - bLoaded"}));
}

} // namespace
} // namespace KELvo::Acd::Tests
