// The Disconnect action and its general page's hidden mode, offscreen.
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"
#include "Components/ScenarioEditor/FlowStep/DisconnectPages.h"
#include "Components/ScenarioEditor/FlowStep/PictureReveal.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Initialised before the tests run, since Qt widgets need an application object first; the fixture
// below already holds a sheet as a member.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Testing::FakeTransitionConfigurator;

TEST(DisconnectState, HasNoDataNoTransitionsAndNoRunTimeBlock)
{
    auto state = CAADisconnect::Make();
    Bstr data(u"x"), url(u"x"), name;
    // Well-formed data is accepted but not kept, so get_Data gives null in place of the "x".
    EXPECT_EQ(state->put_Data(Bstr(u"1|4|Name|0|1|x|")), Platform::S_OK);
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    EXPECT_TRUE(data.IsNull());
    EXPECT_EQ(state->get_ServiceBlockURL(&url), Platform::S_OK);
    EXPECT_TRUE(url.IsNull());
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Disconnect"));
    state->get_HardDisplayName(0, &name);
    EXPECT_TRUE(name.IsNull());
    std::int32_t real = 0;
    // Without transition slots there is nothing to skip, so a shown number is its own real number.
    state->RealTransitionNumber(3, &real);
    EXPECT_EQ(real, 3);
    std::uint32_t bitmap = 7;
    state->get_Bitmap16(0, &bitmap);
    EXPECT_EQ(bitmap, 0u);
    // Two different refusals: a negative number is turned away with S_FALSE, while 0 passes that
    // check and fails because there is no child item to delete.
    EXPECT_EQ(state->DeleteChildItem(-1), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(0), Platform::E_FAIL);

    CPropertySheet sheet("Disconnect");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    // Only the action itself, number -1, has pages here. Asking for an exit's page fails before
    // anything is added to the sheet.
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), 0), Platform::E_UNEXPECTED);
    EXPECT_EQ(sheet.PageCount(), 0);
}

struct DisconnectPage : ::testing::Test {
    // Number -1 opens the action's own page. The editor is advised first because the page takes
    // the user's name for the action from it; a test that wants a special name must set it before
    // this call.
    CDisconnectGeneralPage* Open()
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CDisconnectGeneralPage*>(sheet.Page(0));
    }
    Testing::ScriptedPrompter prompter;
    ComPtr<FakeTransitionConfigurator> editor = FakeTransitionConfigurator::Make();
    ComPtr<CAADisconnect> state = CAADisconnect::Make();
    CPropertySheet sheet{"Disconnect"};
};

TEST_F(DisconnectPage, ThePhraseShowsThePictureAndAnyOtherNameHidesIt)
{
    CDisconnectGeneralPage* page = Open();
    auto* name = page->findChild<QLineEdit*>("201");
    // isHidden reports the widget's own hidden flag, so the result does not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(page->Picture()->isHidden());
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    name->setFocus();
    QTest::keyClicks(name, CDisconnectGeneralPage::kPhrase);
    EXPECT_FALSE(page->Picture()->isHidden());
    EXPECT_TRUE(page->Reveal()->IsRunning());
    // One character less and the name no longer equals the phrase, so the picture is hidden and
    // the reveal stops at once. The edits still count as a change, which is why Apply is enabled.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_TRUE(page->Picture()->isHidden());
    EXPECT_FALSE(page->Reveal()->IsRunning());
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    // No file is left behind by the hidden mode.
    EXPECT_TRUE(QDir::temp().entryList({"KelvoHiddenMusic*"}).isEmpty());
}

TEST_F(DisconnectPage, AnActionNamedWithThePhraseRevealsAtOnce)
{
    // Set before Open, so the name is already the phrase when the page loads it and no key press
    // is needed.
    editor->names[-1] = Bstr(CDisconnectGeneralPage::kPhrase.toStdU16String());
    CDisconnectGeneralPage* page = Open();
    EXPECT_FALSE(page->Picture()->isHidden());
    EXPECT_TRUE(page->Reveal()->IsRunning());
    // Closing the sheet ends it.
    sheet.Cancel();
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(DisconnectPage, ADescriptionChangeChecksTheName)
{
    CDisconnectGeneralPage* page = Open();
    auto* name = page->findChild<QLineEdit*>("201");
    {
        // Blocking the edit's signals puts the phrase in place without the page noticing. The
        // block ends with the braces, and the picture must still be hidden until another field
        // changes.
        QSignalBlocker quiet(name);
        name->setText(CDisconnectGeneralPage::kPhrase);
    }
    EXPECT_TRUE(page->Picture()->isHidden());
    auto* description = page->findChild<QPlainTextEdit*>("217");
    description->setFocus();
    QTest::keyClicks(description, "x");
    EXPECT_FALSE(page->Picture()->isHidden());
}

TEST(PictureReveal, TheDissolveStepVisitsEveryPixelOnce)
{
    std::mt19937 random(7);
    // 92777 pixels, which is 19 * 19 * 257. A step of 38 shares the factor 19 and would be back at
    // its start after 4883 pixels, leaving the others untouched, so a common divisor of 1 is
    // required.
    const std::uint32_t n = 361 * 257;
    for (int i = 0; i < 50; ++i) {
        const std::uint32_t s = CPictureReveal::DissolveStep(n, random);
        EXPECT_GE(s, 13u);
        EXPECT_LE(s, 999u);
        EXPECT_EQ(std::gcd(n, s), 1u) << s;
    }
    // A step with no common factor reaches every index of a small picture exactly once.
    std::vector<int> seen(12 * 7, 0);
    std::mt19937 small(1);
    const std::uint32_t s = CPictureReveal::DissolveStep(12 * 7, small);
    // Walks as the dissolve would, adding the step modulo 84 and counting index 0 first. A step of
    // 14 would touch just 6 of the 84 places, some of them repeatedly.
    for (std::uint64_t i = 0, index = 0; i < seen.size(); ++i, index = (index + s) % seen.size()) ++seen[index];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; }));
}

} // namespace
