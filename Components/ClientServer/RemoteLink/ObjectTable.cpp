/*
 * Keeps two maps in step under lock_: entries_ leads from an identifier to its object, and ids_
 * from an object's identity back to the identifier. Register fills both; Remove and TakeAll empty
 * both and move the entries out, so the caller drops the references after the lock is released.
 */
#include "Components/ClientServer/RemoteLink/ObjectTable.h"

#include "Platform/Com/ErrorInfo.h"

namespace KELvo::RemoteLink {

using namespace Platform;

std::uint32_t CObjectTable::Register(IUnknown* object)
{
    if (!object) return 0;
    ComPtr<IUnknown> identity;
    // COM gives one IUnknown pointer per object, so the same object reached through different
    // interfaces gets the same identifier.
    HRESULT hr = object->QueryInterface(IID_IUnknown, identity.PutVoid());
    if (FAILED(hr) || !identity) throw ComError(E_NOINTERFACE, "Assertion failed - pObj");
    {
        std::lock_guard g(lock_);
        auto found = ids_.find(identity.Get());
        if (found != ids_.end()) return found->second;
    }
    ComPtr<IUnknown> typed;
    // Runs the object's own code, so the lock is not held here. Another thread may register the
    // same object meanwhile, which is why ids_ is searched again below.
    hr = identity->QueryInterface(family_, typed.PutVoid());
    if (FAILED(hr) || !typed) throw ComError(E_NOINTERFACE, "Assertion failed - pObj");
    std::lock_guard g(lock_);
    auto found = ids_.find(identity.Get());
    if (found != ids_.end()) return found->second;
    std::uint32_t id;
    // Zero is what Register returns for a null object, so it is never given to an entry.
    do {
        id = random_();
    } while (id == 0 || entries_.count(id));
    ids_[identity.Get()] = id;
    entries_[id] = Entry{identity, typed, 0};
    return id;
}

ComPtr<IUnknown> CObjectTable::Resolve(std::uint32_t id)
{
    std::lock_guard g(lock_);
    auto it = entries_.find(id);
    if (it == entries_.end()) throw ComError(E_FAIL, "Assertion failed - Find(dwCookie,&pObj)");
    return it->second.object;
}

bool CObjectTable::Find(std::uint32_t id, Entry* out)
{
    std::lock_guard g(lock_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    *out = it->second;
    return true;
}

bool CObjectTable::ExchangeCookie(std::uint32_t id, DWORD expected, DWORD cookie)
{
    std::lock_guard g(lock_);
    auto it = entries_.find(id);
    // If two threads both expect 0 and the first stores 7, the second finds 7 and gets false, so
    // it knows its own cookie was not stored.
    if (it == entries_.end() || it->second.cookie != expected) return false;
    it->second.cookie = cookie;
    return true;
}

bool CObjectTable::Remove(std::uint32_t id, Entry* out)
{
    std::lock_guard g(lock_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    *out = std::move(it->second);
    // The key is read from out because the move has already emptied the entry in the map.
    ids_.erase(out->identity.Get());
    entries_.erase(it);
    return true;
}

std::vector<CObjectTable::Entry> CObjectTable::TakeAll()
{
    std::lock_guard g(lock_);
    std::vector<Entry> all;
    for (auto& [id, e] : entries_) all.push_back(std::move(e));
    entries_.clear();
    ids_.clear();
    return all;
}

std::vector<ComPtr<IUnknown>> CObjectTable::Objects()
{
    std::lock_guard g(lock_);
    std::vector<ComPtr<IUnknown>> all;
    for (auto& [id, e] : entries_) all.push_back(e.identity);
    return all;
}

std::size_t CObjectTable::Size()
{
    std::lock_guard g(lock_);
    return entries_.size();
}

} // namespace KELvo::RemoteLink
