// The pure value forms of the store: how a written value is normalised, the storage code
// and number it gets, how names and texts are cut, and the one-line backup text.
#include "Components/ProfileStore/ValueCodec.h"
#include "Components/ProfileStore/tests/StorageFixture.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;

// The setter gives the value its unsigned type; the int32 constructor used elsewhere would make a
// signed one.
Variant Ui4(std::uint32_t v)
{
    Variant out;
    out.SetUI4(v);
    return out;
}
Variant R8(double v)
{
    Variant out;
    out.SetR8(v);
    return out;
}

// Unsigned 4294967295 keeps its type when normalised, but its 32 bits read as a signed number are
// -1, and that is what gets stored. True is stored as -1 too, told apart by type code B. Doubles
// are rounded, not truncated: 2.7 becomes 3.
TEST(StorageValueForms, NormalisedValuesKeepOrConvertTheirType)
{
    struct Case {
        const char* what;
        Variant in;
        Variant normalised;
        char16_t type;
        std::int32_t stored;
    };
    const Case cases[] = {
        {"integer", Variant(std::int32_t{42}), Variant(std::int32_t{42}), u'D', 42},
        {"true", Variant(true), Variant(true), u'B', -1},
        {"false", Variant(false), Variant(false), u'B', 0},
        {"unsigned all ones", Ui4(4294967295u), Ui4(4294967295u), u'D', -1},
        {"double rounds up", R8(2.7), Variant(std::int32_t{3}), u'D', 3},
        {"double 3.7", R8(3.7), Variant(std::int32_t{4}), u'D', 4},
        {"empty", Variant(), Variant(std::int32_t{0}), u'D', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Normalising changes its argument in place, so it works on a copy of the const case.
        Variant v = c.in;
        NormalizePropertyValue(v);
        EXPECT_EQ(v, c.normalised);
        EXPECT_EQ(StorageType(v), c.type);
        EXPECT_EQ(StoredLong(v), c.stored);
    }
    Variant text(u"abc");
    NormalizePropertyValue(text);
    EXPECT_EQ(text, Variant(u"abc"));
    EXPECT_EQ(StorageType(text), u'S');
}

// Null is not treated like an empty value: empty becomes the number 0, null is refused. Arrays
// have their own error code and text.
TEST(StorageValueForms, NullAndArraysAreRefused)
{
    Variant null = Variant::Null();
    EXPECT_EQ(RaisedBy([&] { NormalizePropertyValue(null); }).hr, DISP_E_TYPEMISMATCH);

    Variant array = Variant::FromArray(SafeArray(VT_I4, 1, 0));
    const Raised refused = RaisedBy([&] { NormalizePropertyValue(array); });
    EXPECT_EQ(refused.hr, kArraysUnsupported);
    EXPECT_EQ(refused.description, "Arrays aren't longer supported");
}

TEST(StorageValueForms, TextsAreCutIntoChunksOf255)
{
    const std::u16string a255(255, u'a'), b(1, u'b');
    struct Case {
        const char* what;
        std::u16string text;
        std::vector<std::size_t> lengths;
    };
    // The text has 10 + 1 + 289 = 300 units, so it splits at 255 into pieces of 255 and 45. The
    // first piece then ends at its U+0000 and keeps 10 units, losing the 244 after it; the second
    // has none and keeps all 45.
    std::u16string withNul = std::u16string(10, u'x') + u'\0' + std::u16string(289, u'y');
    // An empty text still gives one chunk, of length 0, so it leaves a row and differs from having
    // no value.
    const Case cases[] = {
        {"exactly 255", a255, {255}},
        {"256", a255 + b, {255, 1}},
        {"600", std::u16string(600, u'z'), {255, 255, 90}},
        {"empty", u"", {0}},
        // Each chunk is stored up to its own first U+0000.
        {"U+0000 inside the first chunk", withNul, {10, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::u16string> chunks = SplitChunks(c.text);
        std::vector<std::size_t> lengths;
        for (const auto& chunk : chunks)
            lengths.push_back(chunk.size());
        EXPECT_EQ(lengths, c.lengths);
    }
    // A character of two units is never split between chunks.
    const std::u16string pair = std::u16string(254, u'a') + u"\U0001F600" + u"b";
    // A cut at 255 would fall between the two halves of the emoji, at units 255 and 256. The first
    // chunk therefore stops at 254, and the second holds 2 + 1 = 3 units.
    const std::vector<std::u16string> chunks = SplitChunks(pair);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 254u);
    EXPECT_EQ(chunks[1], u"\U0001F600b");
}

// The recorded length decides, not the text read: "ab" with length 4 gains two blanks, "cdef" with
// length 2 loses "ef", which gives "ab  cd".
TEST(StorageValueForms, ChunksReadBackArePaddedToTheirLength)
{
    std::u16string text;
    AppendChunk(text, u"ab", 4);  // blanks the server dropped
    AppendChunk(text, u"cdef", 2); // cut at its length
    AppendChunk(text, u"", 0);
    EXPECT_EQ(text, u"ab  cd");
}

TEST(StorageValueForms, NamesAreCutAndFolded)
{
    EXPECT_EQ(NameParameter(Bstr()), u"");
    EXPECT_EQ(NameParameter(Bstr(std::u16string(300, u'n'))).size(), 255u);
    // The explicit length of 5 carries the text past its U+0000; without it the view would already
    // end after "ab" and the cut would go untested.
    EXPECT_EQ(NameParameter(std::u16string_view(u"ab\0cd", 5)), u"ab");
    // Folding must cover letters outside ASCII, here Cyrillic, as well as Latin ones.
    EXPECT_EQ(FoldName(u"Alice Ёж"), FoldName(u"aLICE ёЖ"));
    EXPECT_NE(FoldName(u"Alice"), FoldName(u"Alicia"));
}

TEST(StorageValueForms, BackupTexts)
{
    struct Case {
        const char* what;
        Variant value;
        Bstr text;
    };
    // The first letter carries the type and the rest the value, so an empty text is a lone S. The
    // lowest integer is written as a subtraction because 2147483648 does not fit an int before the
    // minus sign applies.
    const Case cases[] = {
        {"true", Variant(true), Bstr(u"B1")},
        {"false", Variant(false), Bstr(u"B0")},
        {"lowest integer", Variant(std::int32_t{-2147483647 - 1}), Bstr(u"D-2147483648")},
        {"integer", Variant(std::int32_t{17}), Bstr(u"D17")},
        {"text", Variant(u"hello"), Bstr(u"Shello")},
        {"empty text", Variant(u""), Bstr(u"S")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VariantToBackupText(c.value), c.text);
        Variant back;
        BackupTextToVariant(c.text, &back);
        EXPECT_EQ(back, c.value);
    }
    // An empty value gives a null string, not an empty one.
    EXPECT_TRUE(VariantToBackupText(Variant()).IsNull());
    EXPECT_EQ(RaisedBy([] { VariantToBackupText(Variant::FromArray(SafeArray(VT_I4, 2, 0))); }).hr, E_NOTIMPL);
    // A double is refused here because this function does not normalise; only the write path would
    // turn 1.5 into an integer first.
    const Raised other = RaisedBy([] { VariantToBackupText(R8(1.5)); });
    EXPECT_EQ(other.hr, E_ABORT);
    EXPECT_EQ(other.description, "Not supported property type");
}

TEST(StorageValueForms, UnreadableBackupTextsAreRefused)
{
    struct Case {
        const char* what;
        Bstr text;
        HRESULT hr;
    };
    // An unknown, wrongly cased or absent type letter gives E_ABORT. A known letter D with nothing
    // after it gets as far as the number conversion and fails there with a type mismatch.
    const Case cases[] = {
        {"array", Bstr(u"A1"), E_NOTIMPL},
        {"unknown letter", Bstr(u"X1"), E_ABORT},
        {"letters are case-sensitive", Bstr(u"d1"), E_ABORT},
        {"empty", Bstr(u""), E_ABORT},
        {"null", Bstr(), E_ABORT},
        {"number without digits", Bstr(u"D"), DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // It starts as 5 so that the check for empty proves the refused call cleared its target
        // and did not just leave it alone.
        Variant value(std::int32_t{5});
        EXPECT_EQ(RaisedBy([&] { BackupTextToVariant(c.text, &value); }).hr, c.hr);
        EXPECT_TRUE(value.IsEmpty());
    }
}

} // namespace
} // namespace KELvo::ProfileStore::Tests
