// Values on the wire: what is written is read back the same, and what does not parse is
// refused without reading past the frame.
#include "Platform/Ipc/Frame.h"
#include "Platform/Ipc/Marshal.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Platform;
using namespace Platform::Ipc;

// Item i goes to index lower + i, so three items with lower -3 occupy -3, -2 and -1.
Variant Array(VARTYPE vt, std::vector<Variant> items, LONG lower = 0)
{
    SafeArray a(vt, static_cast<ULONG>(items.size()), lower);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(a.Put({lower + static_cast<LONG>(i)}, items[i]), S_OK);
    return Variant::FromArray(std::move(a));
}

TEST(MarshalTest, VariantsComeBackAsWritten)
{
    Variant i1, ui8, cy, err, date, empty2d;
    i1.SetI1(-5);
    // All 64 bits set: taken as signed anywhere on the way, it would come back as -1.
    ui8.SetUI8(0xFFFFFFFFFFFFFFFFull);
    cy.SetCy(123456);
    err.SetError(KELVO_HR(0x80020004));
    date = Variant::Date(45000.25);
    // One of the two dimensions is empty, so the array has bounds to carry but no elements.
    empty2d.SetArray(SafeArray(VT_BSTR, {{0, 0}, {2, 1}}));
    const std::pair<const char*, Variant> cases[] = {
        {"empty", Variant()},
        {"null", Variant::Null()},
        {"I1", i1},
        {"I4", Variant(std::int32_t{-123456})},
        {"UI8", ui8},
        {"R8", Variant(2.5)},
        {"true", Variant(true)},
        {"false", Variant(false)},
        {"currency", cy},
        {"error", err},
        {"date", date},
        {"text", Variant(u"Grüße")},
        {"empty text", Variant(u"")},
        {"null string", Variant(Bstr())},
        {"array of strings", Array(VT_BSTR, {Variant(u"a"), Variant(u""), Variant(Bstr())}, -3)},
        {"array of variants holding an array",
         Array(VT_VARIANT, {Variant(1), Array(VT_I2, {Variant(std::int32_t{1})}), Variant::Null()})},
        {"empty two-dimensional array", empty2d},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        Writer w;
        Put(w, value);
        Reader r(w.Buffer());
        // Starts with a value of its own, so Get has to replace it. From a default Variant the
        // "empty" case would pass even if Get did nothing.
        Variant back(u"left over");
        Get(r, back);
        // Equality alone would not notice bytes that Put wrote and Get left unread.
        EXPECT_NO_THROW(r.End());
        EXPECT_EQ(back, value);
    }
}

// A pointer means nothing in another process, so the writer itself has to refuse it. That is
// reported as a ComError to the local caller, while bad input on the reading side throws
// MalformedFrame.
TEST(MarshalTest, WhatCannotCrossIsRefusedBeforeItIsSent)
{
    std::int32_t storage = 0;
    Writer w;
    try {
        Put(w, Variant::ByRef(VT_I4, &storage));
        FAIL() << "a reference to storage was written";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), DISP_E_BADVARTYPE);
    }
}

TEST(MarshalTest, MalformedValuesAreRefused)
{
    auto bytes = [](std::initializer_list<std::uint8_t> b) { return std::vector<std::uint8_t>(b); };
    // Types and lengths are little-endian: {3, 0x20} is 0x2003, an array of I4. The boolean case
    // carries 1, although a VARIANT_BOOL is either 0 or 0xFFFF. The long string claims 0x7FFFFFFF
    // units and holds one; the large array claims 0x0FFFFFFF elements and holds none.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"cut inside the type", bytes({3})},
        {"cut inside an integer", bytes({3, 0, 1, 2})},
        {"unknown type", bytes({0xFF, 0x0F})},
        {"a variant of a variant", bytes({12, 0})},
        {"a reference to storage", bytes({3, 0x40, 0, 0, 0, 0})},
        {"boolean neither true nor false", bytes({11, 0, 1, 0})},
        {"string longer than the frame", bytes({8, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0})},
        {"array with no dimensions", bytes({3, 0x20, 3, 0, 0, 0, 0, 0})},
        {"array larger than the frame", bytes({3, 0x20, 3, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0})},
        {"array of a type arrays cannot hold", bytes({0x24, 0x20, 0x24, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"object reference without a connection", bytes({13, 0, 1})},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        // The reader is given bytes and no connection, so an object reference has nothing to
        // resolve against.
        Reader r(data);
        Variant v;
        EXPECT_THROW(Get(r, v), MalformedFrame);
    }
    // Nested arrays stop at a depth.
    Writer deep;
    // Each round writes 16 bytes: an array of variants with one dimension, one element and lower
    // bound 0, whose element is the next round's array. Two levels beyond the limit leave no doubt
    // about which side of it the input is on.
    for (int i = 0; i < Reader::kMaxDepth + 2; ++i) {
        deep.Scalar<std::uint16_t>(VT_ARRAY | VT_VARIANT);
        deep.Scalar<std::uint16_t>(VT_VARIANT);
        deep.Scalar<std::uint32_t>(1);
        deep.Scalar<std::uint32_t>(1);
        deep.Scalar<std::int32_t>(0);
    }
    // The innermost element is a valid empty value, so the nesting is complete and depth is the
    // only reason left to refuse it. Without a limit, a small frame could drive the reader into
    // very deep recursion.
    deep.Scalar<std::uint16_t>(VT_EMPTY);
    Reader r(deep.Buffer());
    Variant v;
    EXPECT_THROW(Get(r, v), MalformedFrame);
}

TEST(MarshalTest, FrameHeadersAreChecked)
{
    struct Case {
        const char* name;
        std::uint8_t version, kind, reserved;
        std::uint32_t length;
        bool good;
    };
    // The cases sit on both sides of each limit: kMaxBody and one more, kinds 0 and 6, versions 0
    // and 2.
    const Case cases[] = {
        {"a call", kVersion, 3, 0, 10, true},
        {"the largest body", kVersion, 4, 0, kMaxBody, true},
        {"one byte more", kVersion, 4, 0, kMaxBody + 1, false},
        {"version 0", 0, 3, 0, 0, false},
        {"version 2", 2, 3, 0, 0, false},
        {"kind 0", kVersion, 0, 0, 0, false},
        {"kind 6", kVersion, 6, 0, 0, false},
        {"reserved bits", kVersion, 3, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t h[kHeaderSize] = {};
        std::memcpy(h, &c.length, 4);
        h[4] = c.version;
        h[5] = c.kind;
        // The reserved field spans bytes 6 and 7; byte 7 stays zero here.
        h[6] = c.reserved;
        FrameHeader header;
        const char* why = nullptr;
        // A refusal must also name its reason through why, which starts out null so that an unset
        // one is noticed. The decoded header is looked at only after success.
        EXPECT_EQ(DecodeHeader(h, &header, &why), c.good);
        if (c.good)
            EXPECT_EQ(header.length, c.length);
        else
            EXPECT_NE(why, nullptr);
    }
}

} // namespace
