/*
 * Finds, adds, removes and lists a provider's pools, each identified by its type and a name
 * compared without regard to case. Lookups by type and name go through FindPool, which keeps an
 * index from folded names to list positions and falls back to a plain scan when a pool cannot be
 * read. ElementChanged notes changed pools for the next lookup, while a reshaped list, a new load
 * or an invalidation drops the index. The members that work on the list take the connection's lock
 * and load the provider first. In lookups, type -1 matches any type.
 */
#include "Components/Configuration/SettingsKit/CtkResourceProvider.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/CtkResourcePool.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

#include <string>

namespace KELvo {

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

// A null name is compared as empty text.
std::u16string Text(const Bstr& text) { return text.IsNull() ? std::u16string() : text.Str(); }

// Type -1 stands for any type.
bool OfType(ICtkSwitchboardProviderPool* pool, std::int32_t type)
{
    // Returns before the pool is asked, so a pool whose type cannot be read does not fail a
    // request for any type.
    if (type == -1) return true;
    std::int32_t own = -1;
    Check(pool->get_Type(&own));
    return own == type;
}

} // namespace

CtkSwitchboardResourceProvider::~CtkSwitchboardResourceProvider()
{
    // FindPool registers this provider with the connection by plain pointer, so the index and its
    // watch must be given up before the object is gone.
    DropIndex();
}

void CtkSwitchboardResourceProvider::Load()
{
    // The index holds positions and plain pointers to elements of the list released below, so it
    // must not outlive that list.
    DropIndex();
    m_poolsObject = nullptr;
    m_pools = nullptr;
}

CCtkCollectionBase& CtkSwitchboardResourceProvider::Pools()
{
    // Opened on the first use after a load rather than by the load itself, so that a provider
    // without "Pools" can still be handed out: only the members that need the list fail.
    if (!m_pools) {
        // Callers usually hold this lock already, so it has to be one that can be taken again by
        // its holder.
        CtkLock lock(m_link);
        CCtkObjectBase* core = nullptr;
        m_poolsObject =
            lock.Connection().GetCtkObjectFromProperty(m_spConfigObject.Get(), u"Pools", &g_ctkArrayClass, &core);
        m_pools = static_cast<CCtkCollectionBase*>(core);
    }
    return *m_pools;
}

void CtkSwitchboardResourceProvider::InitNew()
{
    // Providers come with the configuration of the resources they offer.
    ThrowComError(Platform::E_NOTIMPL);
}

void CtkSwitchboardResourceProvider::Invalidate(bool deleted)
{
    DropIndex();
    m_poolsObject = nullptr;
    m_pools = nullptr;
    CCtkObjectBase::Invalidate(deleted);
}

ComPtr<ICtkSwitchboardProviderPool> CtkSwitchboardResourceProvider::PoolAt(std::int32_t index)
{
    ComPtr<ICtkSwitchboardProviderPool> pool;
    CtkCollectionElementAt(Pools(), index, IID_ICtkSwitchboardProviderPool, pool.PutVoid());
    return pool;
}

void CtkSwitchboardResourceProvider::DropIndex() noexcept
{
    DropWatchedIndex(m_index, m_link, this);
}

void CtkSwitchboardResourceProvider::ElementChanged(CCtkObjectBase& pool)
{
    // The change is only noted here; the pool is read again at the next FindPool. Without an index
    // there is nothing to keep current.
    if (m_index) m_index->changed.insert(&pool);
}

// Serves both the first reading of a position and its re-reading after a change; an empty
// slot.core tells the first from the second.
void CtkSwitchboardResourceProvider::ReadPool(PoolIndex& index, std::int32_t at)
{
    PoolIndex::Slot& slot = index.pools[static_cast<std::size_t>(at)];
    const ComPtr<ICtkSwitchboardProviderPool> pool = PoolAt(at);
    if (!slot.core) {
        slot.core = Pools().GetEntry(at, false)->core;
        index.positions[slot.core].push_back(at);
    } else {
        // The old name has to go before the new one is entered, or the position would be found
        // under both. If the pool at 2 is renamed from Sales to Support, 2 leaves the set for
        // Sales, that set is removed if now empty, and 2 joins the set for Support. The entry is
        // there to find because a slot whose reading failed does not survive.
        auto same = index.byName.find(slot.name);
        same->second.erase(at);
        if (same->second.empty()) index.byName.erase(same);
    }
    // A slot is only kept once both are read: a failure drops the whole index.
    std::int32_t type = -1;
    Bstr name;
    Check(pool->get_Type(&type));
    Check(pool->get_Name(&name));
    slot.type = type;
    slot.name = FoldedNoCase(name.View());
    index.byName[slot.name].insert(at);
}

// Returns the pool's position or -1. Callers hold the connection's lock and have loaded the
// provider; the position is good only until the list changes.
std::int32_t CtkSwitchboardResourceProvider::FindPool(std::int32_t type, const Bstr& name)
{
    CCtkCollectionBase& pools = Pools();
    // A different Reshapes value means the list has changed since the index was made, so stored
    // positions may now belong to other pools.
    if (m_index && m_index->reshapes != pools.Reshapes()) DropIndex();
    if (!m_index) {
        m_index = PoolIndex{};
        m_index->reshapes = pools.Reshapes();
        CtkLock lock(m_link);
        // Watching starts before the first pool is read, so that a change arriving during the
        // reading is noted and not lost.
        lock.Connection().WatchElements(this);
    }
    PoolIndex& index = *m_index;
    try {
        pools.CatchUpElementIndex(index, index.pools, [&](std::int32_t at) { ReadPool(index, at); });
        // Reading a pool never changes the list; should one ever do, nothing kept is trusted.
        if (index.reshapes != pools.Reshapes()) ThrowComError(Platform::E_UNEXPECTED);
    } catch (...) {
        // A pool that cannot be read: the pools are asked one by one, in order, so that a
        // match before it is still found and the failure keeps its own error.
        DropIndex();
        // Clears the error details left by the failed read, so a match found by the scan does not
        // return success with a stale error attached.
        Platform::SetErrorInfo(0, nullptr);
        const std::u16string wanted = Text(name);
        const std::int32_t count = pools.Count();
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkSwitchboardProviderPool> pool = PoolAt(i);
            // The type is tested before the name is read, so a pool of another type with an
            // unreadable name does not stop the scan.
            if (!OfType(pool.Get(), type)) continue;
            Bstr own;
            Check(pool->get_Name(&own));
            if (IsEqualNoCase(Text(own).c_str(), wanted.c_str())) return i;
        }
        return -1;
    }
    const auto found = index.byName.find(FoldedNoCase(name.View()));
    if (found == index.byName.end()) return -1;
    // Pools of different types may share a name. If positions 1 and 4 carry it with types 2 and 5,
    // asking for type 5 skips 1 and returns 4, and asking for type 3 ends in -1.
    for (const std::int32_t at : found->second)
        if (type == -1 || index.pools[static_cast<std::size_t>(at)].type == type) return at;
    return -1;
}

std::vector<ComPtr<ICtkSwitchboardProviderPool>> CtkSwitchboardResourceProvider::PoolsOfType(std::int32_t type)
{
    CtkLock lock(m_link);
    EnsureLoaded();
    std::vector<ComPtr<ICtkSwitchboardProviderPool>> pools;
    // The result is a snapshot: pools added or removed later do not alter the vector, nor the
    // enumerator or list made from it.
    const std::int32_t count = Pools().Count();
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkSwitchboardProviderPool> pool = PoolAt(i);
        if (OfType(pool.Get(), type)) pools.push_back(std::move(pool));
    }
    return pools;
}

HRESULT CtkSwitchboardResourceProvider::AddPool(std::int32_t type, const Bstr& name, ICtkSwitchboardProviderPool** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        // The clash is on type and name together, so a name may be used again under another type.
        if (FindPool(type, name) >= 0) ThrowComError(E_CTK_RESOURCE_BUSY);
        ComPtr<IConfigObject> templates, templ;
        // The template is fetched before anything is created, so a type without one fails with the
        // list untouched. Templates are named by the type in decimal: type 7 reads the property
        // "7".
        Check(GetConfigPropertyObject(m_spConfigObject.Get(), u"Templates", templates.Put()));
        Check(GetConfigPropertyObject(templates.Get(), Platform::Utf8ToUtf16(std::to_string(type)), templ.Put()));

        CCtkObjectBase* core = nullptr;
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkProviderPoolClass, &core);
        auto& pool = static_cast<CtkSwitchboardProviderPool&>(*core);
        // Must come before InsertEntry, which gives the pool its configuration object; InitNew
        // then writes the values set here.
        pool.Prepare(type, name);
        Pools().InsertEntry(-1, MakeNumberedEntry(made));
        // The copy needs the pool's configuration object as its target, so it can only follow the
        // insertion.
        Check(CopyConfigObjectProperties(templ.Get(), pool.Config()));
        // The copy may have replaced what the pool wrote: its next use reads it again.
        pool.Invalidate(false);
        ComPtr<ICtkSwitchboardProviderPool> result;
        Check(made->QueryInterface(IID_ICtkSwitchboardProviderPool, result.PutVoid()));
        *out = result.Detach();
    });
}

HRESULT CtkSwitchboardResourceProvider::RemovePool(std::int32_t type, const Bstr& name)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = FindPool(type, name);
        // An absent pool is a mild outcome here, S_FALSE, whereas get_Pool raises
        // E_CTK_OBJECT_NOT_FOUND.
        if (at < 0) return Platform::S_FALSE;
        Pools().RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkSwitchboardResourceProvider::get_Pool(std::int32_t type, const Bstr& name, ICtkSwitchboardProviderPool** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = FindPool(type, name);
        if (at < 0) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        *out = PoolAt(at).Detach();
    });
}

HRESULT CtkSwitchboardResourceProvider::EnumeratePools(std::int32_t type, IEnumCtkSwitchboardProviderPool** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary(
        [&] { *out = MakeCtkEnumerator<IEnumCtkSwitchboardProviderPool>(PoolsOfType(type)).Detach(); });
}

HRESULT CtkSwitchboardResourceProvider::get_Pools(std::int32_t type, ICtkSwitchboardProviderPools** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // The list starts with its own reference in this local; the interface pointer detached
        // below carries a second one for the caller.
        ComPtr<CtkSwitchboardProviderPools> list = CtkSwitchboardProviderPools::Make(PoolsOfType(type));
        *out = ComPtr<ICtkSwitchboardProviderPools>(list.Get()).Detach();
    });
}

HRESULT CtkSwitchboardResourceProvider::get_InfoProviderCLSID(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return GetConfigPropertyString(m_spConfigObject.Get(), u"InfoProviderCLSID", out);
}

HRESULT CtkSwitchboardResourceProvider::get_Property(const Bstr& name, Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Variant();
    // There is no ComBoundary here to catch an exception, so the missing object is reported by
    // return value.
    if (!m_spConfigObject) return E_CTK_OBJECT_NOT_FOUND;
    return m_spConfigObject->get_Property(name, out);
}

HRESULT CtkSwitchboardResourceProvider::put_Property(const Bstr& name, const Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    if (!m_spConfigObject) return E_CTK_OBJECT_NOT_FOUND;
    return m_spConfigObject->put_Property(name, *value);
}

ComPtr<IConfigObject> CtkSwitchboardResourceProvider::PoolConfig(std::int32_t type, const Bstr& name)
{
    const std::int32_t at = FindPool(type, name);
    if (at < 0) ThrowComError(Platform::E_INVALIDARG);
    CCtkObjectBase* pool = Pools().GetEntry(at, true)->core;
    if (!pool || !pool->Config()) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    // Returned as an owning pointer, so the configuration object stays alive until the caller's
    // property call on the temporary has finished.
    return ComPtr<IConfigObject>(pool->Config());
}

HRESULT CtkSwitchboardResourceProvider::get_PoolProperty(std::int32_t type, const Bstr& pool, const Bstr& name,
                                                         Variant* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Variant();
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PoolConfig(type, pool)->get_Property(name, out);
    });
}

HRESULT CtkSwitchboardResourceProvider::put_PoolProperty(std::int32_t type, const Bstr& pool, const Bstr& name,
                                                         const Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PoolConfig(type, pool)->put_Property(name, *value);
    });
}

HRESULT CtkSwitchboardResourceProvider::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkSwitchboardResourceProvider, true);
}

} // namespace KELvo
