// Pictures of the filter pages and the viewer's dialogs in English and Russian, into the
// build tree's screenshots/Tally.
#include "Components/Mmc/Tally/ClearLogDialog.h"
#include "Components/Mmc/Tally/NameDialogs.h"
#include "Components/Mmc/Tally/SelectionDialog.h"
#include "Components/Mmc/Tally/tests/TallyConsoleFixture.h"

namespace KELvo::Tally::ConsoleTests {
namespace {

namespace Log = Platform::EventLog;

class TallyDialogScreenshots : public TallyConsole {
protected:
    static void Save(QWidget& widget, const QString& name, const char* suffix)
    {
        // The widget is shown and its pending events run before the grab, so that layout and
        // polish are done when the picture is taken.
        widget.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(widget.grab().save(QString("%1/%2-%3.png").arg(Testing::ScreenshotFolder("Tally"), name, suffix)));
    }
};

TEST_P(TallyDialogScreenshots, PagesAndDialogs)
{
    ImportSet({{u"Calls", AllCalls().ToXmlText()}});
    Node(u"Calls")->Settings().User = {{u"alice", u"100", 1}};
    // The whole body runs once per language, and the suffix keeps the pictures of one run from
    // overwriting those of another. Sheet and dialogs are built inside the lambda, so they are
    // created anew for each language. A failed ASSERT leaves only the current run of the lambda.
    Testing::ForEachUiLanguage({Log::ThisModule(), Log::FindModule("PlatformUi")}, [&](const char* suffix) {
        ASSERT_EQ(Console().Select({Root(), u"Calls"}), S_OK);
        CPropertySheet* sheet = Console().OpenProperties();
        ASSERT_TRUE(sheet);
        const char* pages[] = {"general-page", "parties-page", "numbers-page"};
        for (int i = 0; i < 3; ++i) {
            sheet->Tabs()->setCurrentIndex(i);
            Save(*sheet, pages[i], suffix);
        }
        sheet->Cancel();
        Testing::ConsoleDriver::Settle();

        CSelectionDialog selection(Node(u"Calls")->Root()->Lists().parties, QIcon(":/Tally/images/Party16.png"), nullptr);
        selection.SetCaptions(QString::fromStdU16String(TallyText(IDS_SELECT_PARTIES)),
                              QString::fromStdU16String(TallyText(IDS_PARTY_NAME)),
                              QString::fromStdU16String(TallyText(IDS_PARTY_NUMBER)), 0.6, true);
        selection.AppendName(u"alice");
        Save(selection, "selection-dialog", suffix);
        QString text = "1*";
        CTemplateNameDlg pattern(text, nullptr);
        Save(pattern, "pattern-dialog", suffix);
        QString name = "dave";
        CInvalidNameDlg invalid(name, nullptr);
        Save(invalid, "invalid-name-dialog", suffix);

        // The same setup is pictured twice: with the stopped flag true it gives the ready picture,
        // with false the refused one.
        for (bool stopped : {true, false}) {
            ClearLogSetup setup{connect_, [] { return std::optional<Platform::DATE>(kDay); }, stopped, true,
                                [] { return kDay + 3; }};
            CClearLogDlg clear(setup, nullptr);
            Save(clear, stopped ? "clear-log-ready" : "clear-log-refused", suffix);
        }
        // Running: a writer holds the log, so the slice waits until it is stopped.
        Db::Connection writer(connect_);
        // The update assigns a column to itself, so it changes no data, yet it makes SQLite take
        // the write lock and keep it until the transaction ends.
        writer.Begin();
        writer.Execute("UPDATE Tally2_Conversation SET ConvType = ConvType WHERE DictKey = 1");
        ClearLogSetup setup{connect_, [] { return std::optional<Platform::DATE>(kDay); }, true, false, [] { return kDay + 3; }};
        CClearLogDlg clear(setup, nullptr);
        clear.Run();
        clear.Tick();
        Save(clear, "clear-log-running", suffix);
        // Stop is repeated and events are processed until the dialog no longer executes. The
        // rollback comes only afterwards, so the lock outlasts the run and the work cannot slip
        // through between the picture and the stop.
        ASSERT_TRUE(Testing::Eventually([&] {
            clear.Stop();
            QCoreApplication::processEvents();
            return !clear.Executing();
        }));
        writer.Rollback();
    });
}

// One backend is enough here, since a second would write pictures under the same names.
INSTANTIATE_TEST_SUITE_P(Backends, TallyDialogScreenshots, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Tally::ConsoleTests
