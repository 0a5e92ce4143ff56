// The attempts and timeout pages and the character filter, offscreen in the sheet.
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Initialised with the file's other statics, before the tests run, because Qt needs an application
// object before the first widget is built. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

// A state with an attempts exit (0) and a timeout exit (1), holding both numbers.
class CCountingState final : public CFlowStepBase<CCountingState> {
public:
    static constexpr bool aggregatable = false;
    std::int32_t FixedSlots() const override { return 2; }
    std::int32_t MinChildItems() const override { return 2; }
    std::int32_t MaxChildItems() const override { return 2; }
    Bstr ServiceBlockMoniker() const override { return Bstr(); }
    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override
    {
        const ComPtr<IPropertySheetCallback> callback = SheetCallbackOf(sheet);
        const std::int32_t real = RealTransition(shown);
        // Real number 0 gets the attempts page, any other number the timeout page, which is bound
        // to real number 1. The cast gives the conditional operator one pointer type, to which the
        // second arm then converts.
        CBasePropPage* page = real == 0 ? static_cast<CBasePropPage*>(new CAttemptGeneralPage(this, 0, ActionImage("answer", 32)))
                                        : new CTimeoutGeneralPage(this, 1, ActionImage("answer", 32));
        page->Initialise();
        return callback->AddPage(page);
    }
    Bstr SaveData() override { return Bstr(); }
    void LoadData(const Bstr&) override {}
    Bstr GetHardDisplayName(std::int32_t) override { return Bstr(); }
    // The fields shared by simple transition pages are loaded first, then the number that belongs
    // to the exit. The cast result is used untested, so CreatePages must keep to pages derived
    // from CValueTransitionPage.
    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t) override
    {
        auto* p = dynamic_cast<CValueTransitionPage*>(page);
        LoadSimpleTransitionPage(*this, *p);
        p->value = real == 0 ? attempts : timeoutSeconds;
    }
    // The reverse of LoadPage, choosing the field by the same real number. A value the page
    // refuses does not get this far: in the last test a typed 0 leaves timeoutSeconds at 10.
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t) override
    {
        auto* p = dynamic_cast<CValueTransitionPage*>(page);
        SaveSimpleTransitionPage(*this, *p);
        (real == 0 ? attempts : timeoutSeconds) = p->value;
    }
    bool ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) override { return ApplyCommon(real); }

    std::int32_t attempts = 3;
    std::int32_t timeoutSeconds = 10;
};

// The result is the number of characters kept, not the input length: "1a2-3" has five, loses "a"
// and "-", and gives 3 with the digits in their order. The output pointer may be null, as with the
// empty text here.
TEST(CharacterFilter, KeepsTheAllowedCharacters)
{
    QString kept;
    EXPECT_EQ(KeepAllowedCharacters("1a2-3", "0123456789", &kept), 3u);
    EXPECT_EQ(kept, "123");
    EXPECT_EQ(KeepAllowedCharacters("", "0123456789", nullptr), 0u);
}

struct ValuePages : ::testing::Test {
    // The state gets its editor before the page exists, so an Apply can be reported there, and the
    // sheet is shown before the edit takes the focus. shown selects the page: 0 for attempts, 1
    // for the timeout.
    CValueTransitionPage* Open(std::int32_t shown)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
        auto* page = dynamic_cast<CValueTransitionPage*>(sheet.Page(0));
        page->ValueEdit()->setFocus();
        return page;
    }
    // Types into the value edit from scratch.
    void Retype(CValueTransitionPage* page, const QString& text)
    {
        // Clearing and typing go through key events, one for each character, so the length limit
        // and the filter act on the text as it grows, as they do for a user.
        page->ValueEdit()->selectAll();
        QTest::keyClick(page->ValueEdit(), Qt::Key_Delete);
        QTest::keyClicks(page->ValueEdit(), text);
    }

    // Members are destroyed in reverse order, so the sheet and its page go first, while the state,
    // the editor and the prompter still exist.
    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CCountingState> state = CCountingState::Make();
    CPropertySheet sheet{"Exit"};
};

TEST_F(ValuePages, ALetterBetweenTwoDigitsGoesWithOneBeepAndTheCaretStays)
{
    CValueTransitionPage* page = Open(1);
    Retype(page, "12");
    // With the caret after the "1", the letter would make "1a2". The filter brings the text back
    // to "12" and the caret to 1, not to the end of the edit.
    page->ValueEdit()->setCursorPosition(1);
    QTest::keyClick(page->ValueEdit(), Qt::Key_A);
    EXPECT_EQ(page->ValueEdit()->text(), "12");
    EXPECT_EQ(page->ValueEdit()->cursorPosition(), 1);
    EXPECT_EQ(prompter.beeps, 1);
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
}

TEST_F(ValuePages, APasteWithoutDigitsEmptiesTheEditAndTheLeaveIsRefused)
{
    CValueTransitionPage* page = Open(0);
    QApplication::clipboard()->setText("abc");
    // The paste replaces the selected "3", and none of "abc" passes the filter, so the edit ends
    // up empty after a single beep.
    page->ValueEdit()->selectAll();
    QTest::keyClick(page->ValueEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page->ValueEdit()->text(), "");
    EXPECT_EQ(prompter.beeps, 1);
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    // The empty value beeps as it cannot be read, then the range refuses it.
    EXPECT_EQ(prompter.beeps, 2);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              "Number of attempts must be between 1 and 99! Please enter the correct number.");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    // The range check refuses the page before SavePage runs, so the state keeps its initial
    // number.
    EXPECT_EQ(state->attempts, 3);
}

TEST_F(ValuePages, TheLimitsOfBothPages)
{
    struct Case {
        std::int32_t shown;
        const char* typed;
        const char* shownText;
        bool accepted;
    };
    // The order counts for the totals after the loop: timeoutSeconds becomes 999, then 100, and
    // stays there when 0 is refused; attempts becomes 10, stays, then becomes 99. The timeout edit
    // holds three characters and the attempts edit two, so "1000" is cut to "100" and "100" to
    // "10".
    const Case cases[] = {
        {1, "999", "999", true}, {1, "1000", "100", true}, {0, "100", "10", true},
        {0, "0", "0", false},    {1, "0", "0", false},     {0, "99", "99", true},
    };
    for (const Case& c : cases) {
        // A sheet of its own gives the case a new page; the state is shared, so accepted values
        // carry over to the next case.
        CPropertySheet own("Exit");
        auto callback = Platform::Ui::MakeSheetCallback(&own);
        state->CreatePropertyPages(callback.Get(), c.shown);
        own.show();
        auto* page = dynamic_cast<CValueTransitionPage*>(own.Page(0));
        page->ValueEdit()->setFocus();
        Retype(page, c.typed);
        EXPECT_EQ(page->ValueEdit()->text(), c.shownText) << c.typed;
        // Messages are counted case by case, while beeps are not reset, so the last check of the
        // test covers the whole table: neither a cut-off digit nor a refused 0 beeps.
        prompter.messages.clear();
        EXPECT_EQ(own.Ok(), c.accepted) << c.typed;
        EXPECT_EQ(prompter.messages.size(), c.accepted ? 0u : 1u) << c.typed;
    }
    EXPECT_EQ(state->timeoutSeconds, 100);
    EXPECT_EQ(state->attempts, 99);
    EXPECT_EQ(prompter.beeps, 0);
}

TEST_F(ValuePages, TheTimeoutMessageAndTheValueGoingBackToTheState)
{
    CValueTransitionPage* page = Open(1);
    EXPECT_EQ(page->ValueEdit()->text(), "10");
    Retype(page, "0");
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Timeout value must be between 1 and 999! Please enter the correct timeout.");
    EXPECT_EQ(state->timeoutSeconds, 10);
    // A refused Apply leaves the page open and usable, so the same edit can take the corrected
    // value.
    Retype(page, "45");
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->timeoutSeconds, 45);
    EXPECT_EQ(editor->Changes().back(), "PagesApplied 1");
}

} // namespace
