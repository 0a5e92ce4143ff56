// The snap-in framework under the console host: the test snap-in (built on it) driven as an
// administrator drives a console, and its components asked directly where the host never
// asks what a case needs (hints out of range, a row that left the pane).
#include "Components/Mmc/ConsoleUi/SnapinInterfaces.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Persist.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/DataObject.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Testing/ConsoleSnapin/TestSnapin.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
using Testing::ConsoleDriver;
using Testing::TestSnapinState;

const std::u16string kRoot = u"Test Root";

using Lines = std::vector<std::string>;

// Looks for the prefix at position 0 only, so a line that has the text further on is left out. The
// order of the log is kept.
Lines Names(const Lines& log, const std::string& prefix)
{
    Lines out;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}


// Shared setup: a registered test snap-in, a prompter that answers dialogs, a host and a driver
// for its first view. The model and the log live outside the fixture in one state object, so tests
// clear the log before the step they want to see. The driver refers to the host and has to be
// declared after it.
class SnapinFrameworkTest : public ::testing::Test {
protected:
    void TearDown() override { host.Close(); }

    // The test snap-in added through its snap-in manager page, which names computer.
    int AddTestSnapin(const QString& computer = QString())
    {
        // The handler is queued first because the wizard is run and answered inside AddSnapin. A
        // page without the computer field is accepted as it is.
        prompter.dialogs.push_back([computer](QDialog& wizard) {
            if (auto* edit = wizard.findChild<QLineEdit*>("computer")) edit->setText(computer);
            wizard.accept();
        });
        return console.AddSnapin(Testing::CLSID_TestSnapin);
    }
    Testing::TestSnapinModel& Model() { return TestSnapinState(); }
    std::vector<std::string>& Log() { return TestSnapinState().log; }
    // Components are kept in the order they were made, one for each view, so index 0 belongs to
    // the first view. An index out of range throws.
    IComponent* Component(int i) { return Model().components.at(static_cast<std::size_t>(i)); }
    ComPtr<IDataObject> NodeObject(const ConsoleDriver::Path& path) { return host.ScopeDataObject(console.Find(path)); }

    Testing::TestSnapinRegistration registration;
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    ConsoleDriver console{host};
};

TEST_F(SnapinFrameworkTest, CallOrderOnAddOpenAndClose)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    const int second = host.NewView();
    ASSERT_EQ(second, 1);
    // The wizard ran the snap-in manager page.
    ASSERT_EQ(prompter.dialogTitles.size(), 1u);
    Testing::TempDirectory dir;
    const QString path = QString::fromStdString((dir.Path() / "test.kcd").string());
    ASSERT_EQ(console.Save(path), S_OK);
    host.Close();
    // The components go before the data object they work on, in the order they were made.
    EXPECT_EQ(Log(), (Lines{"data Initialize", "component 1 made", "component 2 made", "component 1 Destroy",
                            "component 2 Destroy", "data Destroy"}));

    Log().clear();
    CConsoleHost reopened;
    ConsoleDriver again(reopened);
    // Opened in a second host, so the views and the snap-in have to come from the saved document.
    // The numbering of the components goes on at 3 because the log's state outlives the first
    // host.
    ASSERT_EQ(again.Open(path), S_OK);
    EXPECT_EQ(again.Children({}), QStringList{"Test Root"});
    reopened.Close();
    // The document kept both views: a component for each.
    EXPECT_EQ(Log(), (Lines{"data Initialize", "data Load", "component 3 made", "component 4 made", "component 3 Destroy",
                            "component 4 Destroy", "data Destroy"}));
    // Nothing was said through the prompter: no strip (bitmap 0) is no failure.
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(SnapinFrameworkTest, ScopeAndResultChildrenAreMadeOnceAndShownAgain)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    // A refresh before the first expand touches nothing.
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    // Selecting the root fills its rows but does not build its scope list. Asking for the children
    // below expands the node, and that is when the list is made.
    EXPECT_EQ(Model().scopeListsMade, 0);
    EXPECT_EQ(console.Children({kRoot}), (QStringList{"Folder A", "Folder B"}));
    EXPECT_EQ(Model().scopeListsMade, 1);

    // Rows appear in the order the snap-in adds them until a column is sorted.
    const std::vector<QStringList> rows = {{"row 10", "1"}, {"row 2", "2"}, {"Row 1", "3"}};
    EXPECT_EQ(console.Rows(), rows);
    EXPECT_EQ(console.Status(), "3 rows");
    ASSERT_EQ(console.View().Columns().size(), 2u);
    EXPECT_EQ(console.View().Columns()[1].title, u"Size");
    // A second show inserts the kept rows without making them again.
    ASSERT_EQ(console.Select({kRoot, u"Folder A"}), S_OK);
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    EXPECT_EQ(console.Rows(), rows);
    // The root has been shown twice by now, so a count of 1 shows that its rows were kept and not
    // built again.
    EXPECT_EQ(Model().resultListsMade, 1);

    // Sorted by the natural order of the texts, ignoring case.
    ASSERT_EQ(host.SortColumn(0, 0, false), S_OK);
    // By plain text, row 10 would come before row 2, and the capital in Row 1 would set it apart
    // from the others.
    EXPECT_EQ(console.RowNames(), (QStringList{"Row 1", "row 2", "row 10"}));

    // A refresh makes both lists again and shows the rows again.
    Model().rows = {u"fresh"};
    Model().folders = {u"Folder C"};
    // The changed model is not seen until the refresh, which drops the kept lists. Both counts
    // therefore rise from 1 to 2.
    ASSERT_EQ(console.Verb(MMC_VERB_REFRESH), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList{"fresh"});
    EXPECT_EQ(console.Children({kRoot}), QStringList{"Folder C"});
    EXPECT_EQ(Model().resultListsMade, 2);
    EXPECT_EQ(Model().scopeListsMade, 2);
}

TEST_F(SnapinFrameworkTest, ARefreshBeforeTheFirstExpandIsRefusedAndLeavesTheTreeAlone)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    const HSCOPEITEM root = console.Find({kRoot});
    ASSERT_NE(root, 0);
    // The node is selected through the host by its handle, and the empty children checked next
    // make sure that nothing has expanded it on the way.
    ASSERT_EQ(host.SelectNode(0, root), S_OK);
    ASSERT_TRUE(host.Node(root)->children.empty());
    // The rows were made by the show; the scope list was never expanded.
    EXPECT_EQ(console.Verb(MMC_VERB_REFRESH), S_FALSE);
    EXPECT_EQ(Model().scopeListsMade, 0);
    EXPECT_TRUE(host.Node(root)->children.empty());
}

TEST_F(SnapinFrameworkTest, ViewChangeHintsReachTheViewsTheyConcern)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ConsoleDriver second = console.NewWindow();
    ASSERT_EQ(console.Select({kRoot, u"Folder A"}), S_OK);
    ASSERT_EQ(second.Select({kRoot}), S_OK);
    // The notifications below are addressed by data object, so one is taken for the folder, which
    // the first view shows and the second does not.
    ComPtr<IDataObject> folder = NodeObject({kRoot, u"Folder A"});
    ASSERT_TRUE(folder);

    // hint: how many of the two views' folder handlers hear it.
    struct Case {
        LONG_PTR hint;
        int heard;
    };
    // Hints -1 and -2 concern the folder wherever it is shown and reach both components. Hints -3
    // and -5 are about rows, so only the component whose view shows the folder passes them on. The
    // remaining values are outside the known hints and reach nobody.
    for (const Case c : {Case{-1, 2}, Case{-2, 2}, Case{-3, 1}, Case{-5, 1}, Case{-6, 0}, Case{-100, 0}, Case{0, 0},
                         Case{3, 0}}) {
        Log().clear();
        // Both components are called directly and answer S_OK even to a hint they ignore, so the
        // log is the only sign of who passed it on.
        for (int v = 0; v < 2; ++v) EXPECT_EQ(Component(v)->Notify(folder.Get(), MMCN_VIEW_CHANGE, 0, c.hint), S_OK);
        EXPECT_EQ(static_cast<int>(Names(Log(), "folder Folder A view change").size()), c.heard) << "hint " << c.hint;
    }

    // A refresh of the root's rows empties (-3) and fills again (-4) only the view showing
    // the root: the view on the folder gets none of the root's rows.
    ASSERT_EQ(console.ClickButton(Testing::kButtonRefreshRows), S_OK);
    EXPECT_TRUE(console.Rows().empty());
    EXPECT_EQ(second.RowNames(), (QStringList{"row 10", "row 2", "Row 1"}));
    // A row added through the menu reaches the view showing the root (-5).
    ASSERT_EQ(second.RunMenu("Add Row"), S_OK);
    // The three rows from before are still there, each once, with the new one after them; a refill
    // that did not empty the view first would have doubled them.
    EXPECT_EQ(second.RowNames(), (QStringList{"row 10", "row 2", "Row 1", "row 4"}));
    EXPECT_TRUE(console.Rows().empty());
}

TEST_F(SnapinFrameworkTest, APropertyChangeReachesTheFolderAndEveryView)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ConsoleDriver second = console.NewWindow();
    ASSERT_EQ(second.Select({kRoot}), S_OK);
    ASSERT_EQ(console.Select({kRoot, u"Folder A"}), S_OK);
    EXPECT_TRUE(console.View().VerbState(MMC_VERB_PROPERTIES, ENABLED));
    EXPECT_TRUE(console.View().VerbState(MMC_VERB_DELETE, ENABLED));
    EXPECT_EQ(console.View().DefaultVerb(), MMC_VERB_PROPERTIES);

    CPropertySheet* sheet = console.OpenProperties();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->PageCount(), 1);
    // Editing the field is what gives Apply something to carry over to the folder.
    sheet->Page(0)->findChild<QLineEdit*>("name")->setText("Renamed");
    Log().clear();
    ASSERT_TRUE(sheet->Apply());
    // The change is queued: nothing until the event loop runs it.
    EXPECT_TRUE(Log().empty());
    // Runs the event loop, and with it the queued change. Checking the log without this step would
    // find it empty, as the line above shows.
    ConsoleDriver::Settle();
    // The log line carries the name the folder had before the change, and there is one such line
    // although two views are open.
    EXPECT_EQ(Names(Log(), "property change"), Lines{"property change Folder A"});
    // Both components are told, though the second view shows the root: the folder's name can also
    // be seen in a view that does not have it selected.
    EXPECT_EQ(Names(Log(), "component"), (Lines{"component 1 view change -1", "component 2 view change -1"}));
    EXPECT_EQ(host.NodeName(console.Find({kRoot, u"Renamed"})), u"Renamed");
    sheet->close();
    ConsoleDriver::Settle();
}

TEST_F(SnapinFrameworkTest, AStaleResultCookieGivesNoDataObject)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    // The cookie of row 2 is remembered here, while the row exists, and used again after the row
    // has been deleted.
    const LPARAM cookie = console.View().Rows().at(1).data.lParam;
    ComPtr<IDataObject> live;
    ASSERT_EQ(Component(0)->QueryDataObject(cookie, CCT_RESULT, live.Put()), S_OK);
    ASSERT_TRUE(live);
    ASSERT_EQ(console.SelectRows({1}), S_OK);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 1), S_OK);
    EXPECT_EQ(console.RowNames(), (QStringList{"row 10", "Row 1"}));
    ComPtr<IDataObject> stale;
    // The cookie is looked up among the rows still there. An unknown one gives S_OK with an empty
    // pointer, so a caller has to test the pointer as well as the result.
    EXPECT_EQ(Component(0)->QueryDataObject(cookie, CCT_RESULT, stale.Put()), S_OK);
    EXPECT_FALSE(stale);
}

TEST_F(SnapinFrameworkTest, MenusOnlyAtAllowedInsertionPointsWithTheirStatusTexts)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    struct Case {
        long allowed;
        QStringList names;
    };
    // The allowed value is a set of bits, one for each insertion point. For example, 0x6 is 2 + 4
    // and lets through the entries for new items and for tasks, here Folder and Check, while 0
    // leaves no entry at all.
    for (const Case& c : {Case{0xF, {"Add Row", "Folder", "Check", "Details"}}, Case{0x1, {"Add Row"}},
                          Case{0x6, {"Folder", "Check"}}, Case{0x8, {"Details"}}, Case{0, {}}}) {
        QStringList names;
        // Row -1 asks for the menu of the selected node; a row number asks for that row's menu.
        // The ampersand marks the access key and is taken out before comparing names.
        for (const MenuEntry& e : host.ContextMenu(0, -1, c.allowed))
            names << QString::fromStdU16String(e.name).remove('&');
        EXPECT_EQ(names, c.names) << "allowed " << c.allowed;
    }
    const auto menu = console.Menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[2].statusText, u"Checks the rows");
    EXPECT_EQ(menu[2].insertionPoint, CCM_INSERTIONPOINTID_PRIMARY_TASK);
    Log().clear();
    ASSERT_EQ(console.RunMenu("Check"), S_OK);
    EXPECT_EQ(Log(), std::vector<std::string>{"command 3"});

    // A row's menu comes from the component: its task entry only where tasks are allowed.
    EXPECT_EQ(console.MenuNames(0), QStringList{"Inspect"});
    // 0x1 allows only the top insertion point, so the row's single entry, a task, disappears.
    EXPECT_TRUE(host.ContextMenu(0, 0, 0x1).empty());
    Log().clear();
    ASSERT_EQ(console.RunMenu("Inspect", 0), S_OK);
    // The log line names the row as well as the command, which shows that the command was run for
    // the row whose menu was opened.
    EXPECT_EQ(Log(), std::vector<std::string>{"command 10 row 10"});
}

TEST_F(SnapinFrameworkTest, ToolbarButtonsVerbsAndTheMessageView)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    const auto buttons = console.View().ToolbarButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].text, u"Refresh rows");
    EXPECT_EQ(buttons[1].tooltip, u"Stops nothing");
    Log().clear();
    EXPECT_EQ(console.ClickButton(Testing::kButtonRefreshRows), S_OK);
    EXPECT_EQ(console.ClickButton(Testing::kButtonStop), S_FALSE);
    // The second button answers S_FALSE and leaves no line in the log, so only the first click is
    // found.
    EXPECT_EQ(Names(Log(), "button"), Lines{"button 21"});
    // The root: refresh (the framework's) and delete; no default verb of its own.
    EXPECT_TRUE(console.View().VerbState(MMC_VERB_REFRESH, ENABLED));
    EXPECT_FALSE(console.View().VerbState(MMC_VERB_PROPERTIES, ENABLED));

    ASSERT_EQ(console.Select({kRoot, u"Folder B"}), S_OK);
    // A node without rows can show a message in place of the list. The view has to switch back
    // when a node with a list is selected, which the last check covers.
    EXPECT_TRUE(console.ShowsMessageView());
    EXPECT_EQ(console.MessageTitle(), "Folder B is empty");
    EXPECT_EQ(console.MessageBody(), "Nothing is kept in this folder.");
    EXPECT_EQ(console.View().MessageView().icon, Icon_Information);
    ASSERT_EQ(console.Select({kRoot, u"Folder A"}), S_OK);
    EXPECT_FALSE(console.ShowsMessageView());
}

TEST_F(SnapinFrameworkTest, DeletingSeveralRowsShowsProgressAndEscAsksWhetherToStop)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    struct Case {
        const char* name;
        std::u16string escapeAfter; // Esc is pressed as this row goes ("": before the first)
        std::vector<MessageAnswer> answers;
        QStringList left;
        QString status;
        int questions;
    };
    // The dash matches no row, so Esc is never pressed in the first case. In the third, Esc comes
    // while row 10 is deleted: that row still goes, the question is asked before the next one, and
    // two rows stay selected.
    const Case cases[] = {
        {"no Esc", u"-", {}, {}, "Done", 0},
        {"Esc, No: goes on", u"row 10", {MessageAnswer::No}, {}, "Done", 1},
        {"Esc, Yes: stops before the second", u"row 10", {MessageAnswer::Yes}, {"row 2", "Row 1"},
         "Operation cancelled||2 selected", 1},
        {"Esc before the first, Yes", u"", {MessageAnswer::Yes}, {"row 10", "row 2", "Row 1"},
         "Operation cancelled||3 selected", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().rows = {u"row 10", u"row 2", u"Row 1"};
        // The refresh below is refused on a node that was never expanded, so the root is expanded
        // first. The refresh then brings back the rows that the case before has deleted.
        ASSERT_EQ(console.Expand({kRoot}), S_OK);
        ASSERT_EQ(console.Select({kRoot}), S_OK);
        ASSERT_EQ(console.Verb(MMC_VERB_REFRESH), S_OK);
        ASSERT_EQ(console.RowNames().size(), 3);
        prompter.messages.clear();
        prompter.answers.assign(c.answers.begin(), c.answers.end());
        QStringList statusAtQuestion;
        // The progress text is replaced when the deletion ends, so it is caught at the moment the
        // question is shown.
        prompter.onMessage = [&](const Testing::ShownMessage&) { statusAtQuestion << console.Status(); };
        // Called while a row is being deleted, so the key press is noticed only before the next
        // row.
        Model().onDelete = [&](const std::u16string& row) {
            if (row == c.escapeAfter) PressEscape();
        };
        if (c.escapeAfter.empty()) PressEscape();
        ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
        EXPECT_TRUE(console.View().VerbState(MMC_VERB_DELETE, ENABLED));
        Log().clear();
        // The verb returns S_OK after a cancelled deletion too; the rows left and the status text
        // tell the difference.
        ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
        EXPECT_EQ(console.RowNames(), c.left);
        EXPECT_EQ(console.Status(), c.status);
        ASSERT_EQ(static_cast<int>(prompter.messages.size()), c.questions);
        if (c.questions) {
            EXPECT_EQ(prompter.messages[0].text,
                      "You are about to break items deletion...\nDo you want to cancel operation?");
            // An answer of Yes means stop, so No is the one that carries on.
            EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::YesNo);
            EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Exclamation);
            // The question comes with the progress of the item it stops before.
            const QString expected = c.escapeAfter.empty()
                                         ? "Deleting items (hold down ESC for several seconds to break)|%33|1/3 done"
                                         : "Deleting items (hold down ESC for several seconds to break)|%66|2/3 done";
            EXPECT_EQ(statusAtQuestion.value(0), expected);
            const StatusText bar = ParseStatusText(statusAtQuestion.value(0));
            // The percentage counts the item about to be deleted and is cut to a whole number: 1
            // of 3 gives 33 and 2 of 3 gives 66.
            EXPECT_EQ(bar.percent, c.escapeAfter.empty() ? 33 : 66);
        }
        // Both hooks refer to locals of this round of the loop, so they are removed before those
        // locals go.
        prompter.onMessage = nullptr;
        Model().onDelete = nullptr;
        // Takes away an Esc that is still pending, which would otherwise interrupt the next case.
        TakeEscapePressed();
    }
}

TEST_F(SnapinFrameworkTest, AChildWithoutParentAndAMultipleSelectionOfThree)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    // The root belongs to no list.
    SetErrorInfo(0, nullptr);
    // Deleting goes through the parent of an item, and the root has none. The failure is reported
    // as an error with a description, and the root stays in the tree.
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE), E_FAIL);
    ComPtr<IErrorInfo> info;
    // The error object was cleared before the call, so the description read here belongs to this
    // failure.
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr description;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(description.Str(), u"Assertion failed - m_pParent != NULL");
    EXPECT_EQ(console.Children({}), QStringList{"Test Root"});

    ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
    ComPtr<IDataObject> selection;
    // The special cookie stands for the whole selection in place of a single row.
    ASSERT_EQ(Component(0)->QueryDataObject(MMC_MULTI_SELECT_COOKIE, CCT_RESULT, selection.Put()), S_OK);
    ASSERT_TRUE(selection);
    std::vector<GUID> types;
    ASSERT_EQ(selection->GetObjectTypes(&types), S_OK);
    // One type is listed for each selected row, so three rows of the same kind give the same type
    // three times.
    EXPECT_EQ(types, std::vector<GUID>(3, Testing::kTestRowType));
    ComPtr<KELvo::IMultiSelectData> multiple;
    ASSERT_EQ(selection->QueryInterface(KELvo::IMultiSelectData::iid, multiple.PutVoid()), S_OK);
    std::intptr_t owner = 0;
    ASSERT_EQ(multiple->GetOwner(&owner), S_OK);
    // The selection stands for the root that shows it.
    MMC_COOKIE cookie = 0;
    DATA_OBJECT_TYPES type = CCT_UNINITIALIZED;
    ASSERT_EQ(selection->GetItem(&cookie, &type), S_OK);
    EXPECT_NE(owner, 0);
    // The item of a multiple selection is the node that shows the rows, not one of the rows. Its
    // cookie equals the owner given by the other interface, and its type is that of a scope item.
    EXPECT_EQ(cookie, owner);
    EXPECT_EQ(type, CCT_SCOPE);
}

TEST_F(SnapinFrameworkTest, AnExtensionReadsThroughItsParentAndComesBackAfterItsParentsChildrenGo)
{
    ASSERT_EQ(AddTestSnapin("localhost"), 0);
    int extension = -1;
    // The extension is registered for the folder's node type, so its root appears below a folder
    // and not at the top of the tree.
    ASSERT_EQ(host.AddSnapin(Testing::CLSID_TestSnapinExtension, {Testing::kTestFolderType}, &extension), S_OK);
    ASSERT_EQ(host.StartSnapin(extension), S_OK);
    EXPECT_EQ(console.Children({kRoot, u"Folder A"}), QStringList{"Extension Root"});
    ASSERT_EQ(console.Select({kRoot, u"Folder A", u"Extension Root"}), S_OK);
    // "Computer" is the parent's (set on its snap-in manager page); "User" nobody's.
    EXPECT_EQ(console.Rows(), (std::vector<QStringList>{{"Computer", "localhost"}, {"User", "(none)"}}));

    // The parent's children go: the extension starts a fresh root, which the next expand
    // inserts again.
    ASSERT_EQ(console.Select({kRoot}), S_OK);
    // The selection was first moved to the root, so the view no longer shows the extension's node
    // when the refresh removes it.
    ASSERT_EQ(console.Refresh({kRoot, u"Folder A"}), S_OK);
    EXPECT_EQ(console.Children({kRoot, u"Folder A"}), QStringList{"Extension Root"});
    ASSERT_EQ(console.Select({kRoot, u"Folder A", u"Extension Root"}), S_OK);
    EXPECT_EQ(console.RowNames(), (QStringList{"Computer", "User"}));
    // The new root must be connected to its parent again, or the computer name would be missing
    // here.
    EXPECT_EQ(console.Rows()[0].value(1), "localhost");
}

TEST_F(SnapinFrameworkTest, TheComponentDataComparesItemsNamesItsHelpAndRefusesBadArguments)
{
    ASSERT_EQ(AddTestSnapin(), 0);
    ComPtr<IComponentData> data = host.ComponentData(0);
    ComPtr<IDataObject> root = NodeObject({kRoot});
    ComPtr<IDataObject> folder = NodeObject({kRoot, u"Folder A"});
    // A second data object for the same folder: the comparison has to go by the item inside and
    // not by the address of the object.
    ComPtr<IDataObject> again = NodeObject({kRoot, u"Folder A"});
    EXPECT_EQ(data->CompareObjects(folder.Get(), again.Get()), S_OK);
    EXPECT_EQ(data->CompareObjects(folder.Get(), root.Get()), S_FALSE);
    EXPECT_EQ(data->CompareObjects(nullptr, root.Get()), E_POINTER);
    // A data object of the host's own carries no item of this snap-in.
    ComPtr<IDataObject> foreign = MakeDataObject({.cookie = 12345, .type = CCT_SCOPE});
    EXPECT_EQ(data->CompareObjects(foreign.Get(), root.Get()), E_UNEXPECTED);
    EXPECT_EQ(data->Notify(foreign.Get(), MMCN_SELECT, 0, 0), E_UNEXPECTED);
    ComPtr<IDataObject> none;
    // The number belongs to no item. It is refused with an error here, unlike a stale row cookie
    // given to a component, which yields S_OK and an empty pointer.
    EXPECT_EQ(data->QueryDataObject(12345, CCT_SCOPE, none.Put()), E_UNEXPECTED);
    EXPECT_EQ(data->CreateComponent(nullptr), E_POINTER);
    EXPECT_EQ(data->QueryDataObject(0, CCT_SCOPE, nullptr), E_POINTER);
    EXPECT_EQ(data->GetDisplayInfo(nullptr), E_POINTER);

    // The snap-in's data object names the snap-in that made it, for the snap-ins below it.
    ComPtr<KELvo::IKelvoSnapinDataObject> carrier;
    ASSERT_EQ(folder->QueryInterface(KELvo::IKelvoSnapinDataObject::iid, carrier.PutVoid()), S_OK);
    ComPtr<KELvo::IKelvoSnapin> maker, own;
    ASSERT_EQ(carrier->GetSnapin(maker.Put()), S_OK);
    ASSERT_EQ(data->QueryInterface(KELvo::IKelvoSnapin::iid, own.PutVoid()), S_OK);
    // Both pointers were obtained for the same interface, so comparing them tells whether it is
    // the same snap-in.
    EXPECT_EQ(maker.Get(), own.Get());
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(folder->GetSnapinClassId(&clsid), S_OK);
    EXPECT_EQ(clsid, Testing::CLSID_TestSnapin);

    // Help: the folder of topics beside the module the framework is linked into.
    ComPtr<ISnapinHelp2> help;
    ASSERT_EQ(data->QueryInterface(IID_ISnapinHelp2, help.PutVoid()), S_OK);
    LPOLESTR topic = nullptr;
    ASSERT_EQ(help->GetHelpTopic(&topic), S_OK);
    // The text is copied before it is freed: the caller owns the string it receives and has to
    // release it with CoTaskMemFree.
    const std::u16string folderText = topic;
    CoTaskMemFree(topic);
    // The slash at the end marks a folder and not a single topic file, and the one at the start an
    // absolute path.
    EXPECT_TRUE(folderText.ends_with(u"/KelvoCallCenterServer/"));
    EXPECT_TRUE(folderText.starts_with(u"/"));
    EXPECT_EQ(help->GetLinkedTopics(&topic), S_FALSE);
    EXPECT_EQ(help->GetHelpTopic(nullptr), E_POINTER);
}

TEST_F(SnapinFrameworkTest, ADocumentKeepsTheConnectionAndRoundTripsByteForByte)
{
    ASSERT_EQ(AddTestSnapin("localhost"), 0);
    Testing::TempDirectory dir;
    const QString first = QString::fromStdString((dir.Path() / "first.kcd").string());
    const QString second = QString::fromStdString((dir.Path() / "second.kcd").string());
    ASSERT_EQ(console.Save(first), S_OK);
    host.Close();

    CConsoleHost reopened;
    ConsoleDriver again(reopened);
    ASSERT_EQ(again.Open(first), S_OK);
    ComPtr<IPersistStream> state;
    // The saved state is reached through the component data of the reopened host, the same object
    // that took part in loading the document.
    ASSERT_EQ(reopened.ComponentData(0)->QueryInterface(IPersistStream::iid, state.PutVoid()), S_OK);
    // Loading must not count as a change, or a console that was only opened would ask to be saved.
    EXPECT_EQ(state->IsDirty(), S_FALSE);
    ASSERT_EQ(again.Save(second), S_OK);
    EXPECT_EQ(state->IsDirty(), S_FALSE);
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // The second file is written from the loaded state, so equal bytes show that loading and
    // saving neither lose nor add anything.
    EXPECT_EQ(a.readAll(), b.readAll());
    ComPtr<KELvo::IKelvoSnapin> snapin;
    ASSERT_EQ(reopened.ComponentData(0)->QueryInterface(KELvo::IKelvoSnapin::iid, snapin.PutVoid()), S_OK);
    Variant computer;
    // Equal files alone would not show that the connection was stored, so the computer name is
    // read back from the loaded snap-in.
    ASSERT_EQ(snapin->GetProperty(Bstr(u"Computer"), &computer), S_OK);
    EXPECT_EQ(computer.Str().Str(), u"localhost");
    // TearDown closes only the host of the fixture, so the second one is closed here.
    reopened.Close();
}

} // namespace
