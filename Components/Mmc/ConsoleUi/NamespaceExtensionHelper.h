// The connection part of a snap-in: the connection properties it holds ("Computer",
// "User", "Password", "Primary"), the snap-in above it when it is inserted under another
// snap-in's node, and the snap-ins registered below it. Used as an entry of the snap-in's
// ComObject list (it answers IKelvoSnapin). GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"
#include "Components/Mmc/ConsoleUi/SnapinInterfaces.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"

#include <map>
#include <string>
#include <vector>

namespace KELvo {

class CNamespaceExtensionHelper : public IKelvoSnapin {
public:
    virtual ~CNamespaceExtensionHelper() = default;

    HRESULT GetProperty(const Bstr& name, Variant* value) override;
    HRESULT Refresh() override;
    HRESULT Register(IKelvoSnapin* child, DWORD* cookie) override;
    HRESULT Unregister(DWORD cookie) override;
    HRESULT Disconnect() override;
    HRESULT OnParentRefresh() override;

    // Node types (GUIDs in registry form) under which this snap-in inserts its root.
    virtual std::vector<std::u16string> GetExtendedNodeTypes() const { return {}; }
    // Whether one of them is nodeType; a text that is no GUID raises its error.
    bool ExtendsNodeType(const Platform::GUID& nodeType) const;
    // The connection property names by index; the empty name past the table.
    static const char16_t* GetPropertyName(int index);
    // S_FALSE with a parent already, or for a data object that names no snap-in; else the
    // parent is kept, the connection marked and this part registered with the parent.
    // Failures of those calls are raised.
    HRESULT ConnectToParent(Platform::Ui::IDataObject* dataObject);
    // Disconnect, then every child is told to disconnect (after it left the map, so its
    // Unregister finds nothing).
    void DisconnectAll();

    void SetConnectionProperty(const Bstr& name, const Variant& value);
    // The name is no longer answered here (a parent's value shows through again).
    void RemoveConnectionProperty(const Bstr& name);
    bool ConnectionProperty(const Bstr& name, Variant* value) const;
    bool HasParent() const { return parent_ != nullptr; }
    bool Connected() const { return connected_; }
    DWORD Cookie() const { return cookie_; }
    std::size_t ChildCount() const { return children_.size(); }
    Platform::Ui::HSCOPEITEM RootScopeHandle() const { return rootScope_; }
    void SetRootScopeHandle(Platform::Ui::HSCOPEITEM handle) { rootScope_ = handle; }

protected:
    // The snap-in's root refreshes (when it is inserted in the console).
    virtual void RefreshRoot() {}
    // The millisecond tick cookies start from.
    virtual DWORD TickCount() const;

private:
    Platform::ComPtr<IKelvoSnapin> parent_;
    DWORD cookie_ = 0;
    std::map<PropertyName, Variant> properties_;
    std::map<DWORD, Platform::ComPtr<IKelvoSnapin>> children_;
    Platform::Ui::HSCOPEITEM rootScope_ = 0;
    bool connected_ = false;
};

} // namespace KELvo
