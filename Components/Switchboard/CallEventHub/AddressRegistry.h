// The process's map from an opened telephony address (its identity) to the line object
// that serves it, shared by every handler and telephony context of the process; it exists
// while it has users (CAddressRegistryUse).
#pragma once
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace KELvo {

class CAddressRegistry {
public:
    using Key = std::uintptr_t;

    static CAddressRegistry& Acquire();
    static void Release();

    // The address's identity: the pointer value of its IUnknown.
    static Key KeyOf(Platform::IUnknown* address);

    void Add(Key key, Platform::ComPtr<Platform::IUnknown> line);
    Platform::ComPtr<Platform::IUnknown> Lookup(Key key);
    void Remove(Key key);

private:
    std::mutex lock_;
    std::map<Key, Platform::ComPtr<Platform::IUnknown>> lines_;
};

class CAddressRegistryUse {
public:
    CAddressRegistryUse() : registry_(CAddressRegistry::Acquire()) {}
    ~CAddressRegistryUse() { CAddressRegistry::Release(); }
    CAddressRegistryUse(const CAddressRegistryUse&) = delete;
    CAddressRegistryUse& operator=(const CAddressRegistryUse&) = delete;
    CAddressRegistry* operator->() const { return &registry_; }

private:
    CAddressRegistry& registry_;
};

} // namespace KELvo
