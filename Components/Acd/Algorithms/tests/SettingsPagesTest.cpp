// The two settings pages without widgets: what each dialog opens with, its enable rules, the
// record OK makes, and the edit of a settings text (a rejected text fails before any dialog,
// OK writes the record in full, Cancel leaves the caller's text as it came).
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedPage.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentPage.h"
#include "Components/Acd/Algorithms/SettingsEdit.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

namespace KELvo::Acd {
namespace {

using Platform::Bstr;

// Runs the text edit with a dialog function in place of a window and returns both outcomes. The
// counter shown goes up each time the dialog function is called, so a test can tell that it was
// not reached.
template <class Settings, class Read, class Write>
std::pair<Platform::HRESULT, Platform::VARIANT_BOOL> Edit(Bstr& text, Read read, Write write,
                                                          std::function<bool(Settings&)> dialog, int* shown)
{
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a flag that was never written can
    // be told from one set to either.
    Platform::VARIANT_BOOL changed = 7;
    const Platform::HRESULT hr = EditSettingsText<Settings>(&text, &changed, read, write, [&](Settings& s) {
        ++*shown;
        return dialog(s);
    });
    return {hr, changed};
}

// Binds the reader and writer of the least-occupied settings, so that the tests below pass only a
// text and a dialog function.
auto LeastEdit(Bstr& text, std::function<bool(LeastOccupiedSettings&)> dialog, int* shown)
{
    return Edit<LeastOccupiedSettings>(text, ReadLeastOccupiedSettings, WriteLeastOccupiedSettings, dialog, shown);
}

TEST(LeastOccupiedPageTest, OpensOnTheRecordAndOkNeedsOneCallType)
{
    auto page = LeastOccupiedPage::Open(ReadLeastOccupiedSettings(u""));
    EXPECT_FALSE(page.byTalkTime);
    EXPECT_TRUE(page.inbound && page.outbound && page.voicemail);
    EXPECT_FALSE(page.internal);
    EXPECT_TRUE(page.okEnabled);
    EXPECT_TRUE(LeastOccupiedPage::Open(ReadLeastOccupiedSettings(u"<least_occupied_algorithm count_by_duration=\"yes\"/>"))
                    .byTalkTime);
    // OK starts enabled even with nothing checked, until a box is clicked.
    auto none = LeastOccupiedPage::Open({false, false, false, false, false});
    EXPECT_TRUE(none.okEnabled);
    // The enable rule is evaluated on a click and not on opening, which is why the same unchecked
    // boxes now disable OK.
    none.CheckBoxClicked();
    EXPECT_FALSE(none.okEnabled);
    page.inbound = page.outbound = page.voicemail = false;
    page.CheckBoxClicked();
    EXPECT_FALSE(page.okEnabled);
    // The test changes the field first and then reports the click, since CheckBoxClicked looks at
    // the boxes as they are after the change.
    page.internal = true;
    page.CheckBoxClicked();
    EXPECT_TRUE(page.okEnabled);
    page.byTalkTime = true;
    EXPECT_EQ(page.Settings(), (LeastOccupiedSettings{true, false, false, false, true}));
}

TEST(LeastOccupiedPageTest, EditingATextWritesItInFullOnOkOnly)
{
    int shown = 0;
    Bstr text(u"");
    // The dialog function changes nothing and still the text counts as changed: OK alone decides,
    // not a comparison of the records.
    auto [hr, changed] = LeastEdit(text, [](LeastOccupiedSettings&) { return true; }, &shown);
    EXPECT_EQ(hr, Platform::S_OK);
    EXPECT_EQ(changed, Platform::VARIANT_TRUE);
    EXPECT_EQ(text.View(), WriteLeastOccupiedSettings({}));

    // Extra attributes and content come back as the five attributes only.
    text = Bstr(u"<least_occupied_algorithm count_by_duration=\"yes\" colour=\"red\"><x/></least_occupied_algorithm>");
    // The result doubles as a check of the reading: had count_by_duration not been read as yes,
    // this would act as Cancel and the old text would remain.
    std::tie(hr, changed) = LeastEdit(text, [](LeastOccupiedSettings& s) { return s.count_by_duration; }, &shown);
    EXPECT_EQ(text.View(), u"<least_occupied_algorithm count_by_duration=\"yes\" allow_inbound=\"yes\" "
                           u"allow_outbound=\"yes\" allow_voicemail=\"yes\" allow_internal=\"no\"/>");

    const std::u16string before = u"<least_occupied_algorithm count_by_duration=\"no\"/>";
    text = Bstr(before);
    // The change to allow_internal is made on the function's own record and lost with it, as false
    // stops the edit before anything is written.
    std::tie(hr, changed) = LeastEdit(text, [](LeastOccupiedSettings& s) {
        s.allow_internal = true;
        return false; // Cancel
    }, &shown);
    EXPECT_EQ(hr, Platform::S_OK);
    EXPECT_EQ(changed, Platform::VARIANT_FALSE);
    EXPECT_EQ(text.View(), before);

    // Set back to 0 because the edits above have already opened the dialog.
    shown = 0;
    text = Bstr(u"<personal_agent_algorithm period=\"1\"/>");
    // The text belongs to the other algorithm, so reading fails before the dialog. The exception
    // becomes E_FAIL with its message as error information, and neither the text nor the flag is
    // touched, so changed is still 7.
    std::tie(hr, changed) = LeastEdit(text, [](LeastOccupiedSettings&) { return true; }, &shown);
    EXPECT_EQ(hr, Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "XML: element expected: 'least_occupied_algorithm'");
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(text.View(), u"<personal_agent_algorithm period=\"1\"/>");

    Platform::VARIANT_BOOL flag = 0;
    auto ok = [](LeastOccupiedSettings&) { return true; };
    // The text pointer and the flag pointer are both required; leaving out either one is answered
    // with E_INVALIDARG.
    EXPECT_EQ(EditSettingsText<LeastOccupiedSettings>(nullptr, &flag, ReadLeastOccupiedSettings,
                                                      WriteLeastOccupiedSettings, ok),
              Platform::E_INVALIDARG);
    EXPECT_EQ(EditSettingsText<LeastOccupiedSettings>(&text, nullptr, ReadLeastOccupiedSettings,
                                                      WriteLeastOccupiedSettings, ok),
              Platform::E_INVALIDARG);
}

TEST(PersonalAgentPageTest, PeriodEntriesCoverTheirDays)
{
    // The index is that of the shortest entry covering the days. The entries reach up to 1, 2, 3,
    // 7, 30, 122 and 365 days, so 45 passes 30 and falls to index 5. Zero, negative periods and
    // those over 365 have no entry and give -1.
    const struct {
        std::int32_t days;
        int index;
    } cases[] = {{0, -1}, {-5, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {30, 4},
                 {31, 5}, {45, 5}, {122, 5}, {123, 6}, {365, 6}, {366, -1}, {10000, -1}};
    for (const auto& c : cases) EXPECT_EQ(PeriodIndex(c.days), c.index) << c.days;
}

TEST(PersonalAgentPageTest, OpensOnTheRecordWithItsEnableRules)
{
    auto page = PersonalAgentPage::Open(ReadPersonalAgentSettings(u""));
    EXPECT_TRUE(page.useCurrentStatistics && page.useDatabase && page.periodEnabled && page.okEnabled);
    EXPECT_FALSE(page.crmAgent);
    EXPECT_EQ(page.kind, 0);
    EXPECT_EQ(page.periodIndex, 4); // last month
    EXPECT_EQ(page.Settings(), PersonalAgentSettings{});

    // A period of 0 opens with the history off, no entry and the list disabled, while the kind is
    // still taken from the record.
    auto off = PersonalAgentPage::Open({0, true, false, 1});
    EXPECT_FALSE(off.useDatabase || off.periodEnabled);
    EXPECT_EQ(off.periodIndex, -1);
    EXPECT_EQ(off.kind, 1);
    // As with the other page, the field changes first and StatisticsClicked then derives the
    // enabled states and, where none is selected, a period entry.
    off.useDatabase = true;
    off.StatisticsClicked();
    EXPECT_TRUE(off.periodEnabled);
    // The entry filled in is the last month, so the period is 30 and not the 0 the page was opened
    // with.
    EXPECT_EQ(off.Settings().period, 30);

    // Beyond a year: checked with no entry; OK untouched gives no history.
    auto long_ = PersonalAgentPage::Open({10000, true, true, 2});
    EXPECT_TRUE(long_.useDatabase);
    EXPECT_EQ(long_.periodIndex, -1);
    EXPECT_EQ(long_.Settings(), (PersonalAgentSettings{0, true, true, 2}));
    // The page stores the entry's days and not the original ones: 45 opens on the entry that
    // reaches 122, and OK without any change stores 122.
    EXPECT_EQ(PersonalAgentPage::Open({45, true, false, 0}).Settings().period, 122);

    page.useCurrentStatistics = false;
    // One source is enough: the history is still in use here, so OK stays enabled until that is
    // switched off too.
    page.StatisticsClicked();
    EXPECT_TRUE(page.okEnabled);
    page.useDatabase = false;
    page.StatisticsClicked();
    EXPECT_FALSE(page.okEnabled);
    EXPECT_FALSE(page.periodEnabled);
    // The history being off is stored as a period of 0, the same value that opens the page with it
    // off.
    EXPECT_EQ(page.Settings().period, 0);
}

} // namespace
} // namespace KELvo::Acd
