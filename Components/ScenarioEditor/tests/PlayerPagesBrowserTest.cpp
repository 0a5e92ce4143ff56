// The Prompt action's general page with the real prompt browser module over a prompt store
// on SQLite, both registered as the editor's process has them: the page shows the item's
// display name, and browsing runs the browser's dialog (driven offscreen through its
// controls), whose Select sets the page's prompt.
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/PromptVault/PromptVault.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/PromptVaultOnSqlite.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Set up before any test body here builds a widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo;
using namespace KELvo::FlowStep;
using namespace Platform;

// Each test gets a prompt store with two committed prompts, a state and an unopened sheet. A test
// first gives the state its data, then calls Open.
class PlayerPageWithTheBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::RegisterPromptVaultOnSqlite(KELVO_PROMPT_VAULT_MODULE, KELVO_FAKE_EVENT_REGISTRAR);
        // A fatal failure inside the helper returns only from the helper, so SetUp has to ask for
        // it before going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_BROWSER_MODULE), S_OK) << Testing::ErrorDescription();

        // The shared prompts of the page's service, as the editor's user "System" sees them.
        ComPtr<IPromptVault> vault;
        ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()), S_OK);
        ComPtr<IMRConnection> c;
        ASSERT_EQ(vault->Connect(Bstr(u"System"), c.Put()), S_OK) << Testing::ErrorDescription();
        for (auto [name, shown] : {std::pair{u"hello", u"Hello there"}, std::pair{u"goodbye", u"See you"}}) {
            ComPtr<IMRItem> item;
            ASSERT_EQ(c->OpenItem(MROpenFlag_CanCreate | MROpenFlag_CanModifyAll, Bstr(u"Sales"), Bstr(name), 1033,
                                  Bstr(u"wav"), item.Put()),
                      S_OK)
                << Testing::ErrorDescription();
            ASSERT_EQ(item->put_DisplayName(Bstr(shown)), S_OK);
            Bstr file;
            ASSERT_EQ(item->get_FileName(&file), S_OK);
            // The item says where its audio belongs. The temporary stream closes at the end of
            // this statement, so the file is complete before the commit.
            std::ofstream(file.Utf8()) << "audio";
        }
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    }
    // The state is given its editor before its pages are made. The result is null if the first
    // page is of another type, which the test checks before using it.
    CPlayerGeneralPage* Open()
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), S_OK);
        sheet.show();
        return dynamic_cast<CPlayerGeneralPage*>(sheet.Page(0));
    }
    // Reads the second column of the first row, where the list shows the prompt's name.
    QString Shown(CPlayerGeneralPage* page) { return page->Prompts()->List()->topLevelItem(0)->text(1); }

    // Members are destroyed in reverse order: the sheet goes first, then the state and the editor,
    // and the state root last.
    Testing::TempStateRoot root;
    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAPlayer> state = CAAPlayer::Make();
    Platform::Ui::CPropertySheet sheet{"Prompt"};
};

TEST_F(PlayerPageWithTheBrowser, ShowsTheDisplayNameAndBrowsingSelectsAnotherPrompt)
{
    // Service and item are those stored by SetUp, so hello must come out as its display name.
    state->put_Data(Bstr(u"3|6|Prompt|0|5|hello|7|Service|0|5|Sales|11|IsStoppable|1|0|"));
    CPlayerGeneralPage* page = Open();
    ASSERT_NE(page, nullptr);
    // The streamed text is evaluated only on failure, that is, when a first message exists.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    EXPECT_EQ(Shown(page), "Hello there");

    // The browser's dialog, as its user drives it: the other row, then Select.
    QStringList rows;
    // Queued before Browse is called, because the dialog is run within that call and the script
    // has to be ready for it. The rows are gathered here and compared afterwards.
    prompter.dialogs.push_back([&](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>("249");
        ASSERT_NE(list, nullptr);
        QTreeWidgetItem* chosen = nullptr;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            rows << list->topLevelItem(i)->text(0);
            if (list->topLevelItem(i)->text(0) == "See you") chosen = list->topLevelItem(i);
        }
        ASSERT_NE(chosen, nullptr);
        list->setCurrentItem(chosen);
        // The button is found by its object name; clicking it ends the dialog with the chosen row.
        dialog.findChild<QPushButton*>("1")->click();
    });
    CPromptList* prompts = page->Prompts();
    prompts->Select(0);
    prompts->Browse();
    EXPECT_EQ(prompter.dialogTitles, (std::vector<QString>{"Razad Iduzizadod Eruzeri"}));
    EXPECT_EQ(rows, (QStringList{"Hello there", "See you"}));
    EXPECT_EQ(Shown(page), "See you");
    // The choice replaces the line and adds none. The line keeps the item's own name, goodbye,
    // while the list shows its display name.
    ASSERT_EQ(prompts->lines.size(), 1u);
    EXPECT_EQ(prompts->lines[0].item, Bstr(u"goodbye"));
    EXPECT_EQ(prompts->lines[0].service, Bstr(u"Sales"));
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
}

} // namespace
