// The lists the locator hands out: collections (ILmUsers, ILmTerminals, ILmLines) and
// enumerators (IEnumLmUser, IEnumLmTerminal, IEnumLmLine, and the IEnumVARIANT of a
// collection's _NewEnum). Each is a fixed list of counted references to the live records,
// taken while the locator's lock is held; the list is never written afterwards, so its
// readers need no lock. Clones and variant enumerators share the list of their source,
// which stays alive for as long as any of them holds it.
//
//     LocatorListBuilder<ILmLineInfo> lines;
//     lines.Expect(16);                 // a capacity hint only
//     lines.Add(line);                  // counted reference, in the walk's order
//     HRESULT hr = lines.MakeCollection(&collection);  // or MakeEnumerator(&enumerator)
#pragma once
#include "Components/Locus/KELvoLocus.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace KELvo::Locus {

using Platform::HRESULT;

// The collection and enumerator interfaces of each kind of record.
template <class Elem>
struct LocatorFamily;
template <>
struct LocatorFamily<ILmUserInfo> {
    using Collection = ILmUsers;
    using Enumerator = IEnumLmUser;
};
template <>
struct LocatorFamily<ILmTerminalInfo> {
    using Collection = ILmTerminals;
    using Enumerator = IEnumLmTerminal;
};
template <>
struct LocatorFamily<ILmLineInfo> {
    using Collection = ILmLines;
    using Enumerator = IEnumLmLine;
};

template <class Elem>
using LocatorList = std::vector<Platform::ComPtr<Elem>>;

// A new collection or enumerator over list (positioned at its first element), given with
// one reference; E_POINTER for a null out, E_OUTOFMEMORY when it cannot be made.
template <class Elem>
HRESULT MakeLocatorCollection(LocatorList<Elem> list, typename LocatorFamily<Elem>::Collection** out);
template <class Elem>
HRESULT MakeLocatorEnumerator(LocatorList<Elem> list, typename LocatorFamily<Elem>::Enumerator** out);

// What an index walk or a record fills: told how many to expect, then given the records in
// order. Null records are skipped.
template <class Elem>
class LocatorListBuilder {
public:
    void Expect(std::size_t count) { list_.reserve(count); }
    void Add(Elem* record)
    {
        if (record) list_.emplace_back(record);
    }
    std::size_t Size() const { return list_.size(); }

    // Hand the list over; the builder is empty afterwards.
    HRESULT MakeCollection(typename LocatorFamily<Elem>::Collection** out)
    {
        return MakeLocatorCollection<Elem>(std::move(list_), out);
    }
    HRESULT MakeEnumerator(typename LocatorFamily<Elem>::Enumerator** out)
    {
        return MakeLocatorEnumerator<Elem>(std::move(list_), out);
    }

private:
    LocatorList<Elem> list_;
};

} // namespace KELvo::Locus
