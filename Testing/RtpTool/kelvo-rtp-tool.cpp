// kelvo-rtp-tool: sends a WAV file or telephone events as RTP, or receives RTP into a WAV file
// and a log of every header field with its arrival time and type-of-service byte.
//
//   kelvo-rtp-tool send (--to 198.18.0.1:20000 | --targets FILE) [--from ADDR[:PORT]] (--wav FILE | --digits 123#)
//       [--pt 8] [--ptime 20] [--ssrc N] [--seq N] [--ts N] [--no-marker] [--padding N]
//       [--extension] [--event-pt 101] [--seed N] [--jitter MS] [--loss PCT] [--reorder PCT]
//       [--skew PPM] [--streams N] [--burst]
//     (--targets: a file of ADDR:PORT lines, stream k sending to line k; else port + 2k)
//   kelvo-rtp-tool recv --bind 198.18.0.2:30000 [--streams N] [--count N] [--idle MS]
//       [--wav FILE] [--log FILE]
//
// Exit status 0 when done, 2 for a usage error, 1 for a failure (said on standard error).
#include "Testing/RtpTool/RtpTool.h"

#include "Platform/Media/Wave.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

using namespace Testing::RtpTool;

int Usage(const char* why)
{
    std::fprintf(stderr, "kelvo-rtp-tool: %s\nusage: kelvo-rtp-tool send --to ADDR:PORT (--wav FILE | --digits KEYS) [options]\n"
                         "       kelvo-rtp-tool recv --bind ADDR:PORT [--wav FILE] [--log FILE] [options]\n",
                 why);
    return 2;
}

bool Address(const std::string& text, sockaddr_in& out)
{
    out = {};
    out.sin_family = AF_INET;
    const auto colon = text.find(':');
    const std::string host = text.substr(0, colon);
    if (::inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1)
        return false;
    if (colon != std::string::npos) {
        char* end = nullptr;
        const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (*end != 0 || port < 0 || port > 65535)
            return false;
        out.sin_port = htons(static_cast<std::uint16_t>(port));
    }
    return true;
}

bool Number(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage("no command");
    const std::string command = argv[1];
    std::map<std::string, std::string> args;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0)
            return Usage(("unexpected " + name).c_str());
        if (name == "--no-marker" || name == "--extension" || name == "--burst")
            args[name] = "1";
        else if (i + 1 < argc)
            args[name] = argv[++i];
        else
            return Usage(("no value for " + name).c_str());
    }
    auto number = [&](const char* name, double fallback, double& out) {
        out = fallback;
        return !args.count(name) || Number(args[name], out);
    };
    std::string error;

    if (command == "send") {
        SendOptions o;
        if (args.count("--targets")) {
            std::ifstream in(args["--targets"]);
            std::string line;
            while (std::getline(in, line)) {
                sockaddr_in a{};
                if (!Address(line, a))
                    return Usage(("bad target " + line).c_str());
                o.targets.push_back(a);
            }
            if (o.targets.empty())
                return Usage("no targets");
            o.to = o.targets.front();
        } else if (!args.count("--to") || !Address(args["--to"], o.to)) {
            return Usage("--to ADDR:PORT or --targets FILE is needed");
        }
        if (args.count("--from") && !Address(args["--from"], o.from))
            return Usage("bad --from");
        double pt, ptime, ssrc, seq, ts, padding, eventPt, seed, jitter, loss, reorder, skew, streams;
        if (!number("--pt", 8, pt) || !number("--ptime", 20, ptime) || !number("--ssrc", o.ssrc, ssrc) ||
            !number("--seq", 0, seq) || !number("--ts", 0, ts) || !number("--padding", 0, padding) ||
            !number("--event-pt", 101, eventPt) || !number("--seed", 1, seed) || !number("--jitter", 0, jitter) ||
            !number("--loss", 0, loss) || !number("--reorder", 0, reorder) || !number("--skew", 0, skew) ||
            !number("--streams", 1, streams) || pt < 0 || pt > 127 || ptime < 1 || padding < 0 || padding > 255 ||
            streams < 1)
            return Usage("bad number");
        o.payloadType = std::uint8_t(pt);
        o.ptimeMs = std::uint32_t(ptime);
        o.ssrc = std::uint32_t(ssrc);
        o.firstSequence = std::uint16_t(seq);
        o.firstTimestamp = std::uint32_t(ts);
        o.markerFirst = !args.count("--no-marker");
        o.padding = std::uint8_t(padding);
        o.extension = args.count("--extension") != 0;
        o.eventPayloadType = std::uint8_t(eventPt);
        o.seed = std::uint32_t(seed);
        o.jitterMs = std::uint32_t(jitter);
        o.lossPercent = loss;
        o.reorderPercent = reorder;
        o.skewPpm = std::int32_t(skew);
        o.streams = std::uint32_t(streams);
        o.paced = !args.count("--burst");
        if (args.count("--wav")) {
            Platform::Media::WaveAudio wave;
            if (!Platform::Media::ReadWave(args["--wav"], wave, error)) {
                std::fprintf(stderr, "kelvo-rtp-tool: %s: %s\n", args["--wav"].c_str(), error.c_str());
                return 1;
            }
            o.audio = wave.Linear();
        } else if (args.count("--digits")) {
            o.digits = args["--digits"];
        } else {
            return Usage("--wav or --digits is needed");
        }
        if (Send(o, error) != 0) {
            std::fprintf(stderr, "kelvo-rtp-tool: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    if (command == "recv") {
        ReceiveOptions o;
        if (!args.count("--bind") || !Address(args["--bind"], o.bind))
            return Usage("--bind ADDR:PORT is needed");
        double streams, count, idle;
        if (!number("--streams", 1, streams) || !number("--count", 0, count) || !number("--idle", 2000, idle) ||
            streams < 1)
            return Usage("bad number");
        o.streams = std::uint32_t(streams);
        o.count = std::uint32_t(count);
        o.idleMs = std::uint32_t(idle);
        std::vector<Received> packets;
        if (!Receive(o, packets, error)) {
            std::fprintf(stderr, "kelvo-rtp-tool: %s\n", error.c_str());
            return 1;
        }
        if (args.count("--log")) {
            std::ofstream log(args["--log"]);
            log << Log(packets);
            if (!log) {
                std::fprintf(stderr, "kelvo-rtp-tool: cannot write %s\n", args["--log"].c_str());
                return 1;
            }
        }
        if (args.count("--wav")) {
            const std::vector<std::int16_t> audio = Audio(packets, packets.empty() ? 0 : packets.front().ssrc);
            if (!Platform::Media::WriteWave(args["--wav"],
                                            Platform::Media::WaveAudio::FromLinear(audio, Platform::Media::WaveEncoding::Pcm16),
                                            error)) {
                std::fprintf(stderr, "kelvo-rtp-tool: %s: %s\n", args["--wav"].c_str(), error.c_str());
                return 1;
            }
        }
        std::printf("received %zu packets\n", packets.size());
        return 0;
    }
    return Usage(("unknown command " + command).c_str());
}
