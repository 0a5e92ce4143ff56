// The switchboard viewer's own texts: the Type column, the window flags as stored, the
// call-state names.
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

} // namespace
} // namespace KELvo::SwitchboardViewer
