// Pictures of the dump dialog with marked and unmarked processes, and of its context menu,
// in English and in Russian, written to <build>/screenshots/DumpTaker/<name>-<language>.png
// for review.
#include "Components/DumpTaker/tests/DumpDialogFixture.h"
#include "Testing/Ui/Screenshots.h"

#include <QMenu>

namespace KELvo::DumpTaker::Test {
namespace {

static const bool g_app = Testing::UseOffscreenApplication();
namespace Log = Platform::EventLog;

class DumpScreenshots : public DumpDialogFixture {};

TEST_F(DumpScreenshots, TheDialogAndItsMenuInEnglishAndRussian)
{
    processes.processes = {{812, "ORB"}, {845, "ORBHost"}, {901, "Voxcore"}, {1220, "python3"}, {1304, "bash"},
                           {1410, "sshd"}};
    processes.modules = {{1220, {"libLoom.so", "libJournal.so"}}, {1304, {}}, {1410, {}}};
    const QString folder = Testing::ScreenshotFolder("DumpTaker");
    Testing::ForEachUiLanguage({Log::ThisModule()}, [&](const char* suffix) {
        auto dialog = Open();
        dialog->grab().save(folder + "/dialog-" + suffix + ".png");
        prompter.onMenu = [&](QMenu& menu, const QPoint&) {
            menu.show();
            EXPECT_TRUE(menu.grab().save(folder + "/menu-" + suffix + ".png"));
            menu.hide();
        };
        dialog->OpenContextMenu(QPoint(20, 20));
        prompter.onMenu = nullptr;
        EXPECT_TRUE(QFile::exists(folder + "/dialog-" + suffix + ".png"));
    });
}

} // namespace
} // namespace KELvo::DumpTaker::Test
