// A resource provider of the virtual PBX: its pools ("Pools", in order), the pools it makes
// from its templates ("Templates", one per pool type) and removes again, and its own and
// its pools' further properties. A pool is known by its type and its name (any letter
// case); type -1 asks for any type. The toolkit never makes providers.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkResourceProviderClass;

class CtkSwitchboardResourceProvider final
    : public CtkObjectShell<CtkSwitchboardResourceProvider, ICtkSwitchboardResourceProvider,
                           Platform::ISupportErrorInfo>,
      public CtkElementWatch {
public:
    ~CtkSwitchboardResourceProvider() override;

    void Load() override;
    void InitNew() override;
    void Invalidate(bool deleted) override;
    void ElementChanged(CCtkObjectBase& pool) override;

    HRESULT AddPool(std::int32_t type, const Bstr& name, ICtkSwitchboardProviderPool** out) override;
    HRESULT RemovePool(std::int32_t type, const Bstr& name) override;
    HRESULT get_Pool(std::int32_t type, const Bstr& name, ICtkSwitchboardProviderPool** out) override;
    HRESULT EnumeratePools(std::int32_t type, IEnumCtkSwitchboardProviderPool** out) override;
    HRESULT get_Pools(std::int32_t type, ICtkSwitchboardProviderPools** out) override;
    HRESULT get_InfoProviderCLSID(Bstr* out) override;
    HRESULT get_Property(const Bstr& name, Platform::Variant* out) override;
    HRESULT put_Property(const Bstr& name, const Platform::Variant* value) override;
    HRESULT get_PoolProperty(std::int32_t type, const Bstr& pool, const Bstr& name, Platform::Variant* out) override;
    HRESULT put_PoolProperty(std::int32_t type, const Bstr& pool, const Bstr& name,
                             const Platform::Variant* value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Under the lock, loaded: the list of "Pools"; its absence is the store's failure.
    CCtkCollectionBase& Pools();
    // Under the lock, loaded: the position of the first pool that matches; -1 when none.
    std::int32_t FindPool(std::int32_t type, const Bstr& name);
    ComPtr<ICtkSwitchboardProviderPool> PoolAt(std::int32_t index);
    std::vector<ComPtr<ICtkSwitchboardProviderPool>> PoolsOfType(std::int32_t type);
    // The configuration object of the first matching pool; E_INVALIDARG when none.
    ComPtr<IConfigObject> PoolConfig(std::int32_t type, const Bstr& name);

    // Every pool's type and name as read, kept between calls (a line bound to a pool of its
    // own adds one, looking for its name first): it covers the entries of "Pools" up to its
    // size, is extended by the pools appended since, reads again the pools that said their
    // state may have changed, and is dropped when the list changes otherwise.
    struct PoolIndex {
        std::uint64_t reshapes = 0;
        struct Slot {
            CCtkObjectBase* core = nullptr;
            std::int32_t type = -1;
            std::u16string name; // folded
        };
        std::vector<Slot> pools;
        std::unordered_map<CCtkObjectBase*, std::vector<std::int32_t>> positions;
        std::unordered_set<CCtkObjectBase*> changed;
        std::unordered_map<std::u16string, std::set<std::int32_t>> byName;
    };
    void ReadPool(PoolIndex& index, std::int32_t at);
    void DropIndex() noexcept;

    // "Pools", opened on first use after every load; guarded by the connection's lock.
    ComPtr<ICtkObject> m_poolsObject;
    CCtkCollectionBase* m_pools = nullptr;
    std::optional<PoolIndex> m_index; // over m_pools; guarded by the connection's lock
};

} // namespace KELvo
