// The snap-in's item defaults under the console host, on a test snap-in whose root is a row
// container: routing, menus by insertion point, the view hints in two views, the page
// requests and the sheets an item closes when it goes, deletion after a question, one or
// several rows at a time, and the message view of the server's state. Then the page base
// applying under the wait cursor with the sheet disabled, and the error report of its items.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/PageHelpers.h"
#include "Components/Mmc/ServerConsole/RootItem.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace KELvo::ServerConsole {
namespace {

// Registers a small snap-in as a COM class, lets a real console host create it, and drives it
// through ConsoleDriver while ScriptedPrompter answers the questions and records messages. The
// factory leaves a pointer to the new snap-in in g_snapin, through which the tests reach the root
// container, change its rows and read its counters. Rows log the hooks called on them in g_hooks.
// The page tests need no row: a probe page in its own sheet sends its requests to a lambda in the
// fixture, whose answer each test can set.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

// ---- A test snap-in: a container of rows --------------------------------------------------

constexpr CLSID kTestSnapin = MakeGuid("{5C0F6E2A-91B4-4D3E-8A07-2B6C1D9E4F10}");
// The node types of the three item classes; each constructor passes its own to CItemBase.
constexpr GUID kContainerType = MakeGuid("{5C0F6E2B-91B4-4D3E-8A07-2B6C1D9E4F10}");
constexpr GUID kRowType = MakeGuid("{5C0F6E2C-91B4-4D3E-8A07-2B6C1D9E4F10}");
constexpr GUID kStateType = MakeGuid("{5C0F6E2D-91B4-4D3E-8A07-2B6C1D9E4F10}");

// What the rows' hooks were asked, in order (the request code each).
std::vector<long> g_hooks;

// A row whose answers the tests can set. Page hooks log a code before answering, so g_hooks shows
// both which hooks ran and in what order.
class CTestRow final : public CResultItem, public CServerItem {
public:
    // CItemBase is a virtual base shared by CResultItem and CServerItem, so the most derived class
    // has to initialise it.
    CTestRow(CSnapinCore* snapin, std::u16string name) : CItemBase(snapin, kRowType, std::move(name)) {}
    void SetVerbs(IConsoleVerb* verbs) override { verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, 1); }
    // Logs 0 and answers with the flag, so a test can make the row refuse; the next two hooks log
    // 1 and 2 and accept.
    bool OnApplying(long, CSnapinPageBase&, void*, void*) override { return Hook(0, applying); }
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override { return Hook(1, true); }
    bool OnPageRequest2(long, CSnapinPageBase&, void*, void*) override { return Hook(2, true); }
    // Logs the code as received. The distinctive 0x12345 is returned only when both the page's
    // object and the data arrive non-null; otherwise the answer is -1.
    long OnCustomPageRequest(CSnapinPageBase&, void* object, long code, void* data) override
    {
        Hook(code, true);
        return object && data ? 0x12345 : -1;
    }
    // Throws before the base class runs, so a refusing row is still in the list and the view
    // afterwards.
    void DeleteItem(IConsole* console) override
    {
        if (refuse) throw ComError(E_ACCESSDENIED, std::u16string_view(u"The row is in use"));
        CServerItem::DeleteItem(console);
    }
    bool applying = true;
    bool refuse = false;

private:
    static bool Hook(long code, bool answer)
    {
        g_hooks.push_back(code);
        return answer;
    }
};

// A node that needs the virtual PBX: the message view with the connection's state while the
// server cannot be reached, else its (empty) list.
class CTestStateNode final : public CScopeItem, public CServerItem {
public:
    CTestStateNode(CSnapinCore* snapin, CPbxConnection* pbx) : CItemBase(snapin, kStateType, u"Calls"), pbx_(pbx) {}
    // Checks the pointer first, since in most tests the container has no connection and the node
    // shows its plain list.
    bool UsesMessageView() override { return pbx_ && pbx_->IsServerUnavailable(); }
    // Dereferences pbx_, which a true answer from UsesMessageView implies is set.
    void FillMessageView(IMessageView* view) override { ShowState(*pbx_, view); }

private:
    CPbxConnection* pbx_;
};

// The root item. Its public fields are the controls and counters of the tests: names decides which
// rows the next listing makes, makes counts the listings, and selects keeps the selection events.
class CTestContainer final : public CServerResultContainer, public CRefreshScopeChildrenItem {
public:
    explicit CTestContainer(CSnapinCore* snapin) : CItemBase(snapin, kContainerType, u"Lines") {}
    // Each entry pairs a command with the string id of its name, and an empty entry is a
    // separator. The third TOP entry has a name id different from its command, which lets a test
    // tell where the name and the status text come from. The menu is static because the caller
    // receives a pointer to it.
    const MenuResource* Menu() override
    {
        // TOP: two commands; NEW: a separator only; TASK: one command, greyed by the hook.
        static const MenuResource menu{{{{kCommandConnectToAnotherComputer, IDS_MENU_CONNECT_ANOTHER}, {}, {IDS_USERS, IDS_CURRENT_CALLS}},
                                        {{}},
                                        {{IDS_PICKUP_GROUPS, IDS_PICKUP_GROUPS}},
                                        {}}};
        return &menu;
    }
    int HelpDialogId() override { return helpDialog; }
    // Adds the grey flag with |=, keeping whatever state was already there.
    void UpdateMenuState(long command, std::u16string&, long& state) override
    {
        if (command == IDS_PICKUP_GROUPS) state |= MF_GRAYED;
    }
    // Records the decoded arguments as (scope, select), then lets the base class do the work.
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override
    {
        selects.emplace_back(scope, select);
        return CItemBase::OnSelect(console, scope, select);
    }
    // Finds the first row with this name, or null when there is none, as after a deletion. A
    // refresh makes new row objects, so a pointer obtained earlier must be looked up again.
    CTestRow* Row(const std::u16string& name)
    {
        for (CResultItem* row : ResultChildren())
            if (row->Name() == name) return dynamic_cast<CTestRow*>(row);
        return nullptr;
    }

    // Out of order, so an unsorted list can be told from a sorted one.
    std::vector<std::u16string> names{u"row 30", u"row 10"};
    int makes = 0;
    std::vector<std::pair<bool, bool>> selects;
    // Copied into the state node when the scope children are made, so a test must set it before
    // the console first opens the container.
    CPbxConnection* pbx = nullptr;
    int helpDialog = 0;

protected:
    // Makes one new row per name, in the order of names without sorting, and counts the call so
    // that a test can see whether a list was built again or shared.
    void MakeResultChildren(CResultCallback& callback) override
    {
        ++makes;
        for (const std::u16string& name : names) callback.Add(new CTestRow(Snapin(), name));
    }
    void MakeScopeChildren(CScopeCallback& callback) override { callback.Add(new CTestStateNode(Snapin(), pbx)); }
};

class CTestView;
// The snap-in and its view name each other as template arguments, hence the declaration of
// CTestView above.
class CTestSnapin final : public CSnapinBase<CTestSnapin, CTestView> {
public:
    CLSID SnapinClass() const override { return kTestSnapin; }
    CTestContainer* Root() { return dynamic_cast<CTestContainer*>(RootItem()); }

protected:
    CItemBase* CreateRootItem() override { return new CTestContainer(this); }
};
class CTestView final : public CSnapinComponentBase<CTestSnapin, CTestView> {
public:
    // View hints are negative codes, and -6, the sorted insert, is the lowest one used in the
    // tests below.
    CTestView() { AcceptViewHintsFrom(-6); }
};

// Takes no reference; it points to the snap-in made last and is valid only while the host holds
// it.
CTestSnapin* g_snapin = nullptr;

// Refuses aggregation, then makes a snap-in and notes it in g_snapin. The local ComPtr gives up
// its reference on return, so the one that QueryInterface hands to the caller keeps the object
// alive.
HRESULT CreateTestSnapin(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<CTestSnapin> made = CTestSnapin::Make();
    g_snapin = made.Get();
    return made->QueryInterface(riid, ppv);
}

// A page that records, from inside its own validation, what the user interface looks like while a
// change is applied. The locked box starts disabled, to show whether enabling the sheet again
// respects earlier states.
class CProbePage final : public CSnapinPageBase {
public:
    CProbePage() : edit(new QLineEdit(this)), locked(new QCheckBox(this))
    {
        setWindowTitle("General");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(locked);
        locked->setEnabled(false);
    }
    // Runs in the middle of an apply, the one moment when the disabled sheet and the wait cursor
    // can be seen; afterwards both are back to normal. The answer comes from accept, so a test can
    // refuse.
    bool ValidateInput() override
    {
        ++checks;
        // What the administrator could click while the change is written.
        okEnabledDuringApply = Sheet()->OkButton()->isEnabled();
        editEnabledDuringApply = edit->isEnabled();
        // overrideCursor() is null when no override is set, so it is tested before its shape is
        // read.
        waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return accept;
    }
    QLineEdit* edit;
    QCheckBox* locked;
    bool accept = true;
    int checks = 0;
    // These three start with the opposite of what the apply test expects, so that test fails if
    // validation never ran.
    bool okEnabledDuringApply = true;
    bool editEnabledDuringApply = true;
    bool waitCursor = false;
};

// One fixture for the items under the host and for the page base alone.
class ServerConsoleFrameworkTest : public ::testing::Test {
protected:
    // The class must be registered before AddSnapin, which creates the snap-in by its class id and
    // so fills g_snapin. g_hooks is global and is emptied here, or it would carry codes over from
    // the previous test.
    ServerConsoleFrameworkTest()
    {
        page = new CProbePage;
        sheet.AddPage(page);
        // Stands in for an item: notes each request code and gives back itemAnswer, where 1
        // accepts and 0 refuses.
        page->SetItemRequest([this](int code) {
            requests.push_back(code);
            return itemAnswer;
        });
        g_hooks.clear();
        CoRegisterClassObject(kTestSnapin, MakeClassFactory(CreateTestSnapin, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        EXPECT_EQ(console.AddSnapin(kTestSnapin), 0);
    }
    // Closes the host while the class is still registered and g_snapin still set, and only then
    // takes both away.
    ~ServerConsoleFrameworkTest() override
    {
        host.Close();
        CoRevokeClassObject(cookie_);
        g_snapin = nullptr;
    }
    CTestContainer& Root() { return *g_snapin->Root(); }
    ComPtr<IDataObject> RootData()
    {
        ComPtr<IDataObject> data;
        EXPECT_EQ(Root().GetDataObject(data.Put(), CCT_SCOPE), S_OK);
        return data;
    }
    // A page on the row, in a sheet shown offscreen, whose requests the row answers.
    CSnapinPageBase* OpenPage(CTestRow* row, CPropertySheet& target)
    {
        auto* made = new CSnapinPageBase;
        target.AddPage(made);
        made->AttachItems({row}, row, &target);
        target.show();
        return made;
    }

    // Declared before the host and so destroyed after it; a question or error raised while the
    // host goes down still finds the prompter.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    // Holds on to host, so it has to be declared after it.
    Testing::ConsoleDriver console{host};
    DWORD cookie_ = 0;
    // The page base alone: a probe page whose requests the test answers.
    Ui::CPropertySheet sheet{"Properties"};
    CProbePage* page;
    std::vector<int> requests;
    long itemAnswer = 1;
};

// Calls Notify on the root directly, without the host, to see how an event code and its packed
// argument become handler calls and return values.
TEST_F(ServerConsoleFrameworkTest, NotificationsAreRoutedByEvent)
{
    IConsole* any = nullptr;
    EXPECT_EQ(Root().Notify(MMCN_PASTE, 0, 0, any, CCT_SCOPE), S_FALSE);
    // The low word of the argument is the scope flag and the high word the select flag: 0x00010000
    // gives scope 0 and select 1, recorded as (false, true).
    EXPECT_EQ(Root().Notify(MMCN_SELECT, 0x00010000, 0, any, CCT_SCOPE), S_OK);
    ASSERT_EQ(Root().selects.size(), 1u);
    EXPECT_EQ(Root().selects[0], std::make_pair(false, true)) << "arg 0x00010000: not the scope pane, selected";
    // A handler's error is shown under the snap-in's title and returned.
    EXPECT_EQ(Root().Notify(MMCN_DELETE, 0, 0, any, CCT_SCOPE), S_FALSE) << "the question answered No";
    prompter.answers.push_back(MessageAnswer::Yes);
    // With Yes the deletion goes ahead and fails, as the root has no parent to be removed from. By
    // now the prompter has two questions and this error, so the error is message 2.
    EXPECT_EQ(Root().Notify(MMCN_DELETE, 0, 0, any, CCT_SCOPE), E_FAIL);
    ASSERT_EQ(prompter.messages.size(), 3u);
    EXPECT_EQ(prompter.messages[2].text, "Assertion failed - m_pParent != NULL");
    EXPECT_EQ(prompter.messages[2].caption, "Kelvo Call Center Server Management");
}

// Checks topic, trace message and failure message together, for four help dialog ids with
// different trace and open settings.
TEST_F(ServerConsoleFrameworkTest, ContextHelpOpensTheItemsTopicBesideTheModule)
{
    namespace Log = Platform::EventLog;
    namespace Reg = Platform::Registry;
    const QString folder =
        QFileInfo(QString::fromStdString(Log::ModulePath(Log::ThisModule()))).absolutePath() + "/KelvoCallCenterServer/";
    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(""), suite), Reg::ERROR_SUCCESS);
    struct Case {
        int dialog;
        bool trace;
        bool opens;
        const char* topic;
    };
    // Control 0 of a dialog whose topics go by control is the map's default topic.
    for (const Case& c : {Case{0, false, true, "Importing_users.htm"}, Case{463, true, true, "SIP_phones_snap_in.htm"},
                          Case{213, true, false, "Importing_users.htm"}, Case{246, false, false, "Using_of_roaming_mode.htm"}}) {
        SCOPED_TRACE(c.dialog);
        // Written in every round, with 0 as well, so that no case inherits the setting of the one
        // before.
        suite.SetDword("TraceHelp", c.trace ? 1 : 0);
        prompter.messages.clear();
        prompter.helpTopics.clear();
        prompter.opens = c.opens;
        Root().helpDialog = c.dialog;
        IConsole* any = nullptr;
        EXPECT_EQ(Root().Notify(MMCN_CONTEXTHELP, 0, 0, any, CCT_SCOPE), S_OK);
        const QString path = folder + c.topic;
        ASSERT_EQ(prompter.helpTopics.size(), 1u);
        EXPECT_EQ(prompter.helpTopics[0], path);
        // Tracing adds one message and a topic that cannot be opened adds another. Dialog 213 has
        // both and expects 2; dialog 463 is traced but opens, so 1; dialog 0 expects none.
        ASSERT_EQ(prompter.messages.size(), (c.trace ? 1u : 0u) + (c.opens ? 0u : 1u));
        if (c.trace) {
            EXPECT_EQ(prompter.messages[0].text, QString("reference file: ..\\..\\..\\Help\\Reference\\KelvoSnapinHelp.h\n"
                                                         "dialog id:%1\ncontrol id:0").arg(c.dialog));
            EXPECT_EQ(prompter.messages[0].caption, path);
            EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
            EXPECT_FALSE(prompter.messages[0].owned);
        }
        if (!c.opens) {
            // The failure comes after the trace, so it is the last message whether or not there
            // was one before it.
            EXPECT_EQ(prompter.messages.back().caption, "HTML Help: Can't open help topic");
            EXPECT_EQ(prompter.messages.back().text, path);
        }
    }
    suite.DeleteValue("TraceHelp");
}

// Compares the entries the host collects with the groups of CTestContainer::Menu, for different
// sets of allowed insertion points.
TEST_F(ServerConsoleFrameworkTest, MenusComeFromTheInsertionPointsAllowed)
{
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    struct Case {
        long allowed;
        std::vector<long> commands;
    };
    // With all four points allowed there are still just three commands: separators carry none, and
    // the VIEW group of the menu is empty.
    const Case cases[] = {
        {CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_NEW | CCM_INSERTIONALLOWED_TASK | CCM_INSERTIONALLOWED_VIEW,
         {kCommandConnectToAnotherComputer, IDS_USERS, IDS_PICKUP_GROUPS}},
        // The separator-only submenu adds nothing even when allowed.
        {CCM_INSERTIONALLOWED_NEW, {}},
        {CCM_INSERTIONALLOWED_TASK, {IDS_PICKUP_GROUPS}},
        {CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_VIEW, {kCommandConnectToAnotherComputer, IDS_USERS}},
    };
    for (const Case& c : cases) {
        std::vector<long> commands;
        for (const MenuEntry& entry : host.ContextMenu(0, -1, c.allowed)) commands.push_back(entry.command);
        EXPECT_EQ(commands, c.commands) << c.allowed;
    }
    const std::vector<MenuEntry> all = host.ContextMenu(0, -1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, u"&Connect to another computer...");
    EXPECT_EQ(all[0].statusText, u"Manage a different computer") << "the string of the command's id";
    EXPECT_EQ(all[1].name, u"Current Calls");
    EXPECT_EQ(all[1].statusText, u"Users") << "the string of the command's id";
    EXPECT_EQ(all[1].insertionPoint, CCM_INSERTIONPOINTID_PRIMARY_TOP);
    EXPECT_EQ(all[2].insertionPoint, CCM_INSERTIONPOINTID_PRIMARY_TASK);
    EXPECT_EQ(all[2].flags & MF_GRAYED, MF_GRAYED);
    EXPECT_EQ(all[0].flags & MF_GRAYED, 0);
}

// Follows one container shown in two windows. The container keeps one list of rows, and each
// change must reach the windows that show it, and no others.
TEST_F(ServerConsoleFrameworkTest, ViewHintsReachTheViewsThatShowTheItem)
{
    // Before the first show: a refresh does nothing, an added row comes with the list.
    EXPECT_EQ(Root().RefreshResultChildren(), S_OK);
    EXPECT_EQ(Root().makes, 0);
    Root().names.push_back(u"row 40");
    // There is no list yet, so this row is not kept. The row 40 seen later is made from the name
    // pushed just above.
    Root().AddResultChildSorted(new CTestRow(g_snapin, u"row 40"));
    EXPECT_TRUE(Root().ResultChildren().empty());

    Testing::ConsoleDriver second = console.NewWindow();
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    ASSERT_EQ(second.Select({u"Lines"}), S_OK);
    // One listing serves both windows; the second shows the rows already made.
    EXPECT_EQ(Root().makes, 1);
    const QStringList first{"row 30", "row 10", "row 40"};
    EXPECT_EQ(console.RowNames(), first);
    EXPECT_EQ(second.RowNames(), first);

    // -6 with the stored sort -1: inserted at the end; with 0: then sorted by column 0.
    auto* unsorted = new CTestRow(g_snapin, u"row 20");
    // For a row being added, iIndent carries the sort choice: -1 means none, and the row goes to
    // the end.
    unsorted->ResultData().iIndent = -1;
    Root().AddResultChildSorted(unsorted);
    EXPECT_EQ(console.RowNames(), QStringList({"row 30", "row 10", "row 40", "row 20"}));
    EXPECT_EQ(second.RowNames(), console.RowNames());
    // A new row has 0 here, so the whole list is sorted by its first column, and row 20, appended
    // a moment ago, moves into place too.
    Root().AddResultChildSorted(new CTestRow(g_snapin, u"row 15"));
    const QStringList sorted{"row 10", "row 15", "row 20", "row 30", "row 40"};
    EXPECT_EQ(console.RowNames(), sorted);
    EXPECT_EQ(second.RowNames(), sorted);

    // -1: the row's text and image again, in every view.
    CTestRow* row = Root().Row(u"row 30");
    ASSERT_NE(row, nullptr);
    row->SetName(u"row 35");
    row->ResultData().nImage = 7;
    row->UpdateResultItem();
    for (Testing::ConsoleDriver* view : {&console, &second}) {
        EXPECT_TRUE(view->RowNames().contains("row 35"));
        const auto& rows = view->View().Rows();
        // Exactly one row may carry the new image, so the update touched this row and no other.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const ResultRow& r) { return r.data.nImage == 7; }), 1);
    }

    // A refresh empties both views (-3) and lists the new rows in both (-4).
    Root().names = {u"row 1", u"row 2"};
    // Replaces the rows with new objects made from names, so the pointer to row 35 must not be
    // used after this.
    EXPECT_EQ(Root().RefreshResultChildren(), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList({"row 1", "row 2"}));
    EXPECT_EQ(second.RowNames(), QStringList({"row 1", "row 2"}));

    // The second view shows nothing now: -5 and -6 pass it by.
    ASSERT_EQ(host.SelectNode(second.ViewIndex(), 0), S_OK);
    ASSERT_EQ(second.View().Rows().size(), 0u);
    Root().AddResultChildSorted(new CTestRow(g_snapin, u"row 05"));
    // Goes through the other insert call, -5, which places the row at the end; row 05 from the
    // call before has been sorted to the front.
    Root().InsertResultChild(new CTestRow(g_snapin, u"row 50"));
    EXPECT_EQ(console.RowNames(), QStringList({"row 05", "row 1", "row 2", "row 50"}));
    EXPECT_EQ(second.View().Rows().size(), 0u);
    EXPECT_TRUE(prompter.messages.empty());
}

// Sends codes from a page attached to a row and reads g_hooks to see which of them reached the
// row.
TEST_F(ServerConsoleFrameworkTest, PageRequestsAreAnsweredByTheHandlingItem)
{
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    CTestRow* row = Root().Row(u"row 10");
    ASSERT_NE(row, nullptr);
    CPropertySheet rowSheet("Properties");
    CSnapinPageBase* rowPage = OpenPage(row, rowSheet);
    int data = 0;
    EXPECT_EQ(rowPage->SendPropertyRequest(50, &data), 1) << "codes 3 to 100 are not executed";
    EXPECT_EQ(rowPage->SendPropertyRequest(3), 1);
    EXPECT_EQ(rowPage->SendPropertyRequest(100), 1);
    EXPECT_TRUE(g_hooks.empty());
    // Code 101 lies just past the range that is answered without a hook. The value shows that
    // object and data were both non-null when it arrived.
    EXPECT_EQ(rowPage->SendPropertyRequest(101, &data), 0x12345) << "the page's object and the data reach the hook";
    EXPECT_TRUE(rowPage->OnInitialized());
    row->applying = false;
    EXPECT_EQ(rowPage->SendPropertyRequest(kRequestApplying), 0);
    rowPage->SetModified(true);
    EXPECT_TRUE(ApplyPageUnderWaitCursor(*rowPage));
    // 101 is the custom request, 2 comes from OnInitialized and 0 from the direct request above.
    // The apply adds only the 1, so the row's refusal to code 0 does not hold it back.
    EXPECT_EQ(g_hooks, (std::vector<long>{101, 2, 0, 1}));
    EXPECT_TRUE(rowSheet.isVisible());
}

// Row 10 is at index 1 because the list is unsorted. The same deletion is tried twice, first
// answered with No and then with Yes, while a sheet for the row is open.
TEST_F(ServerConsoleFrameworkTest, DeletingARowAsksFirstAndClosesItsOpenSheet)
{
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    ASSERT_EQ(console.SelectRows({1}), S_OK);
    CTestRow* row = Root().Row(u"row 10");
    CPropertySheet rowSheet("Properties");
    CSnapinPageBase* rowPage = OpenPage(row, rowSheet);

    // No: the row stays, the console hears S_FALSE.
    prompter.answers.push_back(MessageAnswer::No);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 1), S_FALSE);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Do you want to delete this object?");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Call Center Server Management");
    EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(prompter.messages[0].defaultButton, DefaultButton::Second);
    EXPECT_EQ(console.RowNames(), QStringList({"row 30", "row 10"}));

    // Yes: the row leaves the view and the list, and its sheet closes as cancelled.
    prompter.answers.push_back(MessageAnswer::Yes);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 1), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList({"row 30"}));
    EXPECT_EQ(Root().Row(u"row 10"), nullptr);
    // The sheet's state is checked only after pending events have run.
    Testing::ConsoleDriver::Settle();
    EXPECT_FALSE(rowSheet.isVisible());
    EXPECT_EQ(rowSheet.result(), QDialog::Rejected);
    // The page outlives its item here: a request is answered with 0 and no hook is called. The row
    // pointer itself must not be used any more.
    EXPECT_EQ(rowPage->SendPropertyRequest(kRequestApplied), 0) << "the item is gone";
    EXPECT_TRUE(g_hooks.empty());
}

// Deletes three rows at once, first with all of them willing, then with the middle one refusing.
TEST_F(ServerConsoleFrameworkTest, ASelectionIsDeletedAfterOneQuestion)
{
    Root().names = {u"row 1", u"row 2", u"row 3"};
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
    prompter.answers.push_back(MessageAnswer::Yes);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u) << "no question per row";
    EXPECT_EQ(prompter.messages[0].text, "Do you want to delete these objects?");
    EXPECT_TRUE(console.RowNames().isEmpty());
    EXPECT_TRUE(Root().ResultChildren().empty());
    EXPECT_EQ(console.Status(), QString::fromStdU16String(Text(IDS_DELETE_DONE)));

    // A row that refuses stops the loop with its error shown once.
    Root().names = {u"row 1", u"row 2", u"row 3"};
    // The container already has its empty list, so changing names alone shows nothing; the refresh
    // makes the rows.
    ASSERT_EQ(Root().RefreshResultChildren(), S_OK);
    // Set after the refresh, since that is what creates the row.
    Root().Row(u"row 2")->refuse = true;
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
    prompter.messages.clear();
    prompter.answers.push_back(MessageAnswer::Yes);
    // The verb still returns S_OK, as the error has already been shown to the user.
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, "The row is in use");
    // Row 1 was deleted before the error, row 2 refused, and row 3 was never tried. Rows that are
    // already gone are not brought back.
    EXPECT_EQ(console.RowNames(), QStringList({"row 2", "row 3"}));
}

// Takes the Calls node through three states: server stopped, server running but its manager
// refused, and connected.
TEST_F(ServerConsoleFrameworkTest, TheMessageViewShowsTheServersState)
{
    Tests::CReachStandIn reach;
    CServerConnection server(reach);
    CPbxConnection pbx(server);
    // Has to come before the first selection, because the state node copies the pointer when it is
    // made.
    Root().pbx = &pbx;
    reach.running = false;
    ASSERT_EQ(console.Select({u"Lines", u"Calls"}), S_OK);
    EXPECT_TRUE(console.ShowsMessageView());
    EXPECT_EQ(console.MessageTitle(), "Kelvo Call Center Server on local machine is not started");
    EXPECT_EQ(console.MessageBody(), "");
    EXPECT_EQ(console.View().MessageView().icon, Icon_Error);
    // With the server not running, no attempt is made to create its manager.
    EXPECT_EQ(reach.managersCreated, 0);

    reach.running = true;
    reach.managerFailure = E_ACCESSDENIED;
    pbx.ResetConnection();
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    EXPECT_FALSE(console.ShowsMessageView()) << "the container's own list";
    ASSERT_EQ(console.Select({u"Lines", u"Calls"}), S_OK);
    EXPECT_TRUE(console.ShowsMessageView());
    EXPECT_EQ(console.MessageTitle(), "Can't connect to Kelvo Call Center Server on local machine");
    EXPECT_EQ(console.MessageBody(), "The object manager cannot be started");

    reach.managerFailure = S_OK;
    pbx.ResetConnection();
    ASSERT_EQ(console.Select({u"Lines"}), S_OK);
    ASSERT_EQ(console.Select({u"Lines", u"Calls"}), S_OK);
    // Once connected, the node answers no to the message view and shows its own list, which is
    // empty.
    EXPECT_FALSE(console.ShowsMessageView());
    EXPECT_TRUE(console.RowNames().isEmpty());
    EXPECT_TRUE(prompter.messages.empty());
}

// ---- The page base ---------------------------------------------------------------------------

TEST_F(ServerConsoleFrameworkTest, UnmodifiedPageAppliesWithoutChecking)
{
    // SetModified was not called, so the apply succeeds at once, without validation or a request
    // to the item.
    EXPECT_TRUE(ApplyPageUnderWaitCursor(*page));
    EXPECT_EQ(page->checks, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Compares the state seen inside ValidateInput with the state after the call: everything disabled
// for the apply is enabled again, and the cursor override is gone.
TEST_F(ServerConsoleFrameworkTest, ApplyRunsUnderTheWaitCursorWithTheSheetDisabled)
{
    page->SetModified(true);
    EXPECT_TRUE(ApplyPageUnderWaitCursor(*page));
    EXPECT_EQ(page->checks, 1);
    // Just one request goes out, code 1, after the page's own check has accepted.
    EXPECT_EQ(requests, std::vector<int>{1});
    EXPECT_FALSE(page->IsModified());
    EXPECT_TRUE(page->waitCursor);
    EXPECT_FALSE(page->okEnabledDuringApply);
    EXPECT_FALSE(page->editEnabledDuringApply);
    EXPECT_TRUE(sheet.OkButton()->isEnabled());
    EXPECT_TRUE(page->edit->isEnabled());
    EXPECT_FALSE(page->locked->isEnabled()) << "a control disabled before stays disabled";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An apply can be refused in two places. When the page's check says no, the item is never asked
// and there are 0 requests; when the item answers 0, there is 1. Either way the page stays
// modified, so the change can be applied again.
TEST_F(ServerConsoleFrameworkTest, RefusedApplyKeepsTheMark)
{
    for (bool refusedByCheck : {true, false}) {
        page->SetModified(true);
        page->accept = !refusedByCheck;
        itemAnswer = refusedByCheck ? 1 : 0;
        requests.clear();
        EXPECT_FALSE(ApplyPageUnderWaitCursor(*page));
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(requests.size(), refusedByCheck ? 0u : 1u);
        EXPECT_TRUE(page->edit->isEnabled());
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        EXPECT_FALSE(page->locked->isEnabled());
    }
    // The sheet's own Apply stays on the page that refused.
    EXPECT_FALSE(sheet.Apply());
}

// A rejected call only means that the other side is busy, so it is swallowed; any other error is
// shown with its own text. Neither path needs a snap-in, as the null pointers here show.
TEST_F(ServerConsoleFrameworkTest, ErrorsAreShownUnderTheTitleButNeverTheBusyAnswer)
{
    ReportError(nullptr, ComError(kCallRejected));
    // Through an item too.
    CTestRow row(nullptr, u"row");
    row.OnError(ComError(kCallRejected));
    EXPECT_TRUE(prompter.messages.empty());
    ReportError(nullptr, ComError(E_FAIL, std::u16string_view(u"The store refused the change")));
    // The count of 1 also covers the two busy errors above, which left nothing behind.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The store refused the change");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Call Center Server Management");
    EXPECT_EQ(prompter.messages[0].icon, Ui::MessageIcon::Stop);
}

} // namespace
} // namespace KELvo::ServerConsole
