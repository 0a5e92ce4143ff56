// What the engines' tests share: a site that hands out the objects of its items and keeps
// the errors it is told of (from any thread), and a member of a property bag read by name.
#pragma once
#include "Platform/Com/Expando.h"
#include "Platform/Script/ScriptEngine.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Script {

class TestSite final : public ScriptSite {
public:
    std::map<std::u16string, ComPtr<IUnknown>> items;

    HRESULT GetItemObject(std::u16string_view name, ComPtr<IUnknown>* object) override
    {
        auto found = items.find(std::u16string(name));
        if (found == items.end()) return E_INVALIDARG;
        *object = found->second;
        return S_OK;
    }
    void OnScriptError(const ScriptError& error) override
    {
        std::lock_guard guard(lock_);
        errors_.push_back(error);
    }
    std::vector<ScriptError> Errors()
    {
        std::lock_guard guard(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::vector<ScriptError> errors_;
};

inline Variant Member(IDispatchEx* bag, const char16_t* name)
{
    DISPID id = 0;
    Variant value;
    DISPPARAMS none;
    if (SUCCEEDED(bag->GetDispID(Bstr(name), 0, &id)))
        bag->InvokeEx(id, 1024, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

} // namespace Platform::Script
