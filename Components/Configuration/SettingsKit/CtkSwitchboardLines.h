// The virtual PBX's line list: the lines by position, key, name or identity, by kind and
// by service, their removal, and the pool of numbers that internal addresses are made
// from ("<internal prefix><number padded to 7 digits>"), rebuilt from the lines at every load.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <cstdint>
#include <map>

namespace KELvo {

extern const CCtkClass g_ctkSwitchboardLinesClass;

// Disjoint intervals of non-negative 32-bit numbers.
class CtkNumberPool {
public:
    void Reset(std::uint32_t low, std::uint32_t high);
    bool Empty() const { return m_intervals.empty(); }
    void Remove(std::uint32_t number);
    void Add(std::uint32_t number);
    // The smallest number, taken out; none when empty.
    bool TakeSmallest(std::uint32_t* out);

private:
    std::map<std::uint32_t, std::uint32_t> m_intervals; // low -> high
};

class CtkSwitchboardLines final
    : public CtkShell<CtkSwitchboardLines, CCtkCollectionBase, ICtkSwitchboardLines, Platform::ISupportErrorInfo,
                      ICtkAddressPrefixRename> {
public:
    CtkSwitchboardLines() : CtkShell(CtkLayout::List) {}

    void Invalidate(bool deleted) override;
    void AfterLoad() override;

    // A new internal address from the pool; raises E_UNEXPECTED when it is empty and the
    // assertion when it was the last number.
    Bstr AllocateInternalAddress();
    // An address of the current internal prefix goes back into the pool; others are ignored.
    void ReleaseInternalAddress(std::u16string_view address);

    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardGenericLine** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT Remove(const Platform::Variant& which) override;
    HRESULT EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out) override;
    HRESULT EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out) override;
    HRESULT CreateExternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardExternalLine** out) override;
    HRESULT CreateInternalLine(std::int32_t, const Bstr&, const Bstr&, ICtkSwitchboardInternalLine** out) override;
    HRESULT CreateVirtualLine(const Bstr&, ICtkSwitchboardVirtualLine** out) override;
    HRESULT CreateNamedVirtualLine(const Bstr&, const Bstr&, ICtkSwitchboardVirtualLine** out) override;
    HRESULT GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out) override;
    HRESULT CreateProxyStubLines(ICtkProxyStubLines** out) override;

    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The key K<n> and the name N<n> for the smallest n that no element's key and no line's
    // name uses after those prefixes (letter case aside); E_UNEXPECTED when none is left.
    void MakeUniqueLineNames(std::u16string_view keyPrefix, std::u16string_view namePrefix, Bstr* key, Bstr* name);
    // A new line of the class at the end of the list under the key, with a new internal
    // address, set up by its kind with the name.
    ComPtr<ICtkObject> NewLine(const CCtkClass& cls, const Bstr& key, const Bstr& name, CCtkObjectBase** core);
    template <class I>
    HRESULT CreatePooledLine(const CCtkClass& cls, std::u16string_view keyPrefix, std::u16string_view namePrefix,
                             std::int32_t poolType, const Bstr& poolName, const Bstr& resourceName, I** out);
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> Snapshot();
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> ServiceLines(const Bstr& service);
    // -1 when nothing matches; the identity is tried only when asked.
    std::int32_t Find(const Platform::Variant& which, bool byIdentity);
    Bstr InternalPrefix();

    CtkNumberPool m_pool; // guarded by the connection's lock
    bool m_poolBuilt = false;
};

} // namespace KELvo
