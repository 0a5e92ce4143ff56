/*
 * Checks that tool settings are stored as text values under a per-program, per-section registry
 * key, by writing through the settings object and reading the same key directly, and that twips
 * convert by the screen's resolution.
 */
#include "Platform/Registry/Key.h"
#include "Platform/Ui/ToolSettings.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform::Ui;
namespace Reg = Platform::Registry;

TEST(ToolSettingsTest, TextValuesLiveUnderTheProgramsSectionOfTheUsersHive)
{
    const CToolSettings settings(QStringLiteral("SettingsExplorer"), QStringLiteral("Settings"));
    EXPECT_EQ(settings.KeyPath(),
              QStringLiteral("Software\\VORQUEN\\Kelvo Communications Suite\\Tools\\SettingsExplorer\\Settings"));
    EXPECT_EQ(settings.Get(QStringLiteral("MainLeft"), QStringLiteral("1000")), QStringLiteral("1000"))
        << "missing: the fallback";
    // The comma is kept as typed: the value is stored as text and not read as a number.
    ASSERT_TRUE(settings.Save(QStringLiteral("MainLeft"), QStringLiteral("1234,5")));
    EXPECT_EQ(settings.Get(QStringLiteral("MainLeft"), QStringLiteral("1000")), QStringLiteral("1234,5"));

    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Open(settings.KeyPath().toStdString(), key), 0);
    std::string stored;
    ASSERT_EQ(key.QueryString("MainLeft", stored), 0) << "a string value";
    EXPECT_EQ(stored, "1234,5");
    // Writes a number beside the text value, in the same key, to show that Get does not convert it
    // but returns the fallback.
    ASSERT_EQ(key.SetDword("MainTop", 7), 0);
    EXPECT_EQ(settings.Get(QStringLiteral("MainTop"), QStringLiteral("1000")), QStringLiteral("1000"))
        << "a value of another type counts as missing";
    EXPECT_EQ(CToolSettings(QStringLiteral("SettingsExplorer"), QStringLiteral("Other"))
                  .Get(QStringLiteral("MainLeft"), QStringLiteral("x")),
              QStringLiteral("x"))
        << "sections are apart";
}

TEST(ToolSettingsTest, TwipsFollowTheScreensLogicalDotsPerInch)
{
    const double dpi = LogicalDotsPerInch();
    ASSERT_GT(dpi, 0);
    EXPECT_EQ(TwipsToPixels(1440), static_cast<int>(std::lround(dpi)));
    EXPECT_EQ(TwipsToPixels(0), 0);
    // Whole pixels lose a fraction, so the way back may be off by up to one pixel, 1440 / dpi
    // twips. At 96 dpi a pixel is 15 twips: 9500 becomes 633 pixels, and those give 9495.
    EXPECT_NEAR(PixelsToTwips(TwipsToPixels(9500)), 9500, 1440 / dpi);
}

} // namespace
