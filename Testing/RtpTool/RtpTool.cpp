#include "Testing/RtpTool/RtpTool.h"

#include "Platform/Media/G711.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace Testing::RtpTool {
namespace {

std::int64_t Now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void SleepUntil(std::int64_t ns)
{
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

int EventCode(char digit)
{
    static const char kKeys[] = "0123456789*#ABCD";
    const char* at = std::strchr(kKeys, digit);
    return digit != 0 && at != nullptr ? int(at - kKeys) : -1;
}

std::vector<std::uint8_t> Header(const SendOptions& o, std::uint32_t stream, bool marker, std::uint8_t pt,
                                 std::uint16_t seq, std::uint32_t ts)
{
    const std::uint32_t ssrc = o.ssrc + stream;
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(0x80 | (o.padding ? 0x20 : 0) | (o.extension ? 0x10 : 0)),
                                   static_cast<std::uint8_t>((marker ? 0x80 : 0) | (pt & 0x7F)),
                                   static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq),
                                   static_cast<std::uint8_t>(ts >> 24),
                                   static_cast<std::uint8_t>(ts >> 16),
                                   static_cast<std::uint8_t>(ts >> 8),
                                   static_cast<std::uint8_t>(ts),
                                   static_cast<std::uint8_t>(ssrc >> 24),
                                   static_cast<std::uint8_t>(ssrc >> 16),
                                   static_cast<std::uint8_t>(ssrc >> 8),
                                   static_cast<std::uint8_t>(ssrc)};
    if (o.extension)
        b.insert(b.end(), {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00});
    return b;
}

void Finish(const SendOptions& o, std::vector<std::uint8_t>& b)
{
    if (o.padding == 0)
        return;
    b.insert(b.end(), o.padding - 1u, 0);
    b.push_back(o.padding);
}

// The payloads of one stream before faults: {marker, payload type, timestamp, bytes}.
struct Unit {
    bool marker;
    std::uint8_t pt;
    std::uint32_t ts;
    std::vector<std::uint8_t> bytes;
};

std::vector<Unit> Units(const SendOptions& o)
{
    std::vector<Unit> units;
    const std::uint32_t samples = o.ptimeMs * 8;
    if (!o.digits.empty()) {
        std::uint32_t ts = o.firstTimestamp;
        const std::uint32_t eventSamples = o.eventMs * 8;
        const std::uint32_t gapPackets = std::max<std::uint32_t>(1, o.eventGapMs / o.ptimeMs);
        const std::uint8_t silence = o.payloadType == 0 ? 0xFF : 0xD5;
        for (char d : o.digits) {
            const int code = EventCode(d);
            if (code < 0)
                continue;
            bool first = true;
            for (std::uint32_t duration = samples; duration < eventSamples; duration += samples) {
                units.push_back({first, o.eventPayloadType, ts,
                                 {std::uint8_t(code), 10, std::uint8_t(duration >> 8), std::uint8_t(duration)}});
                first = false;
            }
            for (int end = 0; end < 3; ++end)
                units.push_back({false, o.eventPayloadType, ts,
                                 {std::uint8_t(code), 0x80 | 10, std::uint8_t(eventSamples >> 8), std::uint8_t(eventSamples)}});
            ts += eventSamples;
            for (std::uint32_t g = 0; g < gapPackets; ++g, ts += samples)
                units.push_back({false, o.payloadType, ts, std::vector<std::uint8_t>(samples, silence)});
        }
        return units;
    }
    for (std::size_t at = 0; at + samples <= o.audio.size(); at += samples) {
        std::vector<std::uint8_t> bytes(samples);
        if (o.payloadType == 0)
            Platform::Media::EncodeUlaw(o.audio.data() + at, bytes.data(), samples);
        else
            Platform::Media::EncodeAlaw(o.audio.data() + at, bytes.data(), samples);
        units.push_back({units.empty(), o.payloadType, o.firstTimestamp + std::uint32_t(at), std::move(bytes)});
    }
    return units;
}

} // namespace

std::vector<Planned> Plan(const SendOptions& o)
{
    const std::vector<Unit> units = Units(o);
    std::vector<Planned> plan;
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> chance(0, 100);
    const double period = o.ptimeMs * 1e6 * (1.0 - o.skewPpm * 1e-6);
    for (std::uint32_t s = 0; s < o.streams; ++s) {
        std::vector<Planned> one;
        std::uint16_t seq = o.firstSequence;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const Unit& u = units[i];
            std::vector<std::uint8_t> b = Header(o, s, u.marker && (o.markerFirst || i != 0), u.pt, seq++, u.ts);
            b.insert(b.end(), u.bytes.begin(), u.bytes.end());
            Finish(o, b);
            if (o.lossPercent > 0 && chance(random) < o.lossPercent)
                continue;
            std::int64_t at = std::int64_t(double(i) * period);
            if (o.jitterMs > 0)
                at += std::int64_t(std::uniform_int_distribution<std::uint32_t>(0, o.jitterMs * 1000)(random)) * 1000;
            one.push_back({s, at, std::move(b)});
        }
        for (std::size_t i = 0; i + 1 < one.size(); ++i) {
            if (o.reorderPercent > 0 && chance(random) < o.reorderPercent) {
                std::swap(one[i].bytes, one[i + 1].bytes);
                ++i;
            }
        }
        plan.insert(plan.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
    }
    std::stable_sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.atNs < b.atNs; });
    return plan;
}

int Send(const SendOptions& o, std::string& error)
{
    std::vector<int> sockets;
    auto closeAll = [&] {
        for (int fd : sockets)
            ::close(fd);
    };
    for (std::uint32_t s = 0; s < o.streams; ++s) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = o.from;
        from.sin_family = AF_INET;
        if (from.sin_port != 0)
            from.sin_port = htons(std::uint16_t(ntohs(o.from.sin_port) + 2 * s));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            const int e = errno;
            error = std::string("cannot bind a socket: ") + std::strerror(e);
            if (fd >= 0)
                ::close(fd);
            closeAll();
            return e;
        }
        sockets.push_back(fd);
    }
    const std::vector<Planned> plan = Plan(o);
    const std::int64_t start = Now();
    // Where the plan's times count from, for whoever measures the delay of what was sent.
    std::printf("start %lld\n", static_cast<long long>(start));
    std::fflush(stdout);
    std::vector<std::int64_t> lateness;
    lateness.reserve(plan.size());
    for (const Planned& p : plan) {
        if (o.paced) {
            SleepUntil(start + p.atNs);
            lateness.push_back(Now() - start - p.atNs);
        }
        sockaddr_in to = o.to;
        if (p.stream < o.targets.size())
            to = o.targets[p.stream];
        else
            to.sin_port = htons(std::uint16_t(ntohs(o.to.sin_port) + 2 * p.stream));
        if (::sendto(sockets[p.stream], p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 &&
            errno != ECONNREFUSED) {
            const int e = errno;
            error = std::string("sendto: ") + std::strerror(e);
            closeAll();
            return e;
        }
    }
    closeAll();
    // How far behind its plan the sender fell: a loaded machine shows here, not as delay.
    if (!lateness.empty()) {
        std::sort(lateness.begin(), lateness.end());
        std::printf("late p99_ms=%.1f max_ms=%.1f\n", double(lateness[std::size_t(0.99 * double(lateness.size() - 1))]) / 1e6,
                    double(lateness.back()) / 1e6);
        std::fflush(stdout);
    }
    return 0;
}

bool Receive(const ReceiveOptions& o, std::vector<Received>& packets, std::string& error)
{
    std::vector<pollfd> fds;
    auto closeAll = [&] {
        for (const pollfd& p : fds)
            ::close(p.fd);
    };
    for (std::uint32_t s = 0; s < o.streams; ++s) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in at = o.bind;
        at.sin_family = AF_INET;
        at.sin_port = htons(std::uint16_t(ntohs(o.bind.sin_port) + 2 * s));
        if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            error = std::string("cannot bind: ") + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            closeAll();
            return false;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    while (o.count == 0 || packets.size() < o.count) {
        const int ready = ::poll(fds.data(), fds.size(), int(o.idleMs));
        if (ready <= 0)
            break;
        for (pollfd& p : fds) {
            if ((p.revents & POLLIN) == 0)
                continue;
            std::uint8_t buffer[2048];
            char control[64];
            Received r{};
            iovec io{buffer, sizeof buffer};
            msghdr m{};
            m.msg_name = &r.from;
            m.msg_namelen = sizeof r.from;
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(p.fd, &m, 0);
            r.arrivalNs = Now();
            if (n < 12)
                continue;
            r.tos = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                    r.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
            r.version = buffer[0] >> 6;
            r.padding = (buffer[0] & 0x20) != 0;
            r.extension = (buffer[0] & 0x10) != 0;
            r.csrcCount = buffer[0] & 0x0F;
            r.marker = (buffer[1] & 0x80) != 0;
            r.payloadType = buffer[1] & 0x7F;
            r.sequence = std::uint16_t((buffer[2] << 8) | buffer[3]);
            r.timestamp = (std::uint32_t(buffer[4]) << 24) | (std::uint32_t(buffer[5]) << 16) |
                          (std::uint32_t(buffer[6]) << 8) | buffer[7];
            r.ssrc = (std::uint32_t(buffer[8]) << 24) | (std::uint32_t(buffer[9]) << 16) |
                     (std::uint32_t(buffer[10]) << 8) | buffer[11];
            std::size_t from = 12 + 4u * r.csrcCount;
            std::size_t to = std::size_t(n);
            if (r.extension && from + 4 <= to)
                from += 4 + 4u * ((std::size_t(buffer[from + 2]) << 8) | buffer[from + 3]);
            if (r.padding && to > from)
                to -= std::min<std::size_t>(buffer[n - 1], to - from);
            if (from < to)
                r.payload.assign(buffer + from, buffer + to);
            packets.push_back(std::move(r));
        }
    }
    closeAll();
    return true;
}

std::vector<std::int16_t> Audio(const std::vector<Received>& packets, std::uint32_t ssrc)
{
    std::vector<std::int16_t> audio;
    for (const Received& r : packets) {
        if (r.ssrc != ssrc || (r.payloadType != 0 && r.payloadType != 8))
            continue;
        const std::size_t at = audio.size();
        audio.resize(at + r.payload.size());
        if (r.payloadType == 0)
            Platform::Media::DecodeUlaw(r.payload.data(), audio.data() + at, r.payload.size());
        else
            Platform::Media::DecodeAlaw(r.payload.data(), audio.data() + at, r.payload.size());
    }
    return audio;
}

std::string Log(const std::vector<Received>& packets)
{
    std::string out;
    char line[256];
    for (const Received& r : packets) {
        char from[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &r.from.sin_addr, from, sizeof from);
        std::snprintf(line, sizeof line,
                      "%lld %s:%u tos=%d v=%u p=%d x=%d cc=%u m=%d pt=%u seq=%u ts=%u ssrc=%08x len=%zu\n",
                      static_cast<long long>(r.arrivalNs), from, unsigned(ntohs(r.from.sin_port)), r.tos,
                      unsigned(r.version), int(r.padding), int(r.extension), unsigned(r.csrcCount), int(r.marker),
                      unsigned(r.payloadType), unsigned(r.sequence), r.timestamp, r.ssrc, r.payload.size());
        out += line;
    }
    return out;
}

} // namespace Testing::RtpTool
