/*
 * Opens the audio of a play request on one pool thread while another thread takes the opened
 * readers in the same order. Add fills the list, Start queues Prepare, and Next waits on the event
 * of the item at the cursor, which Prepare signals once it has tried that item, opened or not.
 * Prepare then holds its pool thread until Cancel and closes the readers there. A queue serves one
 * run: the flag Cancel sets is not cleared, and Start refuses a queue that has it.
 */
#include "Components/Switchboard/CallEventHub/PlayQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/SpeechReader.h"
#include "Components/Switchboard/CallEventHub/ThreadPriority.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Object.h"
#include "Platform/Fiber/IoErrors.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/RiffReader.h"
#include "Platform/Registry/RegApi.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ERROR_SUCCESS;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;
namespace Media = Platform::Media;

namespace {

constexpr std::uint32_t kCannotPlayFile = 0x80040207;
constexpr std::size_t MAX_PATH = 260;

// Wave files in the player's own format, read chunk by chunk.
class CWaveFileReader final : public Platform::ComObject<CWaveFileReader, IAudioReader, Platform::ISupportErrorInfo> {
public:
    // Walks the chunks inside the RIFF chunk up to the data chunk, which m_data keeps for Read.
    // The file moves into m_hFile only then, so an Open that fails leaves the object without a
    // file.
    HRESULT Open(const Bstr& bstrName, const std::uint8_t* pWaveFormat, std::uint32_t dwFormatLen) override
    {
        return Platform::ComBoundary([&] {
            KELVO_ASSERT(!m_hFile);
            KELVO_ASSERT_ARG(pWaveFormat && dwFormatLen >= 14);
            auto riff = std::make_unique<Media::RiffReader>();
            if (riff->Open(bstrName.Utf8()) != Media::RiffError::None)
                ThrowComError(Platform::Fiber::HresultFromErrno(riff->SystemError(), Platform::Fiber::IoKind::File));
            Media::RiffChunk ckRIFF, ck;
            if (riff->Descend(ckRIFF, nullptr, Media::FourCC("RIFF"), Media::FourCC("WAVE")) != Media::RiffError::None)
                ThrowComErrorDescription(Platform::E_FAIL, "Not a wave file");
            bool bHaveFmt = false;
            for (;;) {
                // The reader refuses a chunk that claims more than the RIFF chunk holds.
                if (riff->DescendNext(ck, &ckRIFF) != Media::RiffError::None)
                    ThrowComError(Platform::E_FAIL);
                if (ck.id == Media::FourCC("fmt ")) {
                    KELVO_ASSERT(!bHaveFmt);
                    KELVO_ASSERT(ck.size >= 14);
                    std::uint8_t fmt[14];
                    std::size_t got = 0;
                    riff->Read(ck, fmt, sizeof fmt, &got);
                    KELVO_ASSERT(got == sizeof fmt);
                    // The 14 bytes cover format tag, channels, sample rate, byte rate and block
                    // size; bits per sample lies behind them and is not compared. For kPlayFormat
                    // the values are 1, 1, 8000, 16000 and 2, so a stereo file does not match and
                    // PrepareItem goes on to the general reader.
                    KELVO_ASSERT(!memcmp( &fmt, pWaveFormat, sizeof( fmt ) ));
                    bHaveFmt = true;
                } else if (ck.id == Media::FourCC("data")) {
                    KELVO_ASSERT(bHaveFmt);
                    m_data = ck;
                    m_hFile = std::move(riff);
                    return Platform::S_OK;
                }
                riff->Ascend(ck);
            }
        });
    }

    HRESULT Read(std::uint32_t dwMax, std::uint8_t* pBuffer, std::uint32_t* pdwRead) override
    {
        if (!pdwRead)
            return Platform::E_INVALIDARG;
        *pdwRead = 0;
        return Platform::ComBoundary([&] {
            KELVO_ASSERT(m_hFile);
            std::size_t got = 0;
            if (m_hFile->Read(m_data, pBuffer, dwMax, &got) != Media::RiffError::None)
                return Platform::E_FAIL;
            // The end is reported as a success code, so callers have to compare with S_OK;
            // SUCCEEDED would take it for a block of zero bytes.
            if (got == 0)
                return Platform::MS_S_ENDOFSTREAM;
            *pdwRead = std::uint32_t(got);
            return Platform::S_OK;
        });
    }

    HRESULT Close() override
    {
        m_hFile.reset();
        return Platform::S_OK;
    }
    HRESULT OnBlockQueued() override { return Platform::S_OK; }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IAudioReader ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    std::unique_ptr<Media::RiffReader> m_hFile;
    Media::RiffChunk m_data;
    CModuleLock m_moduleLock;
};

// Any other audio file: mixed to mono, resampled to 8 kHz.
class CMMStreamReader final : public Platform::ComObject<CMMStreamReader, IAudioReader, Platform::ISupportErrorInfo> {
public:
    // The format arguments are unused, as the output format is fixed. A cache that failed is
    // reported with its own status before the file is touched.
    HRESULT Open(const Bstr& bstrName, const std::uint8_t*, std::uint32_t) override
    {
        return Platform::ComBoundary([&] {
            KELVO_ASSERT(!m_reader.IsOpen());
            CheckComResult(m_cache->Status());
            std::string error;
            if (!m_reader.Open(bstrName.Utf8(), error))
                ThrowComErrorDescription(Platform::E_FAIL, error);
            return Platform::S_OK;
        });
    }

    HRESULT Read(std::uint32_t dwMax, std::uint8_t* pBuffer, std::uint32_t* pdwRead) override
    {
        if (!pdwRead)
            return Platform::E_INVALIDARG;
        *pdwRead = 0;
        return Platform::ComBoundary([&] {
            KELVO_ASSERT(m_reader.IsOpen());
            // Callers count bytes, the reader counts 16-bit samples: 8192 bytes ask for 4096
            // samples, and 1000 samples received are reported as 2000 bytes. An odd dwMax is
            // rounded down, so the copy stays within pBuffer.
            std::size_t samples = dwMax / 2;
            m_buffer.resize(samples);
            std::size_t got = m_reader.Read(m_buffer.data(), samples);
            if (got == 0)
                return Platform::MS_S_ENDOFSTREAM;
            std::memcpy(pBuffer, m_buffer.data(), got * 2);
            *pdwRead = std::uint32_t(got * 2);
            return Platform::S_OK;
        });
    }

    HRESULT Close() override
    {
        if (!m_reader.IsOpen())
            return Platform::S_FALSE;
        m_reader.Close();
        return Platform::S_OK;
    }
    HRESULT OnBlockQueued() override { return Platform::S_OK; }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IAudioReader ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CCacheUse<CMultimediaCache> m_cache;
    Media::AudioFileReader m_reader;
    std::vector<std::int16_t> m_buffer;
    CModuleLock m_moduleLock;
};

// Folds only A to Z, so the result does not depend on the system's language; other letters have to
// match exactly.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

// The plug-in class the settings name for a scheme.
ComPtr<IAudioReader> CreatePluginReader(std::u16string_view scheme)
{
    KELVO_ASSERT(MAX_PATH > scheme.size());
    Reg::HKEY key = nullptr;
    Platform::LONG result = Reg::RegOpenKeyExW(Reg::HKEY_LOCAL_MACHINE, kPlayerPluginsKey, 0, Reg::KEY_QUERY_VALUE, &key);
    KELVO_ASSERT(result == ERROR_SUCCESS);
    std::u16string name(scheme);
    char16_t value[MAX_PATH / sizeof(char16_t)] = {};
    Platform::DWORD type = 0, size = sizeof value;
    // The registry returns the bytes as stored, possibly without a final null, hence the check
    // below. A class id in braces is 38 characters and a null, so size is 78 and value[38] must be
    // 0. A value longer than the 260-byte buffer makes the query itself fail.
    result = Reg::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<Reg::BYTE*>(value), &size);
    Reg::RegCloseKey(key);
    // A terminated string of a string type only.
    if (result == ERROR_SUCCESS &&
        !((type == Reg::REG_SZ || type == Reg::REG_EXPAND_SZ || type == Reg::REG_MULTI_SZ) && size >= 2 &&
          size % 2 == 0 && value[size / 2 - 1] == 0))
        result = -1;
    KELVO_ASSERT(result == ERROR_SUCCESS);
    Platform::CLSID clsid;
    CheckComResult(Platform::GuidFromString(std::u16string_view(value), &clsid));
    ComPtr<IAudioReader> reader;
    CheckComResult(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IAudioReader, reader.PutVoid()));
    return reader;
}

class CPlayQueue final : public Platform::ComObject<CPlayQueue, IPlayQueue, Platform::ISupportErrorInfo> {
public:
    CPlayQueue()
    {
        m_prepared = Platform::MakeManualResetEvent();
        m_release = Platform::MakeManualResetEvent();
        if (!m_prepared || !m_release)
            ThrowOutOfMemory();
    }

    // An empty name is accepted and dropped without an error. The same name added twice gives two
    // items, each with its own reader.
    HRESULT Add(const Bstr& bstrName) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            KELVO_ASSERT(!m_bInitialized);
            if (bstrName.View().empty())
                return Platform::S_OK;
            Item item;
            item.ready = Platform::MakeManualResetEvent();
            if (!item.ready)
                ThrowOutOfMemory();
            item.name = bstrName.View();
            m_items.push_back(std::move(item));
            return Platform::S_OK;
        });
    }

    HRESULT IsEmpty(Platform::VARIANT_BOOL* pbEmpty) override
    {
        if (!pbEmpty)
            return Platform::E_POINTER;
        std::lock_guard g(m_lock);
        *pbEmpty = m_items.empty() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }

    HRESULT Start() override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_lock);
            KELVO_ASSERT(!m_bInitialized && !m_bShutdown);
            m_cursor = 0;
            // The lock is held until the flag below is set. Prepare takes the same lock to clear
            // that flag at its end, so even a run cancelled at once cannot clear it too early. If
            // queuing throws, the queue stays unstarted.
            QueueClause(new CMemberClause<CPlayQueue, int>(this, &CPlayQueue::Prepare, 0));
            m_bInitialized = true;
            return Platform::S_OK;
        });
    }

    // Sent when the player turns to this request; Prepare picks the flag up at its next item and
    // goes on at a higher priority.
    HRESULT MarkStarted() override
    {
        m_started = true;
        return Platform::S_OK;
    }

    // Passes over items that could not be opened: if the second of three is unreadable, the caller
    // gets the first, the third, then S_FALSE.
    HRESULT Next(IAudioReader** ppReader) override
    {
        if (!ppReader)
            return Platform::E_INVALIDARG;
        *ppReader = nullptr;
        return Platform::ComBoundary([&] {
            {
                std::lock_guard g(m_lock);
                KELVO_ASSERT(m_bInitialized);
            }
            for (;;) {
                // Waited for through its own reference and without the lock: Cancel needs the lock
                // to signal the events, and the clean-up may destroy the item meanwhile. For the
                // same reason the cursor is checked again after the wait.
                ComPtr<Platform::ISynchronize> ready;
                {
                    std::lock_guard g(m_lock);
                    if (m_cursor >= m_items.size())
                        return Platform::S_FALSE;
                    ready = m_items[m_cursor].ready;
                }
                ready->Wait(0, Platform::INFINITE);
                std::lock_guard g(m_lock);
                if (m_cursor >= m_items.size())
                    return Platform::S_FALSE;
                Item& item = m_items[m_cursor++];
                // The caller gets a reference of its own, and the item keeps one so that Prepare
                // can still close the reader.
                if (item.reader) {
                    *ppReader = ComPtr<IAudioReader>(item.reader).Detach();
                    return Platform::S_OK;
                }
            }
        });
    }

    // Returns once Prepare has ended and its readers are closed, so it can block for as long as
    // the opening in progress takes. A queue that was not started returns without waiting, since
    // no Prepare would signal m_prepared, and can no longer be started.
    HRESULT Cancel() override
    {
        m_bShutdown = true;
        m_release->Signal();
        std::unique_lock g(m_lock);
        if (!m_bInitialized)
            return Platform::S_OK;
        // Wakes a Next that waits for an item Prepare will no longer reach.
        for (Item& item : m_items)
            item.ready->Signal();
        // Released before the wait: Prepare needs this lock for its clean-up and signals
        // m_prepared only afterwards, so holding it here would block both threads.
        g.unlock();
        m_prepared->Wait(0, Platform::INFINITE);
        return Platform::S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IPlayQueue ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    struct Item {
        ComPtr<Platform::ISynchronize> ready;
        ComPtr<IAudioReader> reader;
        std::u16string name;
    };

    void Prepare(int*)
    {
        try {
            if (!m_bShutdown) {
                CThreadPriorityGuard priority(THREAD_PRIORITY_NORMAL);
                std::size_t prepared = 0;
                // Add is refused once started, so the items do not change under this loop.
                for (; prepared < m_items.size() && !m_bShutdown; ++prepared) {
                    if (m_started.exchange(false))
                        SetCurrentThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL);
                    PrepareItem(m_items[prepared]);
                    m_items[prepared].ready->Signal();
                }
                priority.Restore();
                // The readers stay open, and this pool thread stays taken, until Cancel. A started
                // queue therefore has to be cancelled even after it was played to the end.
                m_release->Wait(0, Platform::INFINITE);
                for (std::size_t i = 0; i < prepared; ++i)
                    if (m_items[i].reader)
                        m_items[i].reader->Close();
                std::lock_guard g(m_lock);
                m_items.clear();
                m_cursor = 0;
                m_bInitialized = false;
            }
        } catch (...) {
        }
        // Stands outside the try so that an exception reaches it too; Cancel waits for this signal
        // without a time limit.
        m_prepared->Signal();
    }

    // On failure item.reader stays null, which is how Next knows to skip the item. The failure is
    // reported as an event with the item's name, and the rest of the request still plays.
    void PrepareItem(Item& item)
    {
        const std::u16string& name = item.name;
        HRESULT hr = Platform::E_UNEXPECTED;
        ComPtr<IAudioReader> reader;
        try {
            std::u16string text = name;
            bool secondTry = false;
            auto sep = name.find(u"://");
            if (sep == std::u16string::npos) {
                reader = CreateWaveFileReader();
                // A plain name may be a wave file in another format or some other kind of audio,
                // so a refusal by the first reader is not final.
                secondTry = true;
            } else {
                std::u16string_view scheme(name.data(), sep);
                if (SameTextNoCase(scheme, u"tts")) {
                    reader = CreateSpeechReader();
                    text = name.substr(sep + 3);
                } else if (SameTextNoCase(scheme, u"mr")) {
                    // The prompt store's own scheme is not played here.
                    KELVO_ASSERT(FALSE);
                } else {
                    reader = CreatePluginReader(scheme);
                }
            }
            const auto* format = reinterpret_cast<const std::uint8_t*>(&kPlayFormat);
            Bstr bstr(text);
            hr = reader->Open(bstr, format, sizeof kPlayFormat);
            if (hr != Platform::S_OK && secondTry) {
                reader = CreateMediaFileReader();
                hr = reader->Open(bstr, format, sizeof kPlayFormat);
            }
        } catch (const ComError&) {
        } catch (const std::bad_alloc&) {
        }
        if (Platform::SUCCEEDED(hr) && reader) {
            item.reader = std::move(reader);
            return;
        }
        ReportHandlerEvent1(kCannotPlayFile, 0, Platform::Utf16ToUtf8(name));
    }

    static constexpr bool FALSE = false;

    // m_bShutdown and m_started are atomic because Cancel, MarkStarted and Prepare use them
    // without this lock.
    std::recursive_mutex m_lock;
    std::vector<Item> m_items;
    std::size_t m_cursor = 0;
    std::atomic<bool> m_bShutdown{false};
    bool m_bInitialized = false;
    std::atomic<bool> m_started{false};
    // Each is set and not reset: m_release by Cancel to start the clean-up, m_prepared by Prepare
    // when it has ended.
    ComPtr<Platform::ISynchronize> m_prepared, m_release;
    CModuleLock m_moduleLock;
};

} // namespace

ComPtr<IPlayQueue> CreatePlayQueue()
{
    ComPtr<CPlayQueue> queue = CPlayQueue::Make();
    return ComPtr<IPlayQueue>(queue.Get());
}

ComPtr<IAudioReader> CreateWaveFileReader()
{
    ComPtr<CWaveFileReader> reader = CWaveFileReader::Make();
    return ComPtr<IAudioReader>(reader.Get());
}

ComPtr<IAudioReader> CreateMediaFileReader()
{
    ComPtr<CMMStreamReader> reader = CMMStreamReader::Make();
    return ComPtr<IAudioReader>(reader.Get());
}

} // namespace KELvo
