// The provider's end of the media pipe for tests: answers every player request with the next
// samples of a WAV file (an empty answer once they are all sent) and collects what each
// recorder stream writes, noting the recorder's end of stream. The test calls Serve() between
// the media processor's passes, so answers arrive where the test puts them.
#pragma once
#include "Components/MediaServer/utils/rp_stream.h"
#include "Platform/Media/Wave.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Testing {

class RpStreamPeer {
public:
    // `fd`: the peer's end of a connected SOCK_SEQPACKET pair; not closed here.
    explicit RpStreamPeer(int fd) : m_fd(fd) {}

    // The samples played to every player stream; false with the reason when the file is bad.
    bool Play(const std::filesystem::path& wave, std::string& error)
    {
        Platform::Media::WaveAudio audio;
        if (!Platform::Media::ReadWave(wave, audio, error))
            return false;
        m_samples = audio.Linear();
        return true;
    }
    const std::vector<std::int16_t>& Samples() const { return m_samples; }

    // Handles every message waiting now; false when one is not an rp-stream message or an
    // answer cannot be sent.
    bool Serve()
    {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                return true;
            std::vector<std::uint8_t> bytes(utils::rp_stream_header::size + utils::rp_stream_header::max_payload + 1);
            const ssize_t n = ::recv(m_fd, bytes.data(), bytes.size(), 0);
            utils::rp_stream_header h;
            if (n <= 0 || !utils::read_rp_stream_header(bytes.data(), std::size_t(n), h))
                return false;
            const std::size_t payload = std::size_t(n) - utils::rp_stream_header::size;
            if (payload == 0 && h.length != 0) {
                if (!Answer(h))
                    return false;
                continue;
            }
            // A recorder frame; one of no bytes ends its stream. A player's empty message
            // (its end of stream) carries no request and is only noted.
            Stream& s = m_streams[h.id];
            if (payload == 0) {
                s.ended = true;
                continue;
            }
            const std::size_t at = s.recorded.size();
            s.recorded.resize(at + payload / 2);
            std::memcpy(s.recorded.data() + at, bytes.data() + utils::rp_stream_header::size, payload / 2 * 2);
        }
    }

    // What stream `id` wrote, and whether it has ended.
    std::vector<std::int16_t> Recorded(std::uint32_t id) const
    {
        const auto it = m_streams.find(id);
        return it == m_streams.end() ? std::vector<std::int16_t>() : it->second.recorded;
    }
    bool Ended(std::uint32_t id) const
    {
        const auto it = m_streams.find(id);
        return it != m_streams.end() && it->second.ended;
    }

private:
    struct Stream {
        std::size_t served = 0;
        std::vector<std::int16_t> recorded;
        bool ended = false;
    };

    bool Answer(const utils::rp_stream_header& request)
    {
        Stream& s = m_streams[request.id];
        const std::size_t count = std::min<std::size_t>(request.length / 2, m_samples.size() - s.served);
        utils::rp_stream_header h;
        h.id = request.id;
        h.seq = request.seq;
        h.length = std::uint16_t(count * 2);
        std::vector<std::uint8_t> bytes(utils::rp_stream_header::size + count * 2);
        utils::write_rp_stream_header(h, bytes.data());
        if (count > 0)
            std::memcpy(bytes.data() + utils::rp_stream_header::size, m_samples.data() + s.served, count * 2);
        s.served += count;
        return ::send(m_fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    }

    int m_fd;
    std::vector<std::int16_t> m_samples;
    std::map<std::uint32_t, Stream> m_streams;
};

} // namespace Testing
