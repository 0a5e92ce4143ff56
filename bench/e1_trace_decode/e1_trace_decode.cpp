// The trace tool's decoder against tshark. A log file of 1,000,000 records (70 % Q.921
// frames with Q.931 messages, 20 % CTI messages, 10 % link alarms; --quick: 100,000) is
// decoded the way -process does, streamed buffer by buffer; tshark -V decodes the same Q.921
// frames as a LINUX_LAPD capture. The two run in turn three times; the ratio is the median of
// the decoder's records per second over tshark's frames per second.
//
//   RATIO decode_vs_tshark <r>      goal: 10 or more
//   RSS_MB <n>                      goal: 64 or less (the decoder's peak resident set)
//   e1_trace_decode result: ...
#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/decoder.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/LapdPcap.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes address(std::uint32_t type, std::uint32_t index)
{
    Bytes b;
    put32(b, 0);
    put32(b, 0);
    put32(b, type);
    put32(b, index);
    return b;
}

// The frames of a call, sent and received in turn: SETUP, CALL PROCEEDING, ALERTING,
// CONNECT, DISCONNECT, RELEASE, RELEASE COMPLETE, each in an I frame.
std::vector<Bytes> call_frames()
{
    const std::vector<Bytes> messages = {
        {0x08, 0x01, 0x01, 0x05, 0xA1, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x6C, 0x04, 0x80,
         0x39, 0x31, 0x32, 0x70, 0x05, 0x80, 0x38, 0x34, 0x39, 0x35},
        {0x08, 0x01, 0x81, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81},
        {0x08, 0x01, 0x81, 0x01, 0x1E, 0x02, 0x80, 0x88},
        {0x08, 0x01, 0x81, 0x07, 0x18, 0x03, 0xA9, 0x83, 0x81},
        {0x08, 0x01, 0x01, 0x45, 0x08, 0x02, 0x80, 0x90},
        {0x08, 0x01, 0x81, 0x4D, 0x08, 0x02, 0x80, 0x90},
        {0x08, 0x01, 0x01, 0x5A},
    };
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Bytes f{0x00, 0x01, static_cast<std::uint8_t>((i & 0x3F) << 1), static_cast<std::uint8_t>((i & 0x3F) << 1)};
        f.insert(f.end(), messages[i].begin(), messages[i].end());
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Files {
    std::string log;
    std::string pcap;
    std::size_t frames = 0;
};

Files write_files(const std::filesystem::path& folder, std::size_t records)
{
    Files files;
    files.log = (folder / "bench.etl").string();
    files.pcap = (folder / "bench.pcap").string();
    etw::SessionProperties p;
    p.log_file_mode = etw::kFileModeSequential;
    p.log_file_name = files.log;
    etw::TraceHandle session = etw::kEmptyHandle;
    const etw::Guid port{0x5B0E4C6A, 0x1F2D, 0x4E3C, {0x9A, 0x8B, 0x7C, 0x6D, 0x5E, 0x4F, 0x3A, 0x2B}};
    if (trace::controller().start("bench", p, session) != 0 || trace::controller().enable(session, port) != 0 ||
        trace::controller().enable(session, trace::kMiniProvider) != 0) {
        std::fprintf(stderr, "e1_trace_decode: the session could not be started\n");
        std::exit(1);
    }
    trace::Writer writer;
    Testing::LapdPcapWriter pcap(folder / "bench.pcap");
    const std::vector<Bytes> frames = call_frames();
    Bytes cti = {1, 0, 0, 0};
    const Bytes line = address(0x10001, 1);
    cti.insert(cti.end(), line.begin(), line.end());
    put32(cti, 0x40000);
    put32(cti, 7);
    put32(cti, 0);
    put32(cti, 516);
    cti.resize(cti.size() + 516, 0);
    std::memcpy(cti.data() + 36 + 4, "849512345", 9);
    std::memcpy(cti.data() + 36 + 260, "9123", 4);
    for (std::size_t n = 0; n < records; ++n) {
        const std::size_t kind = n % 10;
        if (kind < 7) {
            const Bytes& f = frames[files.frames % frames.size()];
            const bool sent = files.frames % 2 == 0;
            Bytes payload = address(0x10001, 0);
            payload.push_back(sent ? 1 : 0);
            payload.insert(payload.end(), f.begin(), f.end());
            if (!sent) {
                payload.push_back(0x12); // the check sequence a received frame keeps
                payload.push_back(0x34);
            }
            payload.insert(payload.end(), 3, 0);
            writer.write(port, trace::kQ921Class, payload);
            pcap.add(sent, f);
            ++files.frames;
        } else if (kind < 9) {
            writer.write(trace::kMiniProvider, trace::kCtiClass, cti);
        } else {
            Bytes alarm = address(0x10001, 0);
            put32(alarm, n % 20 ? 0 : 0x11);
            writer.write(port, trace::kLinkAlarmClass, alarm);
        }
    }
    trace::controller().stop("bench");
    return files;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The decoder's records per second, the text counted rather than printed.
double decode_rate(const std::string& log, std::size_t& records, std::size_t& bytes)
{
    const auto start = std::chrono::steady_clock::now();
    trace::LogFileReader reader;
    if (reader.open(log) != 0)
        return 0;
    e1tracer::AddressNamer names;
    records = bytes = 0;
    reader.process([&](const trace::Record& r) {
        bytes += e1tracer::decode(r, names).size();
        ++records;
        return true;
    });
    return static_cast<double>(records) / seconds_since(start);
}

double tshark_rate(const std::string& pcap, std::size_t frames)
{
    const auto start = std::chrono::steady_clock::now();
    // Through a shell for the redirection alone: tshark's text would fill the test's memory.
    Testing::ProgramOptions options;
    options.timeoutMs = 600000;
    const Testing::ProgramRun run =
        Testing::RunProgram("/bin/sh", {"-c", "tshark -V -n -r \"$0\" > /dev/null 2>&1", pcap}, options);
    if (run.exitCode != 0)
        return 0;
    return static_cast<double>(frames) / seconds_since(start);
}

long peak_rss_kb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::size_t records = quick ? 100000 : 1000000;
    Testing::BenchStateRoot root("e1-trace-decode");
    const Files files = write_files(root.Path(), records);

    std::vector<double> ratios, ours, theirs;
    std::size_t decoded = 0, text = 0;
    for (int round = 0; round < 3; ++round) {
        const double a = decode_rate(files.log, decoded, text);
        const double b = tshark_rate(files.pcap, files.frames);
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
        std::printf("round %d: decode %.0f records/s, tshark %.0f frames/s\n", round + 1, a, b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double ratio = ratios[1];
    const double rss_mb = static_cast<double>(peak_rss_kb()) / 1024.0;
    const bool ok = decoded == records && ratio >= 10 && rss_mb <= 64;
    std::printf("records %zu decoded %zu text_bytes %zu frames %zu\n", records, decoded, text, files.frames);
    std::printf("RATIO decode_vs_tshark %.2f\n", ratio);
    std::printf("RSS_MB %.0f\n", rss_mb);
    std::printf("e1_trace_decode result: records=%zu decode_per_s=%.0f tshark_frames_per_s=%.0f ratio=%.2f rss_mb=%.0f %s\n",
                records, ours[1], theirs[1], ratio, rss_mb, ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
