// Pictures of the browser dialog (with the service choice and the status column, and
// without either), of its context menu and of a language menu, in English and in Russian,
// written to <build>/screenshots/PromptVaultBrowser/<name>-<language>.png for review.
#include "Components/PromptVault/Browser/BrowserDialog.h"

#include "Components/PromptVault/Browser/ItemListView.h"
#include "Components/PromptVault/Browser/tests/BrowserFixture.h"
#include "Testing/Ui/Screenshots.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;

// Fills the store with a few items, then shows the dialog in two variants for each language and
// saves what the widgets draw. Menus open through the scripted prompter, whose handler saves them
// under the name held in shot, so shot has to be set before each call that opens a menu.
class BrowserScreenshots : public Tests::BrowserCase {};

TEST_F(BrowserScreenshots, TheDialogAndItsMenusInEnglishAndRussian)
{
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Greetings"), 1033, Bstr(u"Greetings"), Bstr(u"")), S_OK);
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Voice"), 1033, Bstr(u"Voice menu"), Bstr(u"")), S_OK);
    // Three language versions give the selected item a choice to ask about, which brings up the
    // language menu. Between them the items cover each ownership: hours is anna's, welcome the
    // system's, and hold belongs to both.
    Seed(u"anna", u"hours", 1033, u"Opening hours", &tone_);
    Seed(u"anna", u"hours", 1049, u"Opening hours", &tone_);
    Seed(u"anna", u"hours", 1031, u"Opening hours", &tone_);
    Seed(u"System", u"hold", 1033, u"Please hold", &tone_);
    Seed(u"anna", u"hold", 1033, u"Please hold", &tone_);
    Seed(u"System", u"welcome", 1033, u"Welcome", &tone_);

    const QString folder = Testing::ScreenshotFolder("PromptVaultBrowser");
    auto save = [&](QWidget& widget, const QString& name) {
        const QString file = folder + "/" + name + ".png";
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    };
    QString shot;
    // The events are processed between show and save so that the menu is laid out before it is
    // grabbed. The handler chooses nothing.
    prompter_.onMenu = [&](QMenu& menu, const QPoint&) {
        menu.show();
        QApplication::processEvents();
        save(menu, shot);
        menu.hide();
    };

    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        const struct {
            const char* name;
            bool services, status;
        } dialogs[] = {{"Browser", true, true}, {"Browser-no-service-no-status", false, false}};
        for (const auto& d : dialogs) {
            // The switches and names are set before the dialog is built from the session. Each
            // variant gets a new dialog, so its texts are made in the current language.
            session_.allowServiceSelection = d.services;
            session_.enableStatusColumn = d.status;
            session_.SetService(Bstr(u"Greetings"));
            session_.SetItemName(Bstr(u"hours"));
            BrowserDialog dialog(session_);
            dialog.show();
            QApplication::processEvents();
            save(dialog, QString("%1-%2").arg(d.name, suffix));
            // The menus are pictured once for each language, from the full variant.
            if (!d.services) continue;
            shot = QString("ContextMenu-%1").arg(suffix);
            dialog.List()->ShowContextMenu(QPoint(-1, -1));
            shot = QString("LanguageMenu-%1").arg(suffix);
            // No language was chosen from the menu, so the call answers false.
            EXPECT_FALSE(dialog.List()->PlaySelected(dialog.mapToGlobal(QPoint(40, 40))));
        }
    });
    // Two menus in each of two languages make four.
    EXPECT_EQ(prompter_.menus.size(), 4u);
    EXPECT_TRUE(prompter_.messages.empty());
}

} // namespace
} // namespace KELvo::PromptBrowser
