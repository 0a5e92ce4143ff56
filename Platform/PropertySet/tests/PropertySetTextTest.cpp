// The text form: the saved text of sets of every kind against texts written by hand, texts
// of other writers loaded and read, round trips, and texts refused with the set unchanged.
#include "Platform/PropertySet/tests/PropertySetFixture.h"
#include "Platform/Xml/Dom.h"

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace PropertySetTesting {
namespace {

using PropertySetText = PropertySetFixture;
using Values = std::vector<std::pair<const char16_t*, Variant>>;

// Reads a whole file of the test data folder. The function returns a value, so it can only use
// EXPECT and not ASSERT: a file that does not open is reported by name, and the caller goes on
// with an empty string.
std::string DataFile(const char* name)
{
    // Binary mode leaves line endings as they are in the file, since saved texts are compared with
    // these contents byte for byte.
    std::ifstream in(std::string(KELVO_PROPERTY_SET_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count and the look-up of each name together show that the set holds these values and nothing
// more, provided the names in the list differ. Order is not seen here; the callers check it
// through the saved text.
void ExpectValues(IPersistentPropertySet* set, const Values& values)
{
    // Starts at a value no set can have, so a get_Count that succeeds without writing its result
    // cannot pass for an empty set.
    std::int32_t count = -1;
    EXPECT_EQ(set->get_Count(&count), S_OK);
    EXPECT_EQ(count, std::int32_t(values.size()));
    for (const auto& [name, value] : values) {
        SCOPED_TRACE(Bstr(name).Utf8());
        Variant got;
        EXPECT_EQ(set->GetValue(Bstr(name), &got), S_OK);
        // The type is checked on its own, so a date that comes back as a plain double fails here
        // whatever the comparison of variants makes of it.
        EXPECT_EQ(got.Type(), value.Type());
        EXPECT_EQ(got, value);
    }
}

// Sets of every kind and the text each saves to, written by hand.
struct SavedCase {
    const char* what;
    // In the order they are put, which is also the order of the elements in the text.
    Values values;
    // Used both ways: what Save must give for the values, and what Load must turn back into them.
    std::string text;
};

// Called from inside a running test, so a missing schedule.txt counts as a failure of that test.
std::vector<SavedCase> SavedCases()
{
    // An empty set saves to no text at all, not to an empty DomFactory. A date is written as its
    // day number: 45292.375 is day 45292 counted from 1899-12-30, which is 2024-01-01, plus 9/24
    // of a day. Tabs and line ends are written as character references because an XML parser turns
    // raw ones in an attribute into spaces. Doubles take the fewest digits that read back as the
    // same number, so 100.0 becomes 100, and only the attribute _r keeps it from being an integer.
    return {
        {"empty set", {}, ""},
        {"schedule description, 2024-01-01 09:00 daily on weekdays",
         {{u"StartTime", Variant::Date(45292.375)},
          {u"EndTime", Variant::Date(0)},
          {u"Type", Variant(std::int32_t(1))},
          {u"Flags", Variant(std::int32_t(62))},
          {u"Period", Variant(std::int32_t(1))}},
         DataFile("schedule.txt")},
        {"markup characters",
         {{u"Markup", Variant(u"<a href=\"x\">Tom & Jerry's</a>")}},
         R"(<xml><DomFactory><Markup _s="&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;"/></DomFactory></xml>)"},
        {"control characters", {{u"Lines", Variant(u"a\tb\nc\r\nd")}},
         R"(<xml><DomFactory><Lines _s="a&#9;b&#10;c&#13;&#10;d"/></DomFactory></xml>)"},
        {"characters beyond ASCII, as they are",
         {{u"Greeting", Variant(u"Привет, €5 𝄞")}, {u"Имя", Variant(u"")}},
         "<xml><DomFactory><Greeting _s=\"Привет, €5 𝄞\"/><Имя _s=\"\"/></DomFactory></xml>"},
        {"integers and booleans",
         {{u"Min", Variant(std::int32_t(INT32_MIN))},
          {u"Max", Variant(std::int32_t(INT32_MAX))},
          {u"Yes", Variant(true)},
          {u"No", Variant(false)}},
         R"(<xml><DomFactory><Min _i="-2147483648"/><Max _i="2147483647"/><Yes _b="1"/><No _b="0"/></DomFactory></xml>)"},
        {"shortest doubles",
         {{u"Tenth", Variant(0.1)},
          {u"Third", Variant(1.0 / 3)},
          {u"Huge", Variant(1e300)},
          {u"Tiny", Variant(5e-324)},
          {u"Negative", Variant(-2.5)},
          {u"Whole", Variant(100.0)},
          {u"Before1900", Variant::Date(-1.25)}},
         R"(<xml><DomFactory><Tenth _r="0.1"/><Third _r="0.3333333333333333"/><Huge _r="1e+300"/>)"
         R"(<Tiny _r="5e-324"/><Negative _r="-2.5"/><Whole _r="100"/><Before1900 _d="-1.25"/></DomFactory></xml>)"},
    };
}

TEST_F(PropertySetText, SetsSaveToTheirTextsAndLoadBackFromThem)
{
    for (const auto& c : SavedCases()) {
        SCOPED_TRACE(c.what);
        auto set = NewSet();
        for (const auto& [name, value] : c.values) ASSERT_EQ(set->PutValue(Bstr(name), value), S_OK);
        EXPECT_EQ(SavedText(set.Get()), c.text);

        auto again = NewSet();
        // Load must replace what the set holds, not add to it. If this value survived, both the
        // count and the saved text below would differ, in the empty case too.
        ASSERT_EQ(again->PutValue(Bstr(u"Stale"), Variant(true)), S_OK);
        ASSERT_EQ(again->Load(Bstr::FromUtf8(c.text)), S_OK) << ErrorDescription();
        ExpectValues(again.Get(), c.values);
        // Saving again shows that the order of the values survived the load as well.
        EXPECT_EQ(SavedText(again.Get()), c.text);
    }
}

// Both forms of no text are valid input and clear a set that held a value. A text of white space
// alone is different: the parser refuses it, as a later test shows.
TEST_F(PropertySetText, NullAndEmptyTextsLoadAnEmptySet)
{
    for (const Bstr& text : {Bstr(), Bstr(u"")}) {
        auto set = NewSet();
        ASSERT_EQ(set->PutValue(Bstr(u"A"), Variant(std::int32_t(1))), S_OK);
        EXPECT_EQ(set->Load(text), S_OK);
        ExpectValues(set.Get(), {});
        EXPECT_EQ(SavedText(set.Get()), "");
    }
}

// Call data as other modules write it: a declaration, white space and a comment between
// tags, single quotes, and a node holding a value of its own.
TEST_F(PropertySetText, HandWrittenCallDataLoadsAndKeepsItsNode)
{
    auto set = NewSet();
    ASSERT_EQ(set->Load(Bstr::FromUtf8(DataFile("call-data.xml"))), S_OK) << ErrorDescription();
    Variant id, type, play;
    EXPECT_EQ(set->GetValue(Bstr(u"CustomerSessionID"), &id), S_OK);
    EXPECT_EQ(id, Variant(u"17-0042"));
    EXPECT_EQ(set->GetValue(Bstr(u"ACDCallType"), &type), S_OK);
    EXPECT_EQ(type, Variant(std::int32_t(2)));
    EXPECT_EQ(set->GetValue(Bstr(u"PlayParameters"), &play), S_OK);
    EXPECT_EQ(play, Variant(u"C:\\Prompts\\hold & wait.wav"));

    // The node is a member of the set but not a value.
    VARIANT_BOOL has = VARIANT_FALSE;
    EXPECT_EQ(set->Has(Bstr(u"TEH"), &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    Variant node;
    // The name is found, so the result is a type mismatch and not a missing name.
    EXPECT_EQ(set->GetValue(Bstr(u"TEH"), &node), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ErrorDescription(), "The name TEH holds a node, not a value");
    std::int32_t count = 0;
    set->get_Count(&count);
    // Three values and the node TEH: nodes are counted like values.
    EXPECT_EQ(count, 4);

    // Written back in the set's own form, the node as it was read.
    const std::string saved = DataFile("call-data-saved.txt");
    EXPECT_EQ(SavedText(set.Get()), saved);
    // The set's own form is stable: loading it and saving again gives the same text.
    auto again = NewSet();
    ASSERT_EQ(again->Load(Bstr::FromUtf8(saved)), S_OK);
    EXPECT_EQ(SavedText(again.Get()), saved);

    // A put over the node makes it a value in the node's place; a remove drops it.
    ASSERT_EQ(again->PutValue(Bstr(u"TEH"), Variant(u"flat")), S_OK);
    ASSERT_EQ(again->PutValue(Bstr(u"Last"), Variant(true)), S_OK);
    ASSERT_EQ(again->Remove(Bstr(u"CustomerSessionID")), S_OK);
    // TEH keeps its old place after PlayParameters, while the new name Last goes to the end.
    EXPECT_EQ(SavedText(again.Get()),
              R"(<xml><DomFactory><ACDCallType _i="2"/><PlayParameters _s="C:\Prompts\hold &amp; wait.wav"/>)"
              R"(<TEH _s="flat"/><Last _b="1"/></DomFactory></xml>)");

    // A node with text beside its elements is kept whole too.
    const std::string mixed = R"(<xml><DomFactory><Note>a <b>bold</b> &amp; c<!--x--></Note></DomFactory></xml>)";
    auto note = NewSet();
    // Note has no type attribute and is taken as a node because it has content. An empty element
    // without such an attribute is refused, as the next test shows.
    ASSERT_EQ(note->Load(Bstr::FromUtf8(mixed)), S_OK) << ErrorDescription();
    EXPECT_EQ(SavedText(note.Get()), mixed);
}

// Each text is loaded over a set that already holds a value. The load must give E_FAIL, leave a
// description of the reason for the thread, and keep the old contents.
TEST_F(PropertySetText, TextsThatAreNotPropertySetsAreRefusedWithTheSetUnchanged)
{
    // One value is enough to show a load that clears the set, or fills part of it, before it finds
    // the error.
    const std::string before = R"(<xml><DomFactory><Kept _i="1"/></DomFactory></xml>)";
    const std::string notASet = "The text is not a property set: ";
    // The first six texts fail in the parser: &#1; is a character XML 1.0 does not allow, and
    // white space alone has no root element. The others are well formed and break a rule of the
    // set: first its outer elements, then the type attribute, then the value. Integers must fit 32
    // bits, so 2147483648, one above the maximum, is refused, as is a leading space. A boolean is
    // refused as -1, although that is the number behind VARIANT_TRUE.
    struct {
        // In the last two texts the node N uses a prefix or an entity declared outside it, so N
        // written out on its own could not be parsed again.
        const char* text;
        std::string description; // empty: the parser's own description of the text
    } cases[] = {
        {"<xml><DomFactory>", ""},
        {"<xml><DomFactory><A _s=\"1\"></DomFactory></xml>", ""},
        {"<xml><DomFactory><A _s=1/></DomFactory></xml>", ""},
        {"<xml><DomFactory><A _s=\"&bogus;\"/></DomFactory></xml>", ""},
        {"<xml><DomFactory><A _s=\"&#1;\"/></DomFactory></xml>", ""},
        {"   ", ""},
        {"<list><DomFactory/></list>", notASet + "its root element is not xml"},
        {"<xml/>", notASet + "the element xml does not hold exactly one element DomFactory"},
        {"<xml><DomFactory/><DomFactory/></xml>",
         notASet + "the element xml does not hold exactly one element DomFactory"},
        {"<xml><Factory/></xml>", notASet + "the element xml does not hold exactly one element DomFactory"},
        {"<xml><DomFactory>loose</DomFactory></xml>", notASet + "the element DomFactory holds text"},
        {"<xml>loose<DomFactory/></xml>", notASet + "the element xml holds text"},
        {"<xml><DomFactory><A/></DomFactory></xml>", notASet + "the value A does not have exactly one type attribute"},
        {"<xml><DomFactory><A _s=\"1\" _i=\"1\"/></DomFactory></xml>",
         notASet + "the value A does not have exactly one type attribute"},
        {"<xml><DomFactory><A _x=\"1\"/></DomFactory></xml>", notASet + "the value A has the unknown attribute _x"},
        {"<xml><DomFactory><A s=\"1\"/></DomFactory></xml>", notASet + "the value A has the unknown attribute s"},
        {"<xml><DomFactory><A _s=\"1\">text</A></DomFactory></xml>", notASet + "the value A holds text"},
        {"<xml><DomFactory><A _i=\"1.5\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _i=\"2147483648\"/></DomFactory></xml>",
         notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _i=\" 1\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _i=\"\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _b=\"true\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _b=\"-1\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _r=\"1,5\"/></DomFactory></xml>", notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _d=\"2024-01-01\"/></DomFactory></xml>",
         notASet + "the value A does not read as its type"},
        {"<xml><DomFactory><A _s=\"1\"/><A _i=\"2\"/></DomFactory></xml>", notASet + "the value A appears twice"},
        {"<xml xmlns:p=\"urn:x\"><DomFactory><p:A _s=\"1\"/></DomFactory></xml>",
         notASet + "the value p:A is not named by an XML name without a colon"},
        {"<xml xmlns:p=\"urn:x\"><DomFactory><N><p:A _s=\"1\"/></N></DomFactory></xml>",
         notASet + "the value N needs a declaration made outside it"},
        {"<!DOCTYPE xml [<!ENTITY e \"x\">]><xml><DomFactory><N><A>&e;</A></N></DomFactory></xml>",
         notASet + "the value N needs a declaration made outside it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto set = NewSet();
        ASSERT_EQ(set->Load(Bstr::FromUtf8(before)), S_OK);
        EXPECT_EQ(set->Load(Bstr::FromUtf8(c.text)), E_FAIL);
        // Fetched before the document below is used, because the error belongs to the thread and a
        // later failing call could replace it.
        std::string description = ErrorDescription();
        if (c.description.empty()) {
            // The parser's own words, as the document reports them for the same text.
            auto doc = Xml::CreateDocument();
            // Starts as true, so a loadXML that leaves it unwritten fails the check below.
            VARIANT_BOOL loaded = VARIANT_TRUE;
            doc->loadXML(Bstr::FromUtf8(c.text), &loaded);
            ASSERT_EQ(loaded, VARIANT_FALSE);
            ComPtr<Xml::IXMLDOMParseError> error;
            ASSERT_EQ(doc->get_parseError(error.Put()), S_OK);
            Bstr reason;
            error->get_reason(&reason);
            // Without this, two empty descriptions would count as a match.
            EXPECT_FALSE(reason.Empty());
            EXPECT_EQ(description, reason.Utf8());
        } else {
            EXPECT_EQ(description, c.description);
        }
        EXPECT_EQ(SavedText(set.Get()), before);
    }
}

} // namespace
} // namespace PropertySetTesting
