// The switchboard viewer's own texts: the Type column, the window flags as stored, the
// call-state names.
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"

#include <gtest/gtest.h>

namespace KELvo::SwitchboardViewer {
namespace {

TEST(ViewerTextsTest, LineKindsNamedAndAnyOtherKindLeftEmpty)
{
    const std::pair<std::int32_t, std::u16string> cases[] = {
        {0, u"internal"}, {1, u"external"}, {2, u"virtual"}, {3, u""}, {-1, u""}};
    for (const auto& [kind, text] : cases) EXPECT_EQ(LineKindText(kind), text) << kind;
}

TEST(ViewerTextsTest, StoredFlagsReadAsTrueOnlyForNonZeroNumbersAndTrue)
{
    const std::pair<std::u16string_view, bool> cases[] = {
        {u"1", true},   {u"0", false}, {u"-1", true},  {u" 2 ", true}, {u"True", true}, {u"TRUE", true},
        {u"False", false}, {u"", false}, {u"yes", false}, {u"1x", false}, {u"0.0", false}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SettingIsTrue(text), expected) << std::string(text.begin(), text.end());
}

TEST(ViewerTextsTest, CallStatesByTheViewersTableAndUnknownOnesAsQuestionMarks)
{
    const std::pair<std::int32_t, std::u16string> cases[] = {
        {16, u"Unknown"},           {20, u"Ringback"},  {33, u"Accepted"}, {64, u"Connected"},
        {65, u"Connected (held)"}, {130, u"On hold (pending conference)"}, {256, u"Disconnected"},
        {267, u"Disconnected (pickup)"}, {512, u"Idle"}, {513, u"Idle (transfer)"},
        {0, u"???"},                {21, u"???"},       {268, u"???"},     {514, u"???"}};
    for (const auto& [state, name] : cases) EXPECT_EQ(CallStateText(state), name) << state;
}

TEST(ViewerTextsTest, EventsLogLines)
{
    EXPECT_EQ(LineCreatedText(u"Phone301"), u"New line created: Phone301");
    EXPECT_EQ(LineDestroyedText(u"Phone301"), u"Line destroyed: Phone301");
}

TEST(ViewerTextsTest, OriginsByTheirLowBitsWithTheExternalBit)
{
    const std::pair<std::int32_t, std::u16string> cases[] = {
        {0, u"Incoming"},  {0x11, u"Parked (external)"}, {256, u"Outgoing"}, {5, u"<\?\?\?>"},
        {2, u"Unpark"},    {3, u"Pickup"},               {0x14, u"Transfer (external)"}, {0x100 | 1, u"Parked"}};
    for (const auto& [origin, text] : cases) EXPECT_EQ(OriginText(origin), text) << origin;
    EXPECT_EQ(TreatmentText(0), u"Music");
    EXPECT_EQ(TreatmentText(1), u"Ringback");
    EXPECT_EQ(TreatmentText(2), u"");
}

TEST(ViewerTextsTest, MediaTypesOfTheAdvancedDialog)
{
    EXPECT_EQ(MediaTypeTexts(), (std::vector<std::u16string>{u"Audio", u"Video", u"Data", u"Fax"}));
    const std::pair<std::u16string, std::int32_t> cases[] = {{u"Audio", 1}, {u"Video", 2}, {u"Fax", 4}, {u"Data", 8}, {u"audio", 0}};
    for (const auto& [text, type] : cases) EXPECT_EQ(MediaTypeOf(text), type);
}

TEST(ViewerTextsTest, CapabilityRowsInOrderWithTheOperationsInHex)
{
    SwitchboardLineCapabilities capabilities;
    capabilities.lMaxNumActiveCalls = 2;
    capabilities.lOperations = 0xBEEF;
    capabilities.GenerateTonesCapabilities.lMaxInterDigitPeriod = 900;
    capabilities.MonitorTonesCapabilities.lMaxNumTones = 6;
    const Rows rows = CapabilityRows(capabilities);
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[0], (std::pair<std::u16string, std::u16string>{u"lMaxNumActiveCalls", u"2"}));
    EXPECT_EQ(rows[4], (std::pair<std::u16string, std::u16string>{u"lOperations", u"0xBEEF"}));
    EXPECT_EQ(rows[14], (std::pair<std::u16string, std::u16string>{u"Generate.lMaxInterDigitPeriod", u"900"}));
    EXPECT_EQ(rows[17], (std::pair<std::u16string, std::u16string>{u"Monitor.lMaxNumTones", u"6"}));
}

} // namespace
} // namespace KELvo::SwitchboardViewer
