// The three objects the console talks to first: the component data ScenarioEditor (the
// scope tree's root node, the console document's scenario kind, help), one component per
// console view (its result pane, toolbars and the order of its rows) and the about object.
// Each routes the console's calls to the node behind the cookie or data object.
#pragma once
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"
#include "Components/ScenarioEditor/Snapin/EditorNode.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/ImageHandles.h"

#include <memory>

namespace KELvo::ScenarioEditor {

// Declared only, as the header holds the root through a pointer; code that calls into the root
// needs the full header.
class CScenariosRootNode;
class CScenarioEditorComponent;

// The module whose lock every object of the snap-in holds while it lives; none in a test
// program that links the objects without their module.
void SetEditorModule(Platform::ComModule* module);

// There is one per loaded snap-in, shared by its views. It owns the root node, and IPersistStream
// ties the scenario kind to the console document. The consoles arrive in Initialize and go in
// Destroy, so the object may outlive them and both pointers have to be treated as optional.
class CScenarioEditor final
    : public Platform::ComObject<CScenarioEditor, IComponentData, IExtendPropertySheet, IExtendContextMenu,
                                 ISnapinHelp2, Platform::Via<ISnapinHelp, ISnapinHelp2>, CPersistStreamImpl,
                                 Platform::Via<Platform::IPersist, CPersistStreamImpl>> {
public:
    static constexpr bool aggregatable = false;

    CScenarioEditor();
    ~CScenarioEditor() override;

    // Borrowed: the node lives as long as this object, and components reach it through their data_
    // reference.
    CScenariosRootNode* Root() const { return root_.get(); }
    // Null before Initialize and after Destroy.
    IConsole* HeldConsole() const { return console_.Get(); }

    // IComponentData
    HRESULT Initialize(Platform::IUnknown* console) override;
    // The caller receives a component that already refers back to this object.
    HRESULT CreateComponent(IComponent** component) override;
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    // Saves loaded scenarios before the consoles are released, so this call can take time and can
    // fail.
    HRESULT Destroy() override;
    // Cookie 0 means the root here, while the component's method of the same name refuses it.
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override;
    // Not implemented, so the console gets no help from here in telling whether two data objects
    // mean the same node.
    HRESULT CompareObjects(IDataObject*, IDataObject*) override { return Platform::E_NOTIMPL; }
    // IExtendPropertySheet
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed) override;
    HRESULT Command(long command, IDataObject* dataObject) override;
    // ISnapinHelp2
    HRESULT GetHelpTopic(LPOLESTR* topic) override;
    HRESULT GetLinkedTopics(LPOLESTR* topics) override;
    // IPersistStream
    HRESULT GetClassID(Platform::CLSID* clsid) override;
    // Leaves the root with a kind in each case, the system kind if the document names none.
    HRESULT Load(Platform::IStream* stream) override;
    HRESULT Save(Platform::IStream* stream, Platform::BOOL clearDirty) override;
    HRESULT GetSizeMax(std::uint64_t* size) override;

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override;

private:
    // Declared first and so destroyed last: the module stays locked until the consoles and the
    // root with its nodes are gone.
    std::unique_ptr<Platform::ServerLock> lock_;
    // The incomplete type is why the destructor is defined in the source file.
    std::unique_ptr<CScenariosRootNode> root_;
    ComPtr<IConsole> console_;
    // Null if the console doesn't offer IConsole2; nodes are given this pointer, not console_.
    ComPtr<IConsole2> console2_;
};

// Holds the state of one view. Calls for property pages and menus go straight to the component
// data, while notifications, commands and toolbar events are routed here, because the node needs
// to know the view or its console.
class CScenarioEditorComponent final
    : public Platform::ComObject<CScenarioEditorComponent, IComponent, IExtendPropertySheet, IExtendContextMenu,
                                 IExtendControlbar, IResultDataCompareEx> {
public:
    static constexpr bool aggregatable = false;

    CScenarioEditorComponent();
    ~CScenarioEditorComponent() override;
    // Takes a reference, so the component data and its tree outlive each view that uses them. Call
    // it before Initialize, which hands the view's console to the root.
    void SetData(CScenarioEditor* data) { data_ = ComPtr<CScenarioEditor>(data); }

    HRESULT Initialize(IConsole* console) override;
    // Nodes receive this object as the component and null for the component data.
    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    HRESULT Destroy(MMC_COOKIE cookie) override;
    // Refuses cookie 0 and the multiple selection cookie.
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** out) override;
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override;
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject*, IDataObject*) override { return Platform::E_NOTIMPL; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, IDataObject* dataObject) override;
    HRESULT QueryPagesFor(IDataObject* dataObject) override;
    HRESULT AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback, long* allowed) override;
    HRESULT Command(long command, IDataObject* dataObject) override;
    // May be called again with another bar or with null; the toolbars of the previous bar are then
    // dropped.
    HRESULT SetControlbar(IControlbar* controlbar) override;
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    // Sets result to -1, 0 or 1 from the nodes' texts in the chosen column.
    HRESULT Compare(RDCOMPARE* compare, int* result) override;

protected:
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override;

private:
    // Null without data_, and callers have to test for it.
    CEditorNode* RootNode() const;
    // The root for cookie 0, else the live node, else null.
    CEditorNode* NodeOfCookie(MMC_COOKIE cookie) const;

    std::unique_ptr<Platform::ServerLock> lock_;
    ComPtr<CScenarioEditor> data_;
    ComPtr<IConsole> console_;
    ComPtr<IConsole2> console2_;
    // The control bar and the toolbars made for it, by id. They belong together: the toolbars must
    // be detached before the bar is replaced.
    ComponentToolbars toolbars_;
    // Not owned, and it may point to a node deleted since; pass it through CEditorNode::Live
    // before use. Only scope items are remembered, and toolbar clicks without a usable data object
    // go to this node.
    CEditorNode* lastSelected_ = nullptr;
};

// Independent of the other two: it needs no console and no tree, only the resources.
class CScenarioEditorAbout final : public Platform::ComObject<CScenarioEditorAbout, ISnapinAbout> {
public:
    static constexpr bool aggregatable = true;

    CScenarioEditorAbout();
    ~CScenarioEditorAbout() override;

    HRESULT GetSnapinDescription(LPOLESTR* description) override;
    HRESULT GetProvider(LPOLESTR* name) override;
    HRESULT GetSnapinVersion(LPOLESTR* version) override;
    HRESULT GetSnapinImage(HICON* icon) override;
    // Fills all four out values or, if a pointer is null, none.
    HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) override;

private:
    std::unique_ptr<Platform::ServerLock> lock_;
    // The pictures handed out stay while the object lives.
    std::vector<COwnedImage> images_;
};

} // namespace KELvo::ScenarioEditor
