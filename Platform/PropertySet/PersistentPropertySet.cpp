// One mutex guards a set's values; no call made under it leaves the object, so there is no
// lock order to keep. Loading parses outside the mutex and swaps the result in, so a text
// that fails leaves the set as it was.
#include "Platform/PropertySet/PersistentPropertySet.h"

#include "Platform/Com/Enum.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/PropertySet/PropertySetText.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace Platform::PropertySet {

namespace {

class CPersistentPropertySet final
    : public ComObject<CPersistentPropertySet, DispatchImpl<IPersistentPropertySet>,
                       Via<IDispatch, DispatchImpl<IPersistentPropertySet>>, ISupportErrorInfo> {
public:
    CPersistentPropertySet() : lock_(ModuleLocks()) {}

    // An absent name reads as an empty value; a node is not a value.
    HRESULT GetValue(const Bstr& name, Variant* value) override
    {
        if (!value) return E_POINTER;
        value->Clear();
        return ComBoundary([&] {
            CheckName(name);
            std::lock_guard guard(mutex_);
            auto it = Find(name);
            if (it == properties_.end()) return S_OK;
            if (it->IsNode())
                throw ComError(DISP_E_TYPEMISMATCH, u"The name " + it->name + u" holds a node, not a value");
            *value = it->value;
            return S_OK;
        });
    }

    // A new name goes to the end; a known one keeps its place.
    HRESULT PutValue(const Bstr& name, const Variant& value) override
    {
        return ComBoundary([&] {
            CheckName(name);
            Variant v;
            Check(value.Dereference(&v));
            CheckStorable(v);
            // Null and empty strings save alike; the set holds what a reload would give.
            if (v.Type() == VT_BSTR && v.Str().IsNull()) v = Variant(Bstr(u""));
            std::lock_guard guard(mutex_);
            auto it = Find(name);
            if (it == properties_.end()) {
                properties_.push_back({name.Str(), std::move(v), {}});
            } else {
                it->value = std::move(v);
                it->node.clear();
            }
            return S_OK;
        });
    }

    HRESULT Remove(const Bstr& name) override
    {
        return ComBoundary([&] {
            CheckName(name);
            std::lock_guard guard(mutex_);
            auto it = Find(name);
            if (it != properties_.end()) properties_.erase(it);
            return S_OK;
        });
    }

    HRESULT Has(const Bstr& name, VARIANT_BOOL* has) override
    {
        if (!has) return E_POINTER;
        *has = VARIANT_FALSE;
        return ComBoundary([&] {
            CheckName(name);
            std::lock_guard guard(mutex_);
            *has = Find(name) != properties_.end() ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }

    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return E_POINTER;
        std::lock_guard guard(mutex_);
        *count = static_cast<std::int32_t>(properties_.size());
        return S_OK;
    }

    // A snapshot: the enumerator does not see later changes.
    HRESULT Names(IEnumVARIANT** names) override
    {
        if (!names) return E_POINTER;
        *names = nullptr;
        return ComBoundary([&] {
            std::vector<Variant> items;
            {
                std::lock_guard guard(mutex_);
                items.reserve(properties_.size());
                for (const auto& p : properties_) items.emplace_back(Bstr(p.name));
            }
            *names = MakeEnumVariant(std::move(items)).Detach();
            return S_OK;
        });
    }

    HRESULT Load(const Bstr& text) override
    {
        return ComBoundary([&] {
            Properties loaded = LoadText(text);
            std::lock_guard guard(mutex_);
            properties_.swap(loaded);
            return S_OK;
        });
    }

    HRESULT Save(Bstr* text) override
    {
        if (!text) return E_POINTER;
        return ComBoundary([&] {
            std::lock_guard guard(mutex_);
            *text = Bstr(SaveText(properties_));
            return S_OK;
        });
    }

    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IPersistentPropertySet ? S_OK : S_FALSE;
    }

private:
    static void Check(HRESULT hr)
    {
        if (FAILED(hr)) throw ComError(hr);
    }
    static void CheckName(const Bstr& name)
    {
        if (!IsPropertyName(name.View()))
            throw ComError(E_INVALIDARG, u"A property name must be an XML name without a colon");
    }
    Properties::iterator Find(const Bstr& name)
    {
        return std::find_if(properties_.begin(), properties_.end(),
                            [&](const Property& p) { return p.name == name.View(); });
    }

    ServerLock lock_;
    std::mutex mutex_;
    Properties properties_;
};

} // namespace

HRESULT CreatePersistentPropertySet(IUnknown* outer, REFIID riid, void** ppv)
{
    return CPersistentPropertySet::CreateInstance(outer, riid, ppv);
}

} // namespace Platform::PropertySet
