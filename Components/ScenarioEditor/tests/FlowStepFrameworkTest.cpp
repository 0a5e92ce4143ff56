// The state framework: transition numbers, the IFlowStep face's rules, the pending changes
// given to the editor, and what happens to open pages when transitions or the state go.
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Initialised before the tests run; Qt needs the application object before the sheets below can be
// built.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::FakeTransitionConfigurator;

TEST(TransitionNumbers, ConvertBetweenShownAndRealNumbers)
{
    struct Case {
        TransitionFlags flags;
        std::int32_t shown;
        std::int32_t real;
    };
    // Flags (1, 0, 1) with two child items (real 3 and 4), and a state without slots.
    const Case toReal[] = {{{1, 0, 1}, 0, 0}, {{1, 0, 1}, 1, 2}, {{1, 0, 1}, 2, 3}, {{1, 0, 1}, 3, 4},
                           {{1, 0, 1}, -1, -1}, {{}, 0, 0},       {{}, 5, 5},       {{0, 0}, 0, 2}};
    for (const Case& c : toReal) EXPECT_EQ(GetRealTransitionNumber(c.flags, c.shown), c.real) << c.shown;
    // Rows keep the order shown, real but are read from right to left. Real 1 is off and gives 1,
    // the place it would take if switched on, which is also the number of real 2; converting a
    // disabled slot and back therefore does not return it.
    const Case toShown[] = {{{1, 0, 1}, 0, 0}, {{1, 0, 1}, 1, 1}, {{1, 0, 1}, 1, 2}, {{1, 0, 1}, 2, 3},
                            {{1, 0, 1}, 3, 4}, {{1, 0, 1}, -1, -1}, {{}, 4, 4}};
    for (const Case& c : toShown) EXPECT_EQ(GetShownTransitionNumber(c.flags, c.real), c.shown) << c.real;
}

// A state with three switchable slots and child items, whose validation and pages a test sets.
class CTestState final : public CFlowStepBase<CTestState> {
public:
    static constexpr bool aggregatable = false;
    // A negative number means the action, 0 the one transition with an image, and the rest give 0
    // for no image. The handles belong to the image members and end with the state.
    std::uint32_t BitmapHandle(int size, std::int32_t n) const override
    {
        if (n < 0) return (size == 16 ? action16 : action32).Handle();
        return n == 0 ? (size == 16 ? transition16 : transition32).Handle() : 0;
    }
    std::int32_t FixedSlots() const override { return static_cast<std::int32_t>(flags.size()); }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 5; }
    Bstr ServiceBlockMoniker() const override { return Bstr(); }
    std::int32_t FirstDeletableChild() const override { return firstDeletable; }
    // Indexes flags directly, so r must be a fixed slot, 0 to 2; child items have no switch.
    bool IsTransitionEnabled(std::int32_t r) override { return flags[static_cast<std::size_t>(r)] != 0; }
    // The page is bound to the real number, worked out now from the shown one. Shown numbers shift
    // when a slot is switched, while the real number keeps naming the same transition. A sheet
    // without the callback interface ends in E_POINTER before a page is made.
    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override
    {
        const ComPtr<IPropertySheetCallback> callback = SheetCallbackOf(sheet);
        if (!callback) return Platform::E_POINTER;
        auto* page = new CSimpleTransitionGeneralPage(this, RealTransition(shown), 0, QImage());
        page->Initialise();
        return callback->AddPage(page);
    }
    Bstr SaveData() override { return Bstr(); }
    // Throws so that a test can see the face turn a hook's exception into its HRESULT.
    void LoadData(const Bstr&) override { throw Platform::ComError(Platform::E_OUTOFMEMORY, "full"); }
    Bstr GetHardDisplayName(std::int32_t) override { return Bstr(); }
    HRESULT DeleteChild(std::int32_t) override { return Platform::S_OK; }
    // Three outcomes on purpose: 1 sets a text, 2 sets an empty but non-null one, and other
    // numbers leave it null, which counts as valid.
    void ValidateTransition(std::int32_t n, Bstr* text) override
    {
        if (n == 1) *text = Bstr(u"not ready");
        if (n == 2) *text = Bstr(u"");
    }
    // CreatePages makes one type of page only, and both this method and SavePage rely on it: the
    // cast result is used without a test.
    void LoadPage(CPageInterface* page, std::int32_t, std::int32_t) override
    {
        LoadSimpleTransitionPage(*this, *dynamic_cast<CSimpleTransitionGeneralPage*>(page));
    }
    void SavePage(CPageInterface* page, std::int32_t, std::int32_t) override
    {
        SaveSimpleTransitionPage(*this, *dynamic_cast<CSimpleTransitionGeneralPage*>(page));
    }
    bool ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) override { return ApplyCommon(real); }

    // Switches slot r and tells the editor and the open pages, as a state's page does.
    void Switch(std::int32_t r, bool enabled)
    {
        // The flags are kept from before the switch because the shown number of the change depends
        // on both states. The change is marked first; then pages of transitions that are now off
        // are told to close.
        const TransitionFlags before = GetTransitionFlags();
        flags[static_cast<std::size_t>(r)] = enabled ? 1 : 0;
        MarkTransitionChange(r, before, GetTransitionFlags());
        NotifyDisabledTransitions(GetTransitionFlags());
    }

    // Slot 1 starts switched off, so shown and real numbers differ from the outset: shown 1 is
    // real 2.
    TransitionFlags flags{1, 0, 1};
    // Lowest number that DeleteChildItem lets through to DeleteChild; a test lowers it to 0 for
    // states that refuse only negative numbers.
    std::int32_t firstDeletable = 1;
    Platform::Ui::COwnedImage action16{ActionImage("prompt", 16)};
    Platform::Ui::COwnedImage action32{ActionImage("prompt", 32)};
    Platform::Ui::COwnedImage transition16{ActionImage("answer", 16)};
    Platform::Ui::COwnedImage transition32{ActionImage("answer", 32)};
};

TEST(FlowStepFace, AnswersWithoutAnEditorAndChecksItsArguments)
{
    auto state = CTestState::Make();
    std::int32_t n = 0;
    EXPECT_EQ(state->RealTransitionNumber(1, &n), Platform::S_OK);
    EXPECT_EQ(n, 2);
    // A null out parameter gives E_INVALIDARG from the face itself, here and in the calls below,
    // before a hook of the state is asked.
    EXPECT_EQ(state->RealTransitionNumber(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_Data(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_ServiceBlockURL(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_HardDisplayName(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_HardDescription(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_Bitmap16(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_MinChildItemCount(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->get_Category(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->Validate(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->Advise(nullptr), Platform::E_INVALIDARG);
    // Ending a connection that was never made is not an error.
    EXPECT_EQ(state->UnAdvise(), Platform::S_OK);
    // A hook's error comes back as its HRESULT.
    EXPECT_EQ(state->put_Data(Bstr(u"x")), Platform::E_OUTOFMEMORY);

    // Text access and the next action's name need the editor; apply does nothing without it.
    Bstr text;
    EXPECT_EQ(state->GetUserDisplayName(0, &text), Platform::E_POINTER);
    // Same call, still no editor, yet another code than the line above: the argument is checked
    // before the editor is looked for.
    EXPECT_EQ(state->GetUserDisplayName(0, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(state->PutUserDescription(0, Bstr(u"d")), Platform::E_POINTER);
    EXPECT_EQ(state->GetNextStateDisplayName(0, &text), Platform::E_FAIL);
    Bstr name, type;
    std::int32_t id = 5;
    EXPECT_EQ(state->SelectState(0, &name, &type, &id), Platform::E_POINTER);
    // A failed selection leaves the caller's number as it was.
    EXPECT_EQ(id, 5);
    // Gives the apply something to send, so that its success without an editor is not merely the
    // result of having nothing to do.
    state->Target(0).stateName = Bstr(u"Menu");
    EXPECT_TRUE(state->ApplyCommon(0));
}

TEST(FlowStepFace, ValidatesBitmapsAndChildItemsByTheRules)
{
    auto state = CTestState::Make();
    Bstr text(u"stale");
    struct Case {
        std::int32_t n;
        HRESULT hr;
        bool textSet;
    };
    // S_FALSE exactly when a text was set, an empty one included.
    for (const Case& c : {Case{0, Platform::S_OK, false}, Case{1, Platform::S_FALSE, true},
                          Case{2, Platform::S_FALSE, true}, Case{-1, Platform::S_OK, false}}) {
        // text is shared by the cases, so the calls for 0 and -1 must also clear what was there
        // before: first "stale", later the empty text set for 2.
        EXPECT_EQ(state->Validate(c.n, &text), c.hr) << c.n;
        EXPECT_EQ(!text.IsNull(), c.textSet) << c.n;
    }

    // none starts at 7 to show that a transition without an image writes 0 and does not simply
    // leave the value.
    std::uint32_t a16 = 0, a32 = 0, t16 = 0, none = 7;
    EXPECT_EQ(state->get_Bitmap16(-1, &a16), Platform::S_OK);
    EXPECT_EQ(state->get_Bitmap32(-5, &a32), Platform::S_OK);
    EXPECT_EQ(state->get_Bitmap16(0, &t16), Platform::S_OK);
    EXPECT_EQ(state->get_Bitmap16(1, &none), Platform::S_OK);
    EXPECT_NE(a16, 0u);
    EXPECT_NE(a32, 0u);
    EXPECT_NE(t16, 0u);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(Platform::Ui::ImageOf(a32).width(), 32);
    EXPECT_EQ(Platform::Ui::ImageOf(t16).width(), 16);
    // This was the last reference, so the state and the images it owns are destroyed and the
    // handle no longer finds an image. Checks that need the images must stay above this line.
    state.Reset();
    EXPECT_TRUE(Platform::Ui::ImageOf(a16).isNull());

    // DeleteChildItem: transition 0 stays (Answer, Menu ...); Disconnect and Transfer refuse
    // only negative numbers.
    auto answer = CAAAnswer::Make();
    // 0 lies below the first deletable number and is refused with S_FALSE. 1 passes that check but
    // fails, as the action has no such child.
    EXPECT_EQ(answer->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(answer->DeleteChildItem(-1), Platform::S_FALSE);
    EXPECT_EQ(answer->DeleteChildItem(1), Platform::E_FAIL);
    EXPECT_EQ(answer->AddChildItem(), Platform::E_FAIL);
    auto anyChild = CTestState::Make();
    // With the limit at 0 the first child goes through to DeleteChild, while -1 is still refused.
    anyChild->firstDeletable = 0;
    EXPECT_EQ(anyChild->DeleteChildItem(-1), Platform::S_FALSE);
    EXPECT_EQ(anyChild->DeleteChildItem(0), Platform::S_OK);
}

TEST(FlowStepFace, PendingChangesReachTheEditorInTheirOrder)
{
    auto editor = FakeTransitionConfigurator::Make();
    auto state = CTestState::Make();
    ASSERT_EQ(state->Advise(editor.Get()), Platform::S_OK);

    // Two deletions at shown 1 and 3, then two insertions.
    state->Target(1).flags = CTransitionTarget::kDelete;
    state->Target(1).transition = 1;
    state->Target(3).flags = CTransitionTarget::kDelete;
    state->Target(3).transition = 3;
    // Set directly, without marking anything, so that the four switches below start with every
    // slot on.
    state->flags = {1, 1, 1};
    state->Switch(1, false);  // slot 1 goes: shown 1, already marked
    state->Switch(1, true);   // and comes back: an insertion at shown 1
    // Adds a deletion at shown 2 to the two marked by hand; the switch back on then adds an
    // insertion at the same number.
    state->Switch(2, false);
    state->Switch(2, true);
    state->ApplyTransitionTargets(-1);
    // Deletions go from the highest number down, because removing 1 first would turn the old 3
    // into 2 and the later numbers would hit the wrong transitions. Insertions follow in rising
    // order, so each lands at its final number.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 3", "Delete 2", "Delete 1",
                                                           "InsertTransition 1 null null -1",
                                                           "InsertTransition 2 null null -1"}));
    editor->calls.clear();
    // The marks were used up by the first call, so a second one must send nothing.
    state->ApplyTransitionTargets(-1);
    EXPECT_TRUE(editor->calls.empty());

    // One transition: its target, if any; texts only once read.
    state->Target(0) = CTransitionTarget{Bstr(u"Menu1"), Bstr(u"FlowStep.AAMenu"), 7, 0, 0};
    // Only the text is set, without having been read from the editor. It must therefore not be
    // written back, and the calls expected below contain no name.
    state->UserText(0).displayName = Bstr(u"unread");
    EXPECT_TRUE(state->ApplyCommon(0));
    EXPECT_EQ(editor->Changes(),
              (std::vector<std::string>{"ConfigureTransition 0 Menu1 FlowStep.AAMenu 7", "PagesApplied 0"}));
}

struct OpenSheets : ::testing::Test {
    // A sheet per transition, as the editor opens them.
    Platform::Ui::CPropertySheet* Open(std::int32_t shown)
    {
        auto* sheet = new Platform::Ui::CPropertySheet("sheet");
        // A closed sheet deletes itself, so the tests hold it in a QPointer, which turns null when
        // that happens.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        auto callback = Platform::Ui::MakeSheetCallback(sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet->show();
        return sheet;
    }
    // Declared before the state, so the editor is destroyed after it.
    ComPtr<FakeTransitionConfigurator> editor = FakeTransitionConfigurator::Make();
    ComPtr<CTestState> state = CTestState::Make();
};

TEST_F(OpenSheets, ASwitchedOffTransitionClosesOnlyTheSheetOfItsPage)
{
    state->Advise(editor.Get());
    QPointer<Platform::Ui::CPropertySheet> first = Open(0);   // real 0
    QPointer<Platform::Ui::CPropertySheet> second = Open(1);  // real 2
    EXPECT_EQ(state->OpenPageCount(), 2u);
    state->Switch(2, false);
    // The sheet closes from the event loop, so events must run before the checks. It may then be
    // deleted already or only hidden, and either one passes.
    QCoreApplication::processEvents();
    EXPECT_TRUE(second.isNull() || !second->isVisible());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(state->OpenPageCount(), 1u);
    // Destroying the sheet takes its page along, and the state must drop the page from its count.
    delete first;
    EXPECT_EQ(state->OpenPageCount(), 0u);
}

TEST_F(OpenSheets, TheLastReleaseClosesAnOpenSheetWithoutApplying)
{
    state->Advise(editor.Get());
    QPointer<Platform::Ui::CPropertySheet> sheet = Open(0);
    // Marks the page as changed so that there would be something to apply; the calls made while
    // opening are then cleared, and any entry found later must come from the closing.
    sheet->Page(0)->SetModified(true);
    editor->calls.clear();
    state.Reset();
    // The page has forgotten the state at once; the sheet closes from the event loop.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_TRUE(editor->calls.empty());
}

TEST_F(OpenSheets, ANullCallbackGivesEPointer)
{
    EXPECT_EQ(state->CreatePropertyPages(nullptr, 0), Platform::E_POINTER);
    // A valid object that lacks the callback interface is answered like a null pointer.
    auto notACallback = FakeTransitionConfigurator::Make();
    EXPECT_EQ(state->CreatePropertyPages(notACallback.Get(), 0), Platform::E_POINTER);
}

} // namespace
