/*
 * Turns the bytes of a WAVE file into a WaveAudio and back, and converts stored samples to and
 * from 16-bit linear. ParseWave and BuildWave work on memory alone; ReadWave and WriteWave add the
 * file access and put the path before the error text. Numbers are read and written byte by byte,
 * lowest first, so the host's byte order does not matter. ParseWave assigns the caller's audio
 * just before it returns true, so a failed parse leaves it as it was.
 */
#include "Platform/Media/Wave.h"

#include "Platform/Media/G711.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Platform::Media {
namespace {

constexpr std::uint32_t kRate = 8000;

// The top byte is widened to unsigned before its shift, since 0x80 or more moved up by 24 would
// reach the sign bit of an int. The bytes 40 1F 00 00 give 0x1F40, which is 8000.
std::uint32_t Read32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t Read16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
// Exactly four characters are copied, without the terminator, so a tag must have at least four
// ("fmt " keeps its space).
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

} // namespace

std::vector<std::int16_t> WaveAudio::Linear() const
{
    // Samples() rounds down for PCM, so an odd last byte is never read.
    std::vector<std::int16_t> samples(Samples());
    switch (encoding) {
    case WaveEncoding::Pcm16:
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(Read16(&data[2 * i]));
        break;
    case WaveEncoding::Alaw: DecodeAlaw(data.data(), samples.data(), samples.size()); break;
    case WaveEncoding::Ulaw: DecodeUlaw(data.data(), samples.data(), samples.size()); break;
    }
    return samples;
}

WaveAudio WaveAudio::FromLinear(std::span<const std::int16_t> samples, WaveEncoding encoding)
{
    WaveAudio audio;
    audio.encoding = encoding;
    switch (encoding) {
    case WaveEncoding::Pcm16:
        audio.data.reserve(samples.size() * 2);
        for (std::int16_t s : samples)
            Put16(audio.data, std::uint16_t(s));
        break;
    case WaveEncoding::Alaw:
        audio.data.resize(samples.size());
        EncodeAlaw(samples.data(), audio.data.data(), samples.size());
        break;
    case WaveEncoding::Ulaw:
        audio.data.resize(samples.size());
        EncodeUlaw(samples.data(), audio.data.data(), samples.size());
        break;
    }
    return audio;
}

bool ParseWave(std::span<const std::uint8_t> file, WaveAudio& audio, std::string& error)
{
    // The size field at offset 4 is not consulted; the walk below is bounded by the bytes really
    // present.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    WaveEncoding encoding = WaveEncoding::Pcm16;
    std::size_t at = 12;
    // Fewer than 8 bytes left cannot hold a chunk header and end the walk.
    while (at + 8 <= file.size()) {
        const std::uint8_t* chunk = file.data() + at;
        const std::uint32_t size = Read32(chunk + 4);
        // Compared by subtraction, which cannot wrap because the loop condition has shown that at
        // + 8 fits; adding a huge size to the offset could wrap where size_t has 32 bits.
        if (size > file.size() - at - 8) {
            error = "the \"" + std::string(reinterpret_cast<const char*>(chunk), 4) + "\" chunk runs past the end of the file";
            return false;
        }
        const std::uint8_t* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to byte 15 of the body.
            if (size < 16) {
                error = "the \"fmt \" chunk is too short";
                return false;
            }
            const std::uint16_t tag = Read16(body);
            const std::uint16_t channels = Read16(body + 2);
            const std::uint32_t rate = Read32(body + 4);
            const std::uint16_t bits = Read16(body + 14);
            // Tag and sample width must agree: tag 1 with 8 bits is refused just as an unknown tag
            // is.
            if (tag == 1 && bits == 16)
                encoding = WaveEncoding::Pcm16;
            else if ((tag == 6 || tag == 7) && bits == 8)
                encoding = tag == 6 ? WaveEncoding::Alaw : WaveEncoding::Ulaw;
            else {
                error = "unsupported format " + std::to_string(tag) + " with " + std::to_string(bits) +
                        " bits per sample (16-bit PCM, A-law or mu-law only)";
                return false;
            }
            if (channels != 1 || rate != kRate) {
                error = "not 8000 Hz mono (" + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels)";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The parse ends at the first "data" chunk, so the format must be known by now;
            // otherwise the bytes would pass as PCM, the initial value of encoding.
            if (!haveFormat) {
                error = "the \"data\" chunk comes before the \"fmt \" chunk";
                return false;
            }
            if (encoding == WaveEncoding::Pcm16 && size % 2 != 0) {
                error = "the \"data\" chunk ends inside a sample";
                return false;
            }
            audio.encoding = encoding;
            audio.data.assign(body, body + size);
            return true;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a chunk of size
        // 5 takes 8 + 5 + 1 = 14 bytes. If the pad is missing at the end of the file, the offset
        // passes the end and the loop stops.
        at += 8 + std::size_t(size) + (size & 1);
    }
    error = haveFormat ? "no \"data\" chunk" : "no \"fmt \" chunk";
    return false;
}

bool ReadWave(const std::filesystem::path& path, WaveAudio& audio, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    // The extra parentheses keep this from being read as a function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!ParseWave(bytes, audio, error)) {
        error = path.string() + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::uint8_t> BuildWave(const WaveAudio& audio)
{
    const bool pcm = audio.encoding == WaveEncoding::Pcm16;
    const std::uint16_t bytesPerSample = pcm ? 2 : 1;
    const std::uint32_t dataSize = std::uint32_t(audio.data.size());
    const std::uint32_t pad = dataSize & 1;
    // The 18 bytes are the 16 common ones and a two-byte extension length; the 12 below are the
    // "fact" header of 8 and its sample count of 4.
    const std::uint32_t formatSize = pcm ? 16 : 18;
    const std::uint32_t factSize = pcm ? 0 : 12;
    std::vector<std::uint8_t> out;
    // 44 is the 12-byte RIFF header, the 24-byte PCM "fmt " chunk and the 8-byte "data" header;
    // the last 2 make room for the extension length.
    out.reserve(44 + factSize + dataSize + pad + 2);
    PutTag(out, "RIFF");
    // Counts everything after this field. Five A-law samples give 4 + 8 + 18 + 12 + 8 + 5 + 1 =
    // 56, in a file of 64 bytes.
    Put32(out, 4 + 8 + formatSize + factSize + 8 + dataSize + pad);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, formatSize);
    // The enum's values are the format tags themselves, so they must not be renumbered.
    Put16(out, std::uint16_t(audio.encoding));
    Put16(out, 1);
    Put32(out, kRate);
    Put32(out, kRate * bytesPerSample);
    Put16(out, bytesPerSample);
    Put16(out, std::uint16_t(8 * bytesPerSample));
    if (!pcm) {
        Put16(out, 0);
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, std::uint32_t(audio.Samples()));
    }
    PutTag(out, "data");
    // The chunk's own size leaves out the pad byte, though the RIFF size above includes it.
    Put32(out, dataSize);
    out.insert(out.end(), audio.data.begin(), audio.data.end());
    if (pad)
        out.push_back(0);
    return out;
}

bool WriteWave(const std::filesystem::path& path, const WaveAudio& audio, std::string& error)
{
    const std::vector<std::uint8_t> bytes = BuildWave(audio);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the one check below catches a failed open, write or final
    // flush.
    out.close();
    if (!out) {
        error = path.string() + ": cannot be written";
        return false;
    }
    return true;
}

} // namespace Platform::Media
