// sip_parse [FILE...]
// sip_parse --rate FILE...
// sip_parse --write-typical-invite FILE
//
// Without --rate: frames and parses each file as one SIP message (as if it had arrived in one
// UDP datagram) and prints "<file>: ok" or "<file>: error <reason>". Then measures how many
// typical INVITE requests one core frames and parses per second.
//
// With --rate: measures each file's message the same way, so that any message can be timed,
// and prints "<file>: <rate> messages/s (<size> bytes, ok)" or "..., error <reason>)"; a
// message the stack refuses is timed too, since refusing it is work a peer can make us do.
//
// --write-typical-invite writes the typical INVITE to a file, so that another build of this
// program can be timed on it (compare.py beside this file).
//
// The measured work is what a receive path does with a datagram: framing it into a message
// with every header the stack knows parsed, then finding its SDP. Other parsers also read
// Allow, Supported, Require, Accept and Event as token lists, which the stack keeps nowhere;
// so that the figure compares like with like, each message's header lines are walked a
// second time to find those (by full or compact name) and their values are parsed as token
// lists. That second walk is extra work other parsers do not do: the figure errs low.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Platform/Base/CommandLine.h"

namespace {

constexpr std::string_view kUsage = "usage: sip_parse [FILE...]\n"
                                    "       sip_parse --rate FILE...\n"
                                    "       sip_parse --write-typical-invite FILE\n"
                                    "       sip_parse --help | --version\n";

constexpr Platform::CommandLine::Tool kTool("sip_parse", kUsage, KELVO_VERSION_TEXT);

const char typical_invite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=z9hG4bK74bf9;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
    "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:alice@client.atlanta.example.com;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: Softphone 2.1\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 151\r\n"
    "\r\n"
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 client.atlanta.example.com\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// How long each message is framed over and over: long enough that the clock and the first
// (cold) rounds do not show in the figure.
constexpr auto measuring_time = std::chrono::seconds(1);

// The verdict of one message: null when it parsed, otherwise why not.
const char* check(std::string_view bytes)
{
    sip::frame_result r = sip::frame_datagram(bytes.data(), bytes.size());
    if (r.error != nullptr) {
        return r.error;
    }
    if (!r.msg) {
        return "no message";
    }
    return sip::malformed_reason(*r.msg);
}

// By length first: most header lines are ruled out without comparing a byte.
bool is_token_list_header(const sip::text_ref& name)
{
    const char* wanted = nullptr;
    switch (name.length()) {
    case 1:
        return (name.begin[0] | 0x20) == 'k' || (name.begin[0] | 0x20) == 'o';
    case 5:
        wanted = (name.begin[0] | 0x20) == 'a' ? "Allow" : "Event";
        break;
    case 6:
        wanted = "Accept";
        break;
    case 7:
        wanted = "Require";
        break;
    case 9:
        wanted = "Supported";
        break;
    default:
        return false;
    }
    return sip::equal_nocase(name, sip::text_ref::of(wanted));
}

// Parses the token-list headers of a framed message into tokens (emptied first); returns how
// many tokens they held.
std::size_t parse_token_lists(const sip::message& m, sip::lf_array<sip::listed_token>& tokens)
{
    tokens.clear();
    const char* p = m.raw();
    const char* end = m.body.begin;
    bool start_line = true;
    while (p < end) {
        // The line runs to the "\r\n" not followed by a blank or a tab (a folded line goes on),
        // as the framer reads it.
        const char* stop = p;
        for (;;) {
            stop = static_cast<const char*>(std::memchr(stop, '\r', static_cast<std::size_t>(end - stop)));
            if (stop == nullptr || end - stop < 2) {
                stop = nullptr;
                break;
            }
            if (stop[1] != '\n') {
                ++stop;
            } else if (end - stop >= 3 && (stop[2] == ' ' || stop[2] == '\t')) {
                stop += 2;
            } else {
                break;
            }
        }
        if (stop == nullptr || stop == p) {
            break;
        }
        // Only a line whose first letter can begin one of the names is split (a line never
        // starts with a blank: that would have folded it into the line before).
        const char lead = static_cast<char>(*p | 0x20);
        const bool candidate = lead == 'a' || lead == 's' || lead == 'k' || lead == 'r' || lead == 'e' || lead == 'o';
        sip::header_line line;
        if (!start_line && candidate && sip::parse_header_line(line, p, stop) != nullptr && is_token_list_header(line.name)) {
            sip::parse_token_list(tokens, line.value.begin, line.value.end);
        }
        start_line = false;
        p = stop + 2;
    }
    return tokens.size();
}

struct rate_result {
    double per_second = 0;
    std::size_t messages = 0;
    // What the loop read of each message's SDP, summed, so that no round can be left out.
    std::size_t sdp_bytes = 0;
    // The tokens of each message's token lists, summed.
    std::size_t tokens = 0;
};

rate_result measure(std::string_view bytes)
{
    using clock = std::chrono::steady_clock;
    rate_result result;
    sip::lf_array<sip::listed_token> tokens;
    const auto start = clock::now();
    auto elapsed = clock::duration::zero();
    while (elapsed < measuring_time) {
        for (int i = 0; i < 1000; ++i) {
            sip::frame_result r = sip::frame_datagram(bytes.data(), bytes.size());
            if (r.msg) {
                result.sdp_bytes += sip::sdp_body(*r.msg).length();
                result.tokens += parse_token_lists(*r.msg, tokens);
            }
        }
        result.messages += 1000;
        elapsed = clock::now() - start;
    }
    result.per_second = static_cast<double>(result.messages) / std::chrono::duration<double>(elapsed).count();
    return result;
}

std::optional<std::string> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

int rate_files(int count, char** paths)
{
    if (count == 0) {
        return kTool.UsageError("--rate needs at least one file");
    }
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> bytes = read_file(paths[i]);
        if (!bytes) {
            kTool.Failure(std::string(paths[i]) + ": cannot read the file");
            ++failures;
            continue;
        }
        const char* error = check(*bytes);
        const rate_result r = measure(*bytes);
        std::printf("%s: %.0f messages/s (%zu bytes, %s%s)\n", paths[i], r.per_second, bytes->size(),
            error == nullptr ? "ok" : "error ", error == nullptr ? "" : error);
        std::fflush(stdout);
    }
    return failures == 0 ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
}

int check_files_and_rate_invite(int count, char** paths)
{
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> bytes = read_file(paths[i]);
        if (!bytes) {
            std::printf("%s: error cannot read the file\n", paths[i]);
            ++failures;
            continue;
        }
        const char* error = check(*bytes);
        if (error == nullptr) {
            std::printf("%s: ok\n", paths[i]);
        } else {
            std::printf("%s: error %s\n", paths[i], error);
            ++failures;
        }
    }

    const std::string_view invite(typical_invite, sizeof typical_invite - 1);
    if (const char* error = check(invite)) {
        return kTool.Failure(std::string("the typical INVITE does not parse: ") + error);
    }
    const rate_result r = measure(invite);
    std::printf("throughput: %.0f messages/s (typical INVITE of %zu bytes, %zu messages, %zu list tokens each)\n",
        r.per_second, invite.size(), r.sdp_bytes / 151, r.messages == 0 ? 0 : r.tokens / r.messages);
    return failures == 0 ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
}

} // namespace

int write_typical_invite(const char* path)
{
    std::ofstream out(path, std::ios::binary);
    out.write(typical_invite, sizeof typical_invite - 1);
    out.close();
    if (!out) {
        return kTool.Failure(std::string(path) + ": cannot write the file");
    }
    return Platform::CommandLine::kExitSuccess;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--write-typical-invite") {
        return write_typical_invite(argv[2]);
    }
    const bool rate = argc > 1 && std::string_view(argv[1]) == "--rate";
    if (!rate) {
        if (auto done = kTool.AnswerOwnOptions(argc, argv)) {
            return *done;
        }
    }
    sip::build_grammars();
    if (rate) {
        return rate_files(argc - 2, argv + 2);
    }
    return check_files_and_rate_invite(argc - 1, argv + 1);
}
