// The message panel: the solution's anchors and their ranges, clicks on the solution, the
// details dialog and the address it mails.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks the message panel from the bottom up: anchors parsed into paragraphs of items, the layout
// that turns them into plain text with link ranges, then clicks that look a position up in those
// ranges. A link to details opens the details dialog, and other targets go to the next handler.
// The panel tests share a fixture whose prompter records the addresses that would be opened, so no
// mail program starts. Modal dialogs are handled by a callback queued before the call that opens
// them.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;

// A next handler that records what reaches it.
struct CRecordingHandler : CMessagePanelActionHandler {
    // Leaving close false keeps the panel open, so a test can click several times and count the
    // targets.
    bool HandleAction(const QString& target, const QString&, bool& close) override
    {
        targets.push_back(target);
        close = false;
        return true;
    }
    std::vector<QString> targets;
};

// Runs check on the next modal dialog that opens, then closes it.
void OnNextModal(std::function<void(QDialog*)> check)
{
    // The timer fires in the event loop of the dialog that opens next, so it is queued before the
    // call that blocks. A failed ASSERT inside check leaves only check, so the dialog is still
    // closed and the test does not hang.
    QTimer::singleShot(0, [check] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        check(dialog);
        dialog->done(1);
    });
}

// The point in the solution box over the middle of the character at position.
QPoint PointAt(QTextBrowser* box, int position)
{
    // cursorRect gives viewport coordinates, so the point suits a click sent to the viewport.
    // Position must have a character after it, as position + 1 is used too.
    QTextCursor cursor(box->document());
    cursor.setPosition(position);
    const QRect left = box->cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect right = box->cursorRect(cursor);
    // Cursor edges at 40 and 48 give x = 44. If the next position lies on another line, its left
    // edge is not further right, and a point 2 pixels into the character is used instead.
    const int x = right.left() > left.left() ? (left.left() + right.left()) / 2 : left.left() + 2;
    return QPoint(x, left.center().y());
}

TEST(SolutionText, ParsesAnchors)
{
    using Items = std::vector<CSolutionItem>;
    struct Case {
        const char* text;
        std::vector<Items> paragraphs;
    };
    // Attribute values may be quoted or bare, and spaces are allowed around the equals sign and
    // before the closing bracket; the space before a closing tag is dropped from the link text.
    // Tag names are matched in lower case only. Three hash signs end a paragraph, so six in a row
    // enclose an empty one, which is left out.
    const Case cases[] = {
        {"Restart the console.", {{{"Restart the console.", ""}}}},
        {"a <a href=\"x\">b</a> c", {{{"a ", ""}, {"b", "x"}, {" c", ""}}}},
        {"<a href=x>b</a>", {{{"b", "x"}}}},
        {"<a\t href = \"x y\" >b </a >", {{{"b", "x y"}}}},
        // Not complete anchors: plain text.
        {"see <a href=\"x\">b", {{{"see <a href=\"x\">b", ""}}}},
        {"<a href=\"x\"", {{{"<a href=\"x\"", ""}}}},
        {"<A HREF=x>b</A>", {{{"<A HREF=x>b</A>", ""}}}},
        // Paragraphs; an empty one adds nothing.
        {"one######<a href=d>two</a>", {{{"one", ""}}, {{"two", "d"}}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const std::vector<CSolutionParagraph> parsed = ParseSolution(QString::fromUtf8(c.text));
        // The sizes are asserted before the elements are compared, so the loops never index past
        // the expected items.
        ASSERT_EQ(parsed.size(), c.paragraphs.size()) << c.text;
        for (std::size_t p = 0; p < parsed.size(); ++p) {
            ASSERT_EQ(parsed[p].size(), c.paragraphs[p].size()) << c.text;
            for (std::size_t i = 0; i < parsed[p].size(); ++i) EXPECT_EQ(parsed[p][i], c.paragraphs[p][i]) << c.text;
        }
    }
}

TEST(SolutionText, RangesCoverTheirOwnWords)
{
    const CSolutionLayout layout =
        LayoutSolution(ParseSolution("first\r\nline <a href=a>one</a>###and <a href=\"b\">two</a>"));
    // The line break pair becomes a single character, and the paragraph break adds none to the
    // text, so the second paragraph starts at 14, directly after one.
    EXPECT_EQ(layout.Text, "first\nline oneand two");
    ASSERT_EQ(layout.Links.size(), 2u);
    // The text before the first link is 5 letters, a line break, 4 letters and a space, so it
    // starts at 11. The end is exclusive: 13 is still inside, 14 is not.
    EXPECT_EQ(layout.Links[0], (CLinkRange{11, 14, "a"}));
    EXPECT_EQ(layout.Links[1], (CLinkRange{18, 21, "b"}));
    EXPECT_EQ(FindLinkAt(layout.Links, 13, 13), "a");
    EXPECT_EQ(FindLinkAt(layout.Links, 14, 14), std::nullopt);
    // A selection from 0 to 19 covers the first link completely and ends inside the second, and
    // the second is the one found.
    EXPECT_EQ(FindLinkAt(layout.Links, 0, 19), "b");
}

struct Panels : ::testing::Test {
    Testing::ScriptedPrompter prompter;
    CMsgPanel panel;
    CRecordingHandler next;
};

TEST_F(Panels, ClicksOnTheSolution)
{
    // The next handler is passed by address, so it has to live as long as clicks can reach it.
    panel.Prepare(CPanelContent("Cannot do it.", "Because.", "Click <a href=\"x\">b</a> or\r\n<a href=details>here</a>.",
                                "trace"),
                  &next);
    // The panel must be shown before PointAt is used, so that the text is laid out and the points
    // match what is on screen.
    panel.show();
    ASSERT_EQ(panel.SolutionBox()->toPlainText(), "Click b or\nhere.");
    ASSERT_EQ(panel.Links().size(), 2u);
    QWidget* viewport = panel.SolutionBox()->viewport();
    // Plain text: nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, PointAt(panel.SolutionBox(), 1));
    EXPECT_TRUE(next.targets.empty());
    // A link: the next handler with its target.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, PointAt(panel.SolutionBox(), 6));
    // Position 6 is the letter b, after the five letters of Click and a space.
    EXPECT_EQ(next.targets, std::vector<QString>{"x"});
    // "details" (after the line break) opens the details, not the next handler.
    bool opened = false;
    OnNextModal([&](QDialog* dialog) {
        opened = true;
        EXPECT_EQ(dialog->objectName(), "IDD_DETAILS_DIALOG");
    });
    // The line break is at 10 and here begins at 11, so 12 falls inside the second link. A range
    // that counted the carriage return would be off by one here.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, PointAt(panel.SolutionBox(), 12));
    EXPECT_TRUE(opened);
    // The count is still 1, so the details click was not passed on.
    EXPECT_EQ(next.targets.size(), 1u);
}

TEST_F(Panels, EmptyDetailsStillOpenByTheLink)
{
    panel.Prepare(CPanelContent("Message text", "", "See <a href=details>details</a>.", ""), &next);
    // With no details text the button is disabled, but the link still opens the dialog, which then
    // shows the message and the separator with nothing after it.
    EXPECT_FALSE(panel.DetailsButton()->isEnabled());
    EXPECT_EQ(panel.Title(), "Kelvo Auto-Attendant");
    QString shown;
    OnNextModal([&](QDialog* dialog) { shown = dialog->findChild<QPlainTextEdit*>("1012")->toPlainText(); });
    // The word details covers positions 4 to 10, so 5 lies within the link.
    panel.ClickAt(5, 5);
    EXPECT_EQ(shown, "Message text\n------------------------------------\n");
    // With a null next handler, another target does nothing.
    CMessagePanelActionHandler none;
    panel.Prepare(CPanelContent("m", "", "<a href=x>go</a>", ""), &none);
    panel.ClickAt(0, 0);
    EXPECT_TRUE(prompter.urls.empty());
}

TEST_F(Panels, TheDetailsAreMailedWithoutQuotesAndWithEncodedLineBreaks)
{
    // Quotes are removed, and both the line break pair and the lone line feed become %0d%0a.
    // Spaces stay as they are at this stage.
    EXPECT_EQ(ComposeMailAddress("help@example.org", "a \"b\"\r\nc\nd"),
              "mailto:help@example.org?subject=error report&body=a b%0d%0ac%0d%0ad");
    // From the details dialog: the suite's support address.
    Platform::Registry::Key key;
    // The address is written to the registry before the mail button is clicked, so that the dialog
    // finds it there.
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(KELvo::kSuiteKeyPath, key),
              Platform::Registry::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("SupportEMail", "support@example.org"), Platform::Registry::ERROR_SUCCESS);
    CDetailsDialog dialog("Line \"one\"\r\nLine two", nullptr);
    QTest::mouseClick(dialog.MailButton(), Qt::LeftButton);
    ASSERT_EQ(prompter.urls.size(), 1u);
    const QString sent = QString::fromUtf8(prompter.urls[0].toEncoded());
    EXPECT_TRUE(sent.startsWith("mailto:support@example.org?subject=error%20report&body=")) << sent.toStdString();
    // Encoding the URL turns spaces into %20. The comparison ignores case because the hex digits
    // of an escape may be written either way.
    EXPECT_TRUE(sent.endsWith("body=Line%20one%0D%0ALine%20two", Qt::CaseInsensitive)) << sent.toStdString();
    // Removes the address so that it does not carry over into later tests.
    key.DeleteValue("SupportEMail");
}

TEST_F(Panels, AnErrorReportCarriesTheDetails)
{
    const Platform::ComError error(Platform::E_FAIL, std::u16string_view(u"The queue store is down"));
    const QString details = FormatErrorDetails(error, "Kelvo Auto-Attendant");
    EXPECT_TRUE(details.startsWith("Subsystem: Kelvo Auto-Attendant\nError code: 0x80004005\n"
                                   "Description: The queue store is down\nModule: "))
        << details.toStdString();
    EXPECT_TRUE(details.contains("\nKelvo build version: 4.0.636.0\n"));
    // A description of 20000 characters exceeds the limit, and the size is compared for equality:
    // the whole text, heading lines included, is cut to exactly the limit.
    const Platform::ComError longer(Platform::E_FAIL, std::u16string(20000, u'x'));
    EXPECT_EQ(FormatErrorDetails(longer, "s").size(), kDetailsLimit);

    int result = -1;
    OnNextModal([&](QDialog* dialog) {
        auto* shown = dynamic_cast<CMessagePanel*>(dialog);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->MessageBox()->toPlainText(), "Cannot enumerate acd queues.");
        EXPECT_EQ(shown->ReasonBox()->toPlainText(), "Cannot identify the error reason, please contact to developers.");
        EXPECT_TRUE(shown->DetailsButton()->isEnabled());
        ASSERT_EQ(shown->Links().size(), 2u);
        EXPECT_EQ(shown->Links()[0].Target, "details");
        EXPECT_TRUE(shown->Links()[1].Target.startsWith("mailto:"));
        // The e-mail link goes to the desktop.
        shown->ClickAt(shown->Links()[1].Start, shown->Links()[1].Start);
    });
    // Blocks until the queued callback closes the panel with done(1), and that value comes back as
    // the result.
    result = ReportError(panel, IDS_Q_CANNOT_ENUMERATE_QUEUES, error, nullptr);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(prompter.urls.size(), 1u);
    EXPECT_EQ(prompter.urls[0].scheme(), "mailto");
}

} // namespace
