// Service types and services. Service types come with the configuration and are only read
// here; a service is made from a type (its element name is the type's name and the smallest
// free number, also kept as its "ID"), copies the type's auto-answer setting once, and
// inherits the type's event filter until it is given one of its own, where a null filter
// is stored as the configuration's null object: an explicit "none" that hides the type's.
// Removing a service also removes the virtual PBX lines that run it.
//
// Both lists live under the root's "Services" folder: "ServiceTypes" and "ServiceList".
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

namespace KELvo {

extern const CCtkClass g_ctkServiceTypeClass;
extern const CCtkClass g_ctkServiceClass;
// The lists' classes: "Enumeration"s that are never registered, so only the connection opens them.
extern const CCtkClass g_ctkServiceTypesClass;
extern const CCtkClass g_ctkServicesClass;

class CtkServiceType final : public CtkObjectShell<CtkServiceType, ICtkServiceType, Platform::ISupportErrorInfo> {
public:
    HRESULT get_Guid(Bstr* out) override { return GetIdentity(out); }
    HRESULT get_Name(Bstr* out) override;
    HRESULT get_ShortName(Bstr* out) override;
    HRESULT get__EventFilter(Platform::IUnknown** out) override;
    HRESULT get_AutoAnswer(Platform::VARIANT_BOOL* out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkService final : public CtkObjectShell<CtkService, ICtkService, Platform::ISupportErrorInfo> {
public:
    void InitNew() override;

    HRESULT get_ID(Bstr* out) override;
    HRESULT get_Type(ICtkServiceType** out) override;
    HRESULT get_Name(Bstr* out) override;
    HRESULT put_Name(const Bstr& value) override;
    HRESULT get_Description(Bstr* out) override;
    HRESULT put_Description(const Bstr& value) override;
    HRESULT get__ServiceBlock(Platform::IUnknown** out) override;
    HRESULT put__ServiceBlock(Platform::IUnknown* value) override;
    HRESULT get__EventFilter(Platform::IUnknown** out) override;
    HRESULT put__EventFilter(Platform::IUnknown* value) override;
    HRESULT get_AutoAnswer(Platform::VARIANT_BOOL* out) override;
    HRESULT put_AutoAnswer(Platform::VARIANT_BOOL value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkServiceTypes final
    : public CtkShell<CtkServiceTypes, CCtkCollectionBase, ICtkServiceTypes, Platform::ISupportErrorInfo> {
public:
    CtkServiceTypes() : CtkShell(CtkLayout::Enumeration) {}

    HRESULT get_Count(std::int32_t* out) override;
    // By position, element name or the type's Guid.
    HRESULT get_Item(const Platform::Variant& index, ICtkServiceType** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateServiceTypes(IEnumCtkServiceType** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkServices final : public CtkShell<CtkServices, CCtkCollectionBase, ICtkServices, Platform::ISupportErrorInfo> {
public:
    CtkServices() : CtkShell(CtkLayout::Enumeration) {}

    HRESULT get_Count(std::int32_t* out) override;
    // By position or element name (not by identity).
    HRESULT get_Item(const Platform::Variant& index, ICtkService** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT AddNew(const Platform::Variant& serviceType, ICtkService** out) override;
    // S_FALSE when nothing matches.
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT EnumerateServices(IEnumCtkService** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

} // namespace KELvo
