// Audio as sipp plays it (play_pcap_audio): a capture file (pcap, Ethernet) of RTP packets of
// G.711 A-law (payload type 8), 20 ms each, from one UDP port to another. sipp sends each
// packet's RTP part at its time in the capture, to the media address of the call; the
// addresses and ports written here are only placeholders.
//
//   Testing::WriteTonePcap(dir / "tone.pcap", {.frequency = 1000, .amplitude = 0.5, .seconds = 4});
//   Testing::WriteAlawRtpPcap(dir / "speech.pcap", alawBytes);
#pragma once
#include "Platform/Media/G711.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Testing {

struct ToneSettings {
    double frequency = 1000; // Hz
    double amplitude = 0.5;  // of full scale
    double seconds = 4;      // whole packets of 20 ms
};

namespace RtpPcapDetail {

inline void Put16(std::vector<std::uint8_t>& out, std::uint16_t v, bool big)
{
    if (big) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool big)
{
    if (big) {
        Put16(out, static_cast<std::uint16_t>(v >> 16), true);
        Put16(out, static_cast<std::uint16_t>(v), true);
    } else {
        Put16(out, static_cast<std::uint16_t>(v), false);
        Put16(out, static_cast<std::uint16_t>(v >> 16), false);
    }
}

} // namespace RtpPcapDetail

// Writes the A-law samples as a capture, the last packet filled up with silence; throws
// std::runtime_error when the file cannot be written.
inline void WriteAlawRtpPcap(const std::filesystem::path& file, const std::vector<std::uint8_t>& alaw)
{
    using RtpPcapDetail::Put16;
    using RtpPcapDetail::Put32;
    constexpr std::size_t kSamples = 160; // 20 ms at 8 kHz
    constexpr std::uint8_t kAlawSilence = 0xD5;
    const std::size_t packets = (alaw.size() + kSamples - 1) / kSamples;
    std::vector<std::uint8_t> out;
    // The file header, in the writer's (little-endian) order: version 2.4, no zone, snap
    // length 65535, link type Ethernet.
    Put32(out, 0xA1B2C3D4u, false);
    Put16(out, 2, false);
    Put16(out, 4, false);
    Put32(out, 0, false);
    Put32(out, 0, false);
    Put32(out, 65535, false);
    Put32(out, 1, false);
    for (std::size_t n = 0; n < packets; ++n) {
        std::vector<std::uint8_t> frame;
        // Ethernet: two made-up addresses, IPv4.
        for (std::uint8_t b : {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1}) frame.push_back(b);
        Put16(frame, 0x0800, true);
        // IPv4 from 192.0.2.1 to 192.0.2.2 (documentation addresses), UDP, its header sum.
        const std::uint16_t udpLength = 8 + 12 + kSamples, ipLength = 20 + udpLength;
        const std::size_t ip = frame.size();
        for (std::uint8_t b : {0x45, 0}) frame.push_back(b);
        Put16(frame, ipLength, true);
        Put16(frame, static_cast<std::uint16_t>(n), true);
        Put16(frame, 0x4000, true); // do not fragment
        frame.push_back(64);
        frame.push_back(17);
        Put16(frame, 0, true);
        for (std::uint8_t b : {192, 0, 2, 1, 192, 0, 2, 2}) frame.push_back(b);
        std::uint32_t sum = 0;
        for (std::size_t i = ip; i < ip + 20; i += 2) sum += (frame[i] << 8) | frame[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        const auto check = static_cast<std::uint16_t>(~sum);
        frame[ip + 10] = static_cast<std::uint8_t>(check >> 8);
        frame[ip + 11] = static_cast<std::uint8_t>(check);
        // UDP from port 6000 to 6002, no sum.
        Put16(frame, 6000, true);
        Put16(frame, 6002, true);
        Put16(frame, udpLength, true);
        Put16(frame, 0, true);
        // RTP: version 2, the first packet marked, A-law, its sequence, time and source.
        frame.push_back(0x80);
        frame.push_back(static_cast<std::uint8_t>(n == 0 ? 0x88 : 0x08));
        Put16(frame, static_cast<std::uint16_t>(n + 1), true);
        Put32(frame, static_cast<std::uint32_t>(n * kSamples), true);
        Put32(frame, 0x746F6E65u, true);
        for (std::size_t i = n * kSamples; i < (n + 1) * kSamples; ++i)
            frame.push_back(i < alaw.size() ? alaw[i] : kAlawSilence);
        // The packet's record: its time (20 ms apart), captured and original lengths.
        const std::uint64_t micros = n * 20000;
        Put32(out, static_cast<std::uint32_t>(micros / 1000000), false);
        Put32(out, static_cast<std::uint32_t>(micros % 1000000), false);
        Put32(out, static_cast<std::uint32_t>(frame.size()), false);
        Put32(out, static_cast<std::uint32_t>(frame.size()), false);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

// A steady tone of whole 20 ms packets.
inline void WriteTonePcap(const std::filesystem::path& file, const ToneSettings& tone)
{
    const auto samples = static_cast<std::size_t>(std::lround(tone.seconds * 50)) * 160;
    std::vector<std::uint8_t> alaw(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double value = tone.amplitude * 32767 * std::sin(2 * M_PI * tone.frequency * double(i) / 8000.0);
        alaw[i] = Platform::Media::LinearToAlaw(static_cast<std::int16_t>(std::lround(value)));
    }
    WriteAlawRtpPcap(file, alaw);
}

} // namespace Testing
