/*
 * Turns text into audio that a player can pull through IAudioReader. Opening a CTTSReader splits
 * the name into voice and text, creates a CTTSProxy with the reader as its sink and starts the
 * speech engine. The engine's callbacks push samples through the proxy into the reader's block
 * buffer, while Read waits on a condition variable until enough bytes are there or the speech has
 * ended. Reader and proxy hold references to each other, and Close breaks that cycle through the
 * proxy's Shutdown. Each has its own lock, and the reader calls the proxy only with its own lock
 * free.
 */
#include "Components/Switchboard/CallEventHub/SpeechReader.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Platform/Com/Object.h"
#include "Platform/Media/Speech.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Media = Platform::Media;

namespace {

// The longest voice name an item may give; a longer one is cut.
constexpr std::size_t kModeNameChars = 259;

// Stands between the speech engine and one audio sink. Init picks the voice, Speak starts a job,
// and m_stopped decides whether audio that still arrives is passed on.
class CTTSProxy final : public Platform::ComObject<CTTSProxy, ITTSProxyControl> {
public:
    HRESULT Init(ITTSAudioSink* pSink, ITTSAudioSink* pSink2, const Bstr& bstrModeName) override
    {
        return Platform::ComBoundary([&] {
            CheckComResult(m_cache->Status());
            // Held across the sink's FormatSet below, which takes the reader's lock. The order is
            // therefore proxy lock first, reader lock second; calling the proxy with the reader's
            // lock held could deadlock.
            std::lock_guard g(m_lock);
            m_sink = pSink;
            m_sink2 = pSink2;
            m_stopped = false;
            m_bytesReceived = 0;
            std::u16string mode(bstrModeName.View().substr(0, kModeNameChars));
            // The voice asked for, or the default one when none answers to the name.
            m_voice = Media::SpeechEngine::Find(Platform::Utf16ToUtf8(mode));
            if (m_voice.identifier.empty())
                ThrowComErrorDescription(Platform::E_FAIL, "The speech engine has no voice");
            // Set only once a voice has been found; Speak answers E_FAIL while this is false.
            m_engine = true;
            // The engine's audio reaches the sink at the player's rate.
            if (m_sink)
                CheckComResult(m_sink->FormatSet(1, 1, Media::SpeechEngine::kRate, Media::SpeechEngine::kRate * 2, 2, 16));
            return Platform::S_OK;
        });
    }

    // Final, unlike Stop: the engine flag, the job and the sinks all go, so Speak fails until Init
    // is called again.
    HRESULT Shutdown() override
    {
        std::lock_guard g(m_lock);
        m_stopped = true;
        m_engine = false;
        if (m_job)
            m_job->Cancel();
        m_job.reset();
        // The sinks go too: the reader holds the proxy, and the proxy must not keep it alive.
        m_sink.Reset();
        m_sink2.Reset();
        return Platform::S_OK;
    }

    HRESULT Speak(std::int32_t, const Bstr& bstrText) override
    {
        std::lock_guard g(m_lock);
        if (!m_engine)
            return Platform::E_FAIL;
        m_stopped = false;
        // Both callbacks hold a reference, so the proxy stays alive for as long as the engine can
        // still call them.
        ComPtr<CTTSProxy> self(this);
        m_job = Media::SpeechEngine::Speak(
            m_voice, bstrText.Utf8(),
            [self](std::span<const std::int16_t> audio) {
                // Samples are 16 bits wide, so the byte count is twice the sample count: 160
                // samples are passed on as 320 bytes.
                self->Deliver(reinterpret_cast<const std::uint8_t*>(audio.data()), audio.size() * 2);
            },
            [self](bool) { self->Ended(); });
        return Platform::S_OK;
    }

    // Cancels the speech but keeps the voice and the sinks, so a later Speak can start again.
    HRESULT Stop() override
    {
        std::lock_guard g(m_lock);
        m_stopped = true;
        if (m_job)
            m_job->Cancel();
        return Platform::S_OK;
    }

    // Only a zero argument has an effect: audio that arrives afterwards is dropped in Deliver. A
    // start notice changes nothing.
    HRESULT NotifyStart(std::int32_t bStart) override
    {
        if (!bStart) {
            std::lock_guard g(m_lock);
            m_stopped = true;
        }
        return Platform::S_OK;
    }

    HRESULT AckBookMark(std::uint32_t, std::int32_t) override { return Platform::S_OK; }

private:
    void Deliver(const std::uint8_t* data, std::size_t length)
    {
        ComPtr<ITTSAudioSink> sink;
        {
            std::lock_guard g(m_lock);
            if (m_stopped)
                return;
            // The sink is copied under the lock and called after it is released. The local
            // reference keeps the sink alive even if Shutdown resets m_sink meanwhile.
            sink = m_sink;
            m_bytesReceived += length;
        }
        if (sink)
            sink->DataReady(data, std::uint32_t(length));
    }

    void Ended()
    {
        // The sink must be called without the lock: the reader's AudioEnd calls back into
        // NotifyStart(0), which takes the same non-recursive mutex.
        ComPtr<ITTSAudioSink> sink;
        {
            std::lock_guard g(m_lock);
            m_stopped = true;
            sink = m_sink;
        }
        if (sink)
            sink->AudioEnd();
    }

    CCacheUse<CSpeechCache> m_cache;
    std::mutex m_lock;
    bool m_engine = false;
    Media::SpeechVoice m_voice;
    std::shared_ptr<Media::SpeechJob> m_job;
    ComPtr<ITTSAudioSink> m_sink, m_sink2;
    bool m_stopped = false;
    std::uint64_t m_bytesReceived = 0;
    CModuleLock m_moduleLock;
};

// Both the reader the player pulls from and the sink the proxy pushes into. The two sides meet in
// m_blocks, under m_lock.
class CTTSReader final : public Platform::ComObject<CTTSReader, IAudioReader, ITTSAudioSink> {
public:
    CTTSReader() { CheckComResult(m_cache->Status()); }

    HRESULT Open(const Bstr& bstrName, const std::uint8_t*, std::uint32_t) override
    {
        return Platform::ComBoundary([&] {
            m_position = 0;
            m_done = false;
            const std::u16string_view text = bstrName.View();
            KELVO_ASSERT_ARG(!bstrName.IsNull());
            std::u16string mode;
            std::u16string spoken(text);
            // The first slash parts voice from text: "Anna/Yes/No" asks for the voice "Anna" and
            // speaks "Yes/No". Without a slash the whole name is spoken and no voice is named.
            if (auto slash = text.find(u'/'); slash != std::u16string_view::npos) {
                mode = std::u16string(text.substr(0, std::min(slash, kModeNameChars)));
                spoken = std::u16string(text.substr(slash + 1));
            }
            ComPtr<ITTSProxyControl> proxy;
            CheckComResult(m_cache->ProxyClass()->CreateInstance(nullptr, IID_ITTSProxyControl, proxy.PutVoid()));
            ComPtr<ITTSAudioSink> sink(static_cast<ITTSAudioSink*>(this));
            HRESULT hr = proxy->Init(sink.Get(), sink.Get(), Bstr(mode));
            if (Platform::FAILED(hr)) {
                // Init stores the sinks before it can fail, so Shutdown is needed here to release
                // the proxy's references to this reader.
                proxy->Shutdown();
                ThrowComErrorInfo(hr);
            }
            {
                // Stored before Speak, because the first audio or the end can arrive from then on
                // and AudioEnd looks the proxy up.
                std::lock_guard g(m_lock);
                m_proxy = proxy;
            }
            proxy->Speak(0, Bstr(spoken));
            return Platform::S_OK;
        });
    }

    // Blocks until dwMax bytes are waiting or no more will come. After the end it hands out what
    // is left, then fails: with 1000 bytes left and dwMax 2400, one call returns 1000 and the next
    // E_FAIL with a count of 0.
    HRESULT Read(std::uint32_t dwMax, std::uint8_t* pBuffer, std::uint32_t* pdwRead) override
    {
        if (!pdwRead)
            return Platform::E_INVALIDARG;
        *pdwRead = 0;
        return Platform::ComBoundary([&] {
            if (!m_started) {
                ComPtr<ITTSProxyControl> proxy = Proxy();
                KELVO_ASSERT(proxy);
                CheckComResult(proxy->NotifyStart(1));
                m_started = true;
            }
            std::unique_lock g(m_lock);
            m_data.wait(g, [&] { return m_done || Buffered() - m_position >= dwMax; });
            std::size_t available = Buffered() - m_position;
            if (available == 0)
                return Platform::E_FAIL;
            std::size_t n = CopyOut(m_position, pBuffer, std::min<std::size_t>(dwMax, available));
            m_position += n;
            *pdwRead = std::uint32_t(n);
            return Platform::S_OK;
        });
    }

    HRESULT Close() override
    {
        ComPtr<ITTSProxyControl> proxy;
        {
            std::lock_guard g(m_lock);
            // Moving the proxy out under the lock means a second Close finds none, and Stop and
            // Shutdown run with the lock free. Setting m_done wakes a waiting Read and makes
            // DataReady ignore late audio.
            proxy = std::move(m_proxy);
            m_done = true;
        }
        m_data.notify_all();
        if (proxy) {
            proxy->Stop();
            proxy->Shutdown();
        }
        return Platform::S_OK;
    }

    HRESULT OnBlockQueued() override { return Platform::S_OK; }

    HRESULT DataReady(const std::uint8_t* pData, std::uint32_t dwLen) override
    {
        {
            std::lock_guard g(m_lock);
            if (m_done)
                return Platform::S_OK;
            Append(pData, dwLen);
        }
        m_data.notify_all();
        return Platform::S_OK;
    }

    HRESULT Released() override { return Platform::S_OK; }

    HRESULT AudioEnd() override
    {
        {
            std::lock_guard g(m_lock);
            m_done = true;
        }
        m_data.notify_all();
        // Proxy() takes m_lock itself, so it is called only after the block above has released it.
        if (ComPtr<ITTSProxyControl> proxy = Proxy())
            proxy->NotifyStart(0);
        return Platform::S_OK;
    }

    HRESULT BookMark(std::uint32_t) override { return Platform::S_OK; }

    HRESULT FormatSet(std::uint16_t, std::uint16_t, std::uint32_t nSamplesPerSec, std::uint32_t, std::uint16_t,
                      std::uint16_t) override
    {
        std::lock_guard g(m_lock);
        // Of the whole format only the sample rate matters here: 16000 makes Append halve the data
        // to 8000 samples a second.
        m_16kHz = nSamplesPerSec == 16000;
        return Platform::S_OK;
    }

private:
    ComPtr<ITTSProxyControl> Proxy()
    {
        std::lock_guard g(m_lock);
        return m_proxy;
    }

    std::size_t Buffered() const
    {
        // Every block but the last is full, so two blocks with m_lastFill at 100 hold
        // cnBlobBufferSize + 100 bytes. The caller holds m_lock, as for Append and CopyOut.
        return m_blocks.empty() ? 0 : (m_blocks.size() - 1) * cnBlobBufferSize + m_lastFill;
    }

    // With 16000 samples a second every other sample is dropped (counted from the end of
    // the buffer), which halves the rate without filtering.
    void Append(const std::uint8_t* bytes, std::size_t count)
    {
        std::size_t left = count;
        while (left > 0) {
            if (m_blocks.empty() || m_lastFill == cnBlobBufferSize) {
                m_blocks.push_back(std::make_unique<std::uint8_t[]>(cnBlobBufferSize));
                m_lastFill = 0;
            }
            std::uint8_t* block = m_blocks.back().get();
            if (!m_16kHz) {
                std::size_t n = std::min(left, cnBlobBufferSize - m_lastFill);
                std::memcpy(block + m_lastFill, bytes, n);
                m_lastFill += n;
                bytes += n;
                left -= n;
                continue;
            }
            while (left > 0 && m_lastFill < cnBlobBufferSize) {
                // Keeps the first sample of each pair. For 8 bytes, left runs from 8 to 1: 8, 7, 4
                // and 3 pass the test, so bytes 0, 1, 4 and 5 are stored. When the block fills up
                // midway, the outer loop adds another and left carries the pattern on.
                if (left % 4 == 0 || left % 4 == 3)
                    block[m_lastFill++] = *bytes;
                ++bytes;
                --left;
            }
        }
    }

    // Copies across block borders and may return less than count when the data runs out. A
    // position of cnBlobBufferSize + 10 starts in block 1 at offset 10.
    std::size_t CopyOut(std::size_t position, std::uint8_t* out, std::size_t count) const
    {
        std::size_t copied = 0;
        while (copied < count) {
            std::size_t b = position / cnBlobBufferSize, offset = position % cnBlobBufferSize;
            if (b >= m_blocks.size())
                break;
            std::size_t fill = b + 1 == m_blocks.size() ? m_lastFill : cnBlobBufferSize;
            if (offset >= fill)
                break;
            std::size_t n = std::min(count - copied, fill - offset);
            std::memcpy(out + copied, m_blocks[b].get() + offset, n);
            copied += n;
            position += n;
        }
        return copied;
    }

    CCacheUse<CSpeechCache> m_cache;
    std::mutex m_lock;
    std::condition_variable m_data;
    // Blocks are not freed as they are read, so m_position counts from the first byte ever stored
    // and stays valid while Append adds more.
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
    std::size_t m_lastFill = 0;
    std::size_t m_position = 0;
    // No more audio will be accepted; set by AudioEnd and by Close. Bytes already buffered can
    // still be read.
    bool m_done = false;
    bool m_started = false;
    bool m_16kHz = false;
    ComPtr<ITTSProxyControl> m_proxy;
    CModuleLock m_moduleLock;
};

} // namespace

ComPtr<IAudioReader> CreateSpeechReader()
{
    ComPtr<CTTSReader> reader = CTTSReader::Make();
    // The class has two interface bases, so the cast picks the one the caller gets; the returned
    // pointer holds its own reference when the local one goes.
    return ComPtr<IAudioReader>(static_cast<IAudioReader*>(reader.Get()));
}

HRESULT CreateTTSProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    return CTTSProxy::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo
