// The export and import wizards offscreen over the real store on SQLite and the in-memory
// locator, driven page by page as the administrator drives them, with a picture of every
// page in English and Russian; and the commands that start them from the console.
#include "Components/Mmc/PromptVaultConsole/BackupWizards.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/TextLanguage.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace KELvo::PromptVaultConsole {
namespace {

// Initialised at namespace scope for the effect of the call, which thus comes before gtest runs a
// test and before a widget is made: Qt needs its application object first.
const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;
namespace fs = std::filesystem;

// Each test starts with two users known to the locator, alice and bob, and three prompt versions
// in the service Common: welcome of System in English and Russian, and alice's mine in English.
// bob owns nothing, so whatever turns up under him came from an import.
class BackupWizardsTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        // The offer of the default language is state outside the wizards, so it is reset here;
        // otherwise an earlier test could decide which languages the export page starts with.
        ResetDefaultLanguageOffer();
        locator_.AddUser(u"alice", u"Alice", u"7001");
        locator_.AddUser(u"bob", u"Bob", u"7002");
        ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Common"), -1, Bstr(u"Common Prompts"), Bstr(u"")), S_OK);
        seedService_ = u"Common";
        // Different tone lengths give the two versions of welcome different media, so a mix-up of
        // languages shows in the bytes. Alice's prompt shares the English tone and is told apart
        // by its display name.
        const std::string en = PromptEditing::Tests::ToneWave(300), ru = PromptEditing::Tests::ToneWave(400);
        Seed(u"System", u"welcome", 1033, u"Welcome", &en);
        Seed(u"System", u"welcome", 1049, u"Добро пожаловать", &ru);
        Seed(u"alice", u"mine", 1033, u"Alice's own", &en);
    }
    void TearDown() override { SetErrorBox(nullptr); }

    // Page ids count from 0 in the order the pages were added. The cast gives null when the id
    // holds a page of another type, so callers assert on the result before using it.
    template <class Page>
    static Page* At(CWizardSheet& wizard, int id)
    {
        return dynamic_cast<Page*>(wizard.Page(id));
    }
    static bool Enabled(CWizardSheet& wizard, QWizard::WizardButton b) { return wizard.button(b)->isEnabled(); }
    // Looks at direct children only and returns the first match, or null when there is none.
    static QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text)
    {
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0) == text) return item->child(i);
        return nullptr;
    }
    // Where a row's check box and its text are drawn, as the view's delegate lays them out.
    static QPoint Spot(QTreeWidget* view, QTreeWidgetItem* item, QStyle::SubElement part)
    {
        QStyleOptionViewItem option;
        // initFrom sets the rectangle to that of the whole widget, so the row's own must be
        // assigned after it. Without the two feature flags the style would lay out neither a box
        // nor a text. The result is in viewport coordinates, which is why the clicks are sent to
        // viewport().
        option.initFrom(view);
        option.rect = view->visualItemRect(item);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = item->text(0);
        option.checkState = item->checkState(0);
        return view->style()->subElementRect(part, &option, view).center();
    }
    // Whether a substitution row shows the named one of the snap-in's two row images.
    static bool Marked(QTreeWidgetItem* item, const char* image)
    {
        // A missing resource loads as a null image and must count as a mismatch. The icon's image
        // is brought to the file's pixel format first, because images in different formats do not
        // compare equal even if they look the same.
        const QImage want(QStringLiteral(":/PromptVaultConsole/") + image);
        return !want.isNull() && item->icon(0).pixmap(want.size()).toImage().convertToFormat(want.format()) == want;
    }
    // Every page but the two item pages shows its 107 by 232 picture at the left edge, clear of
    // the page's controls.
    static void ExpectPicture(CWizardSheet& wizard, int id, bool pictured)
    {
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        auto* page = dynamic_cast<CBackupPage*>(wizard.Page(id));
        ASSERT_TRUE(page);
        if (!pictured) {
            EXPECT_EQ(page->Picture(), nullptr) << id;
            return;
        }
        ASSERT_TRUE(page->Picture()) << id;
        EXPECT_EQ(page->Picture()->pixmap().size(), QSize(107, 232)) << id;
        EXPECT_EQ(page->Picture()->geometry().topLeft(), QPoint(0, 0)) << id;
        // Geometry is relative to the page, so 107 is the picture's right edge. Hidden controls
        // are skipped, which means the page must be the one on show when this is called: on any
        // other page no control is visible and the loop would check nothing.
        for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (control != page->Picture() && control->isVisible())
                EXPECT_GE(control->geometry().left(), 107) << id << " " << control->metaObject()->className();
    }
    void Shot(CWizardSheet& wizard, const QString& name, const char* suffix)
    {
        EXPECT_TRUE(wizard.grab().save(Testing::ScreenshotFolder("PromptVaultConsole") + "/" + name + "-" + suffix + ".png"));
    }

    Testing::TextLanguage english_{1033};
    Testing::FakeLocator locator_;
    // Stands in for the user. A test queues answers for questions and callbacks for dialogs before
    // the action that opens them, then reads messages and dialogTitles to see what was shown.
    Testing::ScriptedPrompter prompter_;
    PromptVaultDocument document_;
};

} // namespace

TEST_F(BackupWizardsTest, TheExportWizardChoosesItemsLanguagesAndAFolderAndExports)
{
    const fs::path target = root_.Path() / "export";
    CWizardSheet wizard(Q(IDS_EXPORT_WIZARD));
    // The temporary callback lives until the end of this statement, long enough for the pages to
    // be added. The five pages are welcome, items, languages, store and finish, ids 0 to 4.
    ASSERT_EQ(AddExportPages(MakeWizardCallback(&wizard).Get(), document_), S_OK);
    ASSERT_EQ(wizard.PageCount(), 5);
    wizard.show();
    EXPECT_FALSE(Enabled(wizard, QWizard::BackButton));
    EXPECT_TRUE(Enabled(wizard, QWizard::NextButton));
    wizard.next();

    auto* items = At<CPageExportChooseItems>(wizard, 1);
    ASSERT_TRUE(items);
    QTreeWidgetItem* root = items->Tree()->topLevelItem(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(0), "Zuvud Uzodaruzev");
    QTreeWidgetItem* service = Child(root, "Common Prompts");
    ASSERT_TRUE(service);
    QTreeWidgetItem* system = Child(service, "System Prompts");
    ASSERT_TRUE(system && Child(service, "Alice"));
    EXPECT_EQ(items->List()->topLevelItem(0)->text(0), "To list individual items, please select user.");
    EXPECT_TRUE(items->List()->isHeaderHidden() && items->List()->topLevelItem(0)->isFirstColumnSpanned())
        << "the note alone fills the list's line";
    EXPECT_FALSE(Enabled(wizard, QWizard::NextButton));
    items->Tree()->setCurrentItem(service);
    EXPECT_EQ(items->List()->topLevelItem(0)->text(0), "To list individual items, please select user.");
    items->Tree()->setCurrentItem(system);
    // Both language versions of welcome share one row, and its second column names the languages.
    ASSERT_EQ(items->List()->topLevelItemCount(), 1);
    EXPECT_FALSE(items->List()->isHeaderHidden()) << "a user's prompts come with their columns";
    EXPECT_EQ(items->List()->topLevelItem(0)->text(1), "English, Russian");

    // The check travels upwards. It is the only prompt of System, so that user becomes fully
    // checked; Alice is still unchecked, so the service, and the root through it, are only partly
    // checked.
    items->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(system->checkState(0), Qt::Checked);
    EXPECT_EQ(service->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    EXPECT_TRUE(Enabled(wizard, QWizard::NextButton));
    root->setCheckState(0, Qt::Checked); // a click on the third state unchecks
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);
    EXPECT_EQ(items->List()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(Enabled(wizard, QWizard::NextButton));
    // Clearing the root also cleared the prompt and switched Next off, so the prompt is chosen
    // again to get past this page.
    items->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    wizard.next();

    auto* languages = At<CPageLanguages>(wizard, 2);
    ASSERT_TRUE(languages && wizard.ActivePage() == languages);
    ASSERT_EQ(languages->List()->topLevelItemCount(), 2);
    EXPECT_EQ(languages->List()->topLevelItem(0)->checkState(0), Qt::Checked) << "System's default language";
    // Russian stays out, and this is what later makes the finish page say that only some languages
    // will be exported.
    EXPECT_EQ(languages->List()->topLevelItem(1)->checkState(0), Qt::Unchecked);
    wizard.next();

    auto* store = At<CPageExportStore>(wizard, 3);
    ASSERT_TRUE(store && wizard.ActivePage() == store);
    EXPECT_TRUE(store->FolderEdit()->text().endsWith("/MR Backup"));
    store->FolderEdit()->setText("relative/folder");
    wizard.next();
    EXPECT_EQ(wizard.ActivePage(), store);
    ASSERT_FALSE(prompter_.messages.empty());
    EXPECT_EQ(prompter_.messages.back().text, "Please specify target drive in the path.");
    store->FolderEdit()->setText(QString::fromStdString(target.string()));
    // The target does not exist yet, so leaving the page asks whether to create it, and this one
    // answer lets it through.
    prompter_.answers = {MessageAnswer::Yes};
    wizard.next();
    EXPECT_TRUE(fs::is_directory(target));

    auto* finish = At<CPageExportFinish>(wizard, 4);
    ASSERT_TRUE(finish && wizard.ActivePage() == finish);
    EXPECT_EQ(finish->FolderText()->text().toStdString(), target.string());
    EXPECT_EQ(finish->LanguagesText()->text(), "Only some languages will be exported.");
    // Counted just before the export, so that a message raised during it shows up as a difference.
    // The refused relative path left at least one message, so back() is valid in the failure text.
    const std::size_t before = prompter_.messages.size();
    // On the last page Next does the work in place of moving on: the page stays, Finish appears,
    // Back is disabled and Cancel turns into Close.
    wizard.next();
    EXPECT_EQ(prompter_.messages.size(), before) << prompter_.messages.back().text.toStdString();
    EXPECT_EQ(wizard.ActivePage(), finish);
    EXPECT_TRUE(finish->Done());
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(Enabled(wizard, QWizard::BackButton));
    EXPECT_EQ(wizard.buttonText(QWizard::CancelButton), "Close");
    // The user's folder is made of display name, ### and key, here "System Prompts" and "System";
    // the file in it is named after the service's key, not its display name.
    EXPECT_TRUE(fs::exists(target / "System Prompts###System" / "Common.xml"));
    // The import wizard takes its first folder suggestion from this setting.
    EXPECT_EQ(ReadConsoleSetting("LastExportFolder"), target.string());
    wizard.accept();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(BackupWizardsTest, OnlyTheBoxTogglesAndSpaceWithNothingCurrentChangesNothing)
{
    CWizardSheet wizard(Q(IDS_EXPORT_WIZARD));
    ASSERT_EQ(AddExportPages(MakeWizardCallback(&wizard).Get(), document_), S_OK);
    wizard.show();
    wizard.next();
    auto* items = At<CPageExportChooseItems>(wizard, 1);
    ASSERT_TRUE(items);
    QTreeWidget* tree = items->Tree();
    QTreeWidgetItem* service = Child(tree->topLevelItem(0), "Common Prompts");
    ASSERT_TRUE(service);
    QTreeWidgetItem* system = Child(service, "System Prompts");
    ASSERT_TRUE(system);

    // A click on the label selects the node and leaves its box alone; a click on the box checks it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Spot(tree, service, QStyle::SE_ItemViewItemText));
    EXPECT_EQ(tree->currentItem(), service);
    EXPECT_EQ(service->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(Enabled(wizard, QWizard::NextButton));
    // Checking the service reaches down to its users, while the label clicks before and after this
    // one change only the current node.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Spot(tree, service, QStyle::SE_ItemViewItemCheckIndicator));
    EXPECT_EQ(service->checkState(0), Qt::Checked);
    EXPECT_EQ(system->checkState(0), Qt::Checked) << "the service's users follow it";
    EXPECT_TRUE(Enabled(wizard, QWizard::NextButton));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Spot(tree, service, QStyle::SE_ItemViewItemText));
    EXPECT_EQ(service->checkState(0), Qt::Checked);

    // The user's prompts: Space toggles the current row only, and nothing when no row is current.
    tree->setCurrentItem(system);
    QTreeWidget* list = items->List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    // The list is filled when the user is selected, and its row takes over the check made on the
    // service before the row was there.
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    // With neither a current row nor a selection, Space has nothing to act on. The key goes to the
    // list itself, so the node current in the tree must not react to it either.
    list->setCurrentItem(nullptr);
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_EQ(system->checkState(0), Qt::Checked);
    QTest::keyClick(tree, Qt::Key_Space); // the tree's current node is the user: it toggles
    EXPECT_EQ(system->checkState(0), Qt::Unchecked);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    // System's one prompt is now unchecked and Alice's is still checked, so the service drops to
    // the middle state, not to unchecked.
    EXPECT_EQ(service->checkState(0), Qt::PartiallyChecked) << "Alice's prompts stay chosen";
    tree->setCurrentItem(nullptr);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(system->checkState(0), Qt::Unchecked);
    EXPECT_EQ(service->checkState(0), Qt::PartiallyChecked);
    tree->setCurrentItem(system);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Fetched again because a change of node refills the list, and the pointer from before may
    // belong to a deleted item.
    row = list->topLevelItem(0);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    list->setCurrentItem(row);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    EXPECT_EQ(system->checkState(0), Qt::Checked);
    // Alice was never unchecked, so restoring System's single prompt makes the whole service
    // checked again.
    EXPECT_EQ(service->checkState(0), Qt::Checked);
}

TEST_F(BackupWizardsTest, TheImportWizardReadsTheBackupSubstitutesAUserAndImports)
{
    const fs::path backup = root_.Path() / "backup";
    fs::create_directories(backup);
    // The prompter is a temporary that lives until the end of the full statement, so it is still
    // there while Run uses it. The backup holds one prompt of each user, each in a different
    // language.
    ASSERT_TRUE(ExportRun(*std::make_unique<CPagePrompter>(nullptr))
                    .Run(backup.string(), {{"alice", "Alice", "Common", "Common Prompts", "mine", 1033},
                                           {"System", "System Prompts", "Common", "Common Prompts", "welcome", 1049}}));
    ASSERT_TRUE(WriteConsoleSetting("LastExportFolder", backup.string()));
    // Removed only after her prompt is in the backup, so the import meets an owner the locator no
    // longer knows.
    locator_.RemoveUser(u"alice");

    // The pages are given a pointer to this flag, so it is declared before the wizard and outlives
    // it.
    bool changed = false;
    CWizardSheet wizard(Q(IDS_IMPORT_WIZARD));
    ASSERT_EQ(AddImportPages(MakeWizardCallback(&wizard).Get(), &changed), S_OK);
    ASSERT_EQ(wizard.PageCount(), 6);
    wizard.show();
    wizard.next();

    auto* source = At<CPageImportStore>(wizard, 1);
    ASSERT_TRUE(source && wizard.ActivePage() == source);
    EXPECT_EQ(source->FolderEdit()->text().toStdString(), backup.string()) << "the last export's folder";
    // Choosing the original folder makes the page refuse to go on, and the folder typed before
    // must survive the switch there and back. Only the first 40 characters of the message are
    // compared, up to the space after "folder"; what follows is not checked.
    source->OriginalChoice()->click();
    wizard.next();
    EXPECT_EQ(wizard.ActivePage(), source);
    EXPECT_EQ(prompter_.messages.back().text.left(40), "The name of original media files folder ");
    source->FolderChoice()->click();
    EXPECT_EQ(source->FolderEdit()->text().toStdString(), backup.string());
    wizard.next();

    auto* items = At<CPageImportChooseItems>(wizard, 2);
    ASSERT_TRUE(items && wizard.ActivePage() == items);
    QTreeWidgetItem* root = items->Tree()->topLevelItem(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(0), "Zuvud Uzodaruzev Backup");
    EXPECT_FALSE(Enabled(wizard, QWizard::NextButton));
    // Checking the root takes in the whole backup, so both users and both languages reach the
    // later pages.
    root->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Enabled(wizard, QWizard::NextButton));
    QTreeWidgetItem* service = root->child(0);
    ASSERT_TRUE(service && Child(service, "Alice"));
    items->Tree()->setCurrentItem(Child(service, "Alice"));
    ASSERT_EQ(items->List()->topLevelItemCount(), 1);
    EXPECT_EQ(items->List()->topLevelItem(0)->text(0), "Alice's own");
    wizard.next();

    auto* languages = At<CPageLanguages>(wizard, 3);
    ASSERT_TRUE(languages && wizard.ActivePage() == languages);
    ASSERT_EQ(languages->List()->topLevelItemCount(), 2);
    EXPECT_FALSE(Enabled(wizard, QWizard::NextButton)) << "nothing is chosen on the first visit";
    // Unlike the export page, this one starts with nothing checked. Both rows are needed here, as
    // alice's prompt is in English and System's in Russian.
    for (int i = 0; i < 2; ++i) languages->List()->topLevelItem(i)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Enabled(wizard, QWizard::NextButton));
    wizard.next();

    auto* location = At<CPageImportLocation>(wizard, 4);
    ASSERT_TRUE(location && wizard.ActivePage() == location);
    // There is one row for a user, not for a prompt, with alice at index 0 and System at 1. The
    // tree list shows them in the same order, so an index serves for both.
    ASSERT_EQ(location->Rows().Rows().size(), 2u);
    EXPECT_FALSE(location->Rows().Rows()[0].Valid()) << "alice is gone from the locator";
    EXPECT_TRUE(location->Rows().Rows()[1].Valid());
    EXPECT_TRUE(Marked(location->List()->topLevelItem(0), "UserInvalid.png"));
    EXPECT_TRUE(Marked(location->List()->topLevelItem(1), "UserValid.png"));
    location->List()->setCurrentItem(location->List()->topLevelItem(0));
    EXPECT_TRUE(location->EditButton()->isEnabled());
    // There is no substitute to clear yet; Clear becomes available once Bob is chosen.
    EXPECT_FALSE(location->ClearButton()->isEnabled());
    // Queued before the click, because click() returns only after the dialog has been dealt with.
    // The cast is unchecked and relies on Edit opening just this dialog.
    prompter_.dialogs.push_back([&](QDialog& dialog) {
        auto& edit = static_cast<CDlgEditLocation&>(dialog);
        EXPECT_EQ(edit.windowTitle(), "User Substitution");
        EXPECT_EQ(edit.Users()->itemText(0), "System");
        const int bob = edit.Users()->findText("Bob");
        ASSERT_GE(bob, 0);
        // Bob is found by his name, since only the place of System, at the top, is fixed by this
        // test.
        edit.Users()->setCurrentIndex(bob);
        dialog.accept();
    });
    location->EditButton()->click();
    EXPECT_EQ(location->List()->topLevelItem(0)->text(1), "Bob");
    EXPECT_TRUE(location->ClearButton()->isEnabled());
    EXPECT_TRUE(location->Rows().AllValid());
    EXPECT_TRUE(Marked(location->List()->topLevelItem(0), "UserValid.png")) << "a chosen user is valid";
    const std::size_t before = prompter_.messages.size();
    wizard.next();
    EXPECT_EQ(prompter_.messages.size(), before) << "all users valid: no question";

    auto* finish = At<CPageImportFinish>(wizard, 5);
    ASSERT_TRUE(finish && wizard.ActivePage() == finish);
    EXPECT_EQ(finish->LanguagesText()->text(), "All languages will be imported.");
    wizard.next();
    EXPECT_TRUE(finish->Done());
    EXPECT_EQ(prompter_.messages.size(), before);
    EXPECT_EQ(wizard.buttonText(QWizard::CancelButton), "Close");
    // The import itself leaves the flag alone; it is set when the wizard is accepted.
    EXPECT_FALSE(changed);
    wizard.accept();
    EXPECT_TRUE(changed) << "Finish tells the root to read the tree again";

    ComPtr<IMRItem> item;
    // Opened through bob's connection under the old name and language. Substitution changes the
    // owner only, so the display name still reads "Alice's own".
    ASSERT_EQ(Connect(u"bob")->OpenItem(0, Bstr(u"Common"), Bstr(u"mine"), 1033, Bstr(), item.Put()), S_OK)
        << "alice's prompt went to bob";
    Bstr shown;
    ASSERT_EQ(item->get_DisplayName(&shown), S_OK);
    EXPECT_EQ(shown.Utf8(), "Alice's own");
}

TEST_F(BackupWizardsTest, TheElevenPagesAndUserSubstitutionArePicturedInBothLanguages)
{
    const fs::path backup = root_.Path() / "pictured";
    fs::create_directories(backup);
    ASSERT_TRUE(ExportRun(*std::make_unique<CPagePrompter>(nullptr))
                    .Run(backup.string(), {{"alice", "Alice", "Common", "Common Prompts", "mine", 1033}}));
    ASSERT_TRUE(WriteConsoleSetting("LastExportFolder", backup.string()));
    Testing::ForEachUiLanguage({EventLog::ThisModule()}, [&](const char* suffix) {
        // The export loop never checks a language itself, so in every pass it depends on the
        // default language being offered on page 2; without that, Next would not lead on to the
        // store page.
        ResetDefaultLanguageOffer();
        {
            CWizardSheet wizard(Q(IDS_EXPORT_WIZARD));
            ASSERT_EQ(AddExportPages(MakeWizardCallback(&wizard).Get(), document_), S_OK);
            wizard.show();
            const char* names[] = {"ExportWelcome", "ExportItems", "ExportLanguages", "ExportStore", "ExportFinish"};
            for (int i = 0; i < 5; ++i) {
                if (i == 1) {
                    auto* items = At<CPageExportChooseItems>(wizard, 1);
                    QTreeWidgetItem* root = items->Tree()->topLevelItem(0);
                    // The check is needed to enable Next; expanding the service and selecting its
                    // first user only fills the picture.
                    root->setCheckState(0, Qt::Checked);
                    root->child(0)->setExpanded(true);
                    items->Tree()->setCurrentItem(root->child(0)->child(0));
                }
                // Assigned, not appended, so answers left from an earlier pass are dropped. A yes
                // is needed because the folder set below does not exist yet and the page asks to
                // create it.
                if (i == 3) prompter_.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
                ExpectPicture(wizard, i, i != 1);
                Shot(wizard, names[i], suffix);
                // Set after the picture is taken, so the picture shows the suggested folder and
                // not a test path. The suffix gives each language its own folder, so both passes
                // meet the same question.
                if (i == 3) At<CPageExportStore>(wizard, 3)->FolderEdit()->setText(QString::fromStdString((root_.Path() / suffix).string()));
                // No Next on the last page, where it would start the export. The check below
                // allows for this: i = 3 expects page 4, and i = 4 expects page 4 again.
                if (i < 4) wizard.next();
                ASSERT_EQ(wizard.ActivePage(), wizard.Page(std::min(i + 1, 4)));
            }
            wizard.reject();
        }
        bool changed = false;
        CWizardSheet wizard(Q(IDS_IMPORT_WIZARD));
        ASSERT_EQ(AddImportPages(MakeWizardCallback(&wizard).Get(), &changed), S_OK);
        wizard.show();
        const char* names[] = {"ImportWelcome", "ImportSource", "ImportItems", "ImportLanguages", "ImportLocation", "ImportFinish"};
        for (int i = 0; i < 6; ++i) {
            if (i == 2) {
                auto* items = At<CPageImportChooseItems>(wizard, 2);
                QTreeWidgetItem* root = items->Tree()->topLevelItem(0);
                root->setCheckState(0, Qt::Checked);
                root->child(0)->setExpanded(true);
                items->Tree()->setCurrentItem(root->child(0)->child(0));
            }
            // The backup has a single language, so one check is enough to go on; this page offers
            // none by itself.
            if (i == 3) At<CPageLanguages>(wizard, 3)->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
            if (i == 4) {
                auto* location = At<CPageImportLocation>(wizard, 4);
                // Edit needs a current row. The dialog is photographed and closed within the
                // click, so the page's own picture is taken afterwards without it.
                location->List()->setCurrentItem(location->List()->topLevelItem(0));
                prompter_.dialogs.push_back([&](QDialog& dialog) {
                    EXPECT_TRUE(dialog.grab().save(Testing::ScreenshotFolder("PromptVaultConsole") + "/UserSubstitution-" +
                                                   suffix + ".png"));
                    dialog.accept();
                });
                location->EditButton()->click();
            }
            ExpectPicture(wizard, i, i != 2);
            Shot(wizard, names[i], suffix);
            if (i < 5) wizard.next();
            ASSERT_EQ(wizard.ActivePage(), wizard.Page(std::min(i + 1, 5))) << names[i];
        }
        wizard.reject();
    });
}

TEST_F(BackupWizardsTest, EveryNodeOffersBothWizardsAndTheRootRunsThemInItsSheetMode)
{
    Platform::DWORD cookie = 0;
    // The console creates the snap-in by its class id, so the class must be registered before
    // AddSnapin. The cookie is what revokes it at the end, after the inner block has closed and
    // destroyed the host.
    ASSERT_EQ(CoRegisterClassObject(CLSID_KELvoPromptVaultConsole,
                                    MakeClassFactory(CreatePromptVaultConsole, FactoryKind::Normal).Get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    {
        CConsoleHost host;
        host.NewView();
        Testing::ConsoleDriver console(host);
        ASSERT_GE(console.AddSnapin(CLSID_KELvoPromptVaultConsole), 0);
        const Testing::ConsoleDriver::Path rootPath{u"Zuvud Uzodaruzev"};
        const Testing::ConsoleDriver::Path user{u"Zuvud Uzodaruzev", u"Services", u"Common Prompts", u"Alice"};
        // One path for each level: the root, the services node, a service and a user.
        for (const auto& path : {rootPath, Testing::ConsoleDriver::Path{u"Zuvud Uzodaruzev", u"Services"},
                                 Testing::ConsoleDriver::Path{u"Zuvud Uzodaruzev", u"Services", u"Common Prompts"}, user}) {
            ASSERT_EQ(console.Select(path), S_OK);
            const QStringList names = console.MenuNames();
            EXPECT_TRUE(names.contains("Export prompts...")) << names.join('|').toStdString();
            EXPECT_TRUE(names.contains("Import prompts..."));
        }
        // The loop ended on Alice, so row 0 is her prompt in the list of results.
        EXPECT_TRUE(console.MenuNames(0).contains("Export prompts...")) << "the prompt row";

        int pages = 0;
        // The page count is read inside the callback, because the wizard exists only while the
        // command runs. Rejecting it ends the command with nothing exported.
        prompter_.dialogs.push_back([&](QDialog& dialog) {
            pages = static_cast<CWizardSheet&>(dialog).PageCount();
            dialog.reject();
        });
        // The loop left Alice selected, and the commands below are to be run from the root.
        ASSERT_EQ(console.Select(rootPath), S_OK);
        EXPECT_EQ(console.RunMenu("Export prompts..."), S_OK);
        ASSERT_EQ(prompter_.dialogTitles.size(), 1u);
        EXPECT_EQ(prompter_.dialogTitles[0], "Export Media Files Wizard");
        EXPECT_EQ(pages, 5);
        prompter_.dialogs.push_back([&](QDialog& dialog) {
            pages = static_cast<CWizardSheet&>(dialog).PageCount();
            dialog.reject();
        });
        EXPECT_EQ(console.RunMenu("Import prompts..."), S_OK);
        EXPECT_EQ(prompter_.dialogTitles.back(), "Import Media Files Wizard");
        EXPECT_EQ(pages, 6);
        host.Close();
    }
    CoRevokeClassObject(cookie);
}

namespace {

enum class Store { Sqlite, Postgresql };
// gtest builds the test's name from this text and accepts only letters, digits and underscores in
// it.
std::string StoreName(const ::testing::TestParamInfo<Store>& info)
{
    return info.param == Store::Sqlite ? "Sqlite" : "Postgresql";
}

// What a version holds, as the store gives it.
struct Held {
    std::string media, shown, told;
    // The defaulted comparison covers all three strings, so one EXPECT_EQ checks media, display
    // name and description together.
    bool operator==(const Held&) const = default;
};

class BackupRoundTripTest : public BackupWizardsTest, public ::testing::WithParamInterface<Store> {
protected:
    // Reads through whatever store vault_ points to at the moment, so the same call serves for A
    // and, after the switch, for B. A version that is not there gives an empty Held and no
    // failure, which lets a test check absence with media.empty().
    Held Version(std::u16string_view owner, std::u16string_view name, std::int32_t language)
    {
        ComPtr<IMRConnection> c;
        EXPECT_EQ(vault_->Connect(Bstr(owner), c.Put()), S_OK);
        ComPtr<IMRItem> item;
        // EXPECT_EQ does not stop the function, so a failed connection has to be caught here
        // before it is used.
        if (!c || c->OpenItem(0, Bstr(u"Common"), Bstr(name), language, Bstr(), item.Put()) != S_OK) return {};
        Bstr file, shown, told;
        EXPECT_EQ(item->get_FileName(&file), S_OK);
        EXPECT_EQ(item->get_DisplayName(&shown), S_OK);
        EXPECT_EQ(item->get_Description(&told), S_OK);
        return {PromptEditing::Tests::ReadBytes(file.Utf8()), shown.Utf8(), told.Utf8()};
    }
    // Kept in the fixture so that the database lasts beyond the block that creates it; stays null
    // in the SQLite run.
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

} // namespace

// Store A is the fixture's; store B has a database and a media folder of its own, on SQLite
// or on the run's PostgreSQL cluster.
TEST_P(BackupRoundTripTest, WhatStoreAExportedStoreBImportsWithOneUserSubstituted)
{
    // Read before the switch, as vault_ no longer reaches store A afterwards. The copies hold the
    // bytes of the media, not file names.
    const Held welcomeEn = Version(u"System", u"welcome", 1033), welcomeRu = Version(u"System", u"welcome", 1049),
               mine = Version(u"alice", u"mine", 1033);
    ASSERT_FALSE(welcomeEn.media.empty());
    // If both languages had the same media, an import that swapped them could not be noticed by
    // the bytes.
    ASSERT_NE(welcomeEn.media, welcomeRu.media);
    const fs::path backup = root_.Path() / "backup";
    fs::create_directories(backup);
    CPagePrompter prompter(nullptr);
    ASSERT_TRUE(ExportRun(prompter).Run(backup.string(), {{"alice", "Alice", "Common", "Common Prompts", "mine", 1033},
                                                          {"System", "System Prompts", "Common", "Common Prompts", "welcome", 1033},
                                                          {"System", "System Prompts", "Common", "Common Prompts", "welcome", 1049}}));

    namespace Reg = Platform::Registry;
    Reg::Key key;
    // The new store's place is written to the registry first and the vault object created after
    // it, so that the object starts out with these values. The media folder changes too, otherwise
    // B would share A's files.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("PromptVault"), key), 0);
    std::string connect = "sqlite:" + (root_.Path() / "store-b.db").string();
    if (GetParam() == Store::Postgresql) {
        postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
        connect = postgres_->ConnectionString();
    }
    ASSERT_EQ(key.SetString("ConnectString", connect), 0);
    ASSERT_EQ(key.SetString("Path", (root_.Path() / "media-b").string()), 0);
    vault_ = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault_.PutVoid()), S_OK)
        << Testing::ErrorDescription();
    // Shows that the switch took effect. Were vault_ still on A, the comparisons at the end would
    // find A's own prompts and pass without an import.
    ASSERT_TRUE(Version(u"System", u"welcome", 1033).media.empty()) << "store B starts empty";

    BackupModel model(prompter);
    model.Rebuild(backup.string());
    // Checking the root selects all three versions, with no wizard page involved.
    model.SetRootState(kChecked);
    SubstitutionRows rows;
    // Only bob is given as a known user. The three versions make two rows, because the two of
    // System share one; alice's comes first, and index 0 is used to substitute her.
    rows.Build(model.CollectChecked(), {{"bob", "Bob"}});
    ASSERT_EQ(rows.Rows().size(), 2u);
    ASSERT_EQ(rows.Rows()[0].original.key, "alice");
    rows.SetSubstitute(0, {"bob", "Bob"});
    const std::size_t before = prompter_.messages.size();
    ImportRun(prompter).Run(model.CollectChecked(), &rows);
    EXPECT_EQ(prompter_.messages.size(), before);

    EXPECT_EQ(Version(u"System", u"welcome", 1033), welcomeEn);
    EXPECT_EQ(Version(u"System", u"welcome", 1049), welcomeRu);
    // Compared as a whole, so the prompt must reach bob with its media, display name and
    // description unchanged.
    EXPECT_EQ(Version(u"bob", u"mine", 1033), mine);
    EXPECT_TRUE(Version(u"alice", u"mine", 1033).media.empty()) << "alice's prompt went to bob only";
}

// Runs the round trip once for each store, with Sqlite or Postgresql at the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Stores, BackupRoundTripTest, ::testing::Values(Store::Sqlite, Store::Postgresql), StoreName);

} // namespace KELvo::PromptVaultConsole
