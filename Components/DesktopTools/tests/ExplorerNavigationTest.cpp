// Finding objects by identifier and by path, the parents window, the commit notifications
// with their prompt and the changed-objects window, merging and extracting scripts, about
// and help.
#include "Components/DesktopTools/SettingsExplorer/NotifyWindow.h"
#include "Components/DesktopTools/SettingsExplorer/ParentsWindow.h"
#include "Components/DesktopTools/SettingsExplorer/RefreshPrompt.h"
#include "Components/DesktopTools/tests/ExplorerWindowFixture.h"
#include "Testing/TempDirectory.h"

#include <QListWidget>

#include <fstream>

namespace KELvo::SettingsExplorer::Tests {
namespace {

using Platform::Ui::MessageAnswer;
using Platform::Ui::MessageIcon;

// Drives the main window through its commands and reads the results from the tree, the open child
// windows and the prompter. The prompter stands in for the user: dialog actions, file names and
// answers are queued before the command that needs them, and the titles and messages shown are
// recorded for the checks. Recorded messages add up over a test, so the expected counts grow from
// step to step. Commits come from a second session or from a merge, and Deliver() is called before
// the tests look for the prompts these cause.
const QString kNotFound = QStringLiteral("Object Not Found!");

// Gives the action that types text into the search dialog's field. It has to be queued in
// prompter_.dialogs before FindByPath or FindById is called.
std::function<void(QDialog&)> Search(const QString& text) { return ExplorerWindowTest::Fill({{"txtSearchFor", text}}); }

// Looks at the last open window only. The result is null when nothing is open and also when the
// last window is of another type, even if an older T is still there, so callers assert it before
// use.
template <class T>
T* Newest(CMainWindow& w)
{
    const auto open = w.OpenWindows();
    return open.empty() ? nullptr : dynamic_cast<T*>(open.back());
}

TEST_F(ExplorerWindowTest, FindByPathAndByIdShowTheObjectAsTheOnlyRoot)
{
    ASSERT_TRUE(Open());
    // The leading backslash is optional; both spellings lead to B.
    for (const QString& path : {QStringLiteral("\\A\\B"), QStringLiteral("A\\B")}) {
        prompter_.dialogs.push_back(Search(path));
        W().FindByPath();
        EXPECT_EQ(prompter_.dialogTitles.back(), QStringLiteral("Find Object by Path"));
        ASSERT_EQ(W().tvTreeView->topLevelItemCount(), 1);
        EXPECT_EQ(Top()->text(0), QStringLiteral("This Object(D)")) << path.toStdString();
        // The top node gets counter value 1 on the second search too, so numbering starts over
        // with each tree that is built.
        EXPECT_EQ(CMainWindow::NodeKeyOf(Top()), Q(b_) + u'1');
    }
    EXPECT_TRUE(prompter_.messages.empty());

    prompter_.dialogs.push_back(Search(Q(a_)));
    W().FindById();
    EXPECT_EQ(prompter_.dialogTitles.back(), QStringLiteral("Find Object by GUID"));
    EXPECT_EQ(Top()->text(0), QStringLiteral("This Object(C)"));
    EXPECT_EQ(Children(Top()), QStringList{QStringLiteral("B(D)")});

    // Every failure of the search is "Object Not Found!" and keeps the tree.
    for (const QString& path : {QString(), QStringLiteral("\\"), QStringLiteral("\\A\\"), QStringLiteral("\\Text"),
                               QStringLiteral("\\Text\\B")}) {
        prompter_.dialogs.push_back(Search(path));
        W().FindByPath();
    }
    prompter_.dialogs.push_back(Search(QStringLiteral("{6F1C2A00-0000-4000-8000-0000000000FF}")));
    W().FindById();
    ASSERT_EQ(prompter_.messages.size(), 6u);
    for (const auto& m : prompter_.messages) {
        EXPECT_EQ(m.text, kNotFound);
        EXPECT_EQ(m.icon, MessageIcon::Exclamation);
    }
    EXPECT_EQ(Top()->text(0), QStringLiteral("This Object(C)")) << "the tree stays";
}

TEST_F(ExplorerWindowTest, TheParentsWindowListsReferringObjectsAndViewsTheSelectedOne)
{
    ASSERT_TRUE(Open());
    W().ShowParents();
    auto* none = Newest<CParentsWindow>(W());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->windowTitle(), QStringLiteral("Parents"));
    EXPECT_EQ(none->lstOut->count(), 0) << "nothing refers to the root";
    const QString before = Top()->text(0);
    // Clicking without a selected row must be harmless: the tree keeps its top node and no message
    // appears.
    none->cmdViewObjects->click();
    EXPECT_EQ(Top()->text(0), before) << "no row selected: nothing happens";
    EXPECT_TRUE(prompter_.messages.empty());

    W().tvTreeView->expandItem(Child(Top(), QStringLiteral("A(C)")));
    Select(Child(Child(Top(), QStringLiteral("A(C)")), QStringLiteral("B(D)")));
    W().ShowParents();
    auto* parents = Newest<CParentsWindow>(W());
    // Each call opens a window of its own and leaves the earlier one open, which is why two are
    // counted further down.
    ASSERT_NE(parents, none);
    ASSERT_EQ(parents->lstOut->count(), 1);
    EXPECT_EQ(parents->lstOut->item(0)->text(), Q(a_));
    parents->lstOut->setCurrentRow(0);
    parents->cmdViewObjects->click();
    EXPECT_EQ(Top()->text(0), QStringLiteral("This Object(C)"));

    W().tvTreeView->setCurrentItem(nullptr);
    W().ShowParents();
    EXPECT_EQ(W().OpenWindows().size(), 2u) << "no node selected: nothing opens";

    // The exit closes them newest first.
    std::vector<QString> closed;
    // The name is copied when the handler is connected, because destroyed is emitted from the
    // object's destructor, when the widget part of it is already gone. The vector is declared
    // outside the loop so that it outlives the windows, which go in Close().
    for (QWidget* w : W().OpenWindows())
        QObject::connect(w, &QObject::destroyed, [&closed, name = w->objectName()] { closed.push_back(name); });
    Close();
    EXPECT_EQ(closed.size(), 2u);
}

TEST_F(ExplorerWindowTest, NotificationsPromptAndYesShowsTheNewestIdentifiers)
{
    ASSERT_TRUE(Open());
    W().ShowLastChanged();
    auto* empty = Newest<CNotifyWindow>(W());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->windowTitle(), QStringLiteral("Changed Objects"));
    EXPECT_EQ(empty->lstCreated->count() + empty->lstChanged->count() + empty->lstDeleted->count(), 0);
    // Closed here so that the later check for no open windows concerns the prompts alone.
    empty->close();

    // Two commits by another client before an answer: two prompts, the pending lists the
    // newer's.
    CExplorerSession other(nullptr);
    other.Connect();
    other.CreateObject(root_, u"First", u"Item", u"");
    other.Commit();
    other.SetString(b_, u"Second", u"2");
    other.Commit();
    other.Commit(); // nothing changed: no notification
    Deliver();
    std::vector<CRefreshPrompt*> prompts;
    for (QWidget* w : W().OpenWindows())
        if (auto* p = dynamic_cast<CRefreshPrompt*>(w)) prompts.push_back(p);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(W().Pending().changed, std::vector<std::u16string>{b_});
    EXPECT_FALSE(Child(Top(), QStringLiteral("First(Item)"))) << "the session's snapshot";

    // No dismisses the newer prompt without touching the pending lists. Yes on the older prompt
    // therefore still takes the newer commit's lists: B as changed and nothing created, although
    // First came with the earlier commit.
    prompts[1]->cmdNo->click();
    prompts[0]->cmdYes->click();
    EXPECT_EQ(W().Last().changed, std::vector<std::u16string>{b_}) << "the newer commit's";
    EXPECT_TRUE(W().Last().created.empty());
    EXPECT_TRUE(Child(Top(), QStringLiteral("First(Item)"))) << "a new session, the tree rebuilt";
    EXPECT_TRUE(W().OpenWindows().empty());

    W().ShowLastChanged();
    auto* last = Newest<CNotifyWindow>(W());
    ASSERT_EQ(last->lstChanged->count(), 1);
    EXPECT_EQ(last->lstChanged->item(0)->text(), Q(b_));
    last->cmdViewObject->click();
    EXPECT_EQ(Top()->text(0), QStringLiteral("Root Object()")) << "nothing clicked: nothing viewed";
    // The window views the item last reported as clicked, so the test emits the signal itself; a
    // filled list alone is not enough, as the check before shows.
    emit last->lstChanged->itemClicked(last->lstChanged->item(0));
    last->cmdViewObject->click();
    EXPECT_EQ(Top()->text(0), QStringLiteral("This Object(D)"));

    // View Object of an object gone from the store fails and keeps the tree. Nothing of the
    // suite deletes objects, so B's rows go straight from the database.
    Platform::Db::Connection db(store_->ConnectString());
    db.Execute("DELETE FROM CFG_Objects2 WHERE ID = ?", {Platform::Utf16ToUtf8(b_)});
    // The session still reads the snapshot it had before the rows were deleted. Rollback gives it
    // a new one, in which B is missing.
    W().Rollback();
    // Read after Rollback, so that the comparison covers the failed View Object and nothing else.
    const QString before = Top()->text(0);
    last->cmdViewObject->click();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(Top()->text(0), before);
}

TEST_F(ExplorerWindowTest, YesWithUncommittedEditsOffersToCommitThemFirst)
{
    ASSERT_TRUE(Open());
    W().Session().SetString(root_, u"Mine", u"1");
    prompter_.dialogs.push_back(Fill({{"txtName", QStringLiteral("Mine")}, {"txtValue", QStringLiteral("1")}}));
    W().AddProperty();
    // The other client changes A while the window's own edit is on the root, so the two commits
    // touch different objects.
    CExplorerSession other(nullptr);
    other.Connect();
    other.SetString(a_, u"Theirs", u"2");
    other.Commit();
    Deliver();
    // Queued before the click, because the question is asked while the click is being handled.
    prompter_.answers.push_back(MessageAnswer::Yes);
    Newest<CRefreshPrompt>(W())->cmdYes->click();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, QStringLiteral("Do you want to commit changes?"));
    EXPECT_FALSE(W().Modified());
    // The other session would go on reading its old snapshot; a rollback lets it see what the
    // window has committed.
    other.Rollback();
    bool kept = false;
    for (const auto& row : other.Properties(root_)) kept = kept || row.name == u"Mine";
    EXPECT_TRUE(kept) << "the edit was committed, not dropped";
}

TEST_F(ExplorerWindowTest, MergeExtractAboutAndHelp)
{
    ASSERT_TRUE(Open());
    Testing::TempDirectory dir("explorer-window-merge");
    const auto good = dir.Path() / "good.kcs";
    const auto bad = dir.Path() / "bad.kcs";
    std::ofstream(good) << "object Net Count = 12 end\n";
    // The second equals sign stands on the script's second line, which is where the "(2)" in the
    // message comes from.
    std::ofstream(bad) << "object Bad\n  Count = = 1\nend\n";

    // No file name is queued, so both choosers count as cancelled, yet their captions and filters
    // are still recorded.
    W().Merge();
    W().Extract();
    ASSERT_EQ(prompter_.fileChoices.size(), 2u);
    EXPECT_FALSE(prompter_.fileChoices[0].save);
    EXPECT_EQ(prompter_.fileChoices[0].caption, QStringLiteral("Merge File"));
    EXPECT_EQ(prompter_.fileChoices[0].filter,
              QStringLiteral("Kelvo Configuration Files (*.kcs)|*.kcs|All Files (*.*)|*.*||"));
    EXPECT_TRUE(prompter_.fileChoices[1].save);
    EXPECT_EQ(prompter_.fileChoices[1].caption, QStringLiteral("Extract To File"));
    EXPECT_TRUE(prompter_.messages.empty()) << "cancelled: nothing shown";

    prompter_.files.push_back(QString::fromStdString(bad.string()));
    W().Merge();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const QStringList lines = prompter_.messages[0].text.split(u'\n');
    // The message has three lines: a heading, the file with the line number, and the error itself.
    // Only the first two are compared, as the third is the interpreter's own text.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Error occured:"));
    EXPECT_EQ(lines[1], QString::fromStdString(bad.string()) + QStringLiteral("(2)"));
    EXPECT_EQ(prompter_.messages[0].icon, MessageIcon::Exclamation);
    Deliver();
    // A script that fails commits nothing, so no prompt opens even after delivery.
    EXPECT_TRUE(W().OpenWindows().empty());

    prompter_.files.push_back(QString::fromStdString(good.string()));
    W().Merge();
    EXPECT_EQ(prompter_.messages.size(), 1u) << "success shows nothing";
    Deliver();
    // The merge runs in a session of its own, so the window hears of it as it would of another
    // client's commit and asks before refreshing.
    ASSERT_TRUE(Newest<CRefreshPrompt>(W())) << "the merger's commit is prompted";

    // The extractor is not part of the suite: its creation's failure is shown.
    prompter_.files.push_back(QString::fromStdString((dir.Path() / "out.kcs").string()));
    W().Extract();
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_EQ(prompter_.messages[1].icon, MessageIcon::Exclamation);
    EXPECT_FALSE(prompter_.messages[1].text.isEmpty());

    W().AboutProvider();
    ASSERT_EQ(prompter_.messages.size(), 3u);
    EXPECT_EQ(prompter_.messages[2].icon, MessageIcon::Information);
    EXPECT_EQ(prompter_.messages[2].text.toStdU16String(), W().Session().ProviderType());

    W().HelpContents();
    ASSERT_EQ(prompter_.messages.size(), 4u);
    EXPECT_EQ(prompter_.messages[3].text,
              QStringLiteral("Unable to display Help Contents. There is no Help associated with this project."));
    EXPECT_EQ(prompter_.messages[3].caption, QStringLiteral("SettingsExplorer"));

    // Runs while the dialog is open; the click on cmdClose is what ends it and lets About()
    // return.
    prompter_.dialogs.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About SettingsExplorer"));
        dialog.findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    });
    W().About();
    EXPECT_EQ(prompter_.dialogTitles.back(), QStringLiteral("About SettingsExplorer"));
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
