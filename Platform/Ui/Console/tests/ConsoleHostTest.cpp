// The host against a snap-in written straight on the contract, which logs every call it
// gets: what the host calls, in which order, and what it does with the answers.
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Persist.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Com/Categories.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/AddSnapinDialog.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/SnapinCatalog.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Set up with the file's globals, ahead of the test bodies, because the tests build widgets and
// post calls to the event loop. Nothing reads the value.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

constexpr CLSID CLSID_Logged = MakeGuid("{3B7E0C52-9A14-4D6F-8E21-C5A9F0B7D364}");
constexpr CLSID CLSID_LoggedExtension = MakeGuid("{9E4A1B63-2C75-4F08-B3D6-17E8A0C9F425}");
constexpr GUID kRootType = MakeGuid("{D2C8A4E6-1F3B-4A5D-9C7E-0B2D4F6A8C1E}");
constexpr GUID kChildType = MakeGuid("{5A3C1E7F-9B2D-4C6E-8A0F-1D3B5C7E9F2A}");

// Points at the running fixture's log between SetUp and TearDown; while it is null, lines are
// dropped instead of written to a destroyed vector.
std::vector<std::string>* g_log = nullptr;
void Log(const std::string& line)
{
    if (g_log) g_log->push_back(line);
}

std::string Hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// A strip of two square pictures of side size: red, then blue.
QImage Strip(int size)
{
    // For size 16 the strip is 32 by 16: columns 0 to 15 stay red, 16 to 31 turn blue, so picture
    // n starts at column n * size.
    QImage strip(2 * size, size, QImage::Format_RGB32);
    strip.fill(Qt::red);
    for (int y = 0; y < size; ++y)
        for (int x = size; x < 2 * size; ++x) strip.setPixelColor(x, y, Qt::blue);
    return strip;
}

// Cookies: 0 the static node, 1 "Child" (a scope node), 10 + i result row i.
class CLoggedComponent;

// Component data for both test classes: the plain snap-in and, with the extension flag set, the
// one that grows under another snap-in's node. One object serves all views of a host, makes a
// component for each, and logs under name_ the calls whose order the tests compare.
class CLoggedData final : public ComObject<CLoggedData, IComponentData, IExtendContextMenu, IExtendPropertySheet,
                                           IPersistStream, Via<IPersist, IPersistStream>> {
public:
    explicit CLoggedData(const char* name = "data") : name_(name) {}
    // Both interfaces are taken from the one console object the host passes. Notify needs them
    // later, so expanding works only after this has run.
    HRESULT Initialize(IUnknown* console) override
    {
        Log(std::string(name_) + " Initialize");
        console->QueryInterface(IID_IConsole2, console_.PutVoid());
        console->QueryInterface(IID_IConsoleNameSpace2, space_.PutVoid());
        return S_OK;
    }
    HRESULT CreateComponent(IComponent** component) override;
    HRESULT Notify(LPDATAOBJECT dataObject, MMC_NOTIFY_TYPE event, LPARAM, LPARAM param) override
    {
        // -1 remains when dataObject names no node, so the expected logs can tell such calls from
        // ones about the static node, whose cookie is 0.
        MMC_COOKIE cookie = -1;
        ItemOf(dataObject, &cookie, nullptr);
        Log(std::string(name_) + " Notify " + Hex(event) + " cookie " + std::to_string(cookie));
        if (event == MMCN_EXPAND && cookie == 0 && !extension) {
            // Two pictures, red at 0 and blue at 1; the child shows blue.
            ComPtr<IImageList> images;
            console_->QueryScopeImageList(images.Put());
            // The strips stay in scope until ImageListSetStrip has returned, since only their
            // handle values are passed on.
            const Platform::Ui::COwnedImage smallStrip(Strip(16)), largeStrip(Strip(32));
            LONG_PTR small = static_cast<LONG_PTR>(smallStrip.Handle());
            LONG_PTR large = static_cast<LONG_PTR>(largeStrip.Handle());
            images->ImageListSetStrip(&small, &large, 0, 0);
            SCOPEDATAITEM child;
            child.mask = SDI_STR | SDI_PARAM | SDI_CHILDREN | SDI_IMAGE;
            child.nImage = 1;
            child.displayname = const_cast<LPOLESTR>(u"Child");
            child.lParam = 1;
            child.cChildren = 0;
            // For an expand, param is the handle of the node being expanded, which makes it the
            // new item's parent.
            child.relativeID = param;
            return space_->InsertItem(&child);
        }
        // The extension is told of another snap-in's node, so the cookie is not its own and is not
        // tested: it inserts under whatever node it is given.
        if (event == MMCN_EXPAND && extension) {
            SCOPEDATAITEM root;
            root.mask = SDI_STR | SDI_PARAM;
            root.displayname = const_cast<LPOLESTR>(u"Extension root");
            root.lParam = 5;
            root.relativeID = param;
            return space_->InsertItem(&root);
        }
        if (event == MMCN_PROPERTY_CHANGE) Log(std::string(name_) + " property change " + std::to_string(param));
        return S_OK;
    }
    // The console's interfaces are dropped here, not in the destructor, so that snap-in and
    // console do not keep each other alive after the close.
    HRESULT Destroy() override
    {
        Log(std::string(name_) + " Destroy");
        console_ = nullptr;
        space_ = nullptr;
        return S_OK;
    }
    // The node type decides which extensions apply: cookie 0 gives kRootType, the type the
    // extension is added for in the tests, and everything else kChildType. Detach hands the
    // reference over to the caller.
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* out) override
    {
        *out = MakeDataObject({.cookie = cookie, .type = type, .nodeType = cookie == 0 ? kRootType : kChildType,
                               .displayName = cookie == 0 ? u"Logged" : u"Child"})
                   .Detach();
        return S_OK;
    }
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override
    {
        if (item->mask & SDI_STR) item->displayname = const_cast<LPOLESTR>(extension ? u"Extension" : u"Logged");
        return S_OK;
    }
    HRESULT CompareObjects(LPDATAOBJECT, LPDATAOBJECT) override { return S_FALSE; }

    // Menu items at every insertion point; the host keeps those it allows.
    HRESULT AddMenuItems(LPDATAOBJECT, IContextMenuCallback* callback, long*) override
    {
        // The arrays run in step: i = 2 is Task, with "Task status", command 102 and the task
        // insertion point.
        const long points[] = {CCM_INSERTIONPOINTID_PRIMARY_TOP, CCM_INSERTIONPOINTID_PRIMARY_NEW,
                               CCM_INSERTIONPOINTID_PRIMARY_TASK, CCM_INSERTIONPOINTID_PRIMARY_VIEW};
        const char16_t* names[] = {u"Top", u"New", u"Task", u"View"};
        for (int i = 0; i < 4; ++i) {
            CONTEXTMENUITEM item;
            // Lives for one turn of the loop, so the callback has to take the text before AddItem
            // returns.
            std::u16string status = std::u16string(names[i]) + u" status";
            item.strName = const_cast<LPOLESTR>(names[i]);
            item.strStatusBarText = status.data();
            item.lCommandID = 100 + i;
            item.lInsertionPointID = points[i];
            callback->AddItem(&item);
        }
        return S_OK;
    }
    HRESULT Command(long command, LPDATAOBJECT) override
    {
        Log(std::string(name_) + " Command " + std::to_string(command));
        return S_OK;
    }
    // The type tells why pages are wanted: CCT_SNAPIN_MANAGER while the snap-in is being added,
    // another value for an existing node. The handle is kept for the tests, which notify through
    // it and free it in the page's stead.
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, LPDATAOBJECT dataObject) override
    {
        DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
        ItemOf(dataObject, nullptr, &type);
        Log(std::string(name_) + " CreatePropertyPages " + Hex(type));
        auto* page = new CPropertyPage;
        page->setWindowTitle(type == CCT_SNAPIN_MANAGER ? "Connection" : "General");
        notifyHandle = handle;
        return provider->AddPage(page);
    }
    HRESULT QueryPagesFor(LPDATAOBJECT) override { return S_OK; }

    // IPersistStream: the state is the stream's bytes; "bad" cannot be loaded.
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = extension ? CLSID_LoggedExtension : CLSID_Logged, S_OK; }
    // S_OK means changed and S_FALSE unchanged for IPersistStream, so this snap-in reports itself
    // as needing a save every time.
    HRESULT IsDirty() override { return S_OK; }
    HRESULT Load(IStream* stream) override
    {
        std::vector<std::uint8_t> bytes;
        ReadStreamBytes(stream, &bytes);
        state.assign(bytes.begin(), bytes.end());
        // Logged before the check, so a refused load shows too. The error text set below is what
        // the host's message must quote in the bad-document test.
        Log(std::string(name_) + " Load " + state);
        if (state == "bad") {
            SetErrorInfo(0, MakeErrorInfo(Bstr(u"the settings are damaged")).Get());
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT Save(IStream* stream, BOOL) override
    {
        Log(std::string(name_) + " Save");
        // Exactly size() bytes go out, with neither length nor terminator, so the zero byte at the
        // front of state survives.
        return stream->Write(state.data(), static_cast<ULONG>(state.size()), nullptr);
    }
    HRESULT GetSizeMax(std::uint64_t* size) override { return *size = 1024, S_OK; }

    // The length is given because the text starts with a zero byte, which would end it at once: 3
    // raw bytes and 5 letters make 8. Bytes such as 0, 1 and 0xFF cannot stand as they are in an
    // XML document, so they test its encoding.
    std::string state = std::string("\0\x01\xFFstate", 8);
    bool extension = false;
    LONG_PTR notifyHandle = 0;
    ComPtr<IConsole2> console_;
    ComPtr<IConsoleNameSpace2> space_;

private:
    const char* name_;
};

// The view's half of the snap-in: a component belongs to one view and fills its list, message
// view, verbs and toolbar when the host calls it. The number, given in order of creation, marks
// its log lines so that tests can tell the views apart.
class CLoggedComponent final : public ComObject<CLoggedComponent, IComponent, IExtendControlbar> {
public:
    explicit CLoggedComponent(int number) : number_(number) {}
    HRESULT Initialize(IConsole* console) override
    {
        Log("component " + std::to_string(number_) + " Initialize");
        console->QueryInterface(IID_IConsole2, console_.PutVoid());
        console->QueryInterface(IID_IResultData, result_.PutVoid());
        console->QueryInterface(IID_IHeaderCtrl2, header_.PutVoid());
        return S_OK;
    }
    HRESULT Notify(LPDATAOBJECT dataObject, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override
    {
        MMC_COOKIE cookie = -1;
        ItemOf(dataObject, &cookie, nullptr);
        Log("component " + std::to_string(number_) + " Notify " + Hex(event) + " arg " + std::to_string(arg) +
            " param " + std::to_string(param) + " cookie " + std::to_string(cookie));
        // For a show, arg is nonzero on the way in and 0 on the way out, so columns and rows are
        // added only when the node appears.
        if (event == MMCN_SHOW && arg && cookie == 1) {
            header_->InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
            header_->InsertColumn(1, u"Size", LVCFMT_LEFT, 50);
            // The cookies come out as 10, 11 and 12 in this order, which sorting by text then
            // changes to a2, A9, b10.
            for (const char16_t* name : {u"b10", u"a2", u"A9"}) {
                // b10 shows red, a2 asks (blue), A9 has no picture.
                RESULTDATAITEM row;
                row.mask = RDI_STR | RDI_PARAM;
                // At this point names_ holds the earlier rows only: size 0 for b10 and 1 for a2
                // set the bit, 2 for A9 does not.
                if (names_.size() < 2) row.mask |= RDI_IMAGE;
                row.nImage = names_.empty() ? 0 : MMC_IMAGECALLBACK;
                // The text is left to GetDisplayInfo, which is why names_ gets its entry before
                // InsertItem: a question asked during the insertion already finds it.
                row.str = MMC_CALLBACK;
                row.lParam = 10 + static_cast<int>(names_.size());
                names_.push_back(name);
                result_->InsertItem(&row);
            }
            console_->SetStatusText(const_cast<LPOLESTR>(u"Deleting items|%33|1/3 done"));
        }
        if (event == MMCN_SELECT) {
            ComPtr<IConsoleVerb> verbs;
            console_->QueryConsoleVerb(verbs.Put());
            verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, 1);
            verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, 1);
            verbs->SetDefaultVerb(MMC_VERB_PROPERTIES);
        }
        // The static node uses the message view that GetResultViewType asked for, so
        // QueryResultView has that control to give. With another kind of control the second query
        // fails and nothing is set.
        if (event == MMCN_SHOW && arg && cookie == 0) {
            ComPtr<IUnknown> view;
            ComPtr<IMessageView> message;
            if (SUCCEEDED(console_->QueryResultView(view.Put())) &&
                SUCCEEDED(view->QueryInterface(IID_IMessageView, message.PutVoid()))) {
                message->SetTitleText(u"Nothing here");
                message->SetBodyText(u"Add a snap-in.");
                message->SetIcon(Icon_Information);
            }
        }
        return S_OK;
    }
    HRESULT Destroy(MMC_COOKIE) override
    {
        Log("component " + std::to_string(number_) + " Destroy");
        console_ = nullptr;
        result_ = nullptr;
        header_ = nullptr;
        toolbar_ = nullptr;
        return S_OK;
    }
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, LPDATAOBJECT* out) override
    {
        *out = MakeDataObject({.cookie = cookie, .type = type, .nodeType = kChildType}).Detach();
        return S_OK;
    }
    // The class id text is allocated with the COM task allocator because the caller frees it. Null
    // asks for the ordinary list, which the child node uses.
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override
    {
        *viewType = cookie == 0 ? CoTaskMemText(GuidToString16(CLSID_MessageView)) : nullptr;
        *options = MMC_VIEW_OPTIONS_NONE;
        return S_OK;
    }
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override
    {
        // Undoes the 10 + i of the cookie: 11 gives i = 1, hence "a2" in column 0 and "1" in
        // column 1. A cookie below 10 wraps to a huge number and is refused by the range check.
        const auto i = static_cast<std::size_t>(item->lParam - 10);
        if (i >= names_.size()) return E_INVALIDARG;
        if (item->mask & RDI_IMAGE) item->nImage = 1;
        // Held in a member because item->str must stay readable after the return; the next call
        // overwrites it.
        sizes_ = item->nCol == 0 ? names_[i] : std::u16string(1, static_cast<char16_t>(u'0' + i));
        item->str = sizes_.data();
        return S_OK;
    }
    HRESULT CompareObjects(LPDATAOBJECT, LPDATAOBJECT) override { return S_FALSE; }

    HRESULT SetControlbar(IControlbar* bar) override
    {
        Log("component " + std::to_string(number_) + (bar ? " SetControlbar" : " SetControlbar null"));
        if (!bar) return S_OK;
        ComPtr<IUnknown> control;
        // Passing this makes the component the receiver of the toolbar's clicks, which arrive in
        // ControlbarNotify with the command id as param.
        bar->Create(TOOLBAR, this, control.Put());
        control->QueryInterface(IID_IToolbar, toolbar_.PutVoid());
        // Only command 7 is given TBSTATE_ENABLED. Command 8 keeps MMCBUTTON's default state,
        // which the tests expect to be disabled.
        MMCBUTTON buttons[2];
        buttons[0].idCommand = 7;
        buttons[0].fsState = TBSTATE_ENABLED;
        buttons[0].lpTooltipText = const_cast<LPOLESTR>(u"Go");
        buttons[1].idCommand = 8;
        buttons[1].lpTooltipText = const_cast<LPOLESTR>(u"Stop");
        toolbar_->AddButtons(2, buttons);
        bar->Attach(TOOLBAR, toolbar_.Get());
        return S_OK;
    }
    HRESULT ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM, LPARAM param) override
    {
        if (event == MMCN_BTN_CLICK) Log("component " + std::to_string(number_) + " button " + std::to_string(param));
        return S_OK;
    }

private:
    int number_;
    ComPtr<IConsole2> console_;
    ComPtr<IResultData> result_;
    ComPtr<IHeaderCtrl2> header_;
    ComPtr<IToolbar> toolbar_;
    std::vector<std::u16string> names_;
    std::u16string sizes_;
};

// Set back to 0 by SetUp, so each test counts its components from 1, across all the hosts it
// makes.
int g_components = 0;

HRESULT CLoggedData::CreateComponent(IComponent** component)
{
    Log(std::string(name_) + " CreateComponent");
    *component = CLoggedComponent::Make(++g_components).Detach();
    return S_OK;
}

// Sets the flag before an interface leaves, so the host does not meet the object as the plain
// snap-in. QueryInterface takes the caller's reference, and data drops its own on return.
HRESULT CreateExtension(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    auto data = CLoggedData::Make("extension");
    data->extension = true;
    return data->QueryInterface(riid, ppv);
}

// Gives each test a host with two snap-in classes registered for this process, and a prompter that
// records messages and answers dialogs from a queue. The call sequences the tests expect are
// compared against log.
class ConsoleHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log = &log;
        g_components = 0;
        // A class object registered in process lets the host create the snap-in without a registry
        // entry.
        ASSERT_EQ(CoRegisterClassObject(CLSID_Logged, MakeClassFactory(CreatorOf<CLoggedData>, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_LoggedExtension, MakeClassFactory(CreateExtension, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &extensionCookie_),
                  S_OK);
    }
    void TearDown() override
    {
        // Closed while the classes and the log are still there, since closing calls into the
        // snap-ins. Tests that closed the host themselves come through here again, so a second
        // Close must do no harm.
        host.Close();
        CoRevokeClassObject(cookie_);
        CoRevokeClassObject(extensionCookie_);
        g_log = nullptr;
    }
    int Add()
    {
        int index = -1;
        // EXPECT, because gtest's ASSERT returns without a value and does not compile in a
        // function returning int.
        EXPECT_EQ(host.AddSnapin(CLSID_Logged, {}, &index), S_OK);
        EXPECT_EQ(host.StartSnapin(index), S_OK);
        return index;
    }

    // The prompter and the log come before host, so they are destroyed after it.
    Testing::ScriptedPrompter prompter;
    std::vector<std::string> log;
    CConsoleHost host;
    DWORD cookie_ = 0, extensionCookie_ = 0;
};

// The new view comes first, so one start has to make a component for each of two views. A host
// begins with view 0, hence the 1.
TEST_F(ConsoleHostTest, CallOrderOnAddNewWindowAndClose)
{
    const int second = host.NewView();
    EXPECT_EQ(second, 1);
    Add();
    ASSERT_EQ(host.RootNodes().size(), 1u);
    EXPECT_EQ(host.NodeName(host.RootNodes()[0]), u"Logged") << "the static node is named through GetDisplayInfo";
    host.Close();
    // Going in, each component is made, initialized and given its control bar before the next.
    // Going out, both components end before the data they came from.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "data Initialize", "data CreateComponent", "component 1 Initialize", "component 1 SetControlbar",
                       "data CreateComponent", "component 2 Initialize", "component 2 SetControlbar",
                       "component 1 SetControlbar null", "component 1 Destroy", "component 2 SetControlbar null",
                       "component 2 Destroy", "data Destroy"}));
    EXPECT_FALSE(host.SnapinLive(0));
}

TEST_F(ConsoleHostTest, FindExpandSelectShowsRowsColumnsStatusVerbsAndSortsByText)
{
    Add();
    // Adding alone expands nothing, so FindNode has to expand "Logged" on its way down for "Child"
    // to exist.
    const HSCOPEITEM child = host.FindNode({u"Logged", u"Child"});
    ASSERT_NE(child, 0);
    ASSERT_EQ(host.SelectNode(0, child), S_OK);
    CConsoleView& view = host.View(0);
    ASSERT_EQ(view.Columns().size(), 2u);
    EXPECT_EQ(view.Columns()[1].title, u"Size");
    ASSERT_EQ(view.Rows().size(), 3u);
    EXPECT_EQ(view.RowText(view.Rows()[0], 0), u"b10");
    EXPECT_EQ(view.RowText(view.Rows()[2], 1), u"2");
    EXPECT_EQ(view.StatusText(), u"Deleting items|%33|1/3 done");
    EXPECT_TRUE(view.VerbState(MMC_VERB_PROPERTIES, ENABLED));
    EXPECT_FALSE(view.VerbState(MMC_VERB_DELETE, ENABLED));
    EXPECT_EQ(view.DefaultVerb(), MMC_VERB_PROPERTIES);

    // By code unit A9 would lead, because A (0x41) lies below a (0x61); ignoring case, a2 comes
    // before A9.
    ASSERT_EQ(host.SortColumn(0, 0, false), S_OK);
    std::vector<std::u16string> names;
    for (const ResultRow& r : view.Rows()) names.push_back(view.RowText(r, 0));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a2", u"A9", u"b10"})) << "by text, case-insensitive";

    // Selecting another node hides this one first.
    log.clear();
    ASSERT_EQ(host.SelectNode(0, host.FindNode({u"Logged"})), S_OK);
    ASSERT_GE(log.size(), 2u);
    // The 0 in arg is the hide, param the handle of the node being left, and cookie 1 that same
    // node.
    EXPECT_EQ(log[0], "component 1 Notify 8016 arg 0 param " + std::to_string(child) + " cookie 1");
    EXPECT_TRUE(view.Rows().empty());
}

TEST_F(ConsoleHostTest, MessageViewMenusAtAllowedPointsToolbarAndUpdateAllViews)
{
    host.NewView();
    const int snapin = Add();
    const HSCOPEITEM root = host.FindNode({u"Logged"});
    ASSERT_EQ(host.SelectNode(0, root), S_OK);
    CConsoleView& view = host.View(0);
    ASSERT_TRUE(view.ShowsMessageView());
    EXPECT_EQ(view.MessageView().title, u"Nothing here");
    EXPECT_EQ(view.MessageView().body, u"Add a snap-in.");
    EXPECT_EQ(view.MessageView().icon, Icon_Information);

    // Row -1 means the scope node itself, so the component data rather than a component supplies
    // the items. Four are offered; the two flags let Top and Task through.
    const auto menu = host.ContextMenu(0, -1, CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_TASK);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].name, u"Top");
    EXPECT_EQ(menu[0].statusText, u"Top status");
    EXPECT_EQ(menu[1].name, u"Task");
    log.clear();
    EXPECT_EQ(host.RunMenuCommand(0, -1, menu[1]), S_OK);
    EXPECT_EQ(log, std::vector<std::string>{"data Command 102"});

    const auto buttons = view.ToolbarButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1].tooltip, u"Stop");
    log.clear();
    EXPECT_EQ(host.ClickToolbarButton(0, 7), S_OK);
    EXPECT_EQ(host.ClickToolbarButton(0, 8), S_FALSE) << "a disabled button does nothing";
    EXPECT_EQ(log, std::vector<std::string>{"component 1 button 7"});

    // UpdateAllViews reaches the component of every view, with the hint.
    log.clear();
    ComPtr<IDataObject> dataObject = host.ScopeDataObject(root);
    ComPtr<IConsole> console;
    ComPtr<IComponentData> data = host.ComponentData(snapin);
    // The cast holds because the class object runs in this process, so the interface points into
    // the CLoggedData itself.
    static_cast<CLoggedData*>(data.Get())->console_->UpdateAllViews(dataObject.Get(), 0, -1);
    // Component 1 belongs to view 0 and component 2 to view 1. The -1 is the hint as passed; the
    // cookie is read back from root's data object.
    EXPECT_EQ(log, (std::vector<std::string>{"component 1 Notify 8017 arg 0 param -1 cookie 0",
                                             "component 2 Notify 8017 arg 0 param -1 cookie 0"}));
}

TEST_F(ConsoleHostTest, PropertySheetChangeReachesTheComponentDataQueuedAndTheHandleIsFreed)
{
    const int snapin = Add();
    ASSERT_EQ(host.SelectNode(0, host.FindNode({u"Logged"})), S_OK);
    QWidget* opened = nullptr;
    // The connection has no context object, so it lasts as long as host while opened is a local:
    // no sheet may open after the test body ends.
    QObject::connect(&host, &CConsoleHost::PropertiesOpened, [&](QWidget* sheet) { opened = sheet; });
    const int handlesBefore = LivePropertyNotifyHandles();
    ASSERT_EQ(host.RunVerb(0, -1, MMC_VERB_PROPERTIES), S_OK);
    auto* sheet = qobject_cast<CPropertySheet*>(opened);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), "Logged Properties");
    EXPECT_EQ(sheet->PageCount(), 1);
    // The test plays the page's part from here on: it notifies and frees with the handle the
    // snap-in kept.
    const LONG_PTR handle = static_cast<CLoggedData*>(host.ComponentData(snapin).Get())->notifyHandle;
    log.clear();
    ASSERT_EQ(MMCPropertyChangeNotify(handle, 77), S_OK);
    // Nothing may arrive yet; the call waits in the event queue until processEvents.
    EXPECT_TRUE(log.empty());
    QCoreApplication::processEvents();
    // The property change names no node, so the cookie stays -1, and 77 comes through unchanged.
    EXPECT_EQ(log, (std::vector<std::string>{"data Notify 8010 cookie -1", "data property change 77"}));
    EXPECT_EQ(MMCFreeNotifyHandle(handle), S_OK);
    EXPECT_EQ(LivePropertyNotifyHandles(), handlesBefore);
    sheet->close();
}

TEST_F(ConsoleHostTest, AnExtensionInsertsItsRootUnderTheNodeTypeItExtendsAndARefreshAsksAgain)
{
    Add();
    int extension = -1;
    ASSERT_EQ(host.AddSnapin(CLSID_LoggedExtension, {kRootType}, &extension), S_OK);
    ASSERT_EQ(host.StartSnapin(extension), S_OK);
    EXPECT_EQ(host.RootNodes().size(), 1u) << "an extension has no static node of its own";
    const HSCOPEITEM root = host.FindNode({u"Logged"});
    ASSERT_NE(host.FindNode({u"Logged", u"Child"}), 0);
    ASSERT_NE(host.FindNode({u"Logged", u"Extension root"}), 0);
    EXPECT_EQ(host.Node(root)->children.size(), 2u);

    log.clear();
    ASSERT_EQ(host.RefreshNode(root), S_OK);
    // Two rounds, the snap-in ahead of its extension in both: first the old children are given up,
    // then the node with cookie 0 is expanded again.
    EXPECT_EQ(log, (std::vector<std::string>{"data Notify 8013 cookie -1", "extension Notify 8013 cookie -1",
                                             "data Notify 800B cookie 0", "extension Notify 800B cookie 0"}));
    // Without the first round the expansion would add to the old children and leave 4.
    EXPECT_EQ(host.Node(root)->children.size(), 2u);
}

TEST_F(ConsoleHostTest, AddingRunsTheSnapinManagerPagesAsAWizardWhoseCancelRemovesTheSnapin)
{
    int index = -1;
    // Dialog answers are used up in the order they were pushed, one for each dialog opened.
    prompter.dialogs.push_back([](QDialog& d) { d.reject(); });
    EXPECT_EQ(host.AddSnapinInteractively(CLSID_Logged, {}, &index), S_FALSE);
    // The pages come before any component, so a cancel has only the component data to destroy.
    EXPECT_EQ(log, (std::vector<std::string>{"data Initialize", "data CreatePropertyPages 8002", "data Destroy"}));
    EXPECT_TRUE(host.RootNodes().empty());
    EXPECT_EQ(prompter.dialogTitles, std::vector<QString>{"Add Snap-in"});

    log.clear();
    prompter.dialogs.push_back([&](QDialog& d) {
        auto& wizard = static_cast<CWizardSheet&>(d);
        EXPECT_EQ(wizard.ActivePage()->windowTitle(), "Connection");
        wizard.accept();
    });
    EXPECT_EQ(host.AddSnapinInteractively(CLSID_Logged, {}, &index), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"data Initialize", "data CreatePropertyPages 8002", "data CreateComponent",
                                             "component 1 Initialize", "component 1 SetControlbar"}));
    EXPECT_EQ(host.RootNodes().size(), 1u);
}

TEST_F(ConsoleHostTest, AClassThatIsNotRegisteredIsNamedThroughThePrompter)
{
    int index = -1;
    EXPECT_EQ(host.AddSnapin(MakeGuid("{00000000-1111-2222-3333-444444444444}"), {}, &index), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.contains("{00000000-1111-2222-3333-444444444444}"));
    EXPECT_EQ(host.SnapinCount(), 0);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are flushed when file is destroyed on return, before a host opens the document.
    file.write(bytes);
}

TEST_F(ConsoleHostTest, ADocumentRoundTripsByteForByteWithViewsAndExtensions)
{
    Testing::TempDirectory dir{"kelvo-console-doc"};
    const QString first = QString::fromStdString((dir.Path() / "first.kconsole").string());
    const QString second = QString::fromStdString((dir.Path() / "second.kconsole").string());
    Add();
    int extension = -1;
    ASSERT_EQ(host.AddSnapin(CLSID_LoggedExtension, {kRootType}, &extension), S_OK);
    ASSERT_EQ(host.StartSnapin(extension), S_OK);
    host.NewView();
    // View 1 gets a selection and geometry of its own, to be found again after loading.
    ASSERT_EQ(host.SelectNode(1, host.FindNode({u"Logged", u"Child"})), S_OK);
    host.View(1).SetGeometry(QRect(10, 20, 640, 480));
    ASSERT_EQ(host.SaveDocument(first), S_OK);
    const QByteArray saved = ReadFile(first);
    EXPECT_TRUE(saved.contains("<kelvo-console-document version=\"1\">"));
    // Closed first, so that the calls logged from here on come from the second host alone.
    host.Close();

    CConsoleHost again;
    log.clear();
    ASSERT_EQ(again.OpenDocument(first), S_OK);
    EXPECT_TRUE(prompter.messages.empty());
    ASSERT_EQ(log.size() >= 2, true);
    EXPECT_EQ(log[0], "data Initialize");
    // Load has to follow Initialize directly, before a component sees the state. The zero byte
    // makes the explicit length necessary here as well.
    EXPECT_EQ(log[1], std::string("data Load ") + std::string("\0\x01\xFFstate", 8)) << "the stream byte for byte";
    ASSERT_EQ(again.ViewCount(), 2);
    EXPECT_EQ(again.View(1).Geometry(), QRect(10, 20, 640, 480));
    EXPECT_EQ(again.NodeName(again.View(1).Selected()), u"Child");
    ASSERT_EQ(again.SaveDocument(second), S_OK);
    // Equal bytes need a stable order and nothing that differs from one save to the next, such as
    // a time or a handle.
    EXPECT_EQ(ReadFile(second), saved);
    again.Close();
}

TEST_F(ConsoleHostTest, BadDocumentsAreRefusedAndNamedThroughThePrompter)
{
    Testing::TempDirectory dir{"kelvo-console-bad"};
    const QString path = QString::fromStdString((dir.Path() / "bad.kconsole").string());
    const QByteArray good(GuidToString(CLSID_Logged).c_str());
    const struct {
        const char* name;
        QByteArray xml;
        const char* said; // part of the message
        int snapins;      // live after opening
    } cases[] = {
        {"another version", "<kelvo-console-document version=\"2\"/>", "version 2", 0},
        {"malformed", "<kelvo-console-document version=\"1\"><snapin", "malformed", 0},
        {"not a document", "<html/>", "not a console document", 0},
        {"not xml", "plain text", "not an XML document", 0},
        {"stream not base64",
         "<kelvo-console-document version=\"1\"><snapin class=\"" + good +
             "\" place=\"standalone\" order=\"0\"><stream>@@@</stream></snapin></kelvo-console-document>",
         "not base64", 0},
        {"load fails",
         "<kelvo-console-document version=\"1\"><snapin class=\"" + good +
             "\" place=\"standalone\" order=\"0\"><stream>YmFk</stream></snapin></kelvo-console-document>",
         "the settings are damaged", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        WriteFile(path, c.xml);
        CConsoleHost opened;
        opened.OpenDocument(path);
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_TRUE(prompter.messages[0].text.contains(c.said)) << prompter.messages[0].text.toStdString();
        int live = 0;
        // A snap-in may keep its entry without being live, so the live ones are counted one by
        // one; true adds 1.
        for (int i = 0; i < opened.SnapinCount(); ++i) live += opened.SnapinLive(i);
        EXPECT_EQ(live, c.snapins);
        EXPECT_TRUE(opened.RootNodes().empty());
        opened.Close();
    }
}

TEST_F(ConsoleHostTest, AClassNotRegisteredIsNamedTheRestOpensAndItsStreamIsSavedBackUnchanged)
{
    Testing::TempDirectory dir{"kelvo-console-kept"};
    const QString path = QString::fromStdString((dir.Path() / "kept.kconsole").string());
    const QByteArray logged = QByteArray(GuidToString(CLSID_Logged).c_str());
    WriteFile(path, "<kelvo-console-document version=\"1\">"
                    "<snapin class=\"{00000000-1111-2222-3333-444444444444}\" place=\"standalone\" order=\"0\">"
                    "<stream>AAEC/w==</stream></snapin>"
                    "<snapin class=\"" + logged + "\" place=\"standalone\" order=\"1\"><stream>b2s=</stream></snapin>"
                    "</kelvo-console-document>");
    CConsoleHost opened;
    // A class that is not there costs a message, not the document: the result is still S_OK.
    ASSERT_EQ(opened.OpenDocument(path), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_TRUE(prompter.messages[0].text.contains("{00000000-1111-2222-3333-444444444444}"));
    ASSERT_EQ(opened.RootNodes().size(), 1u);
    EXPECT_EQ(opened.NodeName(opened.RootNodes()[0]), u"Logged");
    ASSERT_EQ(opened.SaveDocument(path), S_OK);
    ConsoleDocument document;
    QString error;
    ASSERT_TRUE(ReadConsoleDocument(ReadFile(path), &document, &error)) << error.toStdString();
    ASSERT_EQ(document.snapins.size(), 2u);
    // It was first in the file and is now second: the record of the snap-in that did not start is
    // written after the live one.
    EXPECT_EQ(document.snapins[1].clsid, MakeGuid("{00000000-1111-2222-3333-444444444444}"));
    EXPECT_EQ(document.snapins[1].stream, QByteArray("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(document.snapins[0].stream, "ok");
    opened.Close();
}

TEST_F(ConsoleHostTest, TheAddDialogOffersTheRegisteredSnapinsAndRunsTheChosenOnesWizard)
{
    // Registered as a module's script does: the category, the Snapin key with its name, the
    // stand-alone mark and the node types an extension goes under.
    const CATID category[] = {CATID_KelvoConsoleSnapins};
    // Category and keys are written to the registry, which outlasts the fixture; the end of the
    // test takes them out.
    ASSERT_EQ(RegisterClassImplCategories(CLSID_Logged, category), S_OK);
    ASSERT_EQ(RegisterClassImplCategories(CLSID_LoggedExtension, category), S_OK);
    const Registry::Key classes = Registry::Key::Root(Registry::RootKey::ClassesRoot);
    Registry::Key key, sub;
    ASSERT_EQ(classes.Create("CLSID\\" + GuidToString(CLSID_Logged) + "\\Snapin", key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("NameString", "Logged Snap-in"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create("StandAlone", sub), ERROR_SUCCESS);
    // Creating the deep path makes the Snapin key in between too, with no name and no StandAlone.
    // That is why the class id serves as the name below and standAlone is false.
    ASSERT_EQ(classes.Create("CLSID\\" + GuidToString(CLSID_LoggedExtension) + "\\Snapin\\Extends\\" +
                                 GuidToString(kRootType),
                             sub),
              ERROR_SUCCESS);
    // Must be skipped without costing the extension its valid node type.
    ASSERT_EQ(classes.Create("CLSID\\" + GuidToString(CLSID_LoggedExtension) + "\\Snapin\\Extends\\not a guid", sub),
              ERROR_SUCCESS);

    auto snapins = RegisteredSnapins();
    // Other snap-ins may be registered on the machine, so only the two of this test are counted.
    std::erase_if(snapins, [](const RegisteredSnapin& s) { return s.clsid != CLSID_Logged && s.clsid != CLSID_LoggedExtension; });
    ASSERT_EQ(snapins.size(), 2u);
    const auto logged = std::find_if(snapins.begin(), snapins.end(), [](const auto& s) { return s.clsid == CLSID_Logged; });
    // With two entries the other one is the extension, whichever place the class id order gave it.
    const auto extension = logged == snapins.begin() ? snapins.begin() + 1 : snapins.begin();
    EXPECT_EQ(logged->name, "Logged Snap-in");
    EXPECT_TRUE(logged->standAlone);
    EXPECT_TRUE(logged->extends.empty());
    EXPECT_EQ(extension->name, QString::fromStdString(GuidToString(CLSID_LoggedExtension)));
    EXPECT_FALSE(extension->standAlone);
    EXPECT_EQ(extension->extends, std::vector<GUID>{kRootType});

    // Cancel adds nothing; choosing the snap-in runs its wizard.
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
    EXPECT_EQ(AddSnapinThroughDialog(host, nullptr), S_FALSE);
    EXPECT_EQ(host.SnapinCount(), 0);
    prompter.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<CAddSnapinDialog&>(d);
        const auto found = dialog.List()->findItems("Logged Snap-in", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        dialog.List()->setCurrentItem(found.front());
        dialog.accept();
    });
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(AddSnapinThroughDialog(host, nullptr), S_OK);
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"Available Snap-ins", "Available Snap-ins", "Add Snap-in"}));
    EXPECT_EQ(host.RootNodes().size(), 1u);

    // The window's menus: New Window makes a second view with a component of its own.
    CConsoleWindow window(host, 0);
    QStringList menus;
    for (QAction* action : window.menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Window", "&Help"}));
    // Menu 1 is Window; value(0) gives null for an empty menu, which the next line catches.
    QAction* newWindow = window.menuBar()->actions()[1]->menu()->actions().value(0);
    ASSERT_TRUE(newWindow);
    newWindow->trigger();
    EXPECT_EQ(host.ViewCount(), 2);
    EXPECT_NE(std::find(log.begin(), log.end(), "component 2 Initialize"), log.end());
    // The window that New Window opened is not held by the test, so it is looked up among the
    // top-level widgets. QPointer turns null if deleting one window takes another with it, and
    // deleting null does nothing.
    std::vector<QPointer<CConsoleWindow>> others;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<CConsoleWindow*>(w); other && other != &window) others.emplace_back(other);
    for (const auto& other : others) delete other.data();
    // Undone in full, or later tests and runs would find these snap-ins registered.
    UnregisterClassImplCategories(CLSID_Logged, category);
    UnregisterClassImplCategories(CLSID_LoggedExtension, category);
    classes.DeleteTree("CLSID\\" + GuidToString(CLSID_Logged));
    classes.DeleteTree("CLSID\\" + GuidToString(CLSID_LoggedExtension));
}

TEST_F(ConsoleHostTest, TheWindowDrawsTreeRowsStatusProgressAndMessageView)
{
    const int snapin = Add();
    CConsoleWindow window(host, 0);
    // The window is a local and dies before the fixture's host, so the pointer is set back to null
    // at the end.
    host.SetMainWindow(&window);
    window.resize(720, 420);
    window.show();
    const HSCOPEITEM root = host.FindNode({u"Logged"});
    ASSERT_EQ(host.SelectNode(0, root), S_OK);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.MessageView()->isVisible(), true);
    EXPECT_TRUE(window.MessageView()->findChildren<QLabel*>().front()->text() == "Nothing here");
    EXPECT_FALSE(window.MessageView()->findChild<QLabel*>("messageIcon")->pixmap().isNull());

    ASSERT_EQ(host.SelectNode(0, host.FindNode({u"Logged", u"Child"})), S_OK);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.ScopeTree()->topLevelItemCount(), 1);
    EXPECT_EQ(window.ScopeTree()->topLevelItem(0)->text(0), "Logged");
    EXPECT_EQ(window.ScopeTree()->topLevelItem(0)->child(0)->text(0), "Child");
    const QAbstractItemModel* rows = window.ResultList()->model();
    ASSERT_EQ(rows->rowCount(), 3);
    // The pictures the snap-in set: its own, asked for, or none.
    const auto colour = [](const QIcon& icon) {
        // Samples the middle of a 16 by 16 picture; no picture gives an invalid colour, which
        // equals QColor().
        return icon.isNull() ? QColor() : icon.pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    const auto rowColour = [&](int row) {
        return colour(QIcon(rows->index(row, 0).data(Qt::DecorationRole).value<QPixmap>()));
    };
    EXPECT_EQ(colour(window.ScopeTree()->topLevelItem(0)->icon(0)), QColor());
    EXPECT_EQ(colour(window.ScopeTree()->topLevelItem(0)->child(0)->icon(0)), QColor(Qt::blue));
    // Red is image 0 as inserted, blue the answer to the callback, and the last row was inserted
    // without an image.
    EXPECT_EQ(rowColour(0), QColor(Qt::red));
    EXPECT_EQ(rowColour(1), QColor(Qt::blue));
    EXPECT_EQ(rowColour(2), QColor());
    EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString(), "Size");
    EXPECT_EQ(rows->index(1, 0).data().toString(), "a2");
    EXPECT_EQ(rows->index(1, 1).data().toString(), "1");
    EXPECT_EQ(window.StatusLabel()->text(), "Deleting items");
    EXPECT_TRUE(window.StatusProgress()->isVisible());
    EXPECT_EQ(window.StatusProgress()->value(), 33);
    EXPECT_EQ(window.StatusRight()->text(), "1/3 done");
    EXPECT_EQ(window.Toolbar()->actions().size(), 2);
    EXPECT_FALSE(window.Toolbar()->actions()[1]->isEnabled());

    // The property sheet of the snap-in's node.
    ASSERT_EQ(host.SelectNode(0, root), S_OK);
    QWidget* opened = nullptr;
    QObject::connect(&host, &CConsoleHost::PropertiesOpened, [&](QWidget* sheet) { opened = sheet; });
    ASSERT_EQ(host.RunVerb(0, -1, MMC_VERB_PROPERTIES), S_OK);
    ASSERT_NE(opened, nullptr);
    // The test page does not free its handle, so the test does, or the process-wide count would
    // stay one higher.
    MMCFreeNotifyHandle(static_cast<CLoggedData*>(host.ComponentData(snapin).Get())->notifyHandle);
    opened->close();
    // The order counts: the host closes while the window it draws in still exists, then forgets it
    // before the local is destroyed.
    host.Close();
    host.SetMainWindow(nullptr);
}

// The host's windows in each of its languages, written to
// <build>/screenshots/Console/<window>-<language>.png for review: the Add dialog, the
// snap-in manager's wizard, the console window with its list and status, the message view
// and a property sheet.
TEST_F(ConsoleHostTest, TheHostsWindowsArePhotographedInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/Console";
    ASSERT_TRUE(QDir().mkpath(dir));
    // The host's texts and those of the sheets' buttons.
    const Log::ModuleHandle texts = Log::FindModule("PlatformUiConsoleHost");
    const Log::ModuleHandle sheets = Log::FindModule("PlatformUi");
    ASSERT_TRUE(texts);
    ASSERT_TRUE(sheets);
    for (const auto& [language, suffixText, titleText] : {std::tuple{Log::LANG_ENGLISH_US, "en", "Add Snap-in"},
                                                          std::tuple{Log::LANG_RUSSIAN, "ru", "Добавление оснастки"}}) {
        // Plain copies, since not every compiler lets a lambda capture structured bindings.
        const char* suffix = suffixText;
        const char* title = titleText;
        // Set before any window is made, so that texts read during construction are already in the
        // language.
        Log::SetModuleLanguage(texts, language);
        Log::SetModuleLanguage(sheets, language);
        const auto save = [&](QWidget& w, const char* name) {
            const QString file = dir + QString("/%1-%2.png").arg(name, suffix);
            EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
        };
        CAddSnapinDialog dialog({RegisteredSnapin{CLSID_Logged, "Logged Snap-in", true, {}}});
        dialog.List()->setCurrentRow(0);
        dialog.show();
        save(dialog, "AddSnapinDialog");

        // A new host and window each turn, so that their texts are built in the language just set.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        // Checked and saved inside the answer, because the wizard has closed once
        // AddSnapinInteractively returns.
        prompter.dialogs.push_back([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), QString::fromUtf8(title));
            save(d, "AddSnapinWizard");
            d.accept();
        });
        int snapin = -1;
        ASSERT_EQ(shown.AddSnapinInteractively(CLSID_Logged, {}, &snapin), S_OK);
        window.resize(720, 420);
        window.show();
        const HSCOPEITEM root = shown.FindNode({u"Logged"});
        ASSERT_EQ(shown.SelectNode(0, root), S_OK);
        QCoreApplication::processEvents();
        save(window, "MessageView");
        ASSERT_EQ(shown.SelectNode(0, shown.FindNode({u"Logged", u"Child"})), S_OK);
        QCoreApplication::processEvents();
        save(window, "ConsoleWindow");

        ASSERT_EQ(shown.SelectNode(0, root), S_OK);
        QWidget* opened = nullptr;
        QObject::connect(&shown, &CConsoleHost::PropertiesOpened, [&](QWidget* sheet) { opened = sheet; });
        ASSERT_EQ(shown.RunVerb(0, -1, MMC_VERB_PROPERTIES), S_OK);
        ASSERT_NE(opened, nullptr);
        save(*opened, "PropertySheet");
        MMCFreeNotifyHandle(static_cast<CLoggedData*>(shown.ComponentData(snapin).Get())->notifyHandle);
        opened->close();
        // The window's own texts are the chosen language's.
        EXPECT_EQ(window.menuBar()->actions().value(0)->text(),
                  QString::fromUtf8(language == Log::LANG_RUSSIAN ? "&Файл" : "&File"));
        shown.Close();
        shown.SetMainWindow(nullptr);
    }
    // The language holds for the module, not for a window, so it would carry over into later
    // tests.
    Log::SetModuleLanguage(texts, 0);
    Log::SetModuleLanguage(sheets, 0);
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
