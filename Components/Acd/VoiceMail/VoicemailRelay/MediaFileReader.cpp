#include "Components/Acd/VoiceMail/VoicemailRelay/MediaFileReader.h"

#include "Platform/Media/AudioFile.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/RiffReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KELvo::Acd::VoiceMail {

namespace {

using Platform::Media::FourCC;
using Platform::Media::RiffChunk;
using Platform::Media::RiffError;

constexpr std::size_t kFormatBytes = 18;
constexpr std::size_t kMaxExtraBytes = 128;
// Tag 1 (PCM), 1 channel, 8000 samples a second, 16000 bytes a second, block align 2, 16 bits.
constexpr std::uint8_t kTargetFormat[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The file as the chunk walk sees it: as long as its RIFF header says when the file was cut
// short, so that a data chunk cut by the end of the file is found and reads as far as the
// bytes go. Reads never go past the real end.
class CFileSource final : public Platform::Media::RiffSource {
public:
    CFileSource(int fd, std::uint64_t real) : fd_(fd), real_(real), size_(real)
    {
        std::uint8_t header[8];
        std::size_t got = 0;
        if (ReadAt(0, header, sizeof header, &got) && got == sizeof header && Le32(header) == FourCC("RIFF"))
            size_ = std::max<std::uint64_t>(real_, 8 + std::uint64_t(Le32(header + 4)));
    }
    ~CFileSource() override { ::close(fd_); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override
    {
        *got = 0;
        if (offset >= real_) return true;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, real_ - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (*got < count) {
            const ssize_t n = ::pread(fd_, out + *got, count - *got, static_cast<off_t>(offset + *got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            *got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t real_;
    std::uint64_t size_;
};

enum class Decoding { None, Alaw, Ulaw, General };

} // namespace

struct CMediaFileReader::State {
    std::unique_ptr<CFileSource> source;
    Platform::Media::RiffReader riff;
    RiffChunk data;
    Decoding decoding = Decoding::None;
    Platform::Media::AudioFileReader general;
    std::vector<std::uint8_t> coded;
    std::vector<std::int16_t> linear;
};

CMediaFileReader::CMediaFileReader() = default;
CMediaFileReader::~CMediaFileReader() = default;

bool CMediaFileReader::Converts() const { return state_ && state_->decoding != Decoding::None; }

int CMediaFileReader::Open(const std::filesystem::path& path, std::size_t readSize)
{
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CannotOpen;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CannotOpen;
    }
    auto state = std::make_unique<State>();
    state->source = std::make_unique<CFileSource>(fd, static_cast<std::uint64_t>(st.st_size));
    state->riff.Open(*state->source);

    auto failure = [](RiffError e) { return e == RiffError::ReadFailed ? CannotOpen : Malformed; };
    RiffChunk wave;
    if (const RiffError e = state->riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")); e != RiffError::None)
        return failure(e);
    bool formatSeen = false;
    for (;;) {
        RiffChunk chunk;
        const RiffError e = state->riff.DescendNext(chunk, &wave);
        if (e == RiffError::NotFound) return Unusable;
        if (e != RiffError::None) return failure(e);
        if (chunk.id == FourCC("fmt ")) {
            if (formatSeen) return Malformed;
            if (chunk.size < 14) return Unusable;
            std::uint8_t format[kFormatBytes] = {};
            const std::size_t want = std::min<std::size_t>(chunk.size, kFormatBytes);
            std::size_t got = 0;
            if (const RiffError r = state->riff.Read(chunk, format, want, &got); r != RiffError::None || got != want)
                return failure(r == RiffError::None ? RiffError::Truncated : r);
            if (std::memcmp(format, kTargetFormat, sizeof kTargetFormat) != 0) {
                if (Le16(format + 16) > kMaxExtraBytes) return Unusable;
                const std::uint16_t tag = Le16(format), channels = Le16(format + 2), bits = Le16(format + 14);
                const std::uint32_t rate = Le32(format + 4);
                if ((tag == 6 || tag == 7) && channels == 1 && rate == 8000 && bits == 8) {
                    state->decoding = tag == 6 ? Decoding::Alaw : Decoding::Ulaw;
                } else {
                    std::string reason;
                    if (!state->general.Open(path, reason)) return Unusable;
                    state->decoding = Decoding::General;
                }
            }
            formatSeen = true;
            state->riff.Ascend(chunk);
        } else if (chunk.id == FourCC("data")) {
            if (!formatSeen) return Unusable;
            state->data = chunk;
            break;
        } else {
            state->riff.Ascend(chunk);
        }
    }
    const std::size_t samples = std::max<std::size_t>(readSize / 2, 1);
    if (state->decoding == Decoding::Alaw || state->decoding == Decoding::Ulaw) state->coded.resize(samples);
    if (state->decoding != Decoding::None) state->linear.resize(samples);
    state_ = std::move(state);
    return Opened;
}

bool CMediaFileReader::Read(void* buffer, std::size_t size, std::size_t* got)
{
    *got = 0;
    if (!state_) return false;
    State& s = *state_;
    if (s.decoding == Decoding::None) {
        // A data chunk cut by the end of the file simply ends early.
        return s.riff.Read(s.data, buffer, size, got) != RiffError::ReadFailed;
    }
    const std::size_t samples = size / 2;
    if (s.linear.size() < samples) s.linear.resize(samples);
    std::size_t decoded = 0;
    if (s.decoding == Decoding::General) {
        decoded = s.general.Read(s.linear.data(), samples);
    } else {
        if (s.coded.size() < samples) s.coded.resize(samples);
        if (s.riff.Read(s.data, s.coded.data(), samples, &decoded) == RiffError::ReadFailed) return false;
        if (s.decoding == Decoding::Alaw)
            Platform::Media::DecodeAlaw(s.coded.data(), s.linear.data(), decoded);
        else
            Platform::Media::DecodeUlaw(s.coded.data(), s.linear.data(), decoded);
    }
    std::memcpy(buffer, s.linear.data(), decoded * 2);
    *got = decoded * 2;
    return true;
}

void CMediaFileReader::Close() { state_.reset(); }

} // namespace KELvo::Acd::VoiceMail
