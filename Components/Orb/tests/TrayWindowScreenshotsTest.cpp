// Pictures of the tray monitor's menu and its four dialogs, in English and in Russian,
// written to <build>/screenshots/TrayMonitor/<window>-<language>.png for review.
#include "Components/Orb/tests/TrayWindowFixture.h"
#include "Testing/Ui/Screenshots.h"

#include <QDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>

namespace KELvo::Starter::Monitor::Tests {
namespace {

// Initialised before any test body runs, so the application object is set up by the time the
// fixture makes its first window. The value itself is not read.
static const bool g_app = Testing::UseOffscreenApplication();

TEST_F(TrayWindowTest, ScreenshotsOfTheMenuAndTheDialogs)
{
    const QString folder = Testing::ScreenshotFolder(QStringLiteral("TrayMonitor"));
    SetState(Platform::Service::SERVICE_RUNNING);
    serverUp = true;
    for (const auto& shot : {std::pair{kLanguageEnglish, "en"}, std::pair{kLanguageRussian, "ru"}}) {
        const int language = shot.first;
        const char* suffix = shot.second;
        CTrayWindow& w = Window(language);
        w.Start();
        // The widget is sized to its contents before it is drawn into the picture. The name and
        // the language make the file name, such as menu-en.png or 214-ru.png.
        const auto save = [&](QWidget& shown, const QString& name) {
            shown.adjustSize();
            const QString file = folder + QStringLiteral("/%1-%2.png").arg(name, QLatin1String(suffix));
            EXPECT_TRUE(shown.grab().save(file)) << file.toStdString();
        };
        prompter.onMenu = [&](QMenu& menu, const QPoint&) {
            menu.show();
            save(menu, QStringLiteral("menu"));
            menu.hide();
        };
        w.Activated(QSystemTrayIcon::Context);
        ASSERT_EQ(prompter.menus.size(), 1u);
        // Item 6 is the last of the seven, and its Russian text confirms that the language reached
        // the menu before the picture is relied on.
        if (language == kLanguageRussian) EXPECT_EQ(prompter.menus[0].items[6].text, "&О программе...");
        prompter.menus.clear();
        for (const auto& open : {std::pair{kCmdAbout, kDialogAbout}, std::pair{kCmdTerminate, kDialogConfirmTerminate},
                                 std::pair{kCmdRemoveIcon, kDialogConfirmExit}, std::pair{kCmdOptions, kDialogOptions}}) {
            // Queued before the command, because the dialog is opened and closed inside Command.
            // Rejecting it keeps the terminate and remove commands from going ahead, so the same
            // window serves all four dialogs.
            prompter.dialogs.push_back([&, id = open.second](QDialog& shown) {
                save(shown, QString::number(id));
                shown.reject();
            });
            w.Command(open.first);
        }
        EXPECT_EQ(prompter.dialogTitles.size(), 4u);
        prompter.dialogTitles.clear();
    }
    // Five names in two languages make ten files, looked up under the same pattern that save uses.
    for (const char* name : {"menu", "210", "214", "215", "216"})
        for (const char* suffix : {"en", "ru"})
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix))))
                << name << "-" << suffix;
}

} // namespace
} // namespace KELvo::Starter::Monitor::Tests
