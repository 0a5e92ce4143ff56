// The conformance table of tests/data/frames: hex in, hex out or "closed", each case on a
// connection of its own.
#include "ChannelFixture.h"

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace RemoteLinkTesting;

// Replays scripted exchanges against the server and compares its replies byte for byte. LoadCases
// splits a frame file into cases made of steps, and the test expands a signon step into a fixed
// send and expect before running the steps in order. Bytes turns the text of a step into bytes and
// fills in {name} from identifiers that earlier expect steps of the same case captured, so a
// capture has to come before its use.
struct Step {
    // Line number in the frame file, shown when a step fails; the two steps made from one signon
    // share it.
    int line;
    std::string verb; // send, expect, signon
    std::string text;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// Blank lines and # lines are skipped but still counted, so the numbers match the file. Steps
// before the first case line are dropped.
std::vector<Case> LoadCases(const std::string& file)
{
    std::ifstream in(std::string(KELVO_REMOTE_FRAMES_DIR) + "/" + file);
    EXPECT_TRUE(in) << file;
    std::vector<Case> cases;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb) || verb[0] == '#') continue;
        std::string rest;
        // Reads on from just after the verb, so the rest keeps its leading blank; Bytes skips it.
        std::getline(words, rest);
        if (verb == "case") cases.push_back({rest, {}});
        else if (!cases.empty()) cases.back().steps.push_back({n, verb, rest});
    }
    return cases;
}

// Hex with {name} filled in from the captures; <name> marks 4 bytes to capture, recorded in
// `captures` as positions.
std::vector<std::uint8_t> Bytes(const std::string& text, const std::map<std::string, std::vector<std::uint8_t>>& known,
                                std::vector<std::pair<std::size_t, std::string>>* captures = nullptr)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '{' || c == '<') {
            auto end = text.find(c == '{' ? '}' : '>', i);
            std::string name = text.substr(i + 1, end - i - 1);
            if (c == '{') {
                auto it = known.find(name);
                EXPECT_NE(it, known.end()) << "unknown capture " << name;
                if (it != known.end()) out.insert(out.end(), it->second.begin(), it->second.end());
            } else {
                // The position is taken before the placeholder is added: after four bytes of hex,
                // <id> is recorded at 4 and bytes 4 to 7 are zeros.
                if (captures) captures->push_back({out.size(), name});
                out.insert(out.end(), 4, 0);
            }
            i = end + 1;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            // Two digits make one byte, so 5001 gives 0x50 and 0x01. Blanks may stand between
            // bytes but not inside one.
            out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

std::string HexOf(const std::vector<std::uint8_t>& b)
{
    std::string s;
    char buf[3];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02x", x);
        s += buf;
    }
    return s;
}

class Conformance : public ChannelFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(Conformance, EveryCaseGivesItsBytes)
{
    const std::string signonSend = "10000000 09000000 00000000 00000000 5001 0000 01000000 75736572204b454c564f5c616c696365";
    const std::string signonExpect = "00000000 00000000 00000000 00000000 5001 0000 01000000";
    for (const Case& c : LoadCases(GetParam())) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        // Made afresh for each case, as identifiers belong to the connection that received them.
        std::map<std::string, std::vector<std::uint8_t>> known;
        std::vector<Step> steps;
        for (const Step& s : c.steps) {
            if (s.verb == "signon") {
                steps.push_back({s.line, "send", signonSend});
                steps.push_back({s.line, "expect", signonExpect});
            } else {
                steps.push_back(s);
            }
        }
        for (const Step& s : steps) {
            SCOPED_TRACE("line " + std::to_string(s.line));
            if (s.verb == "send") {
                // Captures are filled in here, at the moment of sending, so identifiers from
                // replies already read are available.
                client->SendRaw(Bytes(s.text, known));
            } else if (s.text.find("closed") != std::string::npos) {
                // This test comes before Bytes, which would read the c, e and d of "closed" as hex
                // digits. Asking for one byte shows that nothing arrives before the close.
                auto extra = client->ReceiveRaw(1, Testing::kPatience);
                EXPECT_TRUE(extra.empty()) << "unexpected bytes " << HexOf(extra);
                EXPECT_TRUE(client->Closed());
            } else {
                std::vector<std::pair<std::size_t, std::string>> captures;
                auto expected = Bytes(s.text, known, &captures);
                auto got = client->ReceiveRaw(expected.size(), Testing::kPatience);
                for (auto& [at, name] : captures) {
                    // A reply too short for the capture is left to the comparison below, which
                    // reports it.
                    if (got.size() < at + 4) continue;
                    known[name].assign(got.begin() + static_cast<std::ptrdiff_t>(at), got.begin() + static_cast<std::ptrdiff_t>(at + 4));
                    // The received identifier replaces the zeros in the expectation, so it matches
                    // itself; its only check is that it isn't 0.
                    std::copy(got.begin() + static_cast<std::ptrdiff_t>(at), got.begin() + static_cast<std::ptrdiff_t>(at + 4),
                              expected.begin() + static_cast<std::ptrdiff_t>(at));
                    EXPECT_NE(known[name], std::vector<std::uint8_t>(4, 0)) << "identifier " << name << " is 0";
                }
                // Compared as hex so that a failure is readable. A mismatch ends the test for this
                // file, since later steps depend on this reply.
                ASSERT_EQ(HexOf(got), HexOf(expected));
            }
        }
    }
}

// Test names may not contain a dot, so framing.txt becomes framing.
INSTANTIATE_TEST_SUITE_P(Frames, Conformance, ::testing::Values("framing.txt", "objects.txt"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

} // namespace
