// sip_parse [FILE...]
// sip_parse --rate FILE...
// sip_parse --write-typical-invite FILE
// sip_parse --sweep
// sip_parse --write-sweep FOLDER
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
// With --sweep: the same INVITE grown from 0.5 to 60 KB (more Via lines, a larger SDP, an XML
// part; grown_invite.h) is measured at each size on the core the program starts on, in CPU
// time of that thread, best of three rounds that take the sizes in turn. Each size prints its
// cost per message and per byte; the last line is
//     sip_parse sweep: sizes=<bytes,...> ns_per_byte=<...> growth=<largest's over smallest's>
// A growth above 1 means the parser gets dearer per byte as messages grow.
// --write-sweep writes those messages to FOLDER (invite-<size>.dat), so that another build
// can be timed on them with --rate.
//
// The measured work is what a receive path does with a datagram: framing it into a message
// with every header the stack knows parsed, then finding its SDP. Other parsers also read
// Allow, Supported, Require, Accept and Event as token lists, which the stack keeps nowhere;
// so that the figure compares like with like, each message's header lines are walked a
// second time to find those (by full or compact name) and their values are parsed as token
// lists. That second walk is extra work other parsers do not do: the figure errs low.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Platform/Base/CommandLine.h"
#include "bench/sip_parse/grown_invite.h"

namespace {

constexpr std::string_view kUsage = "usage: sip_parse [FILE...]\n"
                                    "       sip_parse --rate FILE...\n"
                                    "       sip_parse --write-typical-invite FILE\n"
                                    "       sip_parse --sweep\n"
                                    "       sip_parse --write-sweep FOLDER\n"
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

// One message framed and read as a receive path would; inline in each timing loop, so that
// the loops time the same code as before there were two of them.
[[gnu::always_inline]] inline void frame_once(std::string_view bytes, sip::lf_array<sip::listed_token>& tokens, rate_result& result)
{
    sip::frame_result r = sip::frame_datagram(bytes.data(), bytes.size());
    if (r.msg) {
        result.sdp_bytes += sip::sdp_body(*r.msg).length();
        result.tokens += parse_token_lists(*r.msg, tokens);
    }
}

rate_result measure(std::string_view bytes)
{
    using clock = std::chrono::steady_clock;
    rate_result result;
    sip::lf_array<sip::listed_token> tokens;
    const auto start = clock::now();
    auto elapsed = clock::duration::zero();
    while (elapsed < measuring_time) {
        for (int i = 0; i < 1000; ++i) {
            frame_once(bytes, tokens, result);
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

// The sizes of the sweep: 0.5, 1, 2, 4, 8, 16 and 60 KB.
const std::size_t sweep_sizes[] = {512, 1024, 2048, 4096, 8192, 16384, 61440};

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU nanoseconds per message, framing the message over and over for a third of a second of
// the thread's CPU time.
double cpu_ns_per_message(std::string_view bytes)
{
    rate_result result;
    sip::lf_array<sip::listed_token> tokens;
    const double start = thread_cpu_seconds();
    double spent = 0;
    std::size_t messages = 0;
    while (spent < 0.33) {
        for (int i = 0; i < 100; ++i) {
            frame_once(bytes, tokens, result);
        }
        messages += 100;
        spent = thread_cpu_seconds() - start;
    }
    return spent * 1e9 / static_cast<double>(messages);
}

std::string joined(const std::vector<std::string>& items)
{
    std::string all;
    for (const std::string& item : items) {
        all += (all.empty() ? "" : ",") + item;
    }
    return all;
}

int sweep()
{
    // One core throughout: the one the program started on.
    const int core = sched_getcpu();
    if (core >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    std::vector<std::string> messages;
    for (const std::size_t size : sweep_sizes) {
        messages.push_back(sip_bench::grown_invite(size));
        if (const char* error = check(messages.back())) {
            return kTool.Failure("the INVITE of " + std::to_string(size) + " bytes does not parse: " + error);
        }
    }
    constexpr int rounds = 3;
    std::vector<double> best(messages.size(), 0);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const double cost = cpu_ns_per_message(messages[i]);
            best[i] = round == 0 ? cost : std::min(best[i], cost);
        }
    }
    std::vector<std::string> sizes;
    std::vector<std::string> per_byte;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const double ns_per_byte = best[i] / static_cast<double>(messages[i].size());
        std::printf("INVITE of %zu bytes: %.0f ns a message, %.3f ns a byte, %.0f messages/s\n", messages[i].size(),
            best[i], ns_per_byte, 1e9 / best[i]);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", ns_per_byte);
        sizes.push_back(std::to_string(messages[i].size()));
        per_byte.push_back(text);
    }
    const double growth = (best.back() / static_cast<double>(messages.back().size())) /
                          (best.front() / static_cast<double>(messages.front().size()));
    std::printf("best of %d rounds on core %d, CPU time of the measuring thread\n", rounds, core);
    std::printf("sip_parse sweep: sizes=%s ns_per_byte=%s growth=%.2f\n", joined(sizes).c_str(),
        joined(per_byte).c_str(), growth);
    return Platform::CommandLine::kExitSuccess;
}

int write_sweep(const std::string& folder)
{
    for (const std::size_t size : sweep_sizes) {
        const std::string path = folder + "/invite-" + std::to_string(size) + ".dat";
        const std::string bytes = sip_bench::grown_invite(size);
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            return kTool.Failure(path + ": cannot write the file");
        }
    }
    return Platform::CommandLine::kExitSuccess;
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
    if (argc == 3 && std::string_view(argv[1]) == "--write-sweep") {
        return write_sweep(argv[2]);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--sweep") {
        sip::build_grammars();
        return sweep();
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
