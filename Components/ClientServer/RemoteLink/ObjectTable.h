// One of a connection's two object tables: the server objects a client may name, each under
// an identifier of its own. Identifiers are random non-zero 32-bit numbers, one per object
// identity (its IUnknown), stable while the entry lives; pointers are never shown to a
// client. An entry holds the object as the table's interface and, while the client follows
// its events, the subscription's cookie.
#pragma once
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Guid.h"

#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace KELvo::RemoteLink {

class CObjectTable final : public IValueTable {
public:
    struct Entry {
        Platform::ComPtr<Platform::IUnknown> identity;
        Platform::ComPtr<Platform::IUnknown> object; // as the table's interface
        Platform::DWORD cookie = 0;
    };

    explicit CObjectTable(const Platform::IID& family) : family_(family) {}

    std::uint32_t Register(Platform::IUnknown* object) override;
    Platform::ComPtr<Platform::IUnknown> Resolve(std::uint32_t id) override;

    // The entry (a copy holding references), or nothing.
    bool Find(std::uint32_t id, Entry* out);
    // Sets the cookie when the entry's cookie is `expected`; false when there is no entry or
    // the cookie differs.
    bool ExchangeCookie(std::uint32_t id, Platform::DWORD expected, Platform::DWORD cookie);
    // Removes the entry and hands it back, or false.
    bool Remove(std::uint32_t id, Entry* out);
    // Empties the table and hands back every entry.
    std::vector<Entry> TakeAll();
    // Every object, in identifier order.
    std::vector<Platform::ComPtr<Platform::IUnknown>> Objects();
    std::size_t Size();

    std::mutex& Lock() { return lock_; }

private:
    Platform::IID family_;
    std::mutex lock_;
    std::map<std::uint32_t, Entry> entries_;
    std::map<Platform::IUnknown*, std::uint32_t> ids_; // by identity; the entry holds it
    std::mt19937 random_{std::random_device{}()};
};

} // namespace KELvo::RemoteLink
