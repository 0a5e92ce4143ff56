/*
 * Provides two console snap-ins for tests: one with a root, folders and rows, and an extension for
 * its folder nodes. Both take their content and hooks from one shared TestSnapinModel and write
 * what happens to them into its log. A TestSnapinRegistration comes first: it resets the model and
 * registers the class factories through which the console makes the snap-ins. From then on the
 * console drives everything: the framework bases ask for root items, child lists, menus, verbs and
 * property pages, and the items answer from the model as it stands at that moment.
 */
#include "Testing/ConsoleSnapin/TestSnapin.h"

#include "Components/Mmc/ConsoleUi/Reach.h"
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/ConsoleSnapin/TestSnapinPages.h"

#include <algorithm>
#include <memory>

namespace Testing {

using namespace Platform;
using namespace Platform::Ui;
using KELvo::CItemBase;

namespace {

// Made at program start so that Log has a model before any registration. Each registration
// replaces it, which ends the life of references taken from TestSnapinState earlier.
std::unique_ptr<TestSnapinModel> g_model = std::make_unique<TestSnapinModel>();

void Log(std::string line)
{
    // The hook runs before the line is stored, so a hook that looks into the log does not find the
    // line yet. The move below must stay last.
    if (g_model->onLog) g_model->onLog(line);
    g_model->log.push_back(std::move(line));
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    // Works per UTF-16 unit: "é1" becomes "?1", and a character outside the basic plane becomes
    // two question marks.
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

void Raise(HRESULT hr)
{
    // S_FALSE and other success codes pass; only failures become exceptions.
    if (FAILED(hr)) throw ComError(hr);
}

class CTestSnapin;
class CTestExtension;

// ---- Items of the snap-in ------------------------------------------------------------------

class CTestRow final : public KELvo::CResultItem {
public:
    // Turns the number into text and hands over to the constructor below, which server rows use
    // directly with their state.
    CTestRow(KELvo::CSnapinCore* snapin, std::u16string name, int size)
        : CTestRow(snapin, std::move(name), Utf8ToUtf16(std::to_string(size)))
    {
    }
    // CItemBase is a virtual base, so each final item class has to construct it itself; an
    // initialiser in a class between would be ignored.
    CTestRow(KELvo::CSnapinCore* snapin, std::u16string name, std::u16string size)
        : CItemBase(snapin, kTestRowType, std::move(name)), size_(std::move(size))
    {
    }
    std::u16string GetResultPaneColInfo(int column) override
    {
        if (column == 0) return ShownName();
        return column == 1 ? size_ : std::u16string();
    }
    HRESULT OnDelete(IConsole* console) override
    {
        Log("delete " + Narrow(Name()));
        // The hook runs while the row is still in the list. The model's rows are not changed here,
        // so unless the hook does so, the next refresh shows the row again.
        if (g_model->onDelete) g_model->onDelete(Name());
        RemoveFromParent(console, true);
        return S_OK;
    }
    void SetVerbs(IConsoleVerb* verbs) override { Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1)); }
    HRESULT Command(long command, DATA_OBJECT_TYPES) override
    {
        Log("command " + std::to_string(command) + " " + Narrow(Name()));
        return S_OK;
    }

protected:
    std::vector<KELvo::ItemMenuEntry> MenuEntries() override
    {
        return {{CCM_INSERTIONPOINTID_PRIMARY_TASK, kCommandInspect, u"&Inspect", u"Inspects the row"}};
    }

private:
    std::u16string size_;
};

class CTestFolder final : public KELvo::CScopeItem, public KELvo::CDeletableItemWithPropPages {
public:
    CTestFolder(KELvo::CSnapinCore* snapin, std::u16string name) : CItemBase(snapin, kTestFolderType, std::move(name))
    {
        // Tells the console to draw the folder as one that can be expanded, before its children
        // are asked for.
        m_scopeDataItem.cChildren = 1;
    }
    void SetVerbs(IConsoleVerb* verbs) override
    {
        Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
        Raise(verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1));
        // The default verb is what a double click carries out, so that opens the property sheet.
        Raise(verbs->SetDefaultVerb(MMC_VERB_PROPERTIES));
    }
    HRESULT OnDelete(IConsole*) override
    {
        RemoveFromParent();
        return S_OK;
    }
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override
    {
        // Just the folder named in the model shows a message view; the others keep the framework's
        // list.
        if (Name() != g_model->messageFolder) return CItemBase::GetResultViewType(viewType, options);
        *viewType = CoTaskMemText(GuidToString16(CLSID_MessageView));
        *options = MMC_VIEW_OPTIONS_NONE;
        return S_OK;
    }
    HRESULT OnShow(IConsole* console, bool shown) override
    {
        // The base handles the event first and its result is what the caller gets; a message view
        // that cannot be reached does not change it.
        const HRESULT hr = CItemBase::OnShow(console, shown);
        if (!shown || Name() != g_model->messageFolder) return hr;
        ComPtr<IUnknown> view;
        ComPtr<IMessageView> message;
        if (SUCCEEDED(console->QueryResultView(view.Put())) &&
            SUCCEEDED(view->QueryInterface(IID_IMessageView, message.PutVoid()))) {
            // A folder named "Inbox" shows the title "Inbox is empty".
            const std::u16string title = Name() + u" is empty";
            message->SetTitleText(title.c_str());
            message->SetBodyText(u"Nothing is kept in this folder.");
            message->SetIcon(Icon_Information);
        }
        return hr;
    }
    HRESULT OnPropertyChange(IConsole*, LPARAM, LPARAM param) override
    {
        // The page passes the address of its record in param; here it is used to find the page it
        // came from.
        auto* record = reinterpret_cast<KELvo::CPropertyChangeRecord*>(param);
        // Logged before the rename, so the line carries the old name.
        Log("property change " + Narrow(Name()));
        for (const auto& page : pages_)
            if (page && record == page->Record()) SetName(page->NewName().toStdU16String());
        // Every view hears that the folder changed.
        ComPtr<IDataObject> dataObject;
        Raise(GetDataObject(dataObject.Put(), CCT_SCOPE));
        // The hint of -1 comes back in the view change notifications, so the log shows "view
        // change -1" for the folder and the components that receive it.
        Raise(Snapin()->Console()->UpdateAllViews(dataObject.Get(), 0, -1));
        return S_OK;
    }
    HRESULT OnViewChange(IConsole* console, LPARAM arg, LPARAM hint) override
    {
        Log("folder " + Narrow(Name()) + " view change " + std::to_string(hint));
        return CItemBase::OnViewChange(console, arg, hint);
    }
    // Pages are offered for the folder in the scope tree and not for other kinds of data object.
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override { return type == CCT_SCOPE ? S_OK : S_FALSE; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES) override
    {
        // The page receives the notify handle along with the folder, in contrast to the root's
        // page, for which the handle is freed at once.
        auto* page = new CTestGeneralPage(this, handle);
        RegisterPage(page, [](int how, CItemBase*) { Log("page closed " + std::to_string(how)); });
        // Kept so that OnPropertyChange can find the page. The QPointer does not own it.
        pages_.push_back(page);
        return provider->AddPage(page);
    }

private:
    std::vector<QPointer<CTestGeneralPage>> pages_;
};

class CTestRoot final : public KELvo::CRefreshScopeChildrenItem, public KELvo::CRefreshResultChildrenItem {
public:
    // Both pointers are held without a reference: the snap-in owns the root, so a counted
    // reference back would keep the two alive for ever.
    CTestRoot(KELvo::CSnapinCore* snapin, KELvo::CNamespaceExtensionHelper* connection, IUnknown* self)
        : CItemBase(snapin, kTestRootType, u"Test Root"), connection_(connection), self_(self)
    {
        statusTextOption_ = true;
    }
    void InsertColumns(IHeaderCtrl2* header) override
    {
        Raise(header->InsertColumn(0, u"Name", LVCFMT_LEFT, 160));
        Raise(header->InsertColumn(1, u"Size", LVCFMT_RIGHT, 60));
    }
    std::u16string GetStatusText() override
    {
        // Counts the items now in the list, not the model's rows, which may differ after a
        // deletion.
        return Utf8ToUtf16(std::to_string(ResultChildren().size()) + " rows");
    }
    void SetVerbs(IConsoleVerb* verbs) override
    {
        CItemBase::SetVerbs(verbs);
        // Comes after the base so that its choice does not override this one. Delete is offered on
        // the root so that its refusal can be tried.
        Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
    }
    // The root belongs to no list: deleting it is refused by the framework's check.
    HRESULT OnDelete(IConsole*) override
    {
        RemoveFromParent();
        return S_OK;
    }
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override
    {
        // With several items selected, the verbs are set here instead of by an item's SetVerbs.
        // Other events go to the base, deletion among them.
        if (event == MMCN_SELECT) {
            ComPtr<IConsoleVerb> verbs;
            Raise(console->QueryConsoleVerb(verbs.Put()));
            Raise(verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1));
            return S_OK;
        }
        return CItemBase::OnMultiSelect(event, arg, param, console);
    }
    HRESULT Command(long command, DATA_OBJECT_TYPES) override
    {
        Log("command " + std::to_string(command));
        if (command == kCommandAddRow) {
            // Named by count: with two rows in the model the new one is "row 3". Its size is read
            // after the push and is 3 as well.
            const std::u16string name = u"row " + Utf8ToUtf16(std::to_string(g_model->rows.size() + 1));
            // The row goes into the model as well as the list, so a refresh makes it again with
            // the same size.
            g_model->rows.push_back(name);
            InsertResultChild(new CTestRow(Snapin(), name, static_cast<int>(g_model->rows.size())));
        }
        return S_OK;
    }
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override { return type == CCT_SNAPIN_MANAGER ? S_OK : S_FALSE; }
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override
    {
        // The connection page takes no handle, so it is released here, and before the type test so
        // that a refused request releases it too.
        if (handle) MMCFreeNotifyHandle(handle);
        // This page belongs to adding the snap-in to a console, not to the root's properties.
        if (type != CCT_SNAPIN_MANAGER) return S_FALSE;
        return provider->AddPage(new CTestConnectionPage(connection_, self_));
    }

protected:
    void MakeScopeChildren(KELvo::CScopeCallback& callback) override
    {
        // Counts the calls, so a test can tell a list made anew from one that was kept.
        ++g_model->scopeListsMade;
        for (const std::u16string& name : g_model->folders) callback.Add(new CTestFolder(Snapin(), name));
    }
    void MakeResultChildren(KELvo::CResultCallback& callback) override
    {
        ++g_model->resultListsMade;
        // With a serverRows hook the rows come from a server, and the computer is checked first;
        // without one they come from the model.
        if (g_model->serverRows) {
            Variant computer, text;
            // Stays empty when the Computer property is missing or does not convert to text;
            // IsLocalComputer then decides on the empty name.
            std::u16string name;
            if (connection_->GetProperty(Bstr(u"Computer"), &computer) == S_OK &&
                SUCCEEDED(ChangeType(text, computer, VT_BSTR)))
                name = text.Str().Str();
            // For another computer the user gets a message and the list stays empty. The hook is
            // not called, so no server is asked.
            if (!KELvo::IsLocalComputer(name)) {
                Log("reach refused " + Narrow(name));
                Prompter().ShowMessage(nullptr, QString::fromStdU16String(KELvo::RemoteComputerMessage(name)),
                                       QStringLiteral("Test Snap-in"), MessageIcon::Stop);
                return;
            }
            const auto rows = g_model->serverRows();
            for (const auto& [row, state] : rows) callback.Add(new CTestRow(Snapin(), row, state));
            Log("server rows " + std::to_string(rows.size()));
            return;
        }
        int size = 0;
        // Sizes count from 1 in model order: rows "a" and "b" get 1 and 2.
        for (const std::u16string& name : g_model->rows) callback.Add(new CTestRow(Snapin(), name, ++size));
    }
    std::vector<KELvo::ItemMenuEntry> MenuEntries() override
    {
        // One entry for each of four places in the menu. Add Row is the one that Command acts on;
        // the others are just logged.
        return {{CCM_INSERTIONPOINTID_PRIMARY_TOP, kCommandAddRow, u"&Add Row", u"Adds a row to the list"},
                {CCM_INSERTIONPOINTID_PRIMARY_NEW, kCommandNewFolder, u"&Folder", u"Makes a new folder"},
                {CCM_INSERTIONPOINTID_PRIMARY_TASK, kCommandCheck, u"&Check", u"Checks the rows"},
                {CCM_INSERTIONPOINTID_PRIMARY_VIEW, kCommandDetails, u"&Details", u"Shows the details"}};
    }

private:
    KELvo::CNamespaceExtensionHelper* connection_;
    IUnknown* self_; // the snap-in, which owns the root
};

// ---- The snap-in -----------------------------------------------------------------------

class CTestComponent;

// A snap-in that logs the calls of its life, under TSnapin::kLogName.
template <class TSnapin, class TComponent>
class CLoggingSnapin : public KELvo::CSnapinBase<TSnapin, TComponent> {
    using Base = KELvo::CSnapinBase<TSnapin, TComponent>;

public:
    // The log line comes before the base does its work, so a call that fails is logged too. For
    // CTestSnapin it reads "data Initialize", for the extension "extension Initialize".
    HRESULT Initialize(IUnknown* console) override
    {
        Log(std::string(TSnapin::kLogName) + " Initialize");
        return Base::Initialize(console);
    }
    HRESULT Load(IStream* stream) override
    {
        Log(std::string(TSnapin::kLogName) + " Load");
        return Base::Load(stream);
    }
    HRESULT Destroy() override
    {
        Log(std::string(TSnapin::kLogName) + " Destroy");
        return Base::Destroy();
    }
};

class CTestSnapin final : public CLoggingSnapin<CTestSnapin, CTestComponent> {
public:
    static constexpr const char* kLogName = "data";
    CLSID SnapinClass() const override { return CLSID_TestSnapin; }

protected:
    // The same object serves as snap-in, connection and owner. The cast names the interface
    // through which IUnknown is reached, as a class with several COM interfaces has no single
    // conversion to it.
    CItemBase* CreateRootItem() override { return new CTestRoot(this, this, static_cast<IComponentData*>(this)); }
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override
    {
        *small = g_model->smallStrip;
        *large = g_model->largeStrip;
        *mask = 0x00FF00;
    }
};

// The number of the last component made. It does not go down when one is destroyed, so a number is
// not used twice within one registration.
int g_components = 0;

class CTestComponent final : public KELvo::CSnapinComponentBase<CTestSnapin, CTestComponent>,
                             public KELvo::CResultDataCompareExImpl,
                             public IExtendControlbar {
    using Base = KELvo::CSnapinComponentBase<CTestSnapin, CTestComponent>;

public:
    CTestComponent() : number_(++g_components)
    {
        Log("component " + std::to_string(number_) + " made");
        // Entered without a reference: the model must not keep a component alive, so the
        // destructor takes the entry out again.
        g_model->components.push_back(this);
    }
    ~CTestComponent() override
    {
        auto& all = g_model->components;
        // The cast gives the same interface address that was stored. If a new registration has
        // replaced the model meanwhile, nothing matches and nothing is erased.
        all.erase(std::remove(all.begin(), all.end(), static_cast<IComponent*>(this)), all.end());
    }
    // IExtendControlbar brings in a second IUnknown. These three overrides send both to the base's
    // single reference count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        // Logged here with the component's number, so a test can see which views were told of a
        // change.
        if (event == MMCN_VIEW_CHANGE)
            Log("component " + std::to_string(number_) + " view change " + std::to_string(param));
        return Base::Notify(dataObject, event, arg, param);
    }
    HRESULT Destroy(MMC_COOKIE cookie) override
    {
        Log("component " + std::to_string(number_) + " Destroy");
        // Lets go of the console's toolbar before the base breaks its ties with the console.
        toolbar_ = nullptr;
        return Base::Destroy(cookie);
    }

    HRESULT SetControlbar(IControlbar* bar) override
    {
        // The console passes null to take the control bar away; the toolbar reference must then be
        // dropped.
        if (!bar) {
            toolbar_ = nullptr;
            return S_OK;
        }
        ComPtr<IUnknown> control;
        // Passing this names the component as the one that hears the toolbar's clicks.
        HRESULT hr = bar->Create(TOOLBAR, this, control.Put());
        if (FAILED(hr)) return hr;
        hr = control->QueryInterface(IID_IToolbar, toolbar_.PutVoid());
        if (FAILED(hr)) return hr;
        MMCBUTTON buttons[2];
        buttons[0].idCommand = kButtonRefreshRows;
        buttons[0].fsState = TBSTATE_ENABLED;
        // The structure takes pointers to writable text although the literals are constant, hence
        // the casts.
        buttons[0].lpButtonText = const_cast<LPOLESTR>(u"Refresh rows");
        buttons[0].lpTooltipText = const_cast<LPOLESTR>(u"Makes the rows again");
        buttons[1].idCommand = kButtonStop;
        buttons[1].lpButtonText = const_cast<LPOLESTR>(u"Stop");
        buttons[1].lpTooltipText = const_cast<LPOLESTR>(u"Stops nothing");
        hr = toolbar_->AddButtons(2, buttons);
        if (FAILED(hr)) return hr;
        // The toolbar is attached after its buttons are in place; a failure further up returns
        // before this.
        return bar->Attach(TOOLBAR, toolbar_.Get());
    }
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM, LPARAM param) override
    {
        if (event != MMCN_BTN_CLICK) return S_OK;
        // For a click, param is the button's command number.
        Log("button " + std::to_string(param));
        if (param == kButtonRefreshRows)
            if (auto* root = dynamic_cast<KELvo::CRefreshResultChildrenItem*>(SnapinData()->RootItem()))
                return ComBoundary([&] { return root->RefreshResultChildren(); });
        return S_OK;
    }

private:
    int number_;
    ComPtr<IToolbar> toolbar_;
};

// ---- The extension -------------------------------------------------------------------------

class CExtensionRow final : public KELvo::CResultItem {
public:
    CExtensionRow(KELvo::CSnapinCore* snapin, std::u16string name, std::u16string value)
        : CItemBase(snapin, kTestRowType, std::move(name)), value_(std::move(value))
    {
    }
    std::u16string GetResultPaneColInfo(int column) override
    {
        return column == 0 ? ShownName() : column == 1 ? value_ : std::u16string();
    }

private:
    std::u16string value_;
};

class CExtensionRoot final : public KELvo::CRefreshResultChildrenItem {
public:
    CExtensionRoot(KELvo::CSnapinCore* snapin) : CItemBase(snapin, kTestExtensionRootType, u"Extension Root")
    {
        // No children in the tree, so the console draws no expander.
        m_scopeDataItem.cChildren = 0;
    }
    void InsertColumns(IHeaderCtrl2* header) override
    {
        Raise(header->InsertColumn(0, u"Property", LVCFMT_LEFT, 120));
        Raise(header->InsertColumn(1, u"Value", LVCFMT_LEFT, 160));
    }

protected:
    // The connection properties as this snap-in sees them: its own, else the parent's.
    void MakeResultChildren(KELvo::CResultCallback& callback) override
    {
        for (const char16_t* name : {u"Computer", u"User"}) {
            Variant value;
            // Shown when the property is absent or cannot be turned into text, so both rows appear
            // in either case and a test can tell a missing value.
            std::u16string text = u"(none)";
            Variant asText;
            if (Snapin()->SnapinInterface()->GetProperty(Bstr(name), &value) == S_OK &&
                SUCCEEDED(ChangeType(asText, value, VT_BSTR)))
                text = asText.Str().Str();
            callback.Add(new CExtensionRow(Snapin(), name, text));
        }
    }
};

class CExtensionComponent;

class CTestExtension final : public CLoggingSnapin<CTestExtension, CExtensionComponent> {
public:
    static constexpr const char* kLogName = "extension";
    CLSID SnapinClass() const override { return CLSID_TestSnapinExtension; }
    // Ties the extension to the folders of the test snap-in by their node type; the console loads
    // it for nodes of that type.
    std::vector<std::u16string> GetExtendedNodeTypes() const override { return {GuidToString16(kTestFolderType)}; }

protected:
    CItemBase* CreateRootItem() override { return new CExtensionRoot(this); }
};

class CExtensionComponent final : public KELvo::CSnapinComponentBase<CTestExtension, CExtensionComponent> {};

template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
{
    // These classes do not support being part of an outer object.
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary reference lasts for the query. If the query succeeds, the caller's reference
    // keeps the object; if it fails, the object goes away with the temporary one.
    return ComBoundary([&] { return T::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

} // namespace

TestSnapinModel& TestSnapinState() { return *g_model; }

HRESULT CreateTestSnapin(IUnknown* outer, REFIID riid, void** ppv) { return Create<CTestSnapin>(outer, riid, ppv); }
HRESULT CreateTestSnapinExtension(IUnknown* outer, REFIID riid, void** ppv)
{
    return Create<CTestExtension>(outer, riid, ppv);
}

TestSnapinRegistration::TestSnapinRegistration()
{
    // Model and numbering are reset before the classes are registered, so the first object the
    // console makes logs into the new model and the first component is number 1.
    g_model = std::make_unique<TestSnapinModel>();
    g_components = 0;
    // The factory is a temporary; the registration holds its own reference until it is revoked.
    CoRegisterClassObject(CLSID_TestSnapin, MakeClassFactory(CreateTestSnapin, FactoryKind::Normal).Get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapin_);
    CoRegisterClassObject(CLSID_TestSnapinExtension,
                          MakeClassFactory(CreateTestSnapinExtension, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &extension_);
}

TestSnapinRegistration::~TestSnapinRegistration()
{
    // Ends the making of new snap-ins. The model is left in place, so the log can still be read
    // and objects that live on can still write to it.
    CoRevokeClassObject(snapin_);
    CoRevokeClassObject(extension_);
}

} // namespace Testing
