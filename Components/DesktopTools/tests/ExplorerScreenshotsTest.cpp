// Pictures of every window of the settings explorer, in English and in Russian, written to
// <build>/screenshots/SettingsExplorer/<window>-<language>.png for review.
#include "Components/DesktopTools/SettingsExplorer/AboutDialog.h"
#include "Components/DesktopTools/SettingsExplorer/CreateObjectDialog.h"
#include "Components/DesktopTools/SettingsExplorer/FindDialog.h"
#include "Components/DesktopTools/SettingsExplorer/NotifyWindow.h"
#include "Components/DesktopTools/SettingsExplorer/ParentsWindow.h"
#include "Components/DesktopTools/SettingsExplorer/PropertyDialog.h"
#include "Components/DesktopTools/SettingsExplorer/RefreshPrompt.h"
#include "Components/DesktopTools/tests/ExplorerWindowFixture.h"
#include "Platform/EventLog/MessageTable.h"

#include <QDir>
#include <QPixmap>

#include <cstdlib>

namespace KELvo::SettingsExplorer::Tests {
namespace {

namespace Log = Platform::EventLog;

// Runs through two languages and, in each, opens the explorer on the fixture's store, shows the
// windows one after another and saves what they draw. The language is a setting of the module, not
// of a window, so it is chosen before the windows of a pass are built. TearDown sets it back to 0,
// also after a failed assertion, so that the Russian pass does not reach into later tests.
class ExplorerScreenshotsTest : public ExplorerWindowTest {
protected:
    void TearDown() override
    {
        ExplorerWindowTest::TearDown();
        Log::SetModuleLanguage(Log::ThisModule(), 0);
    }
};

// Eight windows in two languages give 16 pictures, such as frmMain-en.png and frmMain-ru.png. A
// picture that cannot be saved is reported without stopping the rest.
TEST_F(ExplorerScreenshotsTest, EveryWindowInEnglishAndRussian)
{
    // Without the variable the pictures go below the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + QStringLiteral("/screenshots/SettingsExplorer");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& shot : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        const Log::LANGID language = shot.first;
        const char* suffix = shot.second;
        Log::SetModuleLanguage(Log::ThisModule(), language);
        ASSERT_TRUE(Open());
        W().tvTreeView->expandItem(Child(Top(), QStringLiteral("A(C)")));
        // grab() draws the widget into a pixmap itself, so windows lying on top of each other do
        // not spoil the picture.
        const auto save = [&](QWidget& window, const char* name) {
            window.show();
            const QString file = dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
            EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
            EXPECT_FALSE(window.windowTitle().isEmpty()) << name;
        };
        save(W(), "frmMain");
        {
        // The dialogs live on the stack with the main window as parent. The inner block destroys
        // them before Close() takes the main window down; a parent that went first would delete
        // children it did not allocate.
        CCreateObjectDialog create(&W());
        save(create, "frmCreateObj");
        CPropertyDialog property(&W());
        property.strName = QStringLiteral("Address");
        property.strValue = QStringLiteral("bob");
        property.SetVars();
        save(property, "frmAddProp");
        CFindDialog find(&W(), QStringLiteral("Find Object by Path"));
        save(find, "frmFind");
        CAboutDialog about(&W());
        save(about, "frmAbout");
        if (language == Log::LANG_RUSSIAN)
            EXPECT_EQ(create.findChild<QPushButton*>(QStringLiteral("CancelButton"))->text(), QStringLiteral("Отмена"));
        }
        // Unlike the dialogs above, these three are created with new and not deleted here; they
        // are left to the main window.
        auto* parents = new CParentsWindow(&W());
        parents->AddListItem(Q(a_));
        save(*parents, "frmParents");
        auto* prompt = new CRefreshPrompt(&W());
        save(*prompt, "frmRefresh");
        auto* notify = new CNotifyWindow(&W(), ChangeLists{{b_}, {root_, a_}, {}});
        save(*notify, "frmNotify");
        // Ends the pass, so that the next Open() builds every text anew in the other language.
        Close();
    }
}

} // namespace
} // namespace KELvo::SettingsExplorer::Tests
