/*
 * Pins down the text and binary forms of a Sid with tables of inputs and expected results. Text
 * goes in through Parse or TryParse and comes out through ToString; bytes go in through FromBytes
 * or TryFromBytes and come out through Bytes. Refusals are checked by their reason or status as
 * well as by the fact of refusal. The tests share no state, so their order does not matter.
 */
#include "Platform/Security/Error.h"
#include "Platform/Security/Sid.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

TEST(Sid, ValidTextsAndTheirCanonicalForm)
{
    // Input is looser than output: a lower-case "s", leading zeros and a hex authority are
    // accepted, but one spelling comes back. The authority 5 prints in decimal even when given as
    // 0x000000000005, while 281474976710655, which is 2^48 - 1, prints as 0xFFFFFFFFFFFF.
    struct {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"S-1-5-32-544", "S-1-5-32-544"},
        {"s-1-5-18", "S-1-5-18"},
        {"S-1-0-0", "S-1-0-0"},
        {"S-1-5", "S-1-5"},
        {"S-1-005-0018", "S-1-5-18"},
        {"S-1-0x000000000005-18", "S-1-5-18"},
        {"S-1-0x123456789ABC-1", "S-1-0x123456789ABC-1"},
        {"S-1-281474976710655-1", "S-1-0xFFFFFFFFFFFF-1"},
        {"S-1-5-4294967295", "S-1-5-4294967295"},
        {"S-1-22-1-1000", "S-1-22-1-1000"},
        {"S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14", "S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14"},
        {"BA", "S-1-5-32-544"},
        {"WD", "S-1-1-0"},
        {"SY", "S-1-5-18"},
        {"AU", "S-1-5-11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Sid::Parse(c.text).ToString(), c.canonical);
        EXPECT_TRUE(Sid::IsValid(c.text));
    }
}

TEST(Sid, MalformedTextsAreRejectedWithTheReason)
{
    // The text is a std::string so that the entry with an embedded NUL keeps all its 11 bytes; a
    // const char* would end at "S-1-5-18", which is valid. The 10000 dashes stand for 10000 empty
    // sub-authorities, and the expected reason is their count, so the count has to be judged
    // before the first of them is parsed as a number.
    struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "it does not start with \"S-\""},
        {"S", "it does not start with \"S-\""},
        {"X-1-5-18", "it does not start with \"S-\""},
        {" S-1-5-18", "it does not start with \"S-\""},
        {"ba", "it does not start with \"S-\""},
        {"S-", "the revision is not 1"},
        {"S-2-5-18", "the revision is not 1"},
        {"S-1", "the identifier authority is missing"},
        {"S-1--5", "the identifier authority is not a number of at most 48 bits"},
        {"S-1-+5-18", "the identifier authority is not a number of at most 48 bits"},
        {"S-1-281474976710656-1", "the identifier authority is not a number of at most 48 bits"},
        {"S-1-0x1000000000000-1", "the identifier authority is not a number of at most 48 bits"},
        {"S-1-0x", "the identifier authority is not a number of at most 48 bits"},
        {"S-1-5-", "sub-authority 1 is not a 32-bit number"},
        {"S-1-5-32-x", "sub-authority 2 is not a 32-bit number"},
        {"S-1-5-18 ", "sub-authority 1 is not a 32-bit number"},
        {"S-1-5-4294967296", "sub-authority 1 is not a 32-bit number"},
        {std::string("S-1-5-18\0-1", 11), "sub-authority 1 is not a 32-bit number"},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "it has more than 15 sub-authorities"},
        {"S-1-5" + std::string(10000, '-'), "it has more than 15 sub-authorities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        // TryParse reports a refusal by an empty optional and the reason through the pointer,
        // without throwing.
        EXPECT_EQ(Sid::TryParse(c.text, &why), std::nullopt);
        EXPECT_EQ(why, c.why);
    }
    // Parse raises the same reason, with the offending text quoted in front of it.
    try {
        Sid::Parse("S-2-5-18");
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(1337));
        EXPECT_STREQ(e.what(), "Invalid SID \"S-2-5-18\": the revision is not 1");
    }
}

TEST(Sid, ConstructionLimitsAndUnixMapping)
{
    // One more than the 15 sub-authorities a SID can hold. The authority on the next check but
    // one, 0x1000000000000, is 2^48 and so one past the largest 48-bit value.
    std::vector<std::uint32_t> sixteen(16, 1);
    EXPECT_THROW(Sid(5, std::span<const std::uint32_t>(sixteen)), SecurityError);
    EXPECT_THROW(Sid(0x1000000000000ull, {1}), SecurityError);
    EXPECT_EQ(Sid().ToString(), "S-1-0-0");
    EXPECT_EQ(Sid::UnixUser(1000).ToString(), "S-1-22-1-1000");
    EXPECT_EQ(Sid::UnixGroup(27).ToString(), "S-1-22-2-27");
    // A Unix id is read back only from the exact shape S-1-22-1-<uid> or S-1-22-2-<gid>: the user
    // form gives no gid, and a further sub-authority, as in S-1-22-1-1000-5, gives no uid.
    EXPECT_EQ(Sid::Parse("S-1-22-1-1000").UnixUid(), 1000u);
    EXPECT_EQ(Sid::Parse("S-1-22-1-1000").UnixGid(), std::nullopt);
    EXPECT_EQ(Sid::Parse("S-1-22-2-27").UnixGid(), 27u);
    EXPECT_EQ(Sid::Parse("S-1-22-1-1000-5").UnixUid(), std::nullopt);
    // Length counts the binary form: 8 bytes of header plus 4 for each of the two sub-authorities.
    EXPECT_EQ(WellKnown::Administrators().Length(), 16u);
    EXPECT_EQ(WellKnown::Everyone().ToString(), "S-1-1-0");
    EXPECT_EQ(WellKnown::CreatorOwner().ToString(), "S-1-3-0");
    EXPECT_EQ(WellKnown::LocalSystem().ToString(), "S-1-5-18");
    EXPECT_EQ(WellKnown::AuthenticatedUsers().ToString(), "S-1-5-11");
}

} // namespace

namespace {

TEST(SidBytes, BinaryFormRoundTripsAndRefusesMalformedBytes)
{
    using Bytes = std::vector<std::uint8_t>;
    // The layout is a revision byte, the sub-authority count, the authority in 6 big-endian bytes,
    // then each sub-authority in 4 little-endian bytes. The two byte orders differ: 544 is 0x220
    // and is stored as 20 02 00 00, while the authority 5 ends its field.
    struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
        {"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
        {"S-1-22-1-4294967295", {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"S-1-0x123456789ABC-1", {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 0, 0, 0}},
        {"S-1-5", {1, 0, 0, 0, 0, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sid sid = Sid::Parse(c.text);
        EXPECT_EQ(sid.Bytes(), c.bytes);
        EXPECT_EQ(sid.Bytes().size(), sid.Length());
        EXPECT_EQ(Sid::FromBytes(c.bytes), sid);
    }
    const Bytes malformed[] = {
        {},
        {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0},           // a sub-authority cut short
        {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0},        // revision 2
        {1, 16, 0, 0, 0, 0, 0, 5},                    // 16 sub-authorities
        {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, 0},     // a byte left over
    };
    for (const auto& b : malformed) {
        // The five inputs have the sizes 0, 11, 12, 8 and 13, so the size alone tells which one
        // failed.
        SCOPED_TRACE(b.size());
        try {
            Sid::FromBytes(b);
            ADD_FAILURE() << "accepted";
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_INVALID_SID));
        }
    }
    // FromBytes refuses a byte left over, but TryFromBytes with a count reads one SID from the
    // front and says how much it took. Here 12 of 28 bytes are used, so the next SID starts at
    // offset 12.
    std::size_t used = 0;
    Bytes twoSids = Sid::Parse("SY").Bytes();
    Bytes second = Sid::Parse("BA").Bytes();
    twoSids.insert(twoSids.end(), second.begin(), second.end());
    EXPECT_EQ(Sid::TryFromBytes(twoSids, &used), Sid::Parse("SY"));
    EXPECT_EQ(used, 12u);
}

TEST(SidBytes, AliasesArePrintedForTheWellKnownSidsOnly)
{
    EXPECT_EQ(WellKnown::LocalSystem().Alias(), "SY");
    EXPECT_EQ(WellKnown::Administrators().Alias(), "BA");
    EXPECT_EQ(WellKnown::Everyone().Alias(), "WD");
    // S-1-5-32 is only the beginning of the Administrators SID, so this catches an alias lookup
    // that matches prefixes.
    EXPECT_EQ(Sid::Parse("S-1-5-32").Alias(), "");
    EXPECT_EQ(Sid::UnixUser(0).Alias(), "");
}

} // namespace
