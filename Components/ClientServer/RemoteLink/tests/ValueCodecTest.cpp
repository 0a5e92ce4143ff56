// Values in message bodies, byte for byte as the wire carries them, and the checks that keep
// a reader inside a body.
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::RemoteLink;
using namespace Platform;

// Checks the value codec in both directions against bytes written out as hex text. Hex skips
// everything that is not a hex digit, so the expected bytes can be grouped by field. Write and
// Read each use a fresh client table, so no object identifiers carry over between calls, and Write
// also holds the size computed ahead against the bytes produced. ReadError turns the exception of
// a refused body into its result code. The tests go from exact layouts through round trips to
// bodies that must be refused.
std::vector<std::uint8_t> Hex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> Write(const Variant& v)
{
    CClientTable table;
    BodyWriter out;
    WriteValue(out, v, table);
    // Checked on every write, so each row of the tables below also tests ValueSize.
    EXPECT_EQ(out.Size(), ValueSize(v)) << "size computed ahead differs from the bytes written";
    return out.Data();
}

// Reads one value from the start of the bytes and, if asked, reports where the reader stopped. It
// does not require the body to be used up; a malformed body leaves through a ComError.
Variant Read(const std::vector<std::uint8_t>& bytes, std::size_t* used = nullptr)
{
    CClientTable table;
    BodyReader in(bytes);
    Variant v;
    ReadValue(in, table, &v);
    if (used) *used = in.Position();
    return v;
}

// Translates ComError and nothing else, so any other exception escapes and fails the test. S_OK
// means that a value was read, not that no bytes were left over.
HRESULT ReadError(const std::vector<std::uint8_t>& bytes)
{
    try {
        Read(bytes);
    } catch (const ComError& e) {
        return e.Error();
    }
    return S_OK;
}

TEST(ValueCodec, ByteStringsOfAnyLengthPassUnchanged)
{
    // Lengths 1 and 3 are not whole UTF-16 units, and the last string holds a zero byte, so its
    // length is given explicitly; otherwise it would end before its first byte.
    for (const std::string& bytes : {std::string(""), std::string("a"), std::string("abc"), std::string("\0\x01\xff", 3)}) {
        SCOPED_TRACE(bytes.size());
        const Variant sent(Bstr::FromBytes(bytes));
        const auto wire = Write(sent);
        // 2 bytes of type and 4 of length come before the data, so "abc" takes 9 bytes.
        ASSERT_EQ(wire.size(), 6 + bytes.size());
        EXPECT_EQ(Read(wire), sent);
        EXPECT_EQ(Read(wire).Str().Bytes(), bytes);
    }
    // As elements of a string array, too.
    SafeArray a(VT_BSTR, 2, 0);
    a.Put({0}, Variant(Bstr::FromBytes("xyz")));
    a.Put({1}, Variant(Bstr::FromBytes("")));
    const Variant sent = Variant::FromArray(std::move(a));
    EXPECT_EQ(Read(Write(sent)), sent);
    // Type 8, length 3, then the bytes 61 00 62: the length counts bytes, and the zero in the
    // middle does not end the string.
    EXPECT_EQ(Read(Hex("0800 03000000 610062")).Str().Bytes(), std::string("a\0b", 3));
}

TEST(ValueCodec, ScalarsStringsAndReferencesAsWritten)
{
    // The references in the table point at these two variables, so both must live until the rows
    // have been written.
    std::int32_t referenced = 7;
    Variant inner(Bstr(u"ab"));
    // Numbers go out with the lowest byte first: 0x01020304 becomes 04 03 02 01, and the currency
    // value 10000, which is 0x2710, begins 10 27. A reference to a VT_I4 loses its by-reference
    // flag on the wire, while a reference to a VARIANT keeps it as 0x400C.
    struct Case {
        const char* what;
        Variant value;
        const char* hex;
    } cases[] = {
        {"VT_I2", Variant().SetI2(-2), "0200 feff"},
        {"VT_UI2", Variant().SetUI2(2), "1200 0200"},
        {"VT_I4", Variant(std::int32_t{0x01020304}), "0300 04030201"},
        {"VT_R4", Variant().SetR4(1.0f), "0400 0000803f"},
        {"VT_ERROR", Variant::Error(static_cast<SCODE>(0x80004005)), "0a00 05400080"},
        {"VT_UI4", Variant().SetUI4(5), "1300 05000000"},
        {"VT_BOOL true: value then two zero bytes", Variant(true), "0b00 ffff 0000"},
        {"VT_BOOL false", Variant(false), "0b00 0000 0000"},
        {"VT_R8", Variant(1.0), "0500 000000000000f03f"},
        {"VT_CY", Variant().SetCy(10000), "0600 1027000000000000"},
        {"VT_DATE", Variant::Date(2.0), "0700 0000000000000040"},
        {"VT_I1", Variant().SetI1(-1), "1000 ff"},
        {"VT_UI1", Variant().SetUI1(9), "1100 09"},
        {"VT_BSTR: byte length, UTF-16, no terminator", Variant(Bstr(u"hi")), "0800 04000000 6800 6900"},
        {"null BSTR: length 0", Variant(Bstr()), "0800 00000000"},
        {"VT_I4 | VT_BYREF: type 3 and the referenced value", Variant::ByRef(VT_I4, &referenced), "0300 07000000"},
        {"VT_VARIANT | VT_BYREF: 0x400C and the value", Variant::ByRef(VT_VARIANT, &inner), "0c40 0800 04000000 6100 6200"},
        {"VT_NULL arrives empty", Variant::Null(), "0000"},
        {"VT_I8 arrives empty", Variant(std::int64_t{5}), "0000"},
        {"VT_EMPTY", Variant(), "0000"},
        {"null VT_UNKNOWN: identifier 0", Variant(static_cast<IUnknown*>(nullptr)), "0d00 00000000"},
        {"null VT_DISPATCH", Variant(static_cast<IDispatch*>(nullptr)), "0900 00000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Write(c.value), Hex(c.hex)) << c.what;
}

TEST(ValueCodec, ArraysListDimensionsLeftmostFirstThenElementsInMemoryOrder)
{
    // Dimensions are given as count and lower bound, and 3 times 2 makes 6 elements. On the wire
    // follow type 0x2003, the number of dimensions, the pairs (3, 0) and (2, 1), and then the
    // elements 1 to 6 without a type each.
    SafeArray a(VT_I4, {{3, 0}, {2, 1}});
    for (std::size_t i = 0; i < a.Count(); ++i) a.Elements()[i] = Variant(static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(Write(Variant::FromArray(a)),
              Hex("0320 0200 03000000 00000000 02000000 01000000 01000000 02000000 03000000 04000000 05000000 06000000"));

    // A VT_BOOL on its own carries two extra zero bytes; as an array element it does not, so the
    // two cases need different sizes.
    SafeArray bools(VT_BOOL, 2);
    bools.Elements()[0] = Variant(true);
    bools.Elements()[1] = Variant(false);
    EXPECT_EQ(Write(Variant::FromArray(bools)), Hex("0b20 0100 02000000 00000000 ffff 0000")) << "2 bytes per VT_BOOL element";

    SafeArray disp(VT_DISPATCH, 1);
    auto bytes = Write(Variant::FromArray(disp));
    EXPECT_EQ(bytes, Hex("0920 0100 01000000 00000000 00000000")) << "a null element is written as 0";
    Variant back = Read(bytes);
    ASSERT_EQ(back.Type(), VT_ARRAY | VT_DISPATCH);
    EXPECT_EQ(back.Array()->Elements()[0].Dispatch(), nullptr);

    // Elements of a VT_VARIANT array each carry their own type, because it can differ from one
    // element to the next.
    SafeArray mixed(VT_VARIANT, 2);
    mixed.Elements()[0] = Variant(Bstr(u"x"));
    mixed.Elements()[1] = Variant(std::int32_t{1});
    EXPECT_EQ(Write(Variant::FromArray(mixed)), Hex("0c20 0100 02000000 00000000 0800 02000000 7800 0300 01000000"));
}

TEST(ValueCodec, ReadsBackWhatItWrites)
{
    // A lower bound of -1 shows that bounds travel as signed numbers.
    SafeArray a(VT_BSTR, {{2, -1}});
    a.Elements()[0] = Variant(Bstr(u"one"));
    a.Elements()[1] = Variant(Bstr(u""));
    for (const Variant& v : {Variant(std::int32_t{-5}), Variant(true), Variant(Bstr(u"héllo")), Variant::Date(45000.5),
                             Variant().SetCy(-123456), Variant::FromArray(a)}) {
        std::size_t used = 0;
        auto bytes = Write(v);
        EXPECT_EQ(Read(bytes, &used), v);
        // The reader must stop exactly at the end of the value, or whatever follows it in a body
        // would be read from the wrong place.
        EXPECT_EQ(used, bytes.size());
    }
    // A null string comes back empty but not null; a reference collapses into its value.
    Variant nullString = Read(Hex("0800 00000000"));
    EXPECT_FALSE(nullString.Str().IsNull());
    EXPECT_EQ(Read(Hex("0c40 0300 05000000")), Variant(std::int32_t{5}));
    // Type 0x000C without the by-reference flag is unwrapped in the same way as 0x400C above.
    EXPECT_EQ(Read(Hex("0c00 0300 05000000")), Variant(std::int32_t{5}));
    EXPECT_EQ(Read(Hex("1400")).Type(), VT_EMPTY) << "an unknown type takes only its two bytes";
}

TEST(ValueCodec, RefusesWhatDoesNotFitItsBody)
{
    // Each 0c40 wraps the value in one more VARIANT reference, so 33 of them go one level past the
    // limit and 32 just reach it.
    std::string deep;
    for (int i = 0; i < 33; ++i) deep += "0c40 ";
    std::string ok;
    for (int i = 0; i < 32; ++i) ok += "0c40 ";
    // Counts must be checked against the bytes that are left before they are relied on. In the row
    // with two dimensions each count is 65536, and their product, 2 to the power of 32, would wrap
    // to 0 in 32 bits and seem to fit.
    struct Case {
        const char* what;
        std::string hex;
        HRESULT expected;
    } cases[] = {
        {"short scalar", "0300 0102", E_INVALIDARG},
        {"string longer than the body", "0800 10000000 6100", E_INVALIDARG},
        {"odd string longer than the body", "0800 03000000 6100", E_INVALIDARG},
        {"array count past the body", "0320 0100 ffffff7f 00000000 01000000", E_INVALIDARG},
        {"array dimensions past the body", "0320 ffff", E_INVALIDARG},
        {"two dimensions multiplying past the body", "0c20 0200 00000100 00000000 00000100 00000000 0000", E_INVALIDARG},
        {"nesting 33 deep", deep + "0300 01000000", E_INVALIDARG},
        {"array of a type arrays cannot hold", "2420 0100 01000000 00000000 00", E_FAIL},
        {"identifier 0 is a null object", "0d00 00000000", S_OK},
        {"record: its type library is not registered", "2400 00000000 " + std::string(72, '0'), static_cast<HRESULT>(0x8002801D)},
        {"record field count past the body", "2400 ffffffff " + std::string(72, '0'), E_INVALIDARG},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError(Hex(c.hex)), c.expected) << c.what;
    // The other side of the limit: without this check a reader that refused all nesting would pass
    // the table.
    EXPECT_EQ(ReadError(Hex(ok + "0300 01000000")), S_OK) << "32 levels are allowed";
}

} // namespace
