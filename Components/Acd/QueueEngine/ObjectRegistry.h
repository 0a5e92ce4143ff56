// The registries of live distributor objects: one live object per key (a queue identifier,
// an agent login name, a workstation name, a customer-session identifier), held with a
// reference. Keys compare without regard to case (RegistryKey.h). An object class gives
// its key through `std::u16string RegistryKey() const`.
//
// The registry's lock is the innermost of the distributor's locks: it is taken under an
// object's lock, and nothing but the creation of a new object in FindOrCreate runs under it.
#pragma once
#include "Components/Acd/QueueEngine/RegistryKey.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ComPtr.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>
#include <mutex>
#include <string>
#include <utility>

namespace KELvo::Acd {

// A null key or out pointer is a caller's fault, raised as E_FAIL "Assertion failed - id"
// and "Assertion failed - _ppI".
[[noreturn]] void RaiseNullRegistryKey();
[[noreturn]] void RaiseNullRegistryOut();

template <class T>
class CACDObjectRegistry {
public:
    CACDObjectRegistry() = default;
    CACDObjectRegistry(const CACDObjectRegistry&) = delete;
    CACDObjectRegistry& operator=(const CACDObjectRegistry&) = delete;

    // Removes the object's entry; whether it was registered. Another object of the same key
    // keeps its entry: an object that goes must not take a live one's place with it.
    bool Remove(const T& object)
    {
        const std::u16string key = FoldRegistryKey(object.RegistryKey());
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_objects.find(key);
        if (it == m_objects.end() || it->second.Get() != &object)
            return false;
        m_objects.erase(it);
        return true;
    }

    // Looks a key up; gives a counted and a plain pointer when asked. Whether present.
    bool Find(const char16_t* key, Platform::ComPtr<T>* counted = nullptr, T** plain = nullptr)
    {
        if (!key)
            RaiseNullRegistryKey();
        std::lock_guard<std::mutex> g(m_lock);
        return FindLocked(FoldRegistryKey(key), counted, plain);
    }

    // Whether an object of the same key is present; gives that object when asked.
    bool Contains(const T& object, Platform::ComPtr<T>* counted = nullptr)
    {
        const std::u16string key = FoldRegistryKey(object.RegistryKey());
        std::lock_guard<std::mutex> g(m_lock);
        return FindLocked(key, counted, nullptr);
    }

    // Adds the object unless its key is present already (then false and nothing changes).
    bool Add(T* object)
    {
        const std::u16string key = FoldRegistryKey(object->RegistryKey());
        std::lock_guard<std::mutex> g(m_lock);
        return m_objects.emplace(key, Platform::ComPtr<T>(object)).second;
    }

    // Stores the object under the key, replacing any entry of it.
    void Insert(const char16_t* key, T* object)
    {
        if (!key)
            RaiseNullRegistryKey();
        std::lock_guard<std::mutex> g(m_lock);
        m_objects[FoldRegistryKey(key)] = Platform::ComPtr<T>(object);
    }

    // Finds the key, or creates its object with create() (which returns a ComPtr<T> or
    // raises) and adds it, all under the registry's lock, so that concurrent callers of one
    // key get one object. True when the object existed, false when it was created.
    template <class Create>
    bool FindOrCreate(const char16_t* key, Create&& create, Platform::ComPtr<T>* counted, T** plain = nullptr)
    {
        if (!counted)
            RaiseNullRegistryOut();
        if (!key)
            RaiseNullRegistryKey();
        const std::u16string folded = FoldRegistryKey(key);
        std::lock_guard<std::mutex> g(m_lock);
        if (FindLocked(folded, counted, plain))
            return true;
        Platform::ComPtr<T> made = create();
        m_objects.emplace(FoldRegistryKey(made->RegistryKey()), made);
        if (plain)
            *plain = made.Get();
        *counted = std::move(made);
        return false;
    }

    // Every registered object, ordered by object identity (the address), taken under the
    // registry's lock: the engine's snapshots for supervisors and start-up walks.
    std::vector<Platform::ComPtr<T>> Snapshot() const
    {
        std::vector<Platform::ComPtr<T>> out;
        {
            std::lock_guard<std::mutex> g(m_lock);
            out.reserve(m_objects.size());
            for (const auto& [key, object] : m_objects)
                out.push_back(object);
        }
        std::sort(out.begin(), out.end(), [](const Platform::ComPtr<T>& a, const Platform::ComPtr<T>& b) {
            return std::less<const T*>()(a.Get(), b.Get());
        });
        return out;
    }

    std::size_t Size() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_objects.size();
    }

private:
    bool FindLocked(const std::u16string& folded, Platform::ComPtr<T>* counted, T** plain)
    {
        auto it = m_objects.find(folded);
        if (it == m_objects.end())
            return false;
        if (counted)
            *counted = it->second;
        if (plain)
            *plain = it->second.Get();
        return true;
    }

    mutable std::mutex m_lock;
    std::map<std::u16string, Platform::ComPtr<T>> m_objects;
};

} // namespace KELvo::Acd
