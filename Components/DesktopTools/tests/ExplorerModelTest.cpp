// The explorer's rules without a window: node texts, keys and paths, which child a property
// name picks, the expanded list as stored and as recorded, and values as the user types them.
#include "Components/DesktopTools/SettingsExplorer/ExpandedList.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerNodes.h"
#include "Components/DesktopTools/SettingsExplorer/ValueConversion.h"

#include <gtest/gtest.h>

namespace KELvo::SettingsExplorer {
namespace {

// Checks plain functions and two small classes against tables of inputs and expected results, with
// no store or window involved. Node keys tie the parts together: a key is a 38-character
// identifier followed by a counter value, and the identifier is got back from its first 38
// characters. The expanded list is filled either from stored text through Load or key by key
// through Begin and Record, and Take then uses up its entries. The number tests pass the decimal
// and grouping marks in, so they do not rest on the machine's locale.
const std::u16string kA = u"{00000000-0000-0000-0000-00000000000A}";
const std::u16string kB = u"{00000000-0000-0000-0000-00000000000B}";
const std::u16string kC = u"{00000000-0000-0000-0000-00000000000C}";

// Builds n different identifiers in one string by changing the two characters before the final A
// of kA. For i = 0 they are "0A", for i = 25 "0Z" and for i = 26 "1A", so the 40 used below do not
// repeat.
std::u16string Ids(int n)
{
    std::u16string text;
    for (int i = 0; i < n; ++i) {
        std::u16string id = kA;
        id[35] = static_cast<char16_t>(u'A' + i % 26);
        id[34] = static_cast<char16_t>(u'0' + i / 26);
        text += id;
    }
    return text;
}

TEST(ExplorerNodesTest, TextsKeysAndPaths)
{
    EXPECT_EQ(NodeText(u"A", u"C"), u"A(C)");
    EXPECT_EQ(TopNodeText(true, u"C"), u"Root Object(C)");
    EXPECT_EQ(TopNodeText(false, u"C"), u"This Object(C)");
    EXPECT_EQ(NodeKey(kA, 1), kA + u"1");
    EXPECT_EQ(NodeKey(kA, 137), kA + u"137");
    EXPECT_EQ(NodeObjectId(NodeKey(kA, 137)), kA);
    EXPECT_EQ(NodeObjectId(u"{abc"), u"{abc") << "an identifier as the user entered it";

    CNodeCounter counter;
    EXPECT_EQ(counter.Next(), 1);
    EXPECT_EQ(counter.Next(), 2);
    counter.Reset();
    EXPECT_EQ(counter.Next(), 1);
    // Next() has just returned 1, so 32766 more calls bring the counter to 32767, the last value
    // before it wraps.
    for (int i = 1; i < 32767; ++i) counter.Next();
    EXPECT_EQ(counter.Value(), 32767);
    EXPECT_EQ(counter.Next(), -32768) << "a 16-bit counter";

    EXPECT_EQ(NodePath({u"Root Object(C)"}), u"") << "the root's path is empty";
    EXPECT_EQ(NodePath({u"A(C)", u"Root Object(C)"}), u"\\A");
    EXPECT_EQ(NodePath({u"B(D)", u"A(C)", u"Root Object(C)"}), u"\\A\\B");
    EXPECT_EQ(NodePath({u"B(D)", u"This Object(C)"}), u"\\B") << "below a single-object view's top as well";
}

TEST(ExplorerNodesTest, AChildIsPickedByAPrefixOfItsTextWithoutRegardToCase)
{
    // The order matters: the first child that matches wins, and the result counts from 1, with 0
    // for no match. "LINE" fits children 2 and 3 and gives 2, while "line2" fits only 3. "ABC"
    // gives 0 because the text goes on with "(" after "AB", and "Trunk" because a class is not at
    // the start. An empty name is a prefix of everything and gives 1.
    const std::vector<std::u16string> children = {u"AB(C)", u"Line(Trunk)", u"line2(Trunk)", u"Линия(Т)"};
    const struct {
        std::u16string name;
        std::size_t index;
    } cases[] = {
        {u"A", 1},     {u"ab", 1},      {u"AB(C)", 1}, {u"LINE", 2}, {u"line2", 3},
        {u"линия", 4}, {u"ABC", 0},     {u"Trunk", 0}, {u"", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChildIndexByName(children, c.name), c.index) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(ChildIndexByName({}, u"A"), 0u);
}

TEST(ExpandedListTest, TheStoredTextIsCutIntoIdentifiersCountedHalfToEven)
{
    // The count is the text's length divided by 38, rounded half to even and capped at 21. With 57
    // characters that is 1.5, so 2; with 95 it is 2.5, also 2, and the last 19 characters are
    // dropped. With 20 it is about 0.53, so one short piece is taken.
    const struct {
        std::u16string stored;
        std::size_t count;
    } cases[] = {
        {u"", 0},
        {kA, 1},
        {kA + kB, 2},
        {kA + kB.substr(0, 19), 2},           // 1.5 rounds to 2, the short piece counts
        {kA + kB + kC.substr(0, 19), 2},      // 2.5 rounds to 2
        {kA.substr(0, 19), 0},                // 0.5 rounds to 0
        {kA.substr(0, 20), 1},
        {Ids(21), 21},
        {Ids(22), 21},                        // more than 21: the first 21 are taken
        {Ids(40), 21},
    };
    for (const auto& c : cases) {
        CExpandedList list;
        list.Load(c.stored);
        EXPECT_EQ(list.Count(), c.count) << c.stored.size();
        // substr stops at the end of the text, so for the 20-character case the expected first
        // entry is the whole short piece.
        if (c.count > 0) EXPECT_EQ(list.At(0), c.stored.substr(0, 38));
    }
    CExpandedList list;
    list.Load(kA + kB.substr(0, 19));
    EXPECT_EQ(list.At(1), kB.substr(0, 19));
    EXPECT_EQ(list.Text(), kA + kB.substr(0, 19));
    list.Load(Ids(22));
    // Text() is built from the entries taken, not from the string that was loaded, so the 22nd
    // identifier does not come back.
    EXPECT_EQ(list.Text(), Ids(21));
}

TEST(ExpandedListTest, AListedObjectIsExpandedOnceUntilTheListIsLoadedOrRecordedAgain)
{
    CExpandedList list;
    list.Load(kA + kB);
    // Asking for an object that is not listed uses nothing up; kB and kA can still each be taken
    // once after it.
    EXPECT_EQ(list.Take(kC), CExpandedList::Lookup::NotListed);
    EXPECT_EQ(list.Take(kB), CExpandedList::Lookup::Expand);
    EXPECT_EQ(list.Take(kB), CExpandedList::Lookup::AlreadyUsed) << "a second parent, or a cycle";
    EXPECT_EQ(list.Take(kA), CExpandedList::Lookup::Expand);
    list.Load(list.Text());
    EXPECT_EQ(list.Take(kB), CExpandedList::Lookup::Expand) << "loading clears the flags";

    // Recording takes the first 38 characters of each key and stops at 20.
    list.Begin();
    // Begin empties the list, so kA and kB from the earlier Load no longer count.
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Record(NodeKey(kC, 12)));
    EXPECT_EQ(list.At(0), kC);
    EXPECT_EQ(list.Take(kC), CExpandedList::Lookup::Expand) << "recording clears the flag";
    // The same identifier under 19 different counter values is accepted each time: Record does not
    // look for duplicates. Together with kC this fills the list to 20, one fewer than Load
    // accepts.
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(list.Record(NodeKey(kA, i)));
    EXPECT_FALSE(list.Record(NodeKey(kB, 99)));
    EXPECT_EQ(list.Count(), 20u);
    // The refused key left no entry behind, and the kB loaded earlier went with Begin.
    EXPECT_EQ(list.Take(kB), CExpandedList::Lookup::NotListed);
}

TEST(ValueConversionTest, KindsAndTheirTexts)
{
    for (PropertyKind kind : {kString, kInteger, kReference}) EXPECT_EQ(KindFromText(KindText(kind)), kind);
    EXPECT_EQ(KindText(kString), u"String");
    EXPECT_EQ(KindText(kReference), u"Reference");
    EXPECT_EQ(KindFromText(u"string"), kOtherKind) << "exact comparison";
    EXPECT_EQ(KindFromText(u""), kOtherKind);
}

TEST(ValueConversionTest, IntegersAreReadInTheLocaleAndRoundedHalfToEven)
{
    const NumberMarks english{u'.', u','};
    const NumberMarks russian{u',', u'\u00A0'};
    // Ties go to the even neighbour, so 12.5 gives 12, 13.5 gives 14 and -12.5 gives -12, while
    // 12.51 is past the tie and gives 13. Blanks around the number and grouping marks are passed
    // over. The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a
    // 32-bit int literal.
    const struct {
        std::u16string text;
        NumberMarks marks;
        std::int32_t value;
    } good[] = {
        {u"12", english, 12},         {u"12.5", english, 12},        {u"13.5", english, 14},
        {u"-12.5", english, -12},     {u"12.51", english, 13},       {u" 7 ", english, 7},
        {u"1,234", english, 1234},    {u"12,5", russian, 12},        {u"1\u00A0234", russian, 1234},
        {u"2147483647", english, 2147483647}, {u"-2147483648", english, -2147483647 - 1},
    };
    for (const auto& c : good)
        EXPECT_EQ(IntegerFromText(c.text, c.marks), c.value) << std::string(c.text.begin(), c.text.end());

    // Empty text is a type mismatch, not zero. A point is neither of the Russian marks, so "12.5"
    // is refused there. 2147483648 is a proper number but one above the 32-bit maximum, hence the
    // overflow error.
    const struct {
        std::u16string text;
        NumberMarks marks;
        Platform::HRESULT error;
    } bad[] = {
        {u"abc", english, Platform::DISP_E_TYPEMISMATCH},
        {u"", english, Platform::DISP_E_TYPEMISMATCH},
        {u"12.5", russian, Platform::DISP_E_TYPEMISMATCH},
        {u"2147483648", english, Platform::DISP_E_OVERFLOW},
    };
    for (const auto& c : bad) {
        try {
            IntegerFromText(c.text, c.marks);
            // Reached only when the conversion returns a value; without it a wrongly accepted text
            // would pass unnoticed.
            ADD_FAILURE() << std::string(c.text.begin(), c.text.end());
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), c.error) << std::string(c.text.begin(), c.text.end());
            EXPECT_FALSE(ErrorText(e).empty()) << "the failure has a text to show";
        }
    }
}

} // namespace
} // namespace KELvo::SettingsExplorer
