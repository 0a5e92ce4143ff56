// Pictures of the nine pages of the three sheets in English and Russian, under
// <build>/screenshots/QueueConsole (the selection and error dialogs have theirs from the
// dialogs' cases).
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/tests/SnapinFixture.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Ui/Screenshots.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

namespace KELvo::QueueConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
namespace Log = Platform::EventLog;

class PagesScreenshot : public QueueConsoleTesting::SnapinFixture {
protected:
    // Each page of the sheet of that node (row < 0: the node itself), as <name>-<page>-<suffix>.png.
    void ShootSheet(Testing::ConsoleDriver& console, const Testing::ConsoleDriver::Path& node, int row, const QString& name, const char* suffix)
    {
        ASSERT_EQ(console.Select(node), S_OK);
        if (row >= 0) ASSERT_EQ(console.SelectRows({row}), S_OK);
        Ui::CPropertySheet* sheet = console.OpenProperties(row);
        ASSERT_NE(sheet, nullptr) << name.toStdString();
        sheet->resize(520, 560);
        for (int page = 0; page < sheet->PageCount(); ++page) {
            ASSERT_TRUE(sheet->SetActivePage(page));
            QCoreApplication::processEvents();
            EXPECT_TRUE(sheet->grab().save(QString("%1/%2-%3-%4.png").arg(folder, name).arg(page + 1).arg(suffix)));
        }
        sheet->Cancel();
        QCoreApplication::processEvents();
    }

    QString folder = Testing::ScreenshotFolder("QueueConsole");
};

TEST_F(PagesScreenshot, EveryPageInEnglishAndRussian)
{
    portal = &Portal();
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        // A console per language: its nodes are named in the language shown.
        Ui::CConsoleHost languageHost;
        Testing::ConsoleDriver languageConsole{languageHost};
        ASSERT_GE(languageConsole.AddSnapin(CLSID_QueueConsoleSnapin), 0);
        const std::u16string root = ConsoleText(IDS_SNAPIN_CAPTION);
        ASSERT_FALSE(languageConsole.Children({root}).isEmpty()) << suffix;
        ShootSheet(languageConsole, {root, ConsoleText(IDS_AGENTS)}, 0, "agent", suffix);
        ShootSheet(languageConsole, {root, ConsoleText(IDS_QUEUES)}, 0, "queue", suffix);
        ShootSheet(languageConsole, {root}, -1, "settings", suffix);
        Testing::ConsoleDriver::Settle();
        languageHost.Close();
    });
    for (const char* suffix : {"en", "ru"})
        EXPECT_EQ(QDir(folder).entryList({QString("agent-?-%1.png").arg(suffix), QString("queue-?-%1.png").arg(suffix),
                                          QString("settings-?-%1.png").arg(suffix)})
                      .size(),
                  9)
            << suffix;
    Testing::ConsoleDriver::Settle();
}

} // namespace
} // namespace KELvo::QueueConsole
