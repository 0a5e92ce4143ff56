/*
 * Checks the text and binary forms of security descriptors. Texts go through ParseSddl and ToSddl,
 * bytes through DescriptorToBytes and DescriptorFromBytes, and whole descriptors are compared
 * after each round trip. Fixed texts and one byte array written by hand pin the exact output, so a
 * reader and writer that share a mistake still fail. The refusal tables pair each malformed input
 * with its exact error code.
 */
#include "Platform/Security/DescriptorBytes.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Sddl.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

// S_OK means the text was accepted, so a malformed text that parses shows up as a mismatch in the
// table. Exceptions of other types are not caught here and fail the test.
HRESULT ParseError(const std::string& text)
{
    try {
        ParseSddl(text);
    } catch (const SecurityError& e) {
        return e.Error();
    }
    return S_OK;
}

TEST(Sddl, TextsParseAndPrintInTheirCanonicalForm)
{
    // Different spellings of one value print alike: 131097 is 0x20019, and both it and KX print as
    // KR. 0x1f prints as RP, CC, DC, LC and SW, which are 0x10 + 1 + 2 + 4 + 8. When a bit has no
    // name, as 0x200 in 0x10000200, the whole mask stays in hex. Flags and parts get a fixed
    // order: CIOI becomes OICI, and an owner given after the group is printed first.
    struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"", ""},
        {"D:", "D:"},
        {"D:(A;;GA;;;SY)", "D:(A;;GA;;;SY)"},
        {"D:(A;;0xf003f;;;S-1-5-18)", "D:(A;;KA;;;SY)"},
        {"D:(A;;131097;;;BU)", "D:(A;;KR;;;BU)"},
        {"D:(A;;KX;;;BU)", "D:(A;;KR;;;BU)"},
        {"D:(A;;0x1f;;;S-1-22-1-1000)", "D:(A;;RPCCDCLCSW;;;S-1-22-1-1000)"},
        {"D:(A;;0x10000200;;;WD)", "D:(A;;0x10000200;;;WD)"},
        {"D:(A;;RCSD;;;WD)", "D:(A;;RCSD;;;WD)"},
        {"D:(A;;SDRC;;;WD)", "D:(A;;RCSD;;;WD)"},
        {"D:(A;;;;;WD)", "D:(A;;;;;WD)"},
        {"D:(A;CIOI;FA;;;BA)(D;NPIOID;FR;;;AN)", "D:(A;OICI;FA;;;BA)(D;NPIOID;FR;;;AN)"},
        {"D:PAI(A;;GR;;;s-1-5-11)", "D:PAI(A;;GR;;;AU)"},
        {"D:ARP", "D:PAR"},
        {"D:NO_ACCESS_CONTROL", "D:NO_ACCESS_CONTROL"},
        {"O:BAG:SY", "O:BAG:SY"},
        {"G:S-1-5-32-545O:S-1-22-1-0", "O:S-1-22-1-0G:BU"},
        {"O:SYG:SYD:(A;;GA;;;SY)S:(AU;SAFA;GW;;;WD)", "O:SYG:SYD:(A;;GA;;;SY)S:(AU;SAFA;GW;;;WD)"},
        {"S:PAI(AU;FA;0x1;;;BA)", "S:PAI(AU;FA;CC;;;BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SecurityDescriptor d = ParseSddl(c.text);
        EXPECT_EQ(ToSddl(d), c.printed);
        EXPECT_EQ(ParseSddl(ToSddl(d)), d);
    }
}

TEST(Sddl, PartsAreTheirsAndOnlyThoseAskedForArePrinted)
{
    SecurityDescriptor d = ParseSddl("O:BAG:SYD:(A;;KA;;;SY)(D;;SD;;;WD)S:(AU;SA;KA;;;WD)");
    // The lines below dereference these parts, so a missing one has to end the test here.
    ASSERT_TRUE(d.owner && d.group && d.dacl && d.sacl);
    EXPECT_EQ(*d.owner, WellKnown::Administrators());
    EXPECT_EQ(*d.group, WellKnown::LocalSystem());
    ASSERT_EQ(d.dacl->size(), 2u);
    EXPECT_EQ((*d.dacl)[1], (Ace{AceType::Deny, WellKnown::Everyone(), 0x10000, 0}));
    ASSERT_EQ(d.sacl->size(), 1u);
    EXPECT_EQ((*d.sacl)[0], (Ace{AceType::Audit, WellKnown::Everyone(), 0xF003F, SUCCESSFUL_ACCESS_ACE_FLAG}));
    EXPECT_EQ(ToSddl(d, DACL_SECURITY_INFORMATION), "D:(A;;KA;;;SY)(D;;SD;;;WD)");
    EXPECT_EQ(ToSddl(d, OWNER_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION), "O:BAS:(AU;SA;KA;;;WD)");
    // No DACL at all prints nothing for it; the explicit null list prints as such.
    EXPECT_EQ(ToSddl(ParseSddl("O:SY"), DACL_SECURITY_INFORMATION), "");
    // The list is absent here as it is for O:SY, yet the two print differently, so the descriptor
    // has to keep an explicit null list apart from a missing one.
    EXPECT_FALSE(ParseSddl("D:NO_ACCESS_CONTROL").dacl);
}

TEST(Sddl, MalformedTextsAreRefused)
{
    // In this table an unreadable SID gives ERROR_INVALID_SID and the other faults
    // ERROR_INVALID_PARAMETER, a SID field left blank among them. An entry has six fields, so five
    // or seven are refused. 0x100000000 and 4294967296 are the same number, the first one too
    // large for a 32-bit mask. AU belongs in S: and A in D:, so each is refused in the other's
    // list.
    struct {
        const char* text;
        HRESULT error;
    } cases[] = {
        {"X:", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"d:(A;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;;SY)D:", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"O:", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"O:XYZ", HRESULT_FROM_WIN32(ERROR_INVALID_SID)},
        {"O:S-1-5-18x", HRESULT_FROM_WIN32(ERROR_INVALID_SID)},
        {"D:(A;;GA;;;SY", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;;)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;;QQ)", HRESULT_FROM_WIN32(ERROR_INVALID_SID)},
        {"D:(X;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(AU;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"S:(A;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;XX;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;C;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;QQ;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;G;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;0x;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;0x1g;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;0x100000000;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;4294967296;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(OA;;GA;bf967aba-0de6-11d0-a285-00aa003049e2;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:(A;;GA;;;SY)x", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:Q(A;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"D:NO_ACCESS_CONTROL(A;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {"S:NO_ACCESS_CONTROL", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
        {" D:(A;;GA;;;SY)", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseError(c.text), c.error);
    }
}

TEST(DescriptorBytes, SelfRelativeFormMatchesBytesWrittenByHand)
{
    // The header takes 20 bytes, so the owner starts at 0x14, the group 12 bytes on at 0x20 and
    // the DACL at 0x2C; the zero offset before the DACL's means no SACL. The list is 8 + 24 + 20 =
    // 52 bytes. Numbers are little-endian, except for the six-byte authority inside a SID.
    const std::vector<std::uint8_t> golden = {
        0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // header: DACL present,
        0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00,                          // self-relative
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00,  // owner S-1-5-18
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00,  // group S-1-5-18
        0x02, 0x00, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00,                          // ACL: 52 bytes, 2 entries
        0x00, 0x03, 0x18, 0x00, 0x1F, 0x00, 0x00, 0x00,                          // allow OI|CI 0x1f
        0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00,  // BA
        0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00,                          // deny DELETE
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // WD
    };
    SecurityDescriptor d = ParseSddl("O:SYG:SYD:(A;OICI;0x1f;;;BA)(D;;SD;;;WD)");
    EXPECT_EQ(DescriptorToBytes(d), golden);
    EXPECT_EQ(DescriptorFromBytes(golden), d);

    // Every part, and the inheritance bits, survive the round trip.
    for (const char* text : {"O:BAG:BUD:PAI(A;ID;GA;;;SY)S:AR(AU;SAFA;KA;;;WD)", "D:NO_ACCESS_CONTROL", "D:", "S:",
                             ""}) {
        SCOPED_TRACE(text);
        SecurityDescriptor parsed = ParseSddl(text);
        EXPECT_EQ(DescriptorFromBytes(DescriptorToBytes(parsed)), parsed);
        // These texts are already canonical, so they must come back letter for letter.
        EXPECT_EQ(ToSddl(DescriptorFromBytes(DescriptorToBytes(parsed))), text);
    }
}

TEST(DescriptorBytes, MalformedBytesAreRefused)
{
    // These 64 bytes fix the offsets used below: owner at 20, DACL at 32 and its one entry at 40.
    // A writer that laid the parts out differently would shift them.
    const std::vector<std::uint8_t> good = DescriptorToBytes(ParseSddl("O:SYD:(A;;GA;;;BA)"));
    // An owner offset of 0xF0 is 240, past the 64 bytes, and 0x04 falls in the 20-byte header. The
    // list takes 32 bytes, so a size with 0x7F in its low byte, or a missing last byte, leaves it
    // incomplete.
    struct {
        const char* what;
        std::size_t at;  // the byte changed, or the length kept when value is -1
        int value;
        HRESULT error;
    } cases[] = {
        {"cut inside the header", 10, -1, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"revision 2", 0, 2, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"not self-relative", 3, 0x00, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"owner beyond the end", 4, 0xF0, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"owner inside the header", 4, 0x04, HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)},
        {"owner with a bad revision", 20, 7, HRESULT_FROM_WIN32(ERROR_INVALID_SID)},
        {"ACL revision 3", 32, 3, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"ACL larger than the bytes", 34, 0x7F, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"two entries counted", 36, 2, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"entry type 9", 40, 9, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"audit entry in the DACL", 40, 2, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"entry size 4", 42, 4, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
        {"entry SID cut", good.size() - 1, -1, HRESULT_FROM_WIN32(ERROR_INVALID_ACL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that changes do not add up.
        std::vector<std::uint8_t> bytes = good;
        if (c.value < 0)
            bytes.resize(c.at);
        else
            bytes[c.at] = static_cast<std::uint8_t>(c.value);
        try {
            DescriptorFromBytes(bytes);
            // ADD_FAILURE lets the remaining cases run; FAIL would leave the test.
            ADD_FAILURE() << "accepted";
        } catch (const SecurityError& e) {
            EXPECT_EQ(e.Error(), c.error);
        }
    }
}

} // namespace
