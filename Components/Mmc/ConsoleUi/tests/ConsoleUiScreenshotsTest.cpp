// Pictures of the parameter grid with its groups, the grid with each in-place editor open,
// and the five value dialogs, in English and in Russian, written to
// <build>/screenshots/ConsoleUi/<name>-<language>.png for review.
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "GridWindow.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>

#include <cstdlib>

namespace {

// The result is kept in a static so that the call runs during static initialization, before a test
// body builds its first widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;
using GridTesting::GridWindow;
namespace Log = Platform::EventLog;

// Renders the widget with grab() and lets the .png ending choose the format. The check is an
// EXPECT, so one picture that cannot be written is reported with its path and the rest are still
// taken.
void Save(QWidget& widget, const QString& dir, const char* name, const char* suffix)
{
    const QString file = dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
}

TEST(ConsoleUiScreenshots, GridEditorsAndDialogsInEnglishAndRussian)
{
    Testing::ScriptedPrompter prompter;
    // Without the variable the pictures go below the current directory. mkpath also succeeds when
    // the directory is already there, so a second run overwrites the files of the first.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ConsoleUi";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Set before the grid and the dialogs are built in this pass, so that the texts they load
        // while being built are in this language.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        {
            GridWindow w;
            // Makes Port the current row, so the first picture also shows how a selected row
            // looks.
            w.grid->setCurrentItem(w.grid->topLevelItem(GridWindow::kPort));
            Save(w.window, dir, "Grid", suffix);
            const std::pair<int, const char*> editors[] = {{GridWindow::kPort, "EditNumber"},
                                                           {GridWindow::kPattern, "EditString"},
                                                           {GridWindow::kEnabled, "EditCombo"},
                                                           {GridWindow::kAccount, "EditPassword"},
                                                           {GridWindow::kRoutes, "EditMultistring"}};
            for (auto [row, name] : editors) {
                w.grid->Edit(row, 1);
                ASSERT_NE(w.grid->OpenEditor(), nullptr) << name;
                Save(w.window, dir, name, suffix);
                // Escape ends the edit without storing, so each editor picture starts from the
                // same values and with no other editor open.
                QTest::keyClick(w.grid->OpenEditor(), Qt::Key_Escape);
            }
        }
        Testing::TestRecord record;
        // The bar separates the lines of a multistring, so this value stands for two lines.
        record.text = u"^1\\d{3}$", record.lines = u"sip:10.0.0.1|sip:10.0.0.2";
        record.account = {"alice", "example.org", "secret"};
        std::vector<std::pair<const char*, std::unique_ptr<QDialog>>> dialogs;
        dialogs.emplace_back("DlgStringValue2", std::make_unique<CDlgStringValue2>(
                                                    u"Pattern", u"The numbers the phone answers, as a regular expression",
                                                    std::make_unique<Testing::TestStringAccessor>(record.text)));
        dialogs.emplace_back("DlgEnumValue",
                             std::make_unique<CDlgEnumValue>(
                                 u"Authentication", u"Whether the phone must authenticate",
                                 std::make_unique<Testing::TestEnumAccessor>(record.choice, Testing::YesNo())));
        auto collection = std::make_unique<Testing::TestCollection>();
        collection->AddString(u"Pattern", u"The numbers of the phone", record.text);
        // The group belongs to the collection, so it is filled through this reference before the
        // collection is moved into its dialog.
        auto& auth = collection->AddGroup(u"Authentication");
        auth.AddEnum(u"Register", u"", record.choice, Testing::YesNo());
        auth.AddPassword(u"Account", u"", record.account);
        dialogs.emplace_back("DlgCollectionValue",
                             std::make_unique<CDlgCollectionValue>(u"SIP Phone", u"", std::move(collection)));
        Testing::TestMultistringAccessor lines(record.lines);
        dialogs.emplace_back("DlgMultistring", std::make_unique<CDlgMultistring>(&lines));
        dialogs.emplace_back("DlgPassword", std::make_unique<CDlgPassword>(&record.account));
        for (auto& [name, dialog] : dialogs) {
            // show() returns at once, where a modal exec() would wait for somebody to close the
            // dialog.
            dialog->show();
            Save(*dialog, dir, name, suffix);
            dialog->hide();
        }
    }
    // The language belongs to the module and outlives this test, so Russian must not stay set for
    // tests that run later in the same process.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

} // namespace
