// The computers of an internal or proxy line: a list kept under the line's "__Computers",
// one "Computer" object per element, named "Computer" and the smallest free number, so two
// computers of one name still sit under distinct element names.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

namespace KELvo {

extern const CCtkClass g_ctkComputerClass;
// The list's class: an "Enumeration" that is never registered, so only the lines open it.
extern const CCtkClass g_ctkComputersClass;

class CtkComputer final : public CtkObjectShell<CtkComputer, ICtkComputer, Platform::ISupportErrorInfo> {
public:
    void InitNew() override;

    HRESULT get_Name(Bstr* out) override;
    HRESULT put_Name(const Bstr& value) override;
    HRESULT get_Description(Bstr* out) override;
    HRESULT put_Description(const Bstr& value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkComputers final
    : public CtkShell<CtkComputers, CCtkCollectionBase, ICtkComputers, Platform::ISupportErrorInfo> {
public:
    CtkComputers() : CtkShell(CtkLayout::Enumeration) {}

    HRESULT AddNew(const Bstr& name, ICtkComputer** out) override;
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkComputer** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateComputers(IEnumCtkComputer** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

} // namespace KELvo
