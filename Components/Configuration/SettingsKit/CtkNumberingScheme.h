// The numbering plan: named address prefixes (three of them cached), the address ranges of
// each line type ("AddressRanges_<type>" arrays of "LineAddressRange" objects), and the
// questions asked before a number is handed out: overlap with other ranges, use by the
// dial plan, and the first free address of a range.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkNumberingSchemeClass;
extern const CCtkClass g_ctkLineAddressRangeClass;
extern const CCtkClass g_ctkLineAddressRangesClass;

// One stored range. It keeps no copy of its bounds, type or description: the getters read the
// configuration object on each call. The bounds and the type have no setters; AddNew writes them,
// and RenamePrefix can change the bounds later.
class CtkLineAddressRange final
    : public CtkObjectShell<CtkLineAddressRange, ICtkLineAddressRange, Platform::ISupportErrorInfo,
                            ICtkAddressPrefixRename> {
public:
    HRESULT get_RangeBegin(Bstr* out) override;
    HRESULT get_RangeEnd(Bstr* out) override;
    HRESULT get_Description(Bstr* out) override;
    HRESULT put_Description(const Bstr& value) override;
    HRESULT get_Type(Bstr* out) override;
    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Takes the property name, so each getter only has to name its field.
    HRESULT Text(std::u16string_view name, Bstr* out);
};

// The ranges of one line type, kept as numbered entries. Counting, indexing and enumeration go to
// shared collection helpers; only adding and removing have rules of their own.
class CtkLineAddressRanges final
    : public CtkShell<CtkLineAddressRanges, CCtkCollectionBase, ICtkLineAddressRanges, Platform::ISupportErrorInfo> {
public:
    CtkLineAddressRanges() : CtkShell(CtkLayout::NumberedObjects) {}

    // Set once, when first handed out for a line type.
    void SetLineType(const Bstr& lineType)
    {
        // Later calls leave the first value in place, so repeated lookups of the same array cannot
        // change the type that new ranges receive.
        if (m_lineType.Empty()) m_lineType = lineType;
    }

    // Needs digit bounds of equal length in order, and fails with a prefix conflict if they
    // overlap a range of any line type.
    HRESULT AddNew(const Bstr& begin, const Bstr& end, const Bstr& description, std::int32_t index,
                   ICtkLineAddressRange** out) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkLineAddressRange** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT Remove(const Platform::Variant& which) override;
    HRESULT EnumerateAddressRanges(IEnumCtkLineAddressRange** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Held only in memory and copied into the "Type" property of each range added.
    Bstr m_lineType;
};

// Root object of the plan. Named prefixes are stored as properties of its configuration object,
// and ranges are reached through one array property per line type.
class CtkNumberingScheme final
    : public CtkObjectShell<CtkNumberingScheme, ICtkNumberingScheme, Platform::ISupportErrorInfo,
                            ICtkAddressPrefixRename> {
public:
    void Load() override;
    void Invalidate(bool deleted) override;

    HRESULT get_AddressPrefix(const Bstr& type, Bstr* out) override;
    HRESULT put_AddressPrefix(const Bstr& type, const Bstr& prefix) override;
    // The named accessors pass the member itself by reference, so that the helper reads it after
    // loading.
    HRESULT get_SystemAddressPrefix(Bstr* out) override { return Cached(m_system, out); }
    HRESULT put_SystemAddressPrefix(const Bstr& value) override { return PutCached(m_system, u"System", value); }
    HRESULT get_UserVirtualLinePrefix(Bstr* out) override { return Cached(m_userVirtualLine, out); }
    HRESULT put_UserVirtualLinePrefix(const Bstr& value) override
    {
        return PutCached(m_userVirtualLine, u"UserVirtualLine", value);
    }
    HRESULT get_InternalLinePrefix(Bstr* out) override { return Cached(m_internal, out); }
    HRESULT put_InternalLinePrefix(const Bstr& value) override { return PutCached(m_internal, u"Internal", value); }
    HRESULT get_LineAddressRanges(const Bstr& lineType, ICtkLineAddressRanges** out) override;
    HRESULT EnumerateLineAddressRanges(const Bstr& lineType, IEnumCtkLineAddressRange** out) override;
    HRESULT FindLineAddressRange(const Bstr& begin, const Bstr& end, ICtkLineAddressRange** out) override;
    HRESULT IsAddressRangePopulated(const Bstr& begin, const Bstr& end, Platform::VARIANT_BOOL* out) override;
    // Writes the lowest free address of the first range that has one. The address is not reserved,
    // so a second call gives the same answer until the dial plan or the ranges change.
    HRESULT GetFirstAvailableAddressFromRange(const Bstr& lineType, ICtkLineAddressRange* preferred, Bstr* out) override;
    HRESULT GetFirstAvailableAddress(const Bstr& lineType, Bstr* out) override;
    // Answers false both for an address in use and for one that could not be checked; an empty
    // address gives S_FALSE.
    HRESULT IsAddressAvailable(const Bstr& address, Platform::VARIANT_BOOL* out) override;

    // The ranges of every line type.
    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    HRESULT Cached(const Bstr& prefix, Bstr* out);
    // The cached text serves only to detect an unchanged value; the member is updated by
    // put_AddressPrefix.
    HRESULT PutCached(const Bstr& cached, std::u16string_view type, const Bstr& value);
    // Throws on failure instead of returning a code, so calls belong inside ComBoundary.
    CtkLineAddressRanges& Ranges(const Bstr& lineType);
    std::vector<ComPtr<ICtkLineAddressRange>> AllRanges();
    // The first free address of one range; null when none.
    Bstr FirstFree(ICtkLineAddressRange* range);

    // Guarded by the connection's lock.
    Bstr m_system, m_internal, m_userVirtualLine;
};

} // namespace KELvo
