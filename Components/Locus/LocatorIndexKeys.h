// The locator's keys: how string keys are folded and split, how identities are read and
// ordered, and the map that holds one record per key.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Guid.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace KELvo::Locus {

// A string key as stored and as looked up: every code unit lower-cased, nothing else changed
// (no trimming, no removal of separators), so digits and punctuation must match exactly.
std::u16string FoldLocatorKey(std::u16string_view key);

// The keys of a terminal's workstation aliases: the list split at semicolons, empty pieces
// skipped, each piece folded.
std::vector<std::u16string> WorkstationAliasKeys(std::u16string_view aliases);

// A toolkit identity read as a GUID; an identity that does not parse fails the record's load
// with E_INVALIDARG rather than filing the record under a made-up key.
Platform::HRESULT ParseLocatorIdentity(const Platform::Bstr& identity, Platform::GUID* out);

// Identities are ordered by their 16 bytes as held in memory.
struct IdentityLess {
    bool operator()(const Platform::GUID& a, const Platform::GUID& b) const
    {
        return std::memcmp(&a, &b, sizeof(Platform::GUID)) < 0;
    }
};

// One record per folded key; a later record stored under a key takes it over. The map does not
// own its records: the identity maps of the index do. Keys are hashed, not ordered: the order
// is never shown, a look-up costs the same at any size, and keys compare by code unit, as a
// collation that calls distinct keys equal would merge them.
template <class Record>
class LocatorKeyMap {
public:
    // A null key is never stored; an empty one is.
    void Store(const Platform::Bstr& key, Record* record)
    {
        if (!key.IsNull()) map_[FoldLocatorKey(key.View())] = record;
    }
    void StoreFolded(std::u16string folded, Record* record) { map_[std::move(folded)] = record; }
    // Removes the key whatever record it points to now.
    void Remove(const Platform::Bstr& key)
    {
        if (!key.IsNull()) map_.erase(FoldLocatorKey(key.View()));
    }
    void RemoveFolded(const std::u16string& folded) { map_.erase(folded); }
    // A null key finds nothing.
    Record* Find(const Platform::Bstr& key) const
    {
        if (key.IsNull()) return nullptr;
        const auto it = map_.find(FoldLocatorKey(key.View()));
        return it == map_.end() ? nullptr : it->second;
    }
    std::size_t Size() const { return map_.size(); }
    void Clear() { map_.clear(); }

private:
    std::unordered_map<std::u16string, Record*> map_;
};

} // namespace KELvo::Locus
