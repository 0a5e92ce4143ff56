// The console document's bytes: golden forms, a round trip, and each damaged document
// refused with the document in memory left as it was.
#include "Components/Mmc/ServerConsole/ServerConsoleDocument.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Stream.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using Bytes = std::vector<std::uint8_t>;

// Takes ints so that a table can mix characters, type constants and numbers without casts. Only
// the low eight bits of each are kept, so larger values must be split by the caller.
void Append(Bytes& b, std::initializer_list<int> bytes)
{
    for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
}

TEST(ServerConsoleDocumentTest, EmptyDocumentIsAZeroNameAndNoProperties)
{
    // Four bytes of name length and four bytes of property count, both zero. An empty name has no
    // terminator of its own.
    EXPECT_EQ(EncodeDocument({}), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ServerConsoleDocumentTest, NameAndPropertiesAreWrittenInNameOrder)
{
    CServerConsoleDocument doc;
    doc.computer = u"ab";
    // Set out of order: written sorted by code units.
    doc.properties[u"b"] = Variant(std::int32_t{0x01020304});
    doc.properties[u"a"] = Variant(Bstr(u"x"));
    Bytes want;
    // The length counts bytes and includes the terminator: two characters and the zero unit, two
    // bytes each, make 6. Numbers are written low byte first.
    Append(want, {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0});
    Append(want, {2, 0, 0, 0});
    // After the name come two bytes of type. A string value then has its own byte length, here 4
    // for "x" and its terminator.
    Append(want, {4, 0, 0, 0, 'a', 0, 0, 0, VT_BSTR, 0, 4, 0, 0, 0, 'x', 0, 0, 0});
    // A number follows its type directly, with no length: 0x01020304 becomes 4, 3, 2, 1.
    Append(want, {4, 0, 0, 0, 'b', 0, 0, 0, VT_I4, 0, 4, 3, 2, 1});
    EXPECT_EQ(EncodeDocument(doc), want);
}

TEST(ServerConsoleDocumentTest, EachValueTypeTakesItsSize)
{
    // One value of each type that can be written, with the number of bytes it takes.
    struct Case {
        Variant value;
        std::size_t size; // after the type
    };
    Variant error;
    error.SetError(5);
    Variant date;
    date.SetDate(1.5);
    Variant cy;
    cy.SetCy(7);
    Variant i2, i1, ui1, ui2, ui4, i8, ui8, r4, in, uin;
    i2.SetI2(2), i1.SetI1(-1), ui1.SetUI1(1), ui2.SetUI2(2), ui4.SetUI4(4), i8.SetI8(8), ui8.SetUI8(8), r4.SetR4(1.f);
    in.SetInt(3), uin.SetUInt(3);
    const Case cases[] = {
        {i1, 1},   {ui1, 1},  {i2, 2}, {Variant(true), 2}, {ui2, 2}, {Variant(std::int32_t{4}), 4},
        {r4, 4},   {error, 4}, {ui4, 4}, {in, 4}, {uin, 4}, {Variant(2.5), 8}, {cy, 8}, {date, 8}, {i8, 8}, {ui8, 8},
        {Variant(), 4}, // empty: a null name form
    };
    for (const Case& c : cases) {
        CServerConsoleDocument doc;
        doc.properties[u"p"] = c.value;
        const Bytes bytes = EncodeDocument(doc);
        // name 0 + count + name "p" (4 + 4) + type.
        EXPECT_EQ(bytes.size(), 4u + 4u + 8u + 2u + c.size) << "type " << c.value.Type();
        // The type stands at offset 16, after the empty name (4), the count (4) and the name "p"
        // with its length (8). The value begins at 18.
        EXPECT_EQ(bytes[16] | bytes[17] << 8, c.value.Type());
        const CServerConsoleDocument back = DecodeDocument(bytes);
        ASSERT_EQ(back.properties.count(u"p"), 1u);
        EXPECT_TRUE(back.properties.at(u"p") == c.value) << "type " << c.value.Type();
    }
    CServerConsoleDocument doc;
    doc.properties[u"b"] = Variant(true);
    const Bytes bytes = EncodeDocument(doc);
    EXPECT_EQ(bytes[18], 0xFF); // VARIANT_TRUE is -1
    EXPECT_EQ(bytes[19], 0xFF);
}

TEST(ServerConsoleDocumentTest, RoundTripAndLoadReplacesSameNames)
{
    CServerConsoleDocument doc;
    // A name outside ASCII shows that whole UTF-16 units are written and read back, not single
    // bytes.
    doc.computer = u"сервер";
    doc.properties[u"CallsView"] = Variant(std::int32_t{0x11});
    // An empty property name is a valid key and must survive the trip like the others.
    doc.properties[u""] = Variant(Bstr(u"unnamed"));
    doc.properties[u"Text"] = Variant(Bstr(u""));
    const CServerConsoleDocument back = DecodeDocument(EncodeDocument(doc));
    EXPECT_EQ(back.computer, doc.computer);
    EXPECT_EQ(back.properties.size(), 3u);
    for (const auto& [name, value] : doc.properties) EXPECT_TRUE(back.properties.at(name) == value);

    CServerConsoleDocument held;
    held.computer = u"old";
    held.properties[u"Kept"] = Variant(std::int32_t{1});
    held.properties[u"CallsView"] = Variant(std::int32_t{2});
    // Loading merges: the computer name is replaced, CallsView goes from 2 to 0x11, and Kept,
    // which the document does not mention, stays.
    LoadDocumentInto(EncodeDocument(doc), held);
    EXPECT_EQ(held.computer, u"сервер");
    EXPECT_EQ(held.properties.at(u"CallsView").I4(), 0x11);
    EXPECT_EQ(held.properties.at(u"Kept").I4(), 1);
}

TEST(ServerConsoleDocumentTest, ObjectsAreNeverWritten)
{
    CServerConsoleDocument doc;
    Variant object;
    // The pointer is null, so it is the value's type that is refused and not anything about the
    // object.
    object.SetUnknown(nullptr);
    doc.properties[u"o"] = object;
    EXPECT_THROW(EncodeDocument(doc), ComError);
}

TEST(ServerConsoleDocumentTest, DamagedDocumentsAreRefusedAndNothingTaken)
{
    Bytes good;
    // A complete document of 24 bytes: the name "h" and one property "p" of type VT_I2 with the
    // value 7. It is decoded first to prove it valid, so the cases cut from it are refused for
    // their damage alone.
    Append(good, {4, 0, 0, 0, 'h', 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 'p', 0, 0, 0, VT_I2, 0, 7, 0});
    ASSERT_NO_THROW(DecodeDocument(good));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty stream", {}});
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 1)});
    Bytes longer = good;
    longer.push_back(0);
    // One byte left over after the last property is enough for a refusal.
    cases.push_back({"overlong", longer});
    Bytes odd;
    // Three bytes cannot hold whole two-byte units. The rest of the document fits that length, so
    // the odd number is the only thing wrong.
    Append(odd, {3, 0, 0, 0, 'h', 0, 0, 0, 0, 0, 0});
    cases.push_back({"odd name length", odd});
    Bytes unterminated;
    // The length of 4 is used up by "h" and "i", leaving no zero unit at the end of the name.
    Append(unterminated, {4, 0, 0, 0, 'h', 0, 'i', 0, 0, 0, 0, 0});
    cases.push_back({"no terminator", unterminated});
    Bytes beyond;
    // The count claims 0x7FFFFFFF properties while six bytes remain.
    Append(beyond, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0});
    cases.push_back({"count beyond the bytes", beyond});
    Bytes nameBeyond;
    // The name claims 0x00100000 bytes and two follow.
    Append(nameBeyond, {0x00, 0x00, 0x10, 0x00, 'h', 0});
    cases.push_back({"name beyond the bytes", nameBeyond});
    for (int vt : {int{VT_UNKNOWN}, int{VT_DISPATCH}, int{VT_NULL}, int{VT_VARIANT}, int{VT_DECIMAL}, int{VT_RECORD}, 0x2003, 0x77}) {
        Bytes typed;
        // The type is split low byte first, so 0x2003 becomes 0x03, 0x20. The rest is well formed,
        // with four bytes for a value.
        Append(typed, {0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 'p', 0, 0, 0, vt & 0xFF, vt >> 8, 0, 0, 0, 0});
        cases.push_back({"value type", typed});
    }
    for (const Case& c : cases) {
        // The target is filled beforehand so that a load that stops halfway would be seen in a
        // changed name or an extra property.
        CServerConsoleDocument held;
        held.computer = u"kept";
        held.properties[u"x"] = Variant(std::int32_t{9});
        try {
            LoadDocumentInto(c.bytes, held);
            ADD_FAILURE() << c.what << " was taken";
        } catch (const ComError& e) {
            // The kinds of damage share one error code, and each must come with a description.
            EXPECT_EQ(e.Error(), STG_E_READFAULT) << c.what;
            EXPECT_FALSE(e.Description().View().empty()) << c.what;
        }
        EXPECT_EQ(held.computer, u"kept") << c.what;
        EXPECT_EQ(held.properties.size(), 1u) << c.what;
    }
}

} // namespace
} // namespace KELvo::ServerConsole
