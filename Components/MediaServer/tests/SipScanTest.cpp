// The hand-written scans of URIs, start lines, Via, the address headers and Content-Type
// against the grammars they replace (first_difference runs both and compares every field):
// over the lines of every test message and fuzz seed, and over texts that tell the rules'
// corners apart.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Components/MediaServer/sipstack/grammar/reference.h"

namespace sip::test {
namespace {

// Where each of the parsers may be started and stopped within a line: its start, after each
// delimiter or blank, and its end. A value starts after one of them, and most fields end at one.
std::vector<std::size_t> cut_points(const std::string& line)
{
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (std::string_view(" \t:;,<>\"=@/?&[]").find(line[i]) != std::string_view::npos) {
            cuts.push_back(i);
            cuts.push_back(i + 1);
        }
    }
    cuts.push_back(line.size());
    return cuts;
}

// The first range of the text on which the two forms differ, as "field at [i, j) of text";
// empty when they agree on all. Each range is copied into a buffer of its own size, so that
// a scan reading past its end is caught by the address sanitizer.
std::string differences(const std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges)
{
    for (const auto& [from, to] : ranges) {
        std::vector<char> copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to));
        const char* first = copy.data();
        if (const char* where = grammar::first_difference(first, first + copy.size())) {
            return std::string(where) + " differs on \"" + text.substr(from, to - from) + "\"";
        }
    }
    return {};
}

// Every cut to the line's end, and from the line's start and from its value's start (after
// the first ':') to every cut.
std::string line_differences(const std::string& line)
{
    const std::vector<std::size_t> cuts = cut_points(line);
    const std::size_t colon = line.find(':');
    const std::size_t value = colon == std::string::npos ? 0 : colon + 1;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t c : cuts) {
        ranges.emplace_back(c, line.size());
        ranges.emplace_back(0, c);
        if (c >= value) {
            ranges.emplace_back(value, c);
        }
    }
    return differences(line, ranges);
}

std::vector<std::filesystem::path> messages()
{
    std::vector<std::filesystem::path> found;
    for (const char* folder : {SIP_RFC4475_DIR, SIP_FUZZ_SEEDS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".dat") {
                found.push_back(entry.path());
            }
        }
    }
    return found;
}

TEST(SipScansAgainstGrammars, EveryLineOfTheTestMessagesAndFuzzSeeds)
{
    const std::vector<std::filesystem::path> files = messages();
    ASSERT_GE(files.size(), 100u);
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << path;
        // Lines end at "\r\n"; a folded line is taken with its continuation, as the framer does.
        std::size_t begin = 0;
        while (begin < bytes.size()) {
            std::size_t end = bytes.find("\r\n", begin);
            while (end != std::string::npos && end + 2 < bytes.size() && (bytes[end + 2] == ' ' || bytes[end + 2] == '\t')) {
                end = bytes.find("\r\n", end + 2);
            }
            if (end == std::string::npos) {
                end = bytes.size();
            }
            const std::string line = bytes.substr(begin, end - begin);
            EXPECT_EQ(line_differences(line), "") << path.filename();
            begin = end + 2;
        }
    }
}

TEST(SipScansAgainstGrammars, TextsAtTheRulesCorners)
{
    const char* texts[] = {
        // URIs: user parts that turn out to be hosts, ports, escapes, the named parameters,
        // quoted parameter values, headers, other schemes kept opaque.
        "sip:alice@host",
        "sip:host.com:5060",
        "sip:a:b:c@host",
        "sip:user:pw@host:+5;x",
        "sip:h:-1",
        "sip:h:2147483647;a",
        "sip:h:2147483648",
        "sip:h:-2147483648",
        "sip:[2001:db8::1]:5060;maddr=[::1]",
        "sip:[::1",
        "sip:[]",
        "sip:@h",
        "sip:u@",
        "sip:a@b@c",
        "sip:%41@h;%6C%72",
        "sip:%4@h",
        "sip:u%zz@h",
        "sip:h;transport=;x",
        "sip:h;transport=udpx;lr",
        "sip:h;transport=SCTP;transport=tls",
        "sip:h;Transport=UDP",
        "sip:h;lr;lr=1;lr%41;lrx;lr%;lr=",
        "sip:h;lr=%41",
        "sip:h;user=phone;user=;maddr=1.2.3.4;maddr=",
        "sip:h;a=\"q \\\" s\";b=\"open",
        "sip:h;x=\"a\\",
        "sip:h;=v",
        "sip:h?a=b&c&=d",
        "sip:h?",
        "sip:h?a=&",
        "sips:h;lr?x=y",
        "SIPS:a@b",
        "http://x.y/z?q=1",
        "urn:a:b",
        "mailto:a@b",
        "x-y:sip:a@b;c",
        "tel:+1-555;phone-context=x",
        "sip:",
        "sip",
        ":",
        "",
        " ",
        // Start lines.
        "INVITE sip:a@b SIP/2.0",
        "INVITE  sip:a@b  SIP / 2 . 0 ",
        "INVITE sip:a@b SIP/2.00",
        "INVITEX sip:a SIP/2.0",
        "OPTIONS http://x SIP/2.0",
        "INVITE <sip:a@b> SIP/2.0",
        "INVITE sip:a@b SIP/3.0",
        "SIP/2.0 200 OK ",
        "SIP / 2.0  486  Busy  Here ",
        "SIP/2.0 -5 x",
        "SIP/2.0 +180",
        "SIP/2.0 200",
        "SIP/2.0200",
        "SIP/2.0 2147483648 x",
        // Via: blanks everywhere, rport with and without a value, branch values, IPv6,
        // lists that end early.
        "SIP/2.0/UDP host",
        "SIP / 2 . 0 / udp host : 5060 ; branch = z9 ; rport",
        "SIP/2.0/UDP h;rport=5;rport;rportx=1;branch=a b",
        "SIP/2.0/UDP h ; rport x",
        "SIP/2.0/UDP h;rport=",
        "SIP/2.0/UDP h;rport = -7",
        "SIP/2.0/TCP [::1]:5060;received=1.2.3.4",
        "SIP/2.0/TCP [ ::1 ]",
        "SIP/2.0/TCP [::1",
        "SIP/2.0/UDP h, SIP/2.0/TCP g ;x=\"y\" , bad",
        "SIP/2.0/UDP h,",
        "SIP/2.0/UDP h ,SIP/2.0/UDP i",
        "SIP/+2.-0/XYZ h:-5",
        "SIP/2.0/UDP h;branch=;x",
        "SIP/2.0/UDP h ;",
        "SIP/2.0/UDP h;branch",
        "SIP/2.0/UDP h;x=\"a\\\"b\" ;y= \" c \"",
        "SIP/2.0/UDPx h",
        "SIP/2.0/ h",
        "SIP/2.0/UDP",
        "SIP/2.0/UDP h:99999999999",
        "SIP/2.0/UDP h:70000",
        // Addresses: display names quoted or not, the two forms, tags, blanks around
        // everything, lists of contacts and routes.
        "\"Bob\" <sip:bob@b>;tag=1",
        "Bob <sip:bob@b> ; tag = a b ; x",
        "\"B \\\"o\\\" b\"<sip:b@c>",
        "\"unterminated <sip:b@c>",
        "\"a\\",
        "sip:bob@b;tag=x",
        "<sip:b@c",
        "Bob sip:b@c",
        "< sip:b@c >",
        "<http://x/y>;tagx=1",
        "\"\" <sip:x@y>",
        "  \"  a  \"  <sip:a@b>",
        "<sip:a@b>;tag",
        "<sip:a@b>;tag=;x=\"\"",
        "<sip:a@b>;=x",
        "<sip:a@b>;p=\"\\",
        "\"d\" <sip:a<b>",
        "<>",
        "*",
        " * ",
        "*, <sip:a@b>",
        "<sip:a@b>;expires=60;q=0.5, \"x\" <sip:c@d>;q=1e3;expires=-1",
        "<sip:a@b>;q=.5;q=5.;q=-0.1e-2;q=x;q=0.333333333333",
        "<sip:a@b>;q = 1 ; expires = 2",
        "sip:a@b;expires=99999999999",
        "sip:a@b;expires=3600, sip:c@d",
        "<sip:a@b>,,<sip:c@d>",
        "<sip:a@b>, junk",
        "sip:a@b, sip:c@d",
        "<sip:a;lr>;x, <sip:b>",
        "sip:a;lr,sip:b",
        "Route <sip:a>;p=\"v\" , <sip:b;lr>",
        "<sip:a>;p",
        // Media types.
        "application/sdp",
        "multipart/mixed;boundary=abc;x=y",
        "multipart/mixed ; boundary = \"q\"",
        "text / plain ; charset = \"utf-8\"",
        "a/",
        "/b",
        "a b/c d;e",
    };
    for (const char* text : texts) {
        const std::string s(text);
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            ranges.emplace_back(i, s.size());
            ranges.emplace_back(0, i);
        }
        EXPECT_EQ(differences(s, ranges), "") << text;
    }
}

} // namespace
} // namespace sip::test
