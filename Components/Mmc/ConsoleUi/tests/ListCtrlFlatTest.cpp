/*
 * Checks the flat list controls from the outside: the sort arrow in the header, the pixels painted
 * for empty header items and for the message, and the column widths kept in the registry. The
 * painting tests grab a widget into an image and search areas of it for palette colours. The width
 * test changes sections through the header, lets the event loop run and then reads the stored
 * bytes back.
 */
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSortedPersistable.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Set up during static initialisation, since Qt widgets need an application object before the
// first test creates one.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;
namespace Reg = Platform::Registry;

std::vector<QString> Column(const QTreeWidget& list, int column)
{
    std::vector<QString> out;
    for (int i = 0; i < list.topLevelItemCount(); ++i) out.push_back(list.topLevelItem(i)->text(column));
    return out;
}

// Whether any pixel of the image inside rect has the colour.
bool HasColour(const QImage& image, const QRect& rect, const QColor& colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

TEST(ListCtrlFlat, TheNextColumnSortsTheOtherWayRoundAndCarriesTheArrow)
{
    CListCtrlFlatSorted list;
    list.setHeaderLabels({"a", "b", "Name", "Size"});
    for (auto [name, size] : {std::pair{"file10", "2"}, {"file9", "10"}, {"file1", "9"}})
        new QTreeWidgetItem(&list, {"", "", name, size});
    // A null icon has the cache key 0, so two missing arrows would compare equal below. This makes
    // sure that there is a real arrow to compare.
    ASSERT_FALSE(list.SortArrow(true).isNull());
    list.ColumnClicked(2);
    EXPECT_FALSE(list.Ascending());
    EXPECT_EQ(Column(list, 2), (std::vector<QString>{"file10", "file9", "file1"}));
    // QIcon has no equality operator; equal cache keys show that the header carries the very arrow
    // the list hands out for this direction.
    EXPECT_EQ(list.headerItem()->icon(2).cacheKey(), list.SortArrow(false).cacheKey());
    list.ColumnClicked(3);
    EXPECT_TRUE(list.Ascending());
    EXPECT_EQ(list.SortColumn(), 3);
    // Ascending by natural order puts 9 before 10, where a plain text comparison would give 10, 2,
    // 9.
    EXPECT_EQ(Column(list, 3), (std::vector<QString>{"2", "9", "10"}));
    // Only the sort column shows an arrow.
    EXPECT_TRUE(list.headerItem()->icon(2).isNull());
    EXPECT_EQ(list.headerItem()->icon(3).cacheKey(), list.SortArrow(true).cacheKey());
}

TEST(ListCtrlFlat, AHeaderItemWithoutTextIsFlatFaceOnly)
{
    CListCtrlFlat list;
    list.setHeaderLabels({"Caption", ""});
    list.resize(400, 200);
    list.setColumnWidth(0, 120);
    list.setColumnWidth(1, 120);
    list.show();
    const QImage header = list.header()->grab().toImage();
    const QColor face = list.palette().color(QPalette::Button);
    const QColor text = list.palette().color(QPalette::ButtonText);
    const int height = list.header()->height();
    // Both columns are 120 wide, so the second starts at 120 and the unused header at 240. Each
    // area starts 4 pixels further in and leaves out 3 rows at the top and bottom, which keeps
    // borders out of the colour checks.
    const QRect captioned(4, 3, 110, height - 6), empty(124, 3, 110, height - 6), rest(244, 3, 150, height - 6);
    EXPECT_TRUE(HasColour(header, captioned, text));
    EXPECT_FALSE(HasColour(header, empty, text));
    // Searching for the text colour alone would miss a separator or a shaded edge, so each pixel
    // of the empty item and of the rest must have the face colour.
    for (const QRect& inside : {empty, rest})
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                ASSERT_EQ(header.pixelColor(x, y).rgb(), face.rgb()) << x << "," << y;
}

TEST(ListCtrlFlat, TheMessageIsDrawnTwentyRightAndThirtyDown)
{
    CListCtrlFlat list;
    list.setHeaderLabels({"Name"});
    list.resize(300, 200);
    list.SetMessage("There are no items to show in this view.");
    list.ShowMessage(true);
    list.show();
    const QImage view = list.viewport()->grab().toImage();
    const QColor text = list.palette().color(QPalette::Text);
    // The list has no rows, so pixels in the text colour can only come from the message. They must
    // appear in the band from 20 right and 30 down, and not in the strips above and to the left of
    // it.
    EXPECT_TRUE(HasColour(view, QRect(20, 30, view.width() - 21, 20), text));
    EXPECT_FALSE(HasColour(view, QRect(0, 0, view.width(), 30), text));
    EXPECT_FALSE(HasColour(view, QRect(0, 0, 20, view.height()), text));
    list.ShowMessage(false);
    EXPECT_FALSE(HasColour(list.viewport()->grab().toImage(), view.rect(), text));
}

// A key that cannot be opened gives an empty vector, which the caller sees as different from the
// expected bytes.
std::vector<std::uint8_t> StoredWidths(const std::string& path, const std::string& name)
{
    Reg::Key key;
    std::vector<std::uint8_t> bytes;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(path, key, Reg::KEY_READ) == Reg::ERROR_SUCCESS)
        key.QueryBinary(name, bytes);
    return bytes;
}

TEST(ListCtrlFlat, WidthsAreWrittenAfterEveryResizeAndADividerDoubleClickForgetsOne)
{
    struct Case {
        std::string keyPath;
        std::string prefix;
        bool written;
    };
    // Widths are stored only when both a key path and a prefix are set; the second and third case
    // each lack one of them.
    const Case cases[] = {{"Software\\Kelvo Tests\\Lists", "Calls", true},
                          {"", "Calls", false},
                          {"Software\\Kelvo Tests\\Unnamed", "", false}};
    for (const Case& c : cases) {
        CListCtrlFlatSortedPersistable list;
        list.setHeaderLabels({"Name", "Number", "State"});
        list.resize(500, 200);
        list.show();
        QCoreApplication::processEvents();
        // The path and prefix are set after the list is shown and its pending events have run, so
        // the two resizes below are what the stored value is expected to reflect.
        list.SetKeyPath(c.keyPath);
        list.SetPrefix(c.prefix);
        list.header()->resizeSection(0, 120);
        list.header()->resizeSection(1, 300);
        QCoreApplication::processEvents();
        ASSERT_GE(list.Widths().size(), 3u);
        EXPECT_EQ(list.Widths()[0], 120);
        EXPECT_EQ(list.Widths()[1], 300);
        // Each width is a 32-bit number with its low byte first: 300 is 0x12C and gives 2c 01 00
        // 00. The third column was never resized and holds -1, four bytes of ff.
        const std::vector<std::uint8_t> expected = {120, 0, 0, 0, 0x2c, 1, 0, 0, 0xff, 0xff, 0xff, 0xff};
        const std::string path = c.keyPath.empty() ? std::string("Software\\Kelvo Tests\\Lists") : c.keyPath;
        EXPECT_EQ(StoredWidths(path, "CallsColumnWidths") == expected, c.written) << c.keyPath << "|" << c.prefix;
        if (!c.written) continue;

        // A double click on the divider at the right of column 0.
        const int divider = list.header()->sectionViewportPosition(0) + list.header()->sectionSize(0) - 1;
        QTest::mouseDClick(list.header()->viewport(), Qt::LeftButton, {}, QPoint(divider, list.header()->height() / 2));
        QCoreApplication::processEvents();
        EXPECT_EQ(list.Widths()[0], -1);
        // Only the double-clicked column goes back to -1; the 300 of its neighbour is written
        // again unchanged.
        const std::vector<std::uint8_t> forgotten = {0xff, 0xff, 0xff, 0xff, 0x2c, 1, 0, 0, 0xff, 0xff, 0xff, 0xff};
        EXPECT_EQ(StoredWidths(path, "CallsColumnWidths"), forgotten);
        // The second case looks for its value under this same path, so what the first case stored
        // has to be gone by then.
        Reg::Key::Root(Reg::RootKey::CurrentUser).DeleteTree("Software\\Kelvo Tests");
    }
}

} // namespace
