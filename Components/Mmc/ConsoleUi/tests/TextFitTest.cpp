// Shortening a text to a width with "...": widths taken from the font's own measures, so
// the cases hold whatever font the offscreen platform finds.
#include "Components/Mmc/ConsoleUi/TextFit.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::ConsoleUi::FitTextWithEllipsis;

TEST(TextFit, ShortensToTheWidthWithinTheBuffer)
{
    const QFontMetrics metrics(QApplication::font());
    const QString word = "ABCDEFGH";
    const int four = metrics.horizontalAdvance("ABCD") + metrics.horizontalAdvance("...") + 4;
    struct Case {
        const char* name;
        QString text;
        int capacity;
        int width;
        bool fits;
        QString result;
    };
    const Case cases[] = {
        {"fits as it is, the margin counted", word, 4, metrics.horizontalAdvance(word) + 4, true, word},
        {"room for four and the dots", word, 260, four, true, "ABCD..."},
        {"one pixel short of that", word, 260, four - 1, true, "ABC..."},
        {"a buffer for three and the dots", word, 6, four, true, "ABC..."},
        {"no room: one character is kept", word, 260, 1, true, "A..."},
        {"a buffer of fewer than four", word, 3, 1, false, word},
        {"an empty text within the margin", "", 260, 4, true, ""},
        {"an empty text in less than the margin", "", 260, 3, false, ""},
        {"one character too wide", "W", 260, 1, false, "W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.text;
        EXPECT_EQ(FitTextWithEllipsis(metrics, text, c.capacity, c.width), c.fits);
        EXPECT_EQ(text, c.result);
    }
    // A character outside the basic plane is never cut in half.
    QString text = QString("AB") + QString::fromUcs4(U"\U0001F600") + "CDEFGH";
    const int room = metrics.horizontalAdvance(text.left(4)) + metrics.horizontalAdvance("...") + 4;
    ASSERT_TRUE(FitTextWithEllipsis(metrics, text, 260, room - 1));
    EXPECT_EQ(text, "AB...");
}

} // namespace
