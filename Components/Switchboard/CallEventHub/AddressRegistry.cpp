/*
 * Keeps one table from an address's COM identity to its line object, created by the first Acquire
 * and deleted by the Release that balances the last one. A static lock guards the instance and its
 * use count, while the instance's own lock guards the table. Keys come from KeyOf, so callers
 * holding different interfaces of one address meet at the same entry.
 */
#include "Components/Switchboard/CallEventHub/AddressRegistry.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

namespace {

std::mutex& GlobalLock()
{
    static std::mutex lock;
    return lock;
}
CAddressRegistry* g_registry = nullptr;
std::size_t g_uses = 0;

} // namespace

CAddressRegistry& CAddressRegistry::Acquire()
{
    std::lock_guard g(GlobalLock());
    if (++g_uses == 1) {
        g_registry = new (std::nothrow) CAddressRegistry();
        if (!g_registry) {
            g_uses = 0;
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_ptr != NULL");
        }
    }
    return *g_registry;
}

void CAddressRegistry::Release()
{
    CAddressRegistry* gone = nullptr;
    {
        std::lock_guard g(GlobalLock());
        if (g_uses == 0 || --g_uses != 0)
            return;
        gone = g_registry;
        g_registry = nullptr;
    }
    delete gone;
}

CAddressRegistry::Key CAddressRegistry::KeyOf(Platform::IUnknown* address)
{
    Platform::ComPtr<Platform::IUnknown> identity;
    // Without an identity the raw pointer serves as the key; null gives 0.
    if (!address || Platform::FAILED(address->QueryInterface(Platform::IID_IUnknown, identity.PutVoid())))
        return reinterpret_cast<Key>(address);
    return reinterpret_cast<Key>(identity.Get());
}

void CAddressRegistry::Add(Key key, Platform::ComPtr<Platform::IUnknown> line)
{
    // Declared before the guard, so a replaced line is released only after lock_ is free; its last
    // release may run code that comes back here.
    Platform::ComPtr<Platform::IUnknown> old;
    std::lock_guard g(lock_);
    auto& slot = lines_[key];
    old = std::move(slot);
    slot = std::move(line);
}

Platform::ComPtr<Platform::IUnknown> CAddressRegistry::Lookup(Key key)
{
    std::lock_guard g(lock_);
    auto found = lines_.find(key);
    return found == lines_.end() ? nullptr : found->second;
}

void CAddressRegistry::Remove(Key key)
{
    Platform::ComPtr<Platform::IUnknown> gone;
    std::lock_guard g(lock_);
    auto found = lines_.find(key);
    if (found != lines_.end()) {
        gone = std::move(found->second);
        lines_.erase(found);
    }
}

} // namespace KELvo
