// A settings key and the object built from it, rebuilt when the key changes.
//
// CRegistryCache keeps the key open, remembers its last-write time and the object last
// built from it. GetMap costs one last-write query while the key is unchanged. The object
// is immutable once built and handed out by reference, so a rebuild never disturbs a user
// of the previous one.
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

    // Opens the suite's subkey for reading; a failure raises HRESULT_FROM_WIN32 of it.
    CRegistryCache(std::string subKey, Builder build) : m_subKey(std::move(subKey)), m_build(build) { Open(); }

    // The object of the key as it is now: the one built before while the key's last-write
    // time is unchanged, else a new one. When building fails the time stays remembered, so
    // the previous object (if any) serves until the key changes again; the error is raised.
    RCPtr::Ptr<T> GetMap()
    {
        std::lock_guard lock(m_lock);
        std::uint64_t time = 0;
        Platform::Registry::LONG rc = m_key.LastWriteTime(time);
        if (rc == Platform::ERROR_KEY_DELETED) {
            // Deleted and perhaps made again by an administrator: follow the key by its name
            // rather than failing every later check until the process restarts.
            Open();
            m_lastWrite = 0;
            m_map = nullptr;
            rc = m_key.LastWriteTime(time);
        }
        if (rc != Platform::ERROR_SUCCESS)
            ThrowComError(HresultFromWin32(rc));
        if (time != 0 && time == m_lastWrite && m_map)
            return m_map;
        m_lastWrite = time;
        m_map = m_build(m_key);
        return m_map;
    }

private:
    void Open()
    {
        Platform::Registry::Key key;
        Platform::Registry::LONG rc = OpenSuiteKey(m_subKey, Platform::Registry::KEY_READ, key);
        if (rc != Platform::ERROR_SUCCESS)
            ThrowComError(HresultFromWin32(rc));
        m_key = std::move(key);
    }

    std::string m_subKey;
    Builder m_build;
    std::mutex m_lock;
    Platform::Registry::Key m_key;
    std::uint64_t m_lastWrite = 0;
    RCPtr::Ptr<T> m_map;
};

template <class T>
class CSharedRegistryCache {
public:
    using Builder = typename CRegistryCache<T>::Builder;

    CSharedRegistryCache(std::string subKey, Builder build) : m_subKey(std::move(subKey)), m_build(build) {}

    // Counts a user; the first creates the cache. A creation that raises restores the count.
    void Acquire()
    {
        std::lock_guard lock(m_lock);
        ++m_users;
        if (m_users == 1 && !m_cache) {
            try {
                m_cache.reset(new (std::nothrow) CRegistryCache<T>(m_subKey, m_build));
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
