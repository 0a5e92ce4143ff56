/*
 * Keeps the items of a map in a vector of owning pointers, the named ones in ascending order of
 * name and the unnamed ones anywhere between them. Lookup, replacement and removal by name go
 * through one binary search, which also yields the insertion point that keeps that order. Stored
 * items are fresh copies made through CopyFrom, so a caller's item stays the caller's. Insertion
 * and removal shift positions, so an index holds good just until the next such change.
 */
#include "Components/Common/PropertyMap/PropertyMap.h"

#include "Components/Common/Module/ComErrors.h"

#include <memory>
#include <new>

namespace KELvo {

namespace {

[[noreturn]] void BadIndex()
{
    ThrowComErrorDescription(Platform::DISP_E_BADINDEX, Bstr(u"Invalid item index"));
}

} // namespace

void CPropertyMap::CheckIndex(std::ptrdiff_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
        BadIndex();
}

// Starts at 16 slots and doubles, so repeated single insertions rarely reallocate. A request
// beyond the doubled size is rounded up to a multiple of 16: with capacity 16 and needed 40, 32 is
// too small and (40 + 15) / 16 * 16 gives 48.
void CPropertyMap::EnsureCapacity(std::size_t needed)
{
    const std::size_t capacity = m_items.capacity();
    if (needed <= capacity)
        return;
    std::size_t grown = capacity < 16 ? 16 : capacity * 2;
    if (grown < needed)
        grown = (needed + 15) / 16 * 16;
    m_items.reserve(grown);
}

// Names compare by code unit, so case counts. With the items a, unnamed, c, a search for b probes
// index 1, steps on to c, narrows hi to 1, then passes a and ends with position 1, so b would go
// before the unnamed item.
CPropertyMapItem* CPropertyMap::FindIndex(std::u16string_view name, std::size_t* position)
{
    std::size_t lo = 0;
    std::size_t hi = m_items.size();
    while (lo < hi) {
        const std::size_t middle = lo + (hi - lo) / 2;
        // Unnamed items keep their places between the named ones; the search steps over them.
        std::size_t named = middle;
        while (named < hi && !m_items[named]->HasName())
            ++named;
        // Nothing is named from middle up to hi, so a match can lie only below middle.
        if (named == hi) {
            hi = middle;
            continue;
        }
        const int order = name.compare(m_items[named]->Name());
        if (order == 0) {
            if (position)
                *position = named;
            return m_items[named];
        }
        if (order < 0)
            hi = middle;
        else
            lo = named + 1;
    }
    if (position)
        *position = hi;
    return nullptr;
}

CPropertyMapItem* CPropertyMap::FindItem(std::u16string_view name)
{
    CPropertyMapItem* item = FindIndex(name);
    // Nodes stored through SetItem or InsertItem carry the flag, since CopyFrom sets it.
    if (item && item->Type() == TVMF_VT_NODE && !(item->Flags() & CPropertyMapItem::FLAG_NODE_REFERENCE))
        ThrowComErrorDescription(Platform::E_NOTIMPL, Bstr(u"TVMF binary format not yet implemented"));
    return item;
}

CPropertyMapItem& CPropertyMap::GetItem(std::u16string_view name)
{
    CPropertyMapItem* item = FindItem(name);
    if (!item)
        ThrowComErrorFormat(Platform::E_INVALIDARG, u"Item not found: %1", name);
    return *item;
}

void CPropertyMap::SetItem(const char16_t* name, std::size_t length, const CPropertyMapItem& item)
{
    if (!name || length == 0)
        ThrowComError(Platform::E_INVALIDARG);
    // Both the name and the item may live inside this map; copy them before it changes.
    const std::u16string key(name, length);
    std::size_t position = 0;
    // An existing item keeps its name and place, and pointers to it stay valid; just its value
    // changes.
    if (CPropertyMapItem* existing = FindIndex(key, &position)) {
        existing->CopyFrom(item);
        return;
    }
    try {
        auto added = std::make_unique<CPropertyMapItem>();
        added->SetName(key);
        added->CopyFrom(item);
        // With the room reserved first, the insert below has no allocation left to fail; added
        // gives up ownership once the vector holds the pointer.
        EnsureCapacity(m_items.size() + 1);
        m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position), added.get());
        added.release();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

void CPropertyMap::InsertItem(std::ptrdiff_t index, const CPropertyMapItem& item)
{
    try {
        auto added = std::make_unique<CPropertyMapItem>();
        added->CopyFrom(item);
        EnsureCapacity(m_items.size() + 1);
        if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
            m_items.push_back(added.get());
        else
            m_items.insert(m_items.begin() + index, added.get());
        added.release();
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

CPropertyMapItem& CPropertyMap::GetAt(std::ptrdiff_t index)
{
    CheckIndex(index);
    return *m_items[static_cast<std::size_t>(index)];
}

Platform::Bstr CPropertyMap::GetItemName(std::ptrdiff_t index)
{
    CheckIndex(index);
    const CPropertyMapItem& item = *m_items[static_cast<std::size_t>(index)];
    return item.HasName() ? Bstr(item.Name()) : Bstr();
}

void CPropertyMap::RemoveAt(std::ptrdiff_t index)
{
    CheckIndex(index);
    // Move the item out first: releasing a nested map may run arbitrary destructors, and
    // the array should be consistent by then.
    std::unique_ptr<CPropertyMapItem> removed(m_items[static_cast<std::size_t>(index)]);
    // Drops the pointer alone; the item is deleted when removed leaves scope, after the erase.
    m_items.erase(m_items.begin() + index);
}

void CPropertyMap::RemoveItem(std::u16string_view name)
{
    std::size_t position = 0;
    if (FindIndex(name, &position))
        RemoveAt(static_cast<std::ptrdiff_t>(position));
}

void CPropertyMap::Clear()
{
    // Emptied first: releasing a nested map may run destructors that look at this one.
    std::vector<CPropertyMapItem*> items;
    items.swap(m_items);
    for (CPropertyMapItem* item : items)
        delete item;
}

} // namespace KELvo
