// A node of the virtual PBX's translator tree: its settings, its children keyed by address
// groups (the "Map" list of key-value items, keys as CtkAddressGroups.h writes them) and the
// lines that serve its addresses (the "Lines" list, keyed by each line's prefix here).
//
// The lists are read from the configuration on every locked call, so positions always
// match the stored lists. An item whose key does not parse, or whose value is not a line,
// keeps its position and is passed over by searches; a call that must use it fails with
// the assertion text of the key parse.
#pragma once
#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"
#include "Components/Configuration/SettingsKit/CtkClass.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELvo {

class CCtkCollectionBase;
extern const CCtkClass g_ctkAddressTranslatorClass;

class CtkAddressTranslator final
    : public CtkObjectShell<CtkAddressTranslator, ICtkSwitchboardAddressTranslator2, Platform::ISupportErrorInfo,
                           ICtkTranslatorCopy> {
public:
    void InitNew() override;
    void Load() override;
    void Invalidate(bool deleted) override;

    // The service type read at load.
    Bstr ServiceType() const { return m_serviceType; }
    void SetServiceType(const Bstr& serviceType);

    // ICtkSwitchboardAddressTranslator2
    HRESULT get_SecurityDescriptor(Bstr* out) override;
    HRESULT put_SecurityDescriptor(const Bstr& value) override;
    HRESULT get_ServiceType(Bstr* out) override;
    HRESULT CreateChildAddressTranslator(ICtkSwitchboardAddressGroup* group, const Bstr& serviceType,
                                         ICtkSwitchboardAddressTranslator2** out) override;
    HRESULT RenameAddressGroup(ICtkSwitchboardAddressGroup* oldGroup, ICtkSwitchboardAddressGroup* newGroup) override;
    HRESULT EnumerateAddressGroups(const Bstr& serviceType, Platform::IEnumVARIANT** out) override;
    HRESULT RemoveChildAddressTranslator(ICtkSwitchboardAddressGroup* group) override;
    HRESULT get_MinAddressLength(std::int32_t* out) override;
    HRESULT put_MinAddressLength(std::int32_t value) override;
    HRESULT get_MaxAddressLength(std::int32_t* out) override;
    HRESULT put_MaxAddressLength(std::int32_t value) override;
    HRESULT get_PrefixToPrependAddress(Bstr* out) override;
    HRESULT put_PrefixToPrependAddress(const Bstr& value) override;
    HRESULT get_IncludeAddressGroupIntoDialableAddress(ICtkSwitchboardAddressGroup* group,
                                                       Platform::VARIANT_BOOL* out) override;
    HRESULT put_IncludeAddressGroupIntoDialableAddress(ICtkSwitchboardAddressGroup* group,
                                                       Platform::VARIANT_BOOL value) override;
    HRESULT MatchAddress(ICtkSwitchboardAddressGroup* group, ICtkSwitchboardAddressGroup** out) override;
    HRESULT AddLine(ICtkSwitchboardGenericLine* line) override;
    HRESULT RemoveLine(ICtkSwitchboardGenericLine* line) override;
    HRESULT EnumerateLines(IEnumCtkSwitchboardLine** out) override;
    HRESULT GetChildAddressTranslator(ICtkSwitchboardAddressGroup* group,
                                      ICtkSwitchboardAddressTranslator2** out) override;
    HRESULT MatchAddressEx(ICtkSwitchboardAddressGroup* group, ICtkSwitchboardAddressGroup* exclusion,
                           ICtkSwitchboardAddressGroup** out) override;
    HRESULT get_AddressGroups(const Bstr& serviceType, ICtkSwitchboardAddressGroups** out) override;
    HRESULT get_Lines(ICtkSwitchboardGenericLines** out) override;
    HRESULT GetLinePrefix(ICtkSwitchboardGenericLine* line, Bstr* out) override;
    HRESULT PutLinePrefix(ICtkSwitchboardGenericLine* line, const Bstr& prefix) override;
    HRESULT get_InheritParentLines(Platform::VARIANT_BOOL* out) override;
    HRESULT put_InheritParentLines(Platform::VARIANT_BOOL value) override;
    HRESULT get_Description(Bstr* out) override;
    HRESULT put_Description(const Bstr& value) override;
    HRESULT get_AddressSuffix(Bstr* out) override;
    HRESULT put_AddressSuffix(const Bstr& value) override;
    HRESULT get_GenerateDialtone(Platform::VARIANT_BOOL* out) override;
    HRESULT put_GenerateDialtone(Platform::VARIANT_BOOL value) override;
    HRESULT get_LineAllocationPolicy(std::int32_t* out) override;
    HRESULT put_LineAllocationPolicy(std::int32_t value) override;
    HRESULT get_WaitForDialtone(Platform::VARIANT_BOOL* out) override;
    HRESULT put_WaitForDialtone(Platform::VARIANT_BOOL value) override;
    HRESULT CreateAddressPrefix(const Bstr& prefix, ICtkSwitchboardAddressPrefix** out) override;
    HRESULT CreateAddressRange(const Bstr& begin, const Bstr& end, ICtkSwitchboardAddressRange** out) override;

    // ICtkTranslatorCopy
    HRESULT CopySettingsFrom(ICtkSwitchboardAddressTranslator2* source) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // One "Map" item; no value when its key does not parse.
    struct Child {
        ComPtr<IConfigObject> item;
        std::optional<CtkAddressGroupValue> value;
    };
    // One "Lines" item; no line when its value is not one.
    struct LineEntry {
        ComPtr<IConfigObject> item;
        Bstr prefix;
        ComPtr<ICtkSwitchboardGenericLine> line;
        Bstr identity;
    };

    // The "Map" items as read, in list order, with lookups over them. A translator of a
    // numbering range has a child per number, and every line added walks the tree, so these
    // are kept while the list is the one they were read from and its keys change only
    // through this object (which drops or extends them when it writes one).
    struct ChildIndex {
        const CCtkCollectionBase* map = nullptr;
        std::uint64_t generation = 0;
        std::vector<Child> children;
        // The first child of each group, by its two ends.
        std::map<std::pair<std::u16string, std::u16string>, std::int32_t> exact;
        // The first child of each prefix group, by its digits: sorted, so the prefixes that
        // begin with given digits stand together.
        std::map<std::u16string, std::int32_t, std::less<>> prefixes;
        // The range groups' positions, in list order.
        std::vector<std::int32_t> ranges;

        void Add(Child child);
    };

    CCtkCollectionBase& List(std::u16string_view name);
    // The children read afresh when the list changed since they were last read. The result
    // lasts until the next change through this object.
    const ChildIndex& Children();
    std::vector<LineEntry> LineEntries();
    // The position of the exact child of the value; -1 when none.
    static std::int32_t FindExact(const ChildIndex& index, const CtkAddressGroupValue& value);
    // The first child overlapping the value and not lying within the exclusion; -1 when none.
    static std::int32_t FindCollision(const ChildIndex& index, const CtkAddressGroupValue& value,
                                      const CtkAddressGroupValue* exclusion);
    static std::int32_t FindLine(const std::vector<LineEntry>& lines, ICtkSwitchboardGenericLine* line);
    ComPtr<ICtkSwitchboardAddressTranslator2> ChildTranslator(const Child& child, CtkAddressTranslator** core = nullptr);
    std::vector<ComPtr<ICtkSwitchboardAddressGroup>> Groups(const Bstr& serviceType);
    std::vector<ComPtr<ICtkSwitchboardGenericLine>> Lines();
    // Writes the item's key; gives the key text written.
    std::u16string WriteKey(IConfigObject* item, const CtkAddressGroupValue& value);
    // The configuration object, for the plain property members.
    IConfigObject* Plain() const;

    Bstr m_serviceType;
    std::optional<ChildIndex> m_children;
};

} // namespace KELvo
