#include "Components/Switchboard/CallEventHub/WaveOutput.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Object.h"
#include "Platform/Fiber/IoErrors.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Gsm610.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace KELvo {

using Platform::HRESULT;
using Platform::WAVEFORMATEX;

namespace {

// The system's code for a conversion no codec offers.
constexpr long kErrorNotSupported = 50;

[[noreturn]] void ThrowErrno(int error)
{
    ThrowComError(Platform::Fiber::HresultFromErrno(error, Platform::Fiber::IoKind::File));
}

void Put32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(v >> (8 * i));
}

// A buffer whose capacity only grows, by powers of two, so that blocks are not allocated
// one by one.
class CGrowBuffer {
public:
    void Reserve(std::size_t n)
    {
        if (data_.size() >= n)
            return;
        std::size_t size = 1;
        while (size <= n && size < (std::size_t(1) << 31))
            size <<= 1;
        data_.assign(std::max(size, n), 0);
    }
    std::uint8_t* Data() { return data_.data(); }
    std::size_t Capacity() const { return data_.size(); }

private:
    std::vector<std::uint8_t> data_;
};

// The wave file: "RIFF" of form "WAVE", then "fmt ", "data" and, for converted audio,
// "fact". The sizes follow every write, so that a reader who opens the file while it is
// still written (a dictation taken as soon as its request is closed) finds a header that
// holds what is there; closing pads "data" and adds "fact".
class CWaveWriter {
public:
    ~CWaveWriter() { Abandon(); }
    bool IsActive() const { return m_bInit; }

    void Create(const std::string& path, const std::uint8_t* format, std::size_t formatLength)
    {
        KELVO_ASSERT(m_fd < 0);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            ThrowErrno(errno);
        m_fd = fd;
        m_offset = 0;
        try {
            std::uint8_t head[12 + 8];
            std::memcpy(head, "RIFF\0\0\0\0WAVEfmt ", 16);
            Put32(head + 16, std::uint32_t(formatLength));
            Write(head, sizeof head);
            Write(format, formatLength);
            if (formatLength & 1)
                Write("\0", 1);
            m_dataHeader = m_offset;
            Write("data\0\0\0\0", 8);
            m_dataSize = 0;
            m_bInit = true;
        } catch (...) {
            Abandon();
            throw;
        }
    }

    void WriteData(const std::uint8_t* data, std::size_t length)
    {
        KELVO_ASSERT(m_bInit);
        if (length == 0)
            return;
        Write(data, length);
        m_dataSize += length;
        std::uint8_t size[4];
        Put32(size, std::uint32_t(m_dataSize));
        WriteAt(m_dataHeader + 4, size, 4);
        Put32(size, std::uint32_t(m_offset - 8));
        WriteAt(4, size, 4);
    }

    // Closes "data", adds "fact" with the sample count when there is one, closes "RIFF" and
    // the file. Errors here are not reported: the file is as complete as it could be made.
    void Finish(const std::uint32_t* factSamples)
    {
        if (m_bInit) {
            m_bInit = false;
            try {
                if (m_dataSize & 1)
                    Write("\0", 1);
                std::uint8_t size[4];
                Put32(size, std::uint32_t(m_dataSize));
                WriteAt(m_dataHeader + 4, size, 4);
                if (factSamples) {
                    std::uint8_t fact[12];
                    std::memcpy(fact, "fact", 4);
                    Put32(fact + 4, 4);
                    Put32(fact + 8, *factSamples);
                    Write(fact, sizeof fact);
                }
                Put32(size, std::uint32_t(m_offset - 8));
                WriteAt(4, size, 4);
            } catch (const ComError&) {
            }
        }
        Abandon();
    }

private:
    void Abandon()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_bInit = false;
    }

    void Write(const void* data, std::size_t length)
    {
        WriteAt(m_offset, data, length);
        m_offset += length;
    }

    void WriteAt(std::uint64_t offset, const void* data, std::size_t length)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (length > 0) {
            ssize_t n = ::pwrite(m_fd, p, length, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ThrowErrno(n < 0 ? errno : ENOSPC);
            p += n;
            offset += std::uint64_t(n);
            length -= std::size_t(n);
        }
    }

    bool m_bInit = false;
    int m_fd = -1;
    std::uint64_t m_offset = 0;
    std::uint64_t m_dataHeader = 0;
    std::uint64_t m_dataSize = 0;
};

// 16-bit PCM of 8 kHz mono to A-law, mu-law or GSM 6.10. Input that does not fill a whole
// unit of the destination (a sample, or a GSM block of 320) is carried over to the next
// block; at the end a partial GSM block is filled with silence.
class CAcmConverter {
public:
    bool IsValid() const { return m_open; }

    void Open(const WAVEFORMATEX& src, std::size_t sourceMax, const WAVEFORMATEX& dest)
    {
        KELVO_ASSERT(!IsValid());
        // What the module converts: its terminals' audio to the telephone codings.
        bool fromTerminal = src.wFormatTag == kWaveFormatPcm && src.nChannels == 1 && src.nSamplesPerSec == 8000 &&
                            src.wBitsPerSample == 16;
        bool toKnown = dest.nChannels == 1 && dest.nSamplesPerSec == 8000 &&
                       (dest.wFormatTag == kWaveFormatAlaw || dest.wFormatTag == kWaveFormatMulaw ||
                        dest.wFormatTag == kWaveFormatGsm610);
        if (!fromTerminal || !toKnown)
            ThrowComError(Platform::HRESULT_FROM_WIN32(kErrorNotSupported));
        m_tag = dest.wFormatTag;
        m_unit = m_tag == kWaveFormatGsm610 ? Platform::Media::kGsmBlockSamples * 2 : 2;
        // Twice the largest block, so that a block and what is carried over always fit.
        m_chunk = std::max<std::size_t>(sourceMax, m_unit);
        m_source.Reserve(2 * m_chunk);
        m_dest.Reserve(DestinationBytes(m_source.Capacity()) + Platform::Media::kGsmBlockBytes);
        m_remainder = 0;
        if (m_tag == kWaveFormatGsm610)
            m_gsm = std::make_unique<Platform::Media::Gsm610Encoder>();
        m_open = true;
    }

    // Converts the block after what was carried over; *consumed is the source bytes
    // converted, the output lies in Output() for *produced bytes. Blocks above the size
    // given to Open go in pieces; `emit` is called once a piece.
    template <class Emit>
    void Convert(const std::uint8_t* data, std::size_t length, Emit&& emit)
    {
        KELVO_ASSERT(IsValid());
        while (length > 0) {
            std::size_t take = std::min(length, m_chunk);
            std::memcpy(m_source.Data() + m_remainder, data, take);
            data += take;
            length -= take;
            std::size_t have = m_remainder + take;
            std::size_t whole = have / m_unit * m_unit;
            std::size_t produced = Run(whole);
            m_remainder = have - whole;
            std::memmove(m_source.Data(), m_source.Data() + whole, m_remainder);
            emit(whole, produced);
        }
    }

    // The rest: a partial GSM block, filled with silence; a lone byte of a sample is dropped.
    // *consumed counts the real source bytes only.
    template <class Emit>
    void Flush(Emit&& emit)
    {
        if (!IsValid() || m_remainder < 2 || m_tag != kWaveFormatGsm610) {
            m_remainder = 0;
            return;
        }
        std::size_t real = m_remainder / 2 * 2;
        std::memset(m_source.Data() + m_remainder, 0, m_unit - m_remainder);
        std::size_t produced = Run(m_unit);
        m_remainder = 0;
        emit(real, produced);
    }

    void Close()
    {
        m_open = false;
        m_gsm.reset();
    }
    const std::uint8_t* Output() { return m_dest.Data(); }

private:
    std::size_t DestinationBytes(std::size_t sourceBytes) const
    {
        return m_tag == kWaveFormatGsm610 ? sourceBytes / m_unit * Platform::Media::kGsmBlockBytes : sourceBytes / 2;
    }

    std::size_t Run(std::size_t bytes)
    {
        if (bytes == 0)
            return 0;
        std::size_t samples = bytes / 2;
        std::vector<std::int16_t>& in = m_samples;
        in.resize(samples);
        std::memcpy(in.data(), m_source.Data(), bytes);
        if (m_tag == kWaveFormatAlaw)
            Platform::Media::EncodeAlaw(in.data(), m_dest.Data(), samples);
        else if (m_tag == kWaveFormatMulaw)
            Platform::Media::EncodeUlaw(in.data(), m_dest.Data(), samples);
        else
            m_gsm->Encode(in.data(), m_dest.Data(), samples / Platform::Media::kGsmBlockSamples);
        return DestinationBytes(bytes);
    }

    bool m_open = false;
    std::uint16_t m_tag = 0;
    std::size_t m_unit = 2;
    std::size_t m_chunk = 0;
    std::size_t m_remainder = 0;
    CGrowBuffer m_source, m_dest;
    std::vector<std::int16_t> m_samples;
    std::unique_ptr<Platform::Media::Gsm610Encoder> m_gsm;
};

class CMmOutputFile final : public Platform::ComObject<CMmOutputFile, _IMmOutputFile, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    ~CMmOutputFile() override { Finish(); }

    HRESULT Initialize(const std::uint8_t* pSrcWF, std::uint32_t dwSrcWFLen, std::uint32_t dwSrcBufMax,
                       const Platform::Bstr& bstrFileName, const std::uint8_t* pDestWF,
                       std::uint32_t dwDestWFLen) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            KELVO_ASSERT(!m_OutFile.IsActive());
            KELVO_ASSERT(dwSrcWFLen >= sizeof( WAVEFORMATEX ));
            KELVO_ASSERT(dwDestWFLen >= sizeof( WAVEFORMATEX ));
            KELVO_ASSERT_ARG(pSrcWF && pDestWF);
            WAVEFORMATEX src, dest;
            std::memcpy(&src, pSrcWF, sizeof src);
            std::memcpy(&dest, pDestWF, sizeof dest);
            const WAVEFORMATEX* pSrcWFX = &src;
            KELVO_ASSERT(pSrcWFX->wFormatTag == WAVE_FORMAT_PCM);
            // Under 8 bits a sample has no whole byte: the samples written could not be
            // counted.
            KELVO_ASSERT_ARG(pSrcWFX->wBitsPerSample >= 8);
            // A destination format's extra bytes must lie within the length given.
            KELVO_ASSERT_ARG(sizeof(WAVEFORMATEX) + dest.cbSize <= dwDestWFLen);
            m_bytesPerSample = pSrcWFX->wBitsPerSample / 8;
            m_sameFormat = dwSrcWFLen == dwDestWFLen && std::memcmp(pSrcWF, pDestWF, dwSrcWFLen) == 0;
            if (!m_sameFormat)
                m_converter.Open(src, dwSrcBufMax, dest);
            try {
                m_OutFile.Create(bstrFileName.Utf8(), pDestWF, sizeof(WAVEFORMATEX) + dest.cbSize);
            } catch (...) {
                m_converter.Close();
                throw;
            }
            m_samplesWritten = 0;
            m_closed = false;
            return Platform::S_OK;
        });
    }

    HRESULT WriteSample(const std::uint8_t* pSample, std::uint32_t dwLen) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            KELVO_ASSERT(m_OutFile.IsActive());
            if (dwLen == 0)
                return Platform::S_OK;
            KELVO_ASSERT_ARG(pSample);
            if (m_sameFormat) {
                m_OutFile.WriteData(pSample, dwLen);
            } else {
                m_converter.Convert(pSample, dwLen, [&](std::size_t consumed, std::size_t produced) {
                    m_OutFile.WriteData(m_converter.Output(), produced);
                    m_samplesWritten += std::uint32_t(consumed / m_bytesPerSample);
                });
            }
            return Platform::S_OK;
        });
    }

    HRESULT Close() override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            Finish();
            return Platform::S_OK;
        });
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID__IMmOutputFile ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    static constexpr std::uint16_t WAVE_FORMAT_PCM = kWaveFormatPcm;

    void Finish()
    {
        if (m_closed || !m_OutFile.IsActive())
            return;
        m_closed = true;
        if (m_sameFormat) {
            m_OutFile.Finish(nullptr);
            return;
        }
        try {
            m_converter.Flush([&](std::size_t consumed, std::size_t produced) {
                m_OutFile.WriteData(m_converter.Output(), produced);
                m_samplesWritten += std::uint32_t(consumed / m_bytesPerSample);
            });
        } catch (const ComError&) {
        }
        m_converter.Close();
        m_OutFile.Finish(&m_samplesWritten);
    }

    std::recursive_mutex m_lock;
    CWaveWriter m_OutFile;
    CAcmConverter m_converter;
    std::uint32_t m_samplesWritten = 0;
    std::uint32_t m_bytesPerSample = 2;
    bool m_sameFormat = false;
    bool m_closed = false;
    CModuleLock m_moduleLock;
};

} // namespace

Platform::ComPtr<_IMmOutputFile> CreateMmOutputFile()
{
    Platform::ComPtr<CMmOutputFile> file = CMmOutputFile::Make();
    return Platform::ComPtr<_IMmOutputFile>(file.Get());
}

} // namespace KELvo
