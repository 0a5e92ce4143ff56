/*
 * Keeps a snap-in's own connection properties and links it into a tree of snap-ins through COM
 * references. A property lookup climbs towards the root until some level has the name, while a
 * refresh goes down through the registered children. ConnectToParent takes the parent from a data
 * object and registers with it; the cookie from that call is what Disconnect later hands back.
 * Calls that can reach other snap-ins work on local copies of the parent pointer or child map,
 * because such a call may come back and change the members.
 */
#include "Components/Mmc/ConsoleUi/NamespaceExtensionHelper.h"

#include "Platform/Com/ErrorInfo.h"

#include <chrono>

namespace KELvo {

using namespace Platform;

HRESULT CNamespaceExtensionHelper::GetProperty(const Bstr& name, Variant* value)
{
    if (!value) return E_POINTER;
    // A value set here hides the parent's value of the same name. With no value here and no parent
    // the result is S_FALSE, a success code, and *value is left untouched, so callers must compare
    // with S_OK rather than use SUCCEEDED.
    const auto it = properties_.find(NameOf(name));
    if (it != properties_.end()) {
        try {
            *value = it->second;
        } catch (const ComError& e) {
            return e.Error();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    if (parent_) {
        // The local reference keeps the parent alive for the whole call, even if parent_ is
        // released during it.
        ComPtr<IKelvoSnapin> parent = parent_;
        return parent->GetProperty(name, value);
    }
    return S_FALSE;
}

HRESULT CNamespaceExtensionHelper::Refresh()
{
    RefreshRoot();
    // A child may unregister while it refreshes: walk a copy.
    const auto children = children_;
    for (const auto& [cookie, child] : children) child->Refresh();
    return S_OK;
}

HRESULT CNamespaceExtensionHelper::OnParentRefresh()
{
    RefreshRoot();
    const auto children = children_;
    for (const auto& [cookie, child] : children) child->OnParentRefresh();
    return S_OK;
}

DWORD CNamespaceExtensionHelper::TickCount() const
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

HRESULT CNamespaceExtensionHelper::Register(IKelvoSnapin* child, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    if (!child) return E_INVALIDARG;
    // Starts at the tick and steps past 0 and cookies in use: with 5000 and 5001 taken, a tick of
    // 5000 gives 5002. Zero is skipped because cookie_ uses it for "not registered"; stepping past
    // the largest DWORD wraps to 0 and goes on to 1.
    DWORD next = TickCount();
    while (next == 0 || children_.count(next)) ++next;
    children_.emplace(next, ComPtr<IKelvoSnapin>(child));
    *cookie = next;
    return S_OK;
}

HRESULT CNamespaceExtensionHelper::Unregister(DWORD cookie)
{
    const auto it = children_.find(cookie);
    if (it == children_.end()) return E_INVALIDARG;
    // Moved out so that the child's last release, which may run its destructor, comes after the
    // map entry is gone.
    ComPtr<IKelvoSnapin> child = std::move(it->second);
    children_.erase(it);
    return S_OK;
}

HRESULT CNamespaceExtensionHelper::Disconnect()
{
    if (parent_) {
        // parent_ is emptied before the call, so a nested Disconnect finds no parent and does
        // nothing.
        ComPtr<IKelvoSnapin> parent = std::move(parent_);
        parent->Unregister(cookie_);
        cookie_ = 0;
    }
    return S_OK;
}

void CNamespaceExtensionHelper::DisconnectAll()
{
    Disconnect();
    auto children = std::move(children_);
    children_.clear();
    for (const auto& [cookie, child] : children) {
        const HRESULT hr = child->Disconnect();
        if (FAILED(hr)) throw ComError(hr);
    }
}

const char16_t* CNamespaceExtensionHelper::GetPropertyName(int index)
{
    static const char16_t* const names[] = {u"Computer", u"User", u"Password", u"Primary"};
    // The bound repeats the length of the table above; a new name needs both changed.
    return index >= 0 && index < 4 ? names[index] : u"";
}

bool CNamespaceExtensionHelper::ExtendsNodeType(const GUID& nodeType) const
{
    for (const std::u16string& text : GetExtendedNodeTypes()) {
        GUID g;
        const HRESULT hr = GuidFromString(std::u16string_view(text), &g);
        if (FAILED(hr)) throw ComError(hr);
        if (g == nodeType) return true;
    }
    return false;
}

HRESULT CNamespaceExtensionHelper::ConnectToParent(Ui::IDataObject* dataObject)
{
    if (parent_ || !dataObject) return S_FALSE;
    ComPtr<IKelvoSnapinDataObject> carrier;
    if (FAILED(dataObject->QueryInterface(IKelvoSnapinDataObject::iid, carrier.PutVoid()))) return S_FALSE;
    ComPtr<IKelvoSnapin> parent;
    HRESULT hr = carrier->GetSnapin(parent.Put());
    if (FAILED(hr)) throw ComError(hr);
    if (!parent) return S_FALSE;
    parent_ = parent;
    connected_ = true;
    DWORD cookie = 0;
    hr = parent_->Register(this, &cookie);
    if (FAILED(hr)) throw ComError(hr);
    cookie_ = cookie;
    return S_OK;
}

void CNamespaceExtensionHelper::SetConnectionProperty(const Bstr& name, const Variant& value)
{
    properties_[NameOf(name)] = value;
}

void CNamespaceExtensionHelper::RemoveConnectionProperty(const Bstr& name) { properties_.erase(NameOf(name)); }

bool CNamespaceExtensionHelper::ConnectionProperty(const Bstr& name, Variant* value) const
{
    const auto it = properties_.find(NameOf(name));
    if (it == properties_.end()) return false;
    // A null value asks only whether the property is set here; the parent is not consulted.
    if (value) *value = it->second;
    return true;
}

} // namespace KELvo
