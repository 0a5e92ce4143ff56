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

class CPropertySetNode;

class CPersistentPropertySet final
    : public ComObject<CPersistentPropertySet, DispatchImpl<IPersistentPropertySet>,
                       Via<IDispatch, DispatchImpl<IPersistentPropertySet>>, ISupportErrorInfo> {
public:
    CPersistentPropertySet() : lock_(ModuleLocks()) {}

    // An absent name reads as an empty value; a node is not a value.
    HRESULT GetValue(const Bstr& name, Variant* value) override { return GetValueAt({}, name, value); }

    // A new name goes to the end; a known one keeps its place.
    HRESULT PutValue(const Bstr& name, const Variant& value) override { return PutValueAt({}, name, value); }

    HRESULT get_Root(IPropertySetNode** root) override;

    // The node at the path of names (the root for none), and what its node objects do there.
    using Path = std::vector<std::u16string>;
    HRESULT GetValueAt(const Path& path, const Bstr& name, Variant* value)
    {
        if (!value) return E_POINTER;
        value->Clear();
        return ComBoundary([&] {
            CheckName(name);
            std::lock_guard guard(mutex_);
            Properties* at = Walk(path, false);
            if (!at) return S_OK;
            auto it = Find(*at, name);
            if (it == at->end()) return S_OK;
            if (it->IsNode())
                throw ComError(DISP_E_TYPEMISMATCH, u"The name " + it->name + u" holds a node, not a value");
            *value = it->value;
            return S_OK;
        });
    }

    HRESULT PutValueAt(const Path& path, const Bstr& name, const Variant& value)
    {
        return ComBoundary([&] {
            CheckName(name);
            Variant v;
            Check(value.Dereference(&v));
            CheckStorable(v);
            // Null and empty strings save alike; the set holds what a reload would give.
            if (v.Type() == VT_BSTR && v.Str().IsNull()) v = Variant(Bstr(u""));
            std::lock_guard guard(mutex_);
            Properties& at = *Walk(path, true);
            auto it = Find(at, name);
            if (it == at.end()) {
                at.emplace_back(name.Str(), std::move(v));
            } else {
                it->value = std::move(v);
                it->node.clear();
                it->content.reset();
            }
            return S_OK;
        });
    }

    // Makes the child node when it is missing; a value of that name is not replaced.
    HRESULT ChildAt(const Path& path, const Bstr& name, IPropertySetNode** child);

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

    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IID_IPersistentPropertySet || riid == IID_IPropertySetNode ? S_OK : S_FALSE;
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
    Properties::iterator Find(const Bstr& name) { return Find(properties_, name); }
    static Properties::iterator Find(Properties& in, const Bstr& name)
    {
        return std::find_if(in.begin(), in.end(), [&](const Property& p) { return p.name == name.View(); });
    }
    // Under mutex_: the content of the node at the path; with make, missing nodes are made on
    // the way, else null when one is missing. A value on the way is not a node.
    Properties* Walk(const Path& path, bool make)
    {
        Properties* at = &properties_;
        for (const auto& name : path) {
            auto it = std::find_if(at->begin(), at->end(), [&](const Property& p) { return p.name == name; });
            if (it == at->end()) {
                if (!make) return nullptr;
                at->push_back(EmptyNode(name));
                it = at->end() - 1;
            } else if (!it->IsNode()) {
                throw ComError(DISP_E_TYPEMISMATCH, u"The name " + it->name + u" holds a value, not a node");
            }
            at = &NodeContent(*it);
        }
        return at;
    }

    ServerLock lock_;
    std::mutex mutex_;
    Properties properties_;
};

class CPropertySetNode final
    : public ComObject<CPropertySetNode, DispatchImpl<IPropertySetNode>, Via<IDispatch, DispatchImpl<IPropertySetNode>>,
                       ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CPropertySetNode(ComPtr<CPersistentPropertySet> set, CPersistentPropertySet::Path path)
        : set_(std::move(set)), path_(std::move(path))
    {
    }
    HRESULT Child(const Bstr& name, IPropertySetNode** child) override { return set_->ChildAt(path_, name, child); }
    HRESULT GetValue(const Bstr& name, Variant* value) override { return set_->GetValueAt(path_, name, value); }
    HRESULT PutValue(const Bstr& name, const Variant& value) override { return set_->PutValueAt(path_, name, value); }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IPropertySetNode ? S_OK : S_FALSE; }

private:
    ComPtr<CPersistentPropertySet> set_;
    CPersistentPropertySet::Path path_;
};

HRESULT CPersistentPropertySet::get_Root(IPropertySetNode** root)
{
    if (!root) return E_POINTER;
    *root = nullptr;
    return ComBoundary([&] {
        *root = CPropertySetNode::Make(ComPtr<CPersistentPropertySet>(this), Path{}).Detach();
        return S_OK;
    });
}

HRESULT CPersistentPropertySet::ChildAt(const Path& path, const Bstr& name, IPropertySetNode** child)
{
    if (!child) return E_POINTER;
    *child = nullptr;
    return ComBoundary([&] {
        CheckName(name);
        Path at = path;
        at.push_back(name.Str());
        {
            std::lock_guard guard(mutex_);
            Walk(at, true);
        }
        *child = CPropertySetNode::Make(ComPtr<CPersistentPropertySet>(this), std::move(at)).Detach();
        return S_OK;
    });
}

} // namespace

HRESULT CreatePersistentPropertySet(IUnknown* outer, REFIID riid, void** ppv)
{
    return CPersistentPropertySet::CreateInstance(outer, riid, ppv);
}

} // namespace Platform::PropertySet
