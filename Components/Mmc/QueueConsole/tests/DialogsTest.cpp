// The selection and error dialogs offscreen, with their pictures in English and Russian
// written to <build>/screenshots/QueueConsole/<name>-<language>.png.
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Components/Mmc/QueueConsole/SelectionDialog.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds the selection and error dialogs on an offscreen application, drives them through clicks
// and signals, and reads back their rows, button states, sizes and results. The application is set
// up by this static before a test runs, because Qt widgets cannot be created without one.
// SelectionView wraps one selection dialog with the widgets the tests need; the error dialog tests
// share a fixture with a model already read. The image strip is tested here too, as the list rows
// take their icons from it.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo;
using namespace KELvo::QueueConsole;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::FakePortal;
namespace Log = Platform::EventLog;

// Sets up and shows a selection dialog. The pointers refer to children the dialog owns, so they
// are valid only as long as this object.
struct SelectionView {
    CSelectionDialog dialog;
    QTreeWidget* available = nullptr;
    QTreeWidget* selected = nullptr;
    QPushButton *add = nullptr, *remove = nullptr, *ok = nullptr;

    SelectionView(std::vector<CSelectionDialog::Entry> entries, std::vector<std::u16string> initial)
    {
        dialog.SetEntries(std::move(entries));
        dialog.SetInitialKeys(std::move(initial));
        dialog.SetTitle(u"Select Agents");
        dialog.SetAvailableCaption(u"A&vailable names:");
        dialog.SetSelectedCaption(u"&Selected names:");
        // The children are found by object name, so these names are part of what the dialog must
        // keep; findChild gives null for a name that does not exist.
        available = dialog.findChild<QTreeWidget*>("available");
        selected = dialog.findChild<QTreeWidget*>("selected");
        add = dialog.findChild<QPushButton*>("add");
        remove = dialog.findChild<QPushButton*>("remove");
        ok = dialog.findChild<QPushButton*>("ok");
        // Widths, focus and visibility mean something only for a dialog that has been shown.
        dialog.show();
    }
    // Reads the rows from top to bottom, so comparisons with the result also check the sorting.
    static std::vector<std::u16string> Texts(QTreeWidget* list)
    {
        std::vector<std::u16string> texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts.push_back(list->topLevelItem(i)->text(0).toStdU16String());
        return texts;
    }
    // Takes the first row whose text matches exactly; a missing row is recorded as a test failure.
    QTreeWidgetItem* Row(QTreeWidget* list, const char16_t* text)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).toStdU16String() == text)
                return list->topLevelItem(i);
        ADD_FAILURE() << "no row";
        return nullptr;
    }
    // Clears the selection first, since rows the dialog has selected by itself would otherwise
    // move along with the named ones.
    void Select(QTreeWidget* list, std::initializer_list<const char16_t*> texts)
    {
        list->clearSelection();
        for (const char16_t* text : texts)
            Row(list, text)->setSelected(true);
    }
};

using V = std::vector<std::u16string>;

// The order is not alphabetical, which lets the tests tell the sorted display from the order of
// the entries. Two entries share the key k-twin.
const std::vector<CSelectionDialog::Entry> kAgents = {
    {u"k-zed", u"Zed"}, {u"k-ann", u"Ann"}, {u"k-bob", u"Bob"}, {u"k-twin", u"Twin 1"}, {u"k-twin", u"Twin 2"}};

// An initial key without a matching entry adds no row, so OK stays disabled.
TEST(SelectionDialog, NoEntriesDisablesEverything)
{
    SelectionView v({}, {u"k-ann"});
    EXPECT_EQ(v.available->topLevelItemCount(), 0);
    EXPECT_EQ(v.selected->topLevelItemCount(), 0);
    EXPECT_FALSE(v.add->isEnabled());
    EXPECT_FALSE(v.remove->isEnabled());
    EXPECT_FALSE(v.ok->isEnabled());
}

// One key moves all entries that carry it: k-twin puts both twins in the selected list.
TEST(SelectionDialog, InitialKeysUnknownIgnoredDuplicatesAllSelected)
{
    SelectionView v(kAgents, {u"k-twin", u"k-nobody"});
    EXPECT_EQ(SelectionView::Texts(v.available), (V{u"Ann", u"Bob", u"Zed"})); // sorted by text
    EXPECT_EQ(SelectionView::Texts(v.selected), (V{u"Twin 1", u"Twin 2"}));
    // The first row of each list is selected from the start, which is why Add and Remove are both
    // enabled below.
    EXPECT_TRUE(v.available->topLevelItem(0)->isSelected());
    EXPECT_TRUE(v.selected->topLevelItem(0)->isSelected());
    EXPECT_TRUE(v.add->isEnabled() && v.remove->isEnabled() && v.ok->isEnabled());
}

// Follows several moves in both directions and ends with the keys the dialog returns.
TEST(SelectionDialog, SeveralRowsMoveAtOnceResultInEntryOrder)
{
    SelectionView v(kAgents, {});
    EXPECT_FALSE(v.ok->isEnabled());
    v.Select(v.available, {u"Bob", u"Zed"});
    v.add->click();
    EXPECT_EQ(SelectionView::Texts(v.selected), (V{u"Bob", u"Zed"}));
    EXPECT_TRUE(v.ok->isEnabled());
    // A widget has focus only in an active window, and an offscreen dialog may not be active, so
    // either outcome passes.
    EXPECT_TRUE(v.remove->hasFocus() || !v.dialog.isActiveWindow());
    // A double click in the available list adds, one in the selected list removes.
    QTreeWidgetItem* ann = v.Row(v.available, u"Ann");
    // A real double click would select the row first; the signal raised by hand does not, so the
    // test does it here.
    v.Select(v.available, {u"Ann"});
    emit v.available->itemDoubleClicked(ann, 0);
    EXPECT_EQ(SelectionView::Texts(v.selected), (V{u"Ann", u"Bob", u"Zed"}));
    v.Select(v.selected, {u"Bob"});
    emit v.selected->itemDoubleClicked(v.Row(v.selected, u"Bob"), 0);
    EXPECT_EQ(SelectionView::Texts(v.selected), (V{u"Ann", u"Zed"}));
    // With Bob gone, the list has a selected row again, so another one can be removed without
    // selecting it first.
    EXPECT_TRUE(v.selected->topLevelItem(0)->isSelected());
    v.ok->click();
    EXPECT_EQ(v.dialog.result(), QDialog::Accepted);
    // Zed was added before Ann, but comes first among the entries.
    EXPECT_EQ(v.dialog.Result(), (V{u"k-zed", u"k-ann"}));
}

// Add and Remove depend on a selected row in their own list. OK depends only on whether the
// selected list holds rows, so it stays enabled when the selection is cleared.
TEST(SelectionDialog, ButtonsFollowTheSelection)
{
    SelectionView v(kAgents, {u"k-ann"});
    v.available->clearSelection();
    EXPECT_FALSE(v.add->isEnabled());
    v.selected->clearSelection();
    EXPECT_FALSE(v.remove->isEnabled());
    EXPECT_TRUE(v.ok->isEnabled());
    v.Select(v.selected, {u"Ann"});
    v.remove->click();
    EXPECT_EQ(v.selected->topLevelItemCount(), 0);
    EXPECT_FALSE(v.ok->isEnabled());
    // All five entries are back, the one that was selected initially included.
    EXPECT_EQ(v.available->topLevelItemCount(), 5);
}

TEST(SelectionDialog, ResizingSplitsTheWidthAtTheCentre)
{
    SelectionView v(kAgents, {u"k-ann"});
    // The dialog goes to 700 wide and then down to 460, so the split is checked when shrinking
    // too; at 460 the lists must lie on either side of 230.
    for (const QSize size : {QSize(700, 500), QSize(460, 420)}) {
        v.dialog.resize(size);
        // Lets the pending layout work run before the widths are measured.
        QCoreApplication::processEvents();
        // Allows two pixels for rounding.
        EXPECT_NEAR(v.available->width(), v.selected->width(), 2);
        EXPECT_LT(v.available->geometry().right(), size.width() / 2);
        EXPECT_GT(v.selected->geometry().left(), size.width() / 2);
        // The single column has to fill the list, with neither a gap nor a horizontal scroll.
        EXPECT_EQ(v.available->columnWidth(0), v.available->viewport()->width());
        EXPECT_EQ(v.selected->columnWidth(0), v.selected->viewport()->width());
    }
    v.dialog.findChild<QPushButton*>("cancel")->click();
    EXPECT_EQ(v.dialog.result(), QDialog::Rejected);
}

// Gives the error dialog tests a model that has been read, which the dialog takes along with the
// error text.
class ErrorInfoDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model.EnsureRead();
    }
    // Also runs after a failed assertion, so a test that stops while Russian is set does not pass
    // that language on.
    void TearDown() override { Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US); }

    QueueConsoleTesting::LoadedModel loaded;
    // Refers into the member above and must stay declared after it, as members are initialised in
    // the order of declaration.
    CObjConfiguration& model = loaded.model;
};

TEST(ConsoleImages, TwelveImagesAtEachSizeWithTheGreenMaskedOut)
{
    using KELvo::QueueConsole::ConsoleImage;
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        // Twelve squares side by side: 192 by 16 at the small size and 384 by 32 at the large one.
        EXPECT_EQ(KELvo::QueueConsole::ConsoleImageStrip(size).size(), QSize(12 * size, size));
        // Images 7, 8 and 9 are not looked at here.
        for (int index : {0, 1, 2, 3, 4, 5, 6, 10, 11}) {
            const QImage image = ConsoleImage(index, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size)) << index;
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << index << ": the corner is the mask colour";
            // Counts the fully opaque pixels. More than a quarter must be drawn: over 64 of 256 at
            // size 16, over 256 of 1024 at size 32.
            int drawn = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) drawn += qAlpha(image.pixel(x, y)) == 255;
            EXPECT_GT(drawn, size * size / 4) << index << ": a picture, not the mask";
        }
        // Valid indexes run from 0 to 11; one on either side gives a null image.
        EXPECT_TRUE(ConsoleImage(12, size).isNull());
        EXPECT_TRUE(ConsoleImage(-1, size).isNull());
    }
    // A size other than the two in the loop gives a null image and not a scaled one.
    EXPECT_TRUE(ConsoleImage(2, 24).isNull());
}

TEST(SelectionDialog, RowsShowTheImageTheCallerNames)
{
    SelectionView v(kAgents, {});
    const QImage agent = KELvo::QueueConsole::ConsoleImage(2, 16).toImage();
    ASSERT_GT(v.available->topLevelItemCount(), 0);
    // Neither the entries nor SelectionView sets an image, and the row shows number 2. The icon
    // may come back in another pixel format, which QImage's comparison would count as a
    // difference, so it is converted first.
    EXPECT_EQ(v.available->topLevelItem(0)->icon(0).pixmap(16, 16).toImage().convertToFormat(agent.format()), agent);
}

TEST_F(ErrorInfoDialogTest, DetailsToggleTheText)
{
    // The texts compared below are the English ones, so the language is set before the dialog is
    // made.
    Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US);
    CDlgErrorInfo dialog(DataFile("errors/queue-name.xml"), model);
    dialog.show();
    auto* details = dialog.findChild<QPushButton*>("details");
    auto* text = dialog.findChild<QPlainTextEdit*>("errorText");
    ASSERT_TRUE(details && text);
    EXPECT_EQ(details->text(), "Details >>");
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(text->isReadOnly());
    // The text is already filled in while it is hidden; the button only shows or hides it.
    EXPECT_EQ(text->toPlainText().toStdU16String(), u"Failed to change queue's parameter. \nName: Sales\nParameter: Display name\n"
                                                     u"Error: Queue/agent with the name already exists.\n");
    // Height and position are noted while collapsed: expanding must make the dialog taller without
    // moving it, and hiding must bring back exactly this height.
    const int collapsed = dialog.height();
    const QPoint at = dialog.pos();
    details->click();
    EXPECT_TRUE(dialog.Expanded());
    EXPECT_EQ(details->text(), "Hide <<");
    EXPECT_TRUE(text->isVisible());
    EXPECT_GT(dialog.height(), collapsed);
    EXPECT_EQ(dialog.pos(), at);
    details->click();
    EXPECT_FALSE(dialog.Expanded());
    EXPECT_EQ(dialog.height(), collapsed);
    dialog.findChild<QPushButton*>("ok")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // A text that cannot be parsed as a document is shown unchanged, so the details are not lost.
    CDlgErrorInfo raw(u"<Changes><Node", model);
    EXPECT_EQ(raw.findChild<QPlainTextEdit*>("errorText")->toPlainText(), "<Changes><Node");
}

TEST_F(ErrorInfoDialogTest, PicturesInEnglishAndRussian)
{
    const char* build = std::getenv("KELVO_BUILD_DIR");
    // Without the environment variable the pictures go below the current directory.
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/QueueConsole";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Has to come before the dialogs are made and ConsoleText is called, so that their texts
        // are in the language of the picture.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        // The suffix is copied by an initialiser because it is a structured binding, which a plain
        // default capture cannot take before C++20.
        const auto save = [&, suffix = suffix](QWidget& w, const char* name) {
            // Lets pending layout and paint events finish before the widget is drawn into the
            // picture, which is saved under a name like selection-en.png.
            QCoreApplication::processEvents();
            const QString file = dir + QString("/%1-%2.png").arg(name, suffix);
            EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
        };
        CSelectionDialog selection;
        selection.SetAvailableCaption(ConsoleText(IDS_SELECT_AVAILABLE));
        selection.SetSelectedCaption(ConsoleText(IDS_SELECT_SELECTED));
        selection.SetEntries({{u"a", u"Ann"}, {u"b", u"Bob"}, {u"c", u"Carol"}});
        selection.SetInitialKeys({u"b"});
        selection.show();
        save(selection, "selection");

        CDlgErrorInfo errors(DataFile("errors/agents.xml"), model);
        errors.show();
        save(errors, "error-info");
        errors.SetExpanded(true);
        save(errors, "error-info-details");
        // Makes sure the language really changed; a picture with the wrong language would
        // otherwise be saved without a failure.
        EXPECT_EQ(errors.findChild<QPushButton*>("details")->text().toStdU16String(),
                  language == Log::LANG_RUSSIAN ? u"Скрыть <<" : u"Hide <<");
    }
}

} // namespace
