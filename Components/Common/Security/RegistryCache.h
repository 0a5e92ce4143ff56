// A settings key and the object built from it, rebuilt when the key changes, or any other
// key the object depends on (the roles map names accounts listed under Identities).
//
// CRegistryCache keeps the keys open, remembers their last-write times and the object last
// built from them. GetMap costs one last-write query per key while they are unchanged. The
// object is immutable once built and handed out by reference, so a rebuild never disturbs
// a user of the previous one.
//
// CSharedRegistryCache is the process-wide form: the first user creates the cache under a
// global lock (opening the key), the count of users is kept there, and the cache then lives
// until the process ends. Lock order: the global lock is never held while the cache's own
// lock is taken, and a builder may use other caches (the roles map resolves identities).
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace KELvo::Security {

// The text of string data read as UTF-16LE bytes, up to its first terminator.
inline std::u16string Utf16TextOf(const std::vector<std::uint8_t>& bytes)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

template <class T>
class CRegistryCache {
public:
    using Builder = RCPtr::Ptr<T> (*)(const Platform::Registry::Key& key);

    // Opens the suite's subkey for reading; a failure raises HRESULT_FROM_WIN32 of it. The
    // builder may read further suite subkeys (`builtFrom`): a change of any of them makes
    // the object stale as well. Those may be missing; appearing or going is a change too.
    CRegistryCache(std::string subKey, Builder build, std::vector<std::string> builtFrom = {})
        : m_build(build)
    {
        m_sources.emplace_back(std::move(subKey));
        for (std::string& other : builtFrom)
            m_sources.emplace_back(std::move(other));
        OpenRequired();
        for (std::size_t i = 1; i < m_sources.size(); ++i)
            TryOpen(m_sources[i]);
    }

    // The object of the keys as they are now: the one built before while the keys'
    // last-write times are unchanged, else a new one. When building fails the times stay
    // remembered, so the previous object (if any) serves until a key changes again; the
    // error is raised.
    RCPtr::Ptr<T> GetMap()
    {
        std::lock_guard lock(m_lock);
        // Every time is taken before the build reads anything, so a write during the build
        // is seen by the next call.
        bool changed = RequiredChanged();
        for (std::size_t i = 1; i < m_sources.size(); ++i)
            changed = OptionalChanged(m_sources[i]) || changed;
        if (!changed && m_map)
            return m_map;
        m_map = m_build(m_sources.front().key);
        return m_map;
    }

private:
    // A key the object is built from, and its last-write time when last looked at.
    struct Source {
        explicit Source(std::string name) : subKey(std::move(name)) {}
        std::string subKey;
        Platform::Registry::Key key;
        bool open = false;
        std::uint64_t lastWrite = 0;
    };

    // A failure keeps the handle there was: the next look finds it deleted and tries again.
    static Platform::Registry::LONG Open(Source& source)
    {
        Platform::Registry::Key key;
        Platform::Registry::LONG rc = OpenSuiteKey(source.subKey, Platform::Registry::KEY_READ, key);
        source.open = rc == Platform::ERROR_SUCCESS;
        if (source.open)
            source.key = std::move(key);
        return rc;
    }

    void OpenRequired()
    {
        if (Platform::Registry::LONG rc = Open(m_sources.front()); rc != Platform::ERROR_SUCCESS)
            ThrowComError(HresultFromWin32(rc));
    }

    static void TryOpen(Source& source)
    {
        if (Open(source) != Platform::ERROR_SUCCESS)
            return;
        if (source.key.LastWriteTime(source.lastWrite) != Platform::ERROR_SUCCESS)
            source.open = false;
    }

    // The key the object is made of. A time of 0 (never known) always counts as a change.
    bool RequiredChanged()
    {
        Source& source = m_sources.front();
        std::uint64_t time = 0;
        Platform::Registry::LONG rc = source.key.LastWriteTime(time);
        if (rc == Platform::ERROR_KEY_DELETED) {
            // Deleted and perhaps made again by an administrator: follow the key by its name
            // rather than failing every later check until the process restarts.
            OpenRequired();
            source.lastWrite = 0;
            m_map = nullptr;
            rc = source.key.LastWriteTime(time);
        }
        if (rc != Platform::ERROR_SUCCESS)
            ThrowComError(HresultFromWin32(rc));
        bool changed = time == 0 || time != source.lastWrite;
        source.lastWrite = time;
        return changed;
    }

    // A further key: looked for again while it is missing.
    static bool OptionalChanged(Source& source)
    {
        const bool wasOpen = source.open;
        const std::uint64_t before = source.lastWrite;
        std::uint64_t time = 0;
        if (!wasOpen || source.key.LastWriteTime(time) != Platform::ERROR_SUCCESS) {
            // Missing, deleted or unreadable: whatever stands under the name now is new.
            TryOpen(source);
            return wasOpen || source.open;
        }
        source.lastWrite = time;
        return time != before;
    }

    Builder m_build;
    std::mutex m_lock;
    std::vector<Source> m_sources;  // the key the object is made of first
    RCPtr::Ptr<T> m_map;
};

template <class T>
class CSharedRegistryCache {
public:
    using Builder = typename CRegistryCache<T>::Builder;

    CSharedRegistryCache(std::string subKey, Builder build, std::vector<std::string> builtFrom = {})
        : m_subKey(std::move(subKey)), m_build(build), m_builtFrom(std::move(builtFrom))
    {
    }

    // Counts a user; the first creates the cache. A creation that raises restores the count.
    void Acquire()
    {
        std::lock_guard lock(m_lock);
        ++m_users;
        if (m_users == 1 && !m_cache) {
            try {
                m_cache.reset(new (std::nothrow) CRegistryCache<T>(m_subKey, m_build, m_builtFrom));
                if (!m_cache)
                    ThrowAssertionFailed(Platform::E_FAIL, "m_ptr != NULL");
            } catch (...) {
                --m_users;
                throw;
            }
        }
    }

    void Release()
    {
        std::lock_guard lock(m_lock);
        if (m_users > 0)
            --m_users;
    }

    // Between Acquire and Release only.
    RCPtr::Ptr<T> GetMap()
    {
        CRegistryCache<T>* cache;
        {
            std::lock_guard lock(m_lock);
            cache = m_cache.get();
        }
        KELVO_ASSERT(cache != nullptr);
        return cache->GetMap();
    }

private:
    std::string m_subKey;
    Builder m_build;
    std::vector<std::string> m_builtFrom;
    std::mutex m_lock;
    int m_users = 0;
    std::unique_ptr<CRegistryCache<T>> m_cache;
};

// Acquire and Release around a scope.
template <class T>
class CCacheUse {
public:
    explicit CCacheUse(CSharedRegistryCache<T>& cache) : m_cache(cache) { m_cache.Acquire(); }
    ~CCacheUse() { m_cache.Release(); }
    CCacheUse(const CCacheUse&) = delete;
    CCacheUse& operator=(const CCacheUse&) = delete;
    RCPtr::Ptr<T> GetMap() { return m_cache.GetMap(); }

private:
    CSharedRegistryCache<T>& m_cache;
};

} // namespace KELvo::Security
