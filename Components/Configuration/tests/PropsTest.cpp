// The Props text: finding, writing, removing and listing properties, as the examples of
// the store's text format give them.
#include "Components/Configuration/StoreData/Props.h"

#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KELvo::ConfigStore;
using Platform::ComError;

// One entry has the form ^<name^=, a type letter, the value, ^>. So ^<Port^=i-5^> is the name
// Port, the letter i and the value -5. Several tests take their expected results from this text,
// the order of its entries included, so a change here has to be carried into them.
constexpr std::u16string_view kLine =
    u"^<__objectclass^=sLine^>^<Name^=sOffice^>^<Port^=i-5^>^<Owner^=r{11111111-2222-3333-4444-555555555555}^>";

// Runs an edit and gives the HRESULT it threw (S_OK when none).
Platform::HRESULT ErrorOf(const std::function<void()>& f)
{
    // Only ComError is turned into a result. Any other exception passes through and fails the test
    // that called this.
    try {
        f();
    } catch (const ComError& e) {
        return e.Error();
    }
    return Platform::S_OK;
}

TEST(PropsTest, WritingBuildsTheDocumentedText)
{
    // The text starts empty and each write appends, so the order of the calls is the order of the
    // entries in kLine.
    std::u16string props;
    WriteProperty(props, kObjectClassName, kLetterString, u"Line");
    WriteProperty(props, u"Name", kLetterString, u"Office");
    WriteProperty(props, u"Port", kLetterInteger, IntegerText(-5));
    WriteProperty(props, u"Owner", kLetterReference, u"{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(props, kLine);
}

// An expected value of nullopt means the lookup must find nothing, which differs from finding an
// empty value, as the entry ^<Z^=s^> does.
struct FindCase {
    const char* what;
    std::u16string_view props;
    std::u16string_view name;
    std::optional<FoundProperty> expected;
};

TEST(PropsTest, FindMatchesNamesWithoutCaseAndTakesTheFirstEntry)
{
    // The query ignores the case of ASCII letters and takes the first match in the text: PORT
    // matches both port and Port below and gives 1, the earlier one. A value ends at the first ^>,
    // so ^<A^=sx^>y^> gives x and the rest belongs to no entry. The whole name must match: Nam
    // does not find Name.
    const FindCase cases[] = {
        {"empty text has nothing", u"", u"__objectclass", std::nullopt},
        {"string", kLine, u"Name", FoundProperty{u's', u"Office"}},
        {"integer", kLine, u"Port", FoundProperty{u'i', u"-5"}},
        {"reference", kLine, u"owner", FoundProperty{u'r', u"{11111111-2222-3333-4444-555555555555}"}},
        {"upper-case query", kLine, u"NAME", FoundProperty{u's', u"Office"}},
        {"absent", kLine, u"Nam", std::nullopt},
        {"older port wins over Port", u"^<port^=i1^>^<Port^=i2^>", u"PORT", FoundProperty{u'i', u"1"}},
        {"string cut at the first ^>", u"^<A^=sx^>y^>", u"A", FoundProperty{u's', u"x"}},
        {"entry without ^> is absent", u"^<A^=sx", u"A", std::nullopt},
        {"empty string value", u"^<Z^=s^>", u"Z", FoundProperty{u's', u""}},
        {"non-ASCII letters keep their case", u"^<Имя^=sx^>", u"ИМЯ", std::nullopt},
    };
    for (const FindCase& c : cases) {
        const auto found = FindProperty(c.props, c.name);
        // Fatal on a mismatch, so that inside the block below both optionals are known to hold a
        // value.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->letter, c.expected->letter) << c.what;
            EXPECT_EQ(found->value, c.expected->value) << c.what;
        }
    }
}

// The edit is a function, so a case can make several calls and can also check what RemoveProperty
// returns.
struct EditCase {
    const char* what;
    std::u16string_view before;
    std::function<void(std::u16string&)> edit;
    std::u16string_view after;
};

TEST(PropsTest, EditsLeaveTheTextsOfTheExamples)
{
    // Lookups ignore case, but writing and removing match the exact name. Writing Port beside port
    // therefore keeps both entries, and a lookup of either spelling would still give the older
    // port. Removing PORT finds nothing in a text that holds only port.
    const EditCase cases[] = {
        {"writing Port = 5 twice leaves one entry at the end", u"^<Port^=i1^>^<A^=s^>",
         [](std::u16string& p) {
             // A write removes the entry of that name and appends the new one. The first call
             // drops i1 and puts i5 behind A; the second drops that i5 and appends it again, so
             // the text stays the same and no duplicate appears.
             WriteProperty(p, u"Port", kLetterInteger, IntegerText(5));
             WriteProperty(p, u"Port", kLetterInteger, IntegerText(5));
         },
         u"^<A^=s^>^<Port^=i5^>"},
        {"writing Port after port keeps both", u"^<port^=i1^>",
         [](std::u16string& p) { WriteProperty(p, u"Port", kLetterInteger, IntegerText(2)); },
         u"^<port^=i1^>^<Port^=i2^>"},
        {"removal matches the exact name", u"^<port^=i1^>^<Port^=i2^>",
         [](std::u16string& p) { EXPECT_TRUE(RemoveProperty(p, u"Port")); }, u"^<port^=i1^>"},
        {"removing an absent name changes nothing", u"^<port^=i1^>",
         [](std::u16string& p) { EXPECT_FALSE(RemoveProperty(p, u"PORT")); }, u"^<port^=i1^>"},
        {"removing an entry without ^> changes nothing", u"^<A^=s1",
         [](std::u16string& p) { EXPECT_FALSE(RemoveProperty(p, u"A")); }, u"^<A^=s1"},
        {"a name spanning two entries removes nothing", u"^<a^=s1^>^<b^=s2^>",
         [](std::u16string& p) { EXPECT_FALSE(RemoveProperty(p, u"a^=s1^>^<b")); }, u"^<a^=s1^>^<b^=s2^>"},
        {"remove all keeps the reserved entries",
         u"^<__objectclass^=sA^>^<X^=i1^>^<Y^=i2^>^<__sdescriptor^=sD^>^<Z^=s^>",
         [](std::u16string& p) { RemoveAllProperties(p); }, u"^<__objectclass^=sA^>^<__sdescriptor^=sD^>"},
        {"remove all matches reserved names exactly", u"^<__ObjectClass^=sA^>^<__objectclass^=sB^>",
         [](std::u16string& p) { RemoveAllProperties(p); }, u"^<__objectclass^=sB^>"},
        {"remove all stops at an incomplete entry", u"^<X^=i1^>^<Y^=i2",
         [](std::u16string& p) { RemoveAllProperties(p); }, u"^<Y^=i2"},
        {"remove all of nothing", u"", [](std::u16string& p) { RemoveAllProperties(p); }, u""},
    };
    // Removing all entries works from front to back and spares exact reserved names only:
    // __ObjectClass goes while __objectclass stays. It stops at an entry without its end mark and
    // leaves that rest as it is, so ^<X^=i1^>^<Y^=i2 becomes ^<Y^=i2.
    for (const EditCase& c : cases) {
        // Each case works on a copy of its own, as the table holds only views of literals.
        std::u16string props(c.before);
        c.edit(props);
        EXPECT_EQ(props, c.after) << c.what;
    }
}

TEST(PropsTest, SeparatorsInNamesAndValuesAreRefused)
{
    // The text has no escape for its separators, so a write must refuse them in names and values.
    // Stored as given, the value x^>^<__ProgID^=sEvil.Class would end its entry after x and begin
    // a second entry named __ProgID.
    const struct {
        std::u16string_view name;
        std::u16string_view value;
    } cases[] = {
        {u"a^<b", u"v"}, {u"a^=b", u"v"}, {u"a^>b", u"v"},
        {u"Name", u"x^>^<__ProgID^=sEvil.Class"}, {u"Name", u"^<"}, {u"Name", u"a^=b"},
    };
    for (const auto& c : cases) {
        // The text already holds an entry called Name. A write that removed the old entry before
        // checking the new value would lose it, and the comparison below would show that.
        std::u16string props = u"^<Name^=sOld^>";
        EXPECT_EQ(ErrorOf([&] { WriteProperty(props, c.name, kLetterString, c.value); }), Platform::E_INVALIDARG);
        EXPECT_EQ(props, u"^<Name^=sOld^>") << "a refused write changes nothing";
    }
    // Single carets and the other characters are fine.
    std::u16string props;
    // Only the two-character pairs separate. The stored text is ^<a^^=s<^x=>^^>: the first ^=
    // comes after the caret of the name and the first ^> after the caret of the value, so both are
    // read back whole.
    WriteProperty(props, u"a^", kLetterString, u"<^x=>^");
    EXPECT_EQ(FindProperty(props, u"A^")->value, u"<^x=>^");
    EXPECT_EQ(ListProperties(props), (std::vector<PropertyEntry>{{u"a^", u's', u"<^x=>^"}}));
}

TEST(PropsTest, ListingGivesEntriesInTextOrderWithoutTheReservedOnes)
{
    // A listing of nothing is an empty vector, not an error.
    EXPECT_TRUE(ListProperties(u"").empty());
    EXPECT_EQ(ListProperties(kLine), (std::vector<PropertyEntry>{
                                         {u"Name", u's', u"Office"},
                                         {u"Port", u'i', u"-5"},
                                         {u"Owner", u'r', u"{11111111-2222-3333-4444-555555555555}"},
                                     }));
    // Unlike a lookup, the listing does not merge equal names: both port entries appear. The
    // reserved entry is left out, and so is the last one, which has no end mark.
    EXPECT_EQ(ListProperties(u"^<port^=i1^>^<__sdescriptor^=sD^>^<port^=i2^>^<x^=s1"),
              (std::vector<PropertyEntry>{{u"port", u'i', u"1"}, {u"port", u'i', u"2"}}));
    // One entry with a letter the listing does not support fails the whole call, although the
    // entry before it could have been listed.
    EXPECT_EQ(ErrorOf([] { ListProperties(u"^<A^=s1^>^<B^=d1.5^>"); }), Platform::E_NOTIMPL);
}

// The indexed text answers every lookup as the scan of its plain text does, from texts of
// every shape (malformed ones included) and through every kind of edit, lookups and edits
// interleaved so that the index is kept, extended and dropped along the way.
TEST(PropsTest, TheIndexedTextAnswersAsTheTextScanThroughEveryEdit)
{
    // The starts include unfinished entries, separators inside names, empty names and values, text
    // outside entries, and names that differ only in case. Neither side is held to a fixed answer
    // for these shapes; the two must only give the same one.
    const std::u16string_view starts[] = {
        u"", kLine, u"^<port^=i1^>^<Port^=i2^>", u"^<A^=sx^>y^>", u"^<A^=sx", u"^<abc", u"^<a^<b^=sy^>",
        u"^<a^=s1^>^<^=s2^>^<=^=s3^>", u"^<X^=i1^>^<Y^=i2", u"^<A^=^>^<B^=s^>", u"junk^<a^^=s1^>",
        u"^<a^=s1^>^<A^=s2^>^<port^=i3^>^<a^=s4^>^<Name^=s5^>^<b^=s6^>^<PORT^=i7^>",
        u"^<a^=s1^>trailing", u"^<a^=s1^>^<b^=s^>2^>^<c^=s3^>",
    };
    // Besides ordinary names the queries include the empty name, a single =, and names holding
    // separators. Comparing against the scan shows whether the index cuts names at the same
    // places.
    const std::u16string_view names[] = {
        u"",  u"a",    u"A",     u"b",    u"abc", u"a^<b", u"Port", u"PORT", u"port", u"Name", u"owner",
        u"X", u"Y",    u"Z",     u"=",    u"a^",  u"A^=sx", u"__objectclass", u"__OBJECTCLASS", u"New",
    };
    using Edit = std::function<void(std::u16string&, PropsText&)>;
    // Each edit is made twice: on a plain string with the free functions, which serves as the
    // model, and on the PropsText. Removals also compare what the two calls return. A new edit has
    // to change both sides in the same way.
    const Edit edits[] = {
        [](std::u16string& t, PropsText& p) { WriteProperty(t, u"New", kLetterString, u"1"); p.Write(u"New", kLetterString, u"1"); },
        [](std::u16string& t, PropsText& p) { WriteProperty(t, u"Port", kLetterInteger, u"9"); p.Write(u"Port", kLetterInteger, u"9"); },
        [](std::u16string& t, PropsText& p) { WriteProperty(t, u"a", kLetterString, u"<^"); p.Write(u"a", kLetterString, u"<^"); },
        [](std::u16string& t, PropsText& p) { EXPECT_EQ(p.Remove(u"port"), RemoveProperty(t, u"port")); },
        [](std::u16string& t, PropsText& p) { EXPECT_EQ(p.Remove(u"Name"), RemoveProperty(t, u"Name")); },
        [](std::u16string& t, PropsText& p) { WriteProperty(t, u"NEW", kLetterReference, u"{1}"); p.Write(u"NEW", kLetterReference, u"{1}"); },
        [](std::u16string& t, PropsText& p) { EXPECT_EQ(p.Remove(u"a^<b"), RemoveProperty(t, u"a^<b")); },
        [](std::u16string& t, PropsText& p) { WriteProperty(t, kObjectClassName, kLetterString, u"C"); p.Write(kObjectClassName, kLetterString, u"C"); },
        [](std::u16string& t, PropsText& p) { RemoveAllProperties(t); p.RemoveAll(); },
        [](std::u16string& t, PropsText& p) { WriteProperty(t, u"Y", kLetterInteger, u"2"); p.Write(u"Y", kLetterInteger, u"2"); },
    };
    // The texts are compared first, since lookups in different texts would say nothing about the
    // index. The fatal assertions leave only this lambda, so a mismatch does not stop the loops
    // that call it; the where text tells which round failed.
    const auto agree = [&](const std::u16string& text, const PropsText& indexed, const std::string& where) {
        ASSERT_EQ(indexed.Text(), text) << where;
        for (std::u16string_view name : names) {
            const auto scanned = FindProperty(std::u16string_view(text), name);
            const auto found = indexed.Find(name);
            ASSERT_EQ(found.has_value(), scanned.has_value()) << where << ", name " << std::string(name.begin(), name.end());
            if (found) {
                EXPECT_EQ(found->letter, scanned->letter) << where;
                EXPECT_EQ(found->value, scanned->value) << where;
            }
        }
    };
    // Short texts are scanned; behind this many entries every start is long enough to be
    // indexed.
    std::u16string padding;
    for (int i = 0; i < 40; ++i) WriteProperty(padding, u"Pad" + IntegerText(i), kLetterString, u"padding");
    for (std::size_t s = 0; s < std::size(starts); ++s) {
        // Each start is edited in two orders: looked up before every edit (the index is built
        // and then kept or dropped) and edited twice before the first lookup.
        for (const auto& [lookFirst, padded] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
            // The padding goes in front, so the entries under test lie behind 40 others, and a
            // malformed start cannot swallow the padding.
            const std::u16string start = (padded ? padding : std::u16string()) + std::u16string(starts[s]);
            std::u16string text(start);
            PropsText indexed{start};
            // The edits build on one another: each one works on what the earlier ones left, so
            // their order in the table is part of the test.
            for (std::size_t e = 0; e < std::size(edits); ++e) {
                const std::string where =
                    "start " + std::to_string(s) + (padded ? " padded" : "") + ", edit " + std::to_string(e);
                // Lookups change what the object holds besides its text. Without lookFirst they
                // are made only around the edits with an odd number, so the other edits meet a
                // different state than they do in the rounds that look up every time.
                if (lookFirst || e % 2 == 1) agree(text, indexed, where + " before");
                edits[e](text, indexed);
                if (lookFirst || e % 2 == 1) agree(text, indexed, where + " after");
                // A copy has to hold the same text and give the same answers as its source,
                // whatever the state of the source's index when it was copied.
                const PropsText copy = indexed;
                agree(text, copy, where + " copied");
            }
        }
    }
}

// A growing string entry kept apart from the text answers every lookup, and is put into the
// text, as writing its whole value each time would have left it, whatever is written,
// removed or read in between.
TEST(PropsTest, AGrowingEntryAnswersAsWritingItsWholeValueEachTime)
{
    // The starts have no List, one List to be replaced, a LIST that differs in case and must
    // survive, an unfinished entry at the end, and two entries with the same name.
    const std::u16string_view starts[] = {
        u"", u"^<a^=s1^>^<List^=sold^>^<port^=i3^>", u"^<LIST^=sother^>^<a^=s1^>", u"^<a^=s1^>^<abc",
        u"^<List^=s1^>^<List^=s2^>",
    };
    // List itself is missing here on purpose: reading it would end the state these lookups are
    // meant to test. Lis is a beginning of that name and must not match it. Pad0 and Pad39 exist
    // only in the padded rounds.
    const std::u16string_view others[] = {u"a", u"port", u"X", u"Y", u"Pad0", u"Pad39", u"abc", u"Lis"};
    std::u16string padding;
    for (int i = 0; i < 40; ++i) WriteProperty(padding, u"Pad" + IntegerText(i), kLetterString, u"padding");
    for (std::size_t s = 0; s < std::size(starts); ++s) {
        for (const bool padded : {false, true}) {
            const std::string where = "start " + std::to_string(s) + (padded ? " padded" : "");
            const std::u16string start = (padded ? padding : std::u16string()) + std::u16string(starts[s]);
            std::u16string text(start);
            PropsText props{start};
            std::u16string value = u"A";
            // The other entries read as the text says while the growing one is still apart.
            const auto othersAgree = [&](const std::string& step) {
                for (std::u16string_view name : others) {
                    const auto scanned = FindProperty(std::u16string_view(text), name);
                    const auto found = props.Find(name);
                    ASSERT_EQ(found.has_value(), scanned.has_value()) << where << ", " << step;
                    if (found) EXPECT_EQ(found->value, scanned->value) << where << ", " << step;
                }
            };
            // The token identifies this growing entry in later AppendString calls. A result of 0
            // means the entry is not kept apart, and the caller then has to write the whole value
            // itself.
            std::uint32_t token = props.WriteGrowing(u"List", value);
            WriteProperty(text, u"List", kLetterString, value);
            othersAgree("first write");
            // Adds to the value by whichever way the token allows. The model rewrites the whole
            // value each time, which also moves List to the end. From an empty start, A, then the
            // entry X, then the tail ,B must give ^<X^=i1^>^<List^=sA,B^>, so an append has to
            // move the entry as a full write would.
            const auto append = [&](std::u16string_view tail) {
                if (token != 0) {
                    ASSERT_TRUE(props.AppendString(u"List", token, tail)) << where;
                    value += tail;
                } else {
                    value += tail;
                    props.Write(u"List", kLetterString, value);
                }
                WriteProperty(text, u"List", kLetterString, value);
            };
            props.Write(u"X", kLetterInteger, u"1");
            WriteProperty(text, u"X", kLetterInteger, u"1");
            append(u",B");
            othersAgree("appended");
            // Pad0 is there only with padding, so this covers removing both a present and an
            // absent entry while List is growing. Neither may end the growth, as the next append
            // uses the same token.
            EXPECT_EQ(props.Remove(u"Pad0"), RemoveProperty(text, u"Pad0"));
            EXPECT_EQ(props.Remove(u"X"), RemoveProperty(text, u"X"));
            props.Write(u"Y", kLetterString, u"y");
            WriteProperty(text, u"Y", kLetterString, u"y");
            othersAgree("edited around");
            // An empty tail still counts as a write: the value stays the same, but List moves
            // behind Y, which was written just before.
            append(u"");
            props.Write(u"a", kLetterString, u"2");
            WriteProperty(text, u"a", kLetterString, u"2");
            EXPECT_EQ(props.Remove(u"Y"), RemoveProperty(text, u"Y"));
            othersAgree("edited behind");
            // Copying must include the growing entry in the copy's text and yet leave the original
            // able to grow, which the append after it relies on.
            EXPECT_EQ(PropsText(props).Text(), text) << where << ": a copy holds the whole text";
            append(u",C");
            // Both refusals must leave the value alone, which the later comparison with the model
            // would show. Unlike lookups, the append compares the name exactly, so list is not
            // List.
            EXPECT_FALSE(props.AppendString(u"List", token + 1, u",Z")) << where << ": another token";
            EXPECT_FALSE(props.AppendString(u"list", token, u",Z")) << where << ": another name";
            // A read of its name puts it into the text; the token then adds nothing.
            const auto found = props.Find(u"LIST");
            // The query ignores case, so with the start that holds LIST the first match is that
            // older entry and its value other, not the value being grown.
            const auto scanned = FindProperty(std::u16string_view(text), u"LIST");
            ASSERT_EQ(found.has_value(), scanned.has_value()) << where;
            if (found) EXPECT_EQ(found->value, scanned->value) << where;
            EXPECT_FALSE(props.AppendString(u"List", token, u",Z")) << where;
            ASSERT_EQ(props.Text(), text) << where;

            token = props.WriteGrowing(u"List", u"P^");
            WriteProperty(text, u"List", kLetterString, u"P^");
            value = u"P^";
            if (token != 0) {
                // Neither part holds a separator, but P^ followed by <x would form ^< where they
                // meet. The refusal must change nothing: the same token is used next and the value
                // becomes P^q.
                EXPECT_THROW(props.AppendString(u"List", token, u"<x"), ComError) << where << ": a separator at the joint";
                append(u"q");
            }
            ASSERT_EQ(props.Text(), text) << where;
            // The model is not given this write. RemoveAll therefore has to drop the growing entry
            // as well, or its value would turn up in the text compared next.
            props.WriteGrowing(u"List", u"R");
            props.RemoveAll();
            RemoveAllProperties(text);
            ASSERT_EQ(props.Text(), text) << where;
        }
    }
}

// An object with thousands of properties reads each of them from its index as the text says.
TEST(PropsTest, EveryPropertyOfALargeTextReadsAsTheTextSays)
{
    PropsText indexed;
    std::u16string text;
    // Every seventh property is written a second time with another type, so the index must follow
    // the new entry: Prop7 has to read as the letter s with the value vProp7, not as the integer
    // 7.
    for (int i = 0; i < 3000; ++i) {
        const std::string n = "Prop" + std::to_string(i);
        const std::u16string name(n.begin(), n.end());
        indexed.Write(name, kLetterInteger, IntegerText(i));
        WriteProperty(text, name, kLetterInteger, IntegerText(i));
        if (i % 7 == 0) { // rewritten: the entry moves to the end
            indexed.Write(name, kLetterString, u"v" + name);
            WriteProperty(text, name, kLetterString, u"v" + name);
        }
    }
    ASSERT_EQ(indexed.Text(), text);
    // The expected entries come from listing the plain text. The names are asked for in upper
    // case, so the index has to ignore case as the scan does: PROP7 must find Prop7 and not
    // Prop70.
    for (const PropertyEntry& entry : ListProperties(text)) {
        const auto found = indexed.Find(UpperCase(entry.name));
        ASSERT_TRUE(found) << std::string(entry.name.begin(), entry.name.end());
        EXPECT_EQ(found->letter, entry.letter);
        EXPECT_EQ(found->value, entry.value);
    }
}

TEST(PropsTest, IntegerTextsReadAsTheCLibraryReadsThem)
{
    // Leading white space is skipped, then one sign may come directly before the digits, and
    // reading stops at the first other character: -12abc gives -12, while "- 5" gives 0 because of
    // the blank after the sign. No digits also give 0. Values out of range are held at the limits,
    // so 99999999999 becomes 2147483647.
    const struct {
        std::u16string_view text;
        std::int32_t value;
    } cases[] = {
        {u"-12abc", -12}, {u"abc", 0}, {u"", 0}, {u"  +7", 7}, {u"\t-0", 0}, {u"007", 7},
        {u"2147483647", 2147483647}, {u"-2147483648", INT32_MIN}, {u"99999999999", INT32_MAX},
        {u"-99999999999", INT32_MIN}, {u"- 5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
    // INT32_MIN is included because its positive counterpart does not fit the type: code that
    // negated the number before writing its digits would overflow.
    const std::int32_t values[] = {0, 5, -5, INT32_MAX, INT32_MIN};
    for (std::int32_t v : values)
        EXPECT_EQ(ParseInteger(IntegerText(v)), v);
    EXPECT_EQ(IntegerText(-5), u"-5");
}

TEST(PropsTest, IdentitiesAndReservedNames)
{
    // Identities are brought to upper case so that two spellings become one text. The case
    // functions change ASCII letters only, as the ä that stays in both directions shows.
    EXPECT_EQ(NormalizeIdentity(u"{abcdef01-0000-0000-0000-00000000ffff}"), u"{ABCDEF01-0000-0000-0000-00000000FFFF}");
    EXPECT_EQ(UpperCase(u"aäz{}"), u"AäZ{}");
    EXPECT_EQ(LowerCase(u"AÄZ"), u"aÄz");
    EXPECT_TRUE(IsReservedName(u"__objectclass"));
    EXPECT_TRUE(IsReservedName(u"__sdescriptor"));
    // Reserved names match exactly, and two leading underscores alone do not reserve a name:
    // __ProgID counts as an ordinary property.
    EXPECT_FALSE(IsReservedName(u"__ObjectClass"));
    EXPECT_FALSE(IsReservedName(u"__ProgID"));
    EXPECT_TRUE(ContainsReference(kLine, u"{11111111-2222-3333-4444-555555555555}"));
    // Differs from the stored identity in the last digit only, so the whole identity has to match.
    EXPECT_FALSE(ContainsReference(kLine, u"{11111111-2222-3333-4444-55555555555A}"));
    EXPECT_FALSE(ContainsReference(u"^<X^=s{1}^>", u"{1}")) << "only the letter r makes a reference";
}

TEST(PropsTest, IdentitySetsOrderWithoutCaseFirst)
{
    // Letters are compared without case first: a comes before B, although its code 0x61 is greater
    // than 0x42. Case decides only between texts that are otherwise equal, and a text comes before
    // its own continuation.
    EXPECT_TRUE(LocaleLess(u"a", u"B"));
    EXPECT_TRUE(LocaleLess(u"B", u"c"));
    EXPECT_TRUE(LocaleLess(u"a", u"A")) << "equal but for case: lower case first";
    EXPECT_FALSE(LocaleLess(u"A", u"a"));
    EXPECT_TRUE(LocaleLess(u"{1}", u"{1}x"));
    // A text must not be less than itself; ordered sets rely on this to recognise equal keys.
    EXPECT_FALSE(LocaleLess(u"x", u"x"));
}

} // namespace
