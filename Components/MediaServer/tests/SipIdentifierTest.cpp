// The stack's random identifiers: the text form of a GUID, and what new identifiers,
// branches, first CSeq numbers and Via lines with a new branch look like.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/via_line.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Testing/SipCaptureSender.h"

namespace {

using Testing::SipCaptureSender;

TEST(SipIdentifierTest, TheTextOfAGuidDropsLeadingZerosWhereItsFormSays)
{
    struct Case {
        const char* name;
        sip::guid_bytes guid;
        const char* text;
    };
    const Case cases[] = {
        {"all zero: the shortest text", {}, "0000000000000000000000"},
        {"all ones: the longest text",
            {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
            "ffffffffffffffffffffffffffffffff"},
        {"first two fields and the ninth byte zero-filled, the rest not",
            {0x01, 0x02, 0x03, 0x04, 0x00, 0x05, 0x00, 0x0a, 0x07, 0x00, 0x01, 0x0f, 0x10, 0xab, 0x00, 0xc3},
            "010203040005a0701f10ab0c3"},
        {"the third field keeps its inner zeros", {0, 0, 0, 0, 0, 0, 0x40, 0x09, 0x80, 0, 0, 0, 0, 0, 0, 0x0e},
            "000000000000400980000000e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sip::identifier_text(c.guid), c.text) << c.name;
}

TEST(SipIdentifierTest, NewIdentifiersBranchesAndFirstCSeqsAreRandomAndInRange)
{
    const std::regex identifier("[0-9a-f]{22,32}");
    std::set<std::string> seen;
    std::set<std::int32_t> cseqs;
    for (int i = 0; i < 200; ++i) {
        const std::string id = sip::new_identifier();
        EXPECT_TRUE(std::regex_match(id, identifier)) << id;
        seen.insert(id);
        const std::string branch = sip::new_branch();
        EXPECT_EQ(branch.rfind("z9hG4bK", 0), 0u) << branch;
        EXPECT_TRUE(std::regex_match(branch.substr(7), identifier)) << branch;
        seen.insert(branch);
        const std::int32_t cseq = sip::new_first_cseq();
        EXPECT_GE(cseq, 0);
        EXPECT_LE(cseq, 32767);
        cseqs.insert(cseq);
    }
    EXPECT_EQ(seen.size(), 400u);
    // 200 draws from 32768 values: a handful of repeats at most, never a constant.
    EXPECT_GT(cseqs.size(), 150u);
}

TEST(SipIdentifierTest, TheViaLineWithANewBranchNamesTheSenderAndABranchOfItsOwn)
{
    auto through = SipCaptureSender::Make();
    const std::string first = sip::testing::flatten(sip::via_line(through));
    const std::string second = sip::testing::flatten(sip::via_line(through));
    const std::regex line("Via: SIP/2\\.0/UDP 127\\.0\\.0\\.1:5060;branch=z9hG4bK[0-9a-f]{22,32}\r\n");
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_TRUE(std::regex_match(second, line)) << second;
    EXPECT_NE(first, second);
    EXPECT_FALSE(sip::via_line(nullptr));
}

} // namespace
