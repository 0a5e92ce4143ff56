// A capture file of D-channel frames for the decoders of others (tshark) to read: pcap with
// link type 177 (LINUX_LAPD), each packet the 16-byte pseudo-header of the Linux LAPD
// sockets and then the frame from its address to its information field, without FCS.
//
//   Testing::LapdPcapWriter pcap(path);
//   pcap.add(true, frame, length);      // sent by this side; false for received
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace Testing {

class LapdPcapWriter {
public:
    static constexpr std::uint32_t kLinkTypeLinuxLapd = 177;

    // `network`: the capturing side is the network side of the data link (the pseudo-header
    // tells the reader how to take the C/R bit).
    explicit LapdPcapWriter(const std::filesystem::path& path, bool network = false) : network_(network)
    {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            return;
        const std::uint32_t magic = 0xA1B2C3D4, snaplen = 65535;
        const std::uint16_t major = 2, minor = 4;
        const std::int32_t zone = 0;
        const std::uint32_t sigfigs = 0, link = kLinkTypeLinuxLapd;
        put(&magic, 4);
        put(&major, 2);
        put(&minor, 2);
        put(&zone, 4);
        put(&sigfigs, 4);
        put(&snaplen, 4);
        put(&link, 4);
    }
    ~LapdPcapWriter()
    {
        if (file_)
            std::fclose(file_);
    }
    LapdPcapWriter(const LapdPcapWriter&) = delete;
    LapdPcapWriter& operator=(const LapdPcapWriter&) = delete;

    bool ok() const { return file_ != nullptr; }

    // One frame; the packets are one millisecond apart so that their order is plain.
    void add(bool sent, std::span<const std::uint8_t> frame)
    {
        if (!file_)
            return;
        ++count_;
        const std::uint32_t seconds = count_ / 1000, micros = count_ % 1000 * 1000;
        const auto length = static_cast<std::uint32_t>(16 + frame.size());
        put(&seconds, 4);
        put(&micros, 4);
        put(&length, 4);
        put(&length, 4);
        // sll_pkttype (4: sent by us, 0: to us), sll_hatype, sll_halen, sll_addr (its first
        // octet 1 on the network side), sll_protocol ETH_P_LAPD: big-endian, as on the wire.
        std::uint8_t head[16] = {0, static_cast<std::uint8_t>(sent ? 4 : 0), 0, 0, 0, 0,
                                 static_cast<std::uint8_t>(network_ ? 1 : 0)};
        head[14] = 0x00;
        head[15] = 0x30;
        put(head, sizeof head);
        put(frame.data(), frame.size());
    }

private:
    void put(const void* data, std::size_t n) { std::fwrite(data, 1, n, file_); }

    std::FILE* file_ = nullptr;
    bool network_ = false;
    std::uint32_t count_ = 0;
};

} // namespace Testing
