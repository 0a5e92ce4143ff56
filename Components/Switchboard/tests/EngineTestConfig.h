// The configuration a virtual PBX is loaded with in the engine's tests: a reader that gives
// each named property as an object (the lines as a value collection), as the active object
// manager's reader does for references to other active objects.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Testing {

class CTestLineList final : public Platform::ComObject<CTestLineList, Platform::DispatchImpl<KELvo::IValue>,
                                                       Platform::DispatchImpl<KELvo::IValueCollection>> {
public:
    explicit CTestLineList(std::vector<Platform::ComPtr<Platform::IUnknown>> lines) : lines_(std::move(lines)) {}

    Platform::HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    Platform::HRESULT get_Item(std::int32_t, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Count(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(lines_.size());
        return Platform::S_OK;
    }
    Platform::HRESULT EnumerateValues(Platform::IEnumVARIANT** ppEnum) override
    {
        std::vector<Platform::Variant> items;
        for (const auto& l : lines_) items.emplace_back(l.Get());
        *ppEnum = Platform::MakeEnumVariant(std::move(items)).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Platform::ComPtr<Platform::IUnknown>> lines_;
};

class CTestReader final
    : public Platform::ComObject<CTestReader, Platform::DispatchImpl<KELvo::IConfigObjectReader>> {
public:
    // Property name to object; a property not in the map reads as empty.
    explicit CTestReader(std::map<std::u16string, Platform::ComPtr<Platform::IUnknown>> objects)
        : objects_(std::move(objects)) {}

    // Called with each property name as it is read (a test moves its clock there).
    std::function<void(std::u16string_view)> onRead;

    Platform::HRESULT get_ConfigObject(KELvo::IConfigObject**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetPropertyValue(const Platform::Bstr& key, std::int32_t, std::int32_t,
                                       Platform::Variant* ret) override
    {
        if (onRead) onRead(key.View());
        auto it = objects_.find(std::u16string(key.View()));
        if (it != objects_.end()) *ret = Platform::Variant(it->second.Get());
        return Platform::S_OK;
    }

private:
    std::map<std::u16string, Platform::ComPtr<Platform::IUnknown>> objects_;
};

} // namespace Testing
