// The two objects of a snap-in that the console talks to: the component data (one per
// snap-in in a console document: the scope tree, the root item, the connection part, the
// persisted bag and help) and the component (one per view: its result pane). Templates
// over the concrete snap-in and component classes:
//
//     class CMyComponent;
//     class CMySnapin : public KELvo::CSnapinBase<CMySnapin, CMyComponent> {
//         CItemBase* CreateRootItem() override;           // the root for this snap-in
//         CLSID SnapinClass() const override;             // also GetClassID
//     };
//     class CMyComponent : public KELvo::CSnapinComponentBase<CMySnapin, CMyComponent> {};
//
// What they do lives in the non-template cores CSnapinCore and CComponentCore. GUI thread
// only; the console's calls never run concurrently.
#pragma once
#include "Components/Mmc/ConsoleUi/NamespaceExtensionHelper.h"
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Platform/Com/Object.h"

#include <map>
#include <memory>
#include <set>
#include <type_traits>

namespace KELvo {

// The component data's work, and what its items use of it.
class CSnapinCore {
public:
    virtual ~CSnapinCore();

    // ---- What items use
    IConsole2* Console() const { return console_.Get(); }
    IConsoleNameSpace2* NameSpace() const { return nameSpace_.Get(); }
    QWidget* MainWindow() const { return mainWindow_; }
    // The root item, made on first use and again after the console removed the root.
    CItemBase* RootItem();
    void RegisterScopeItem(CItemBase* item);
    void UnregisterScopeItem(CItemBase* item);
    CItemBase* FindScopeItem(std::intptr_t key) const;
    std::size_t ScopeItemCount() const { return scopeItems_.size(); }
    void AddLiveItem(CItemBase* item) { live_.insert(item); }
    void RemoveLiveItem(CItemBase* item) { live_.erase(item); }
    bool IsLiveItem(const void* item) const { return live_.count(static_cast<CItemBase*>(const_cast<void*>(item))) != 0; }
    // The item and type a data object carries: cookie 0 is the root; E_NOTIMPL for the
    // console's special data objects, E_UNEXPECTED for one that carries no item of ours.
    HRESULT GetDataClass(IDataObject* dataObject, CItemBase** item, DATA_OBJECT_TYPES* type);
    virtual Platform::CLSID SnapinClass() const = 0;
    virtual CNamespaceExtensionHelper& Connection() = 0;
    virtual CPersistStreamImpl& Bag() = 0;
    IKelvoSnapin* SnapinInterface() { return &Connection(); }

    // ---- IComponentData
    HRESULT DoInitialize(Platform::IUnknown* console);
    HRESULT DoNotify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    HRESULT DoDestroy();
    HRESULT DoQueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out);
    HRESULT DoGetDisplayInfo(SCOPEDATAITEM* item);
    HRESULT DoCompareObjects(IDataObject* a, IDataObject* b);
    // ---- IExtendPropertySheet and IExtendContextMenu (of both objects)
    HRESULT DoCreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject);
    HRESULT DoQueryPagesFor(IDataObject* dataObject);
    HRESULT DoAddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed);
    HRESULT DoCommand(long commandId, IDataObject* dataObject);
    // ---- ISnapinHelp2: the folder of HTML topics beside the module.
    HRESULT DoGetHelpTopic(LPOLESTR* topic);
    // ---- IPersistStream's Load and Save: the bag with the connection's values.
    HRESULT DoLoad(Platform::IStream* stream);
    HRESULT DoSave(Platform::IStream* stream, BOOL clearDirty);

    // A property-change record's item takes the change; the record is completed also when
    // the item's handler throws.
    HRESULT DeliverPropertyChange(LPARAM arg, LPARAM param, IConsole* console, DATA_OBJECT_TYPES type);

protected:
    // Image handles of the 16- and 32-pixel scope strips and the mask colour; 0 for either
    // handle: no strip.
    virtual void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask);
    // Builds the root item of this snap-in.
    virtual CItemBase* CreateRootItem() = 0;

private:
    template <class F>
    HRESULT ForItem(IDataObject* dataObject, F&& ask);
    HRESULT InsertRootUnder(IDataObject* expanded, HSCOPEITEM parent);
    void DeleteRoot();

    Platform::ComPtr<IConsole2> console_;
    Platform::ComPtr<IConsoleNameSpace2> nameSpace_;
    QWidget* mainWindow_ = nullptr;
    CItemBase* root_ = nullptr;
    std::map<std::intptr_t, CItemBase*> scopeItems_;
    std::set<CItemBase*> live_;
    HSCOPEITEM rootScope_ = 0;
};

// A component class that also derives from this answers IResultDataCompareEx: its rows
// sort by the natural order of their column texts, ignoring case.
class CResultDataCompareExImpl {};

// The component's work.
class CComponentCore {
public:
    virtual ~CComponentCore();

    IConsole2* Console() const { return console_.Get(); }
    IHeaderCtrl2* Header() const { return header_.Get(); }
    HSCOPEITEM CurrentScopeItem() const { return current_; }
    CSnapinCore* SnapinData() const { return data_; }
    void SetSnapinData(CSnapinCore* data, Platform::IUnknown* keep)
    {
        data_ = data;
        keep_ = keep;
    }

    HRESULT DoInitialize(IConsole* console);
    HRESULT DoNotify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param);
    HRESULT DoDestroy();
    HRESULT DoQueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out);
    HRESULT DoGetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options);
    HRESULT DoGetDisplayInfo(RESULTDATAITEM* item);
    HRESULT DoGetResultViewType2(MMC_COOKIE cookie, PRESULT_VIEW_TYPE_INFO info);
    HRESULT DoCommand(long commandId, IDataObject* dataObject);
    // Both rows' texts of the column, in the natural order ignoring case; 0 when either
    // cannot give its text. Always S_OK.
    HRESULT DoCompare(RDCOMPARE* compare, int* result);

protected:
    // The lowest view-change hint the view passes on to items. The framework's hints end at
    // -5 (insert one child); the server console's variant adds -6 (insert one child and sort).
    void AcceptViewHintsFrom(LPARAM lowest) { lowestViewHint_ = lowest; }

private:
    // The item of the scope node this view shows (the root for an lParam of 0).
    CItemBase* ShownScopeItem();

    LPARAM lowestViewHint_ = -5;

    Platform::ComPtr<IConsole2> console_;
    Platform::ComPtr<IHeaderCtrl2> header_;
    HSCOPEITEM current_ = -1;
    LPARAM selection_ = 0;
    CSnapinCore* data_ = nullptr;
    Platform::ComPtr<Platform::IUnknown> keep_;
};

template <class TSnapin, class TComponent>
class CSnapinBase
    : public Platform::ComObject<TSnapin, IComponentData2, Platform::Via<IComponentData, IComponentData2>,
                                 IExtendPropertySheet, IExtendContextMenu, CNamespaceExtensionHelper,
                                 CPersistStreamImpl, Platform::Via<Platform::IPersist, CPersistStreamImpl>,
                                 ISnapinHelp2, Platform::Via<ISnapinHelp, ISnapinHelp2>>,
      public CSnapinCore {
public:
    static constexpr bool aggregatable = false;

    HRESULT Initialize(Platform::IUnknown* console) override { return DoInitialize(console); }
    HRESULT CreateComponent(IComponent** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            Platform::ComPtr<TComponent> component = TComponent::Make();
            component->SetSnapinData(this, static_cast<IComponentData*>(this));
            *out = component.Detach();
            return Platform::S_OK;
        }, Platform::E_OUTOFMEMORY);
    }
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        return DoNotify(dataObject, event, arg, param);
    }
    HRESULT Destroy() override { return DoDestroy(); }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override
    {
        return DoQueryDataObject(cookie, type, out);
    }
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override { return DoGetDisplayInfo(item); }
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override { return DoCompareObjects(a, b); }
    HRESULT QueryDispatch(MMC_COOKIE, DATA_OBJECT_TYPES, Platform::IDispatch**) override { return Platform::E_NOTIMPL; }

    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject) override
    {
        return DoCreatePropertyPages(provider, handle, dataObject);
    }
    HRESULT QueryPagesFor(IDataObject* dataObject) override { return DoQueryPagesFor(dataObject); }
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed) override
    {
        return DoAddMenuItems(dataObject, callback, allowed);
    }
    HRESULT Command(long commandId, IDataObject* dataObject) override { return DoCommand(commandId, dataObject); }

    HRESULT GetClassID(Platform::CLSID* clsid) override
    {
        if (!clsid) return Platform::E_POINTER;
        *clsid = SnapinClass();
        return Platform::S_OK;
    }
    HRESULT Load(Platform::IStream* stream) override { return DoLoad(stream); }
    HRESULT Save(Platform::IStream* stream, BOOL clearDirty) override { return DoSave(stream, clearDirty); }

    HRESULT GetHelpTopic(LPOLESTR* topic) override { return DoGetHelpTopic(topic); }
    HRESULT GetLinkedTopics(LPOLESTR*) override { return Platform::S_FALSE; }

    CNamespaceExtensionHelper& Connection() override { return *this; }
    CPersistStreamImpl& Bag() override { return *this; }

protected:
    void RefreshRoot() override
    {
        CItemBase* root = RootItem();
        if (root && root->ScopeId() != 0) root->Notify(MMCN_REFRESH, 0xBABA, 0, Console(), CCT_SCOPE);
    }
};

template <class TSnapin, class TComponent>
class CSnapinComponentBase
    : public Platform::ComObject<TComponent, IComponent2, Platform::Via<IComponent, IComponent2>,
                                 IExtendPropertySheet, IExtendContextMenu>,
      public CComponentCore,
      public IResultDataCompareEx {
    using Object = Platform::ComObject<TComponent, IComponent2, Platform::Via<IComponent, IComponent2>,
                                       IExtendPropertySheet, IExtendContextMenu>;

public:
    static constexpr bool aggregatable = false;

    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return Object::QueryInterface(riid, ppv); }
    Platform::ULONG AddRef() override { return Object::AddRef(); }
    Platform::ULONG Release() override { return Object::Release(); }
    HRESULT Compare(RDCOMPARE* compare, int* result) override { return DoCompare(compare, result); }

    HRESULT Initialize(IConsole* console) override { return DoInitialize(console); }
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        return DoNotify(dataObject, event, arg, param);
    }
    HRESULT Destroy(MMC_COOKIE) override { return DoDestroy(); }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override
    {
        return DoQueryDataObject(cookie, type, out);
    }
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override
    {
        return DoGetResultViewType(cookie, viewType, options);
    }
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override { return DoGetDisplayInfo(item); }
    HRESULT CompareObjects(IDataObject* a, IDataObject* b) override
    {
        return SnapinData() ? SnapinData()->DoCompareObjects(a, b) : Platform::E_UNEXPECTED;
    }
    HRESULT QueryDispatch(MMC_COOKIE, DATA_OBJECT_TYPES, Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT GetResultViewType2(MMC_COOKIE cookie, PRESULT_VIEW_TYPE_INFO info) override
    {
        return DoGetResultViewType2(cookie, info);
    }
    HRESULT RestoreResultView(MMC_COOKIE, PRESULT_VIEW_TYPE_INFO) override { return Platform::E_NOTIMPL; }

    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject) override
    {
        return SnapinData() ? SnapinData()->DoCreatePropertyPages(provider, handle, dataObject) : Platform::E_UNEXPECTED;
    }
    HRESULT QueryPagesFor(IDataObject* dataObject) override
    {
        return SnapinData() ? SnapinData()->DoQueryPagesFor(dataObject) : Platform::E_UNEXPECTED;
    }
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed) override
    {
        return SnapinData() ? SnapinData()->DoAddMenuItems(dataObject, callback, allowed) : Platform::E_UNEXPECTED;
    }
    HRESULT Command(long commandId, IDataObject* dataObject) override { return DoCommand(commandId, dataObject); }

protected:
    // A component that derives from CResultDataCompareExImpl also answers it, and one that
    // implements IExtendControlbar (its toolbars) that.
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if constexpr (std::is_base_of_v<IExtendControlbar, TComponent>) {
            if (riid == IID_IExtendControlbar) {
                *ppv = static_cast<IExtendControlbar*>(static_cast<TComponent*>(this));
                this->AddRef();
                return Platform::S_OK;
            }
        }
        if constexpr (std::is_base_of_v<CResultDataCompareExImpl, TComponent>) {
            if (riid == IID_IResultDataCompareEx) {
                *ppv = static_cast<IResultDataCompareEx*>(static_cast<TComponent*>(this));
                this->AddRef();
                return Platform::S_OK;
            }
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
};

} // namespace KELvo
