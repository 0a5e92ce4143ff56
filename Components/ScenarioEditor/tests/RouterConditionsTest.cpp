// The router rule's conditions page and the condition dialogs offscreen: what a new rule
// shows, the leave checks and their messages, each dialog's limits, and a rule configured on
// the page choosing its transition in the router model the run time uses.
#include "Components/ScenarioEditor/FlowStep/ConditionDialogs.h"
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/ScenarioEditor/FlowStep/RouterPages.h"
#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"
#include "Components/ScenarioEditor/FlowStep/RuleConditionPage.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Drives the real widgets without a screen or a user. Tests open the property sheet or a dialog,
// act through its controls or handlers, and then compare the router state, the dialog's result and
// the messages caught by the prompter. Dialogs opened from a page or from another dialog go to a
// runner function that the test installs, which plays the user and returns the dialog's result.
// This variable is initialised before main, so the application object exists before any test
// builds a widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
namespace AA = KELvo::AA;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
namespace Log = Platform::EventLog;

// The language is pinned because the tests compare whole English messages, and teardown puts it
// back to 0. Members are destroyed in reverse order, so state goes before the editor it was
// advised of, and the prompter goes last.
class RouterConditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US);
        state->Advise(editor.Get());
    }
    void TearDown() override
    {
        // Runners installed by the tests may capture local variables by reference, so none may
        // stay behind when the test body ends.
        SetDialogRunner({});
        Log::SetModuleLanguage(Log::ThisModule(), 0);
    }
    // Hands over the messages since the last call and forgets them, so a later comparison sees new
    // ones only. Caption and icon are checked on the way, for each message read.
    std::vector<std::string> Messages()
    {
        std::vector<std::string> out;
        for (const auto& m : prompter.messages) {
            EXPECT_EQ(m.caption, "Kelvo Auto-Attendant");
            EXPECT_EQ(m.icon, Platform::Ui::MessageIcon::Exclamation);
            out.push_back(m.text.toStdString());
        }
        prompter.messages.clear();
        return out;
    }

    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAARouter> state = CAARouter::Make();
};

class ConditionPage : public RouterConditions {
protected:
    // Shows the sheet for one transition and returns its second page, or null if that page is of
    // another class, so callers assert on it. The sheet keeps the page. Transitions count from 1
    // and rules from 0: Open(2) edits state->data.rules[1].
    CRuleConditionPage* Open(std::int32_t transition)
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), transition), Platform::S_OK);
        EXPECT_EQ(sheet.PageCount(), 2);
        sheet.show();
        sheet.SetActivePage(1);
        return dynamic_cast<CRuleConditionPage*>(sheet.Page(1));
    }
    // Column 0 holds the checkbox and the condition's name, column 1 the description compared
    // here.
    static std::vector<std::string> Texts(CRuleConditionPage* page)
    {
        std::vector<std::string> out;
        for (int i = 0; i < page->Conditions()->topLevelItemCount(); ++i)
            out.push_back(page->Conditions()->topLevelItem(i)->text(1).toStdString());
        return out;
    }
    static void Check(CRuleConditionPage* page, int row)
    {
        page->Conditions()->topLevelItem(row)->setCheckState(0, Qt::Checked);
    }

    // Declared in the derived fixture, so the sheet and its pages are destroyed before the state
    // they edit.
    CPropertySheet sheet{"Call Router"};
};

TEST_F(ConditionPage, NewRuleShowsEmptyConditionsAndNeedsOne)
{
    state->AddChildItem();
    CRuleConditionPage* page = Open(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Conditions");
    std::vector<std::string> names;
    for (int i = 0; i < page->Conditions()->topLevelItemCount(); ++i) {
        names.push_back(page->Conditions()->topLevelItem(i)->text(0).toStdString());
        EXPECT_EQ(page->Conditions()->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }
    // The row numbers used in the other tests follow this order: 0 is the time interval, 1 the
    // caller, 7 the call type.
    EXPECT_EQ(names, (std::vector<std::string>{"Time Interval", "Caller ID", "Called ID", "Redirection ID",
                                               "Redirecting ID", "Connected ID", "Date Interval", "Call type"}));
    EXPECT_EQ(Texts(page), (std::vector<std::string>{"Empty interval", "List is empty", "List is empty", "List is empty",
                                                     "List is empty", "List is empty", "Empty interval", ""}));
    EXPECT_FALSE(page->ConfigureButton()->isEnabled());
    EXPECT_FALSE(page->IsModified());
    // Moving through the list is enough to mark the page as modified, although no box has changed.
    // Apply then has a page to check and must refuse it.
    QTest::keyClick(page->Conditions(), Qt::Key_Down);
    EXPECT_TRUE(page->IsModified());
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Please check at least one condition."}));
    EXPECT_FALSE(sheet.Ok());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Please check at least one condition."}));
    // Neither refused attempt may leave anything in the rule.
    EXPECT_EQ(state->data.rules[0].ConditionCount(), 0u);
}

TEST_F(ConditionPage, CheckedConditionsAreCheckedBeforeLeaving)
{
    state->AddChildItem();
    CRuleConditionPage* page = Open(1);
    ASSERT_NE(page, nullptr);
    // Row, and the message of its empty condition.
    struct Case {
        int row;
        const char* message;
    };
    // The time, date and call type conditions each have their own message, while number lists
    // share one text behind the row's name; rows 1 and 5 stand for the lists.
    const Case cases[] = {
        {0, "Time Interval: No time interval added! Please add at least one time interval."},
        {1, "Caller ID: List is empty. Please enter at least one number."},
        {5, "Connected ID: List is empty. Please enter at least one number."},
        {6, "Date Interval: No date interval added! Please add at least one date interval."},
        {7, "Call type: Please, select at least one call selection criteria."},
    };
    for (const Case& c : cases) {
        // Clearing all rows first leaves one checked condition, so the message can come from no
        // other row.
        for (int i = 0; i < CRuleConditionPage::kRows; ++i)
            page->Conditions()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        Check(page, c.row);
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(page->Conditions()->currentItem(), page->Conditions()->topLevelItem(c.row));  // the click selects
        EXPECT_TRUE(page->ConfigureButton()->isEnabled());
        EXPECT_FALSE(sheet.Apply()) << c.row;
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(state->data.rules[0].ConditionCount(), 0u);
    // An unchecked row is not configured.
    page->Conditions()->topLevelItem(7)->setCheckState(0, Qt::Unchecked);
    int opened = 0;
    // The comma expression counts the call and then returns Rejected, so the test can tell that no
    // dialog was even tried.
    SetDialogRunner([&](QDialog&) { return ++opened, QDialog::Rejected; });
    page->Configure();
    EXPECT_EQ(opened, 0);
}

TEST_F(ConditionPage, ConfiguredRuleChoosesItsTransition)
{
    // Three transitions with only the middle one configured: a result of 2 then shows that the
    // matching rule was found, and not simply the first or the last.
    for (int i = 0; i < 3; ++i) state->AddChildItem();
    CRuleConditionPage* page = Open(2);
    ASSERT_NE(page, nullptr);
    Check(page, 1);  // Caller ID
    SetDialogRunner([](QDialog& dialog) {
        // The cast to a reference throws if the page opens another kind of dialog, so the test
        // cannot pass on the wrong one.
        auto& numbers = dynamic_cast<CCallerIDConditionDlg&>(dialog);
        EXPECT_EQ(numbers.windowTitle(), "Caller ID Filter Setup");
        numbers.New();
        // New has put an empty entry at row 0, and EndEdit gives it its text as if typed there.
        EXPECT_TRUE(numbers.EndEdit(0, "12*"));
        numbers.OnOk();
        return numbers.result();
    });
    page->Configure();
    EXPECT_EQ(Texts(page)[1], "Caller ID = 12*");
    Check(page, 7);  // Call type
    SetDialogRunner([](QDialog& dialog) {
        auto& types = dynamic_cast<CDlgCallType&>(dialog);
        types.Box(AA::kCallExternal)->click();
        types.OkButton()->click();
        return types.result();
    });
    page->Configure();
    EXPECT_EQ(Texts(page)[7], "External");
    ASSERT_TRUE(sheet.Apply());
    EXPECT_TRUE(Messages().empty());
    // Only the checked kinds reach the router, in the order they were first added there.
    const AA::CRoutingRule& rule = state->data.rules[1];
    ASSERT_EQ(rule.ConditionCount(), 2u);
    // Kinds are not row numbers: row 1 happens to have kind 1, but the call type in row 7 has kind
    // 9.
    EXPECT_EQ(rule.Condition(0).GetKind(), 1);
    EXPECT_EQ(rule.Condition(1).GetKind(), 9);
    // The page's own copy keeps all eight conditions, checked or not; the state received just two.
    EXPECT_EQ(page->rule.ConditionCount(), 8u);
    EXPECT_EQ(Texts(page)[0], "Empty interval");  // still usable after Apply

    // The Data the run time reads chooses transition 2 for an external call from 123.
    Bstr data;
    ASSERT_EQ(state->get_Data(&data), Platform::S_OK);
    KELvo::CTextArchive outer(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(outer);
    ASSERT_EQ(values.size(), 1u);
    // The data is nested: the outer archive holds a single value, and the text of that value is an
    // archive of its own with the router in it.
    const Bstr inner = values[0].Value().Str();
    KELvo::CTextArchive archive(inner.View());
    AA::CRouterData router;
    router.Deserialize(archive);
    AA::CRoutingCallData facts;
    facts.filled = true;
    // "123" fits the stored mask "12*", and the call type below has the external bit among others,
    // so both conditions hold.
    facts.caller.number = u"123";
    facts.callType = AA::kCallExternal | AA::kCallIncoming;
    EXPECT_EQ(router.SelectTransition(facts), 2);
    facts.callType = AA::kCallInternal;
    // The caller still matches, but the call type no longer does. One failed condition rules the
    // transition out, and with no rule left the answer is 0.
    EXPECT_EQ(router.SelectTransition(facts), 0);
}

// The rule of transition 2 of three, configured on the page through the dialogs: a whole day
// on every day, and callers "12*". The run-time router block's test reads the same golden text.
TEST_F(ConditionPage, RuleConfiguredThroughTheDialogsIsTheGolden)
{
    // Opened in binary mode, so the bytes are compared as stored, without line end conversion.
    std::FILE* file = std::fopen(KELVO_ROUTER_RULE_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    std::string golden(256, '\0');
    // Cut to the number of bytes read. The buffer takes 256 at most, so a longer golden text would
    // arrive shortened and fail the comparison.
    golden.resize(std::fread(golden.data(), 1, golden.size(), file));
    std::fclose(file);

    for (int i = 0; i < 3; ++i) state->AddChildItem();
    CRuleConditionPage* page = Open(2);
    ASSERT_NE(page, nullptr);
    // One runner serves three dialogs and is entered again from within itself: Edit on the time
    // list opens the entry dialog, which comes back here while the list is still open.
    SetDialogRunner([](QDialog& dialog) {
        if (auto* times = dynamic_cast<CTimeIntervalDlg*>(&dialog)) {
            times->New();
            times->Edit();  // the entry dialog below
            times->OnOk();
        } else if (auto* entry = dynamic_cast<CForwardEntryDlg*>(&dialog)) {
            entry->WholeDay()->click();
            entry->OkButton()->click();
        } else if (auto* numbers = dynamic_cast<CCallerIDConditionDlg*>(&dialog)) {
            numbers->New();
            numbers->EndEdit(0, "12*");
            numbers->OnOk();
        }
        // Each branch has closed its dialog through its own handler, so the result already says
        // whether OK was accepted.
        return dialog.result();
    });
    for (int row : {0, 1}) {
        Check(page, row);
        page->Configure();
    }
    EXPECT_EQ(Texts(page)[0], "Date/time: entire day long");
    EXPECT_EQ(Texts(page)[1], "Caller ID = 12*");
    ASSERT_TRUE(sheet.Apply());
    Bstr data;
    ASSERT_EQ(state->get_Data(&data), Platform::S_OK);
    EXPECT_EQ(data.Utf8(), golden);
}

TEST_F(ConditionPage, ReopenedPageShowsTheStoredRuleAndCancelKeepsIt)
{
    state->AddChildItem();
    // Stored before the page is opened, because the test is about what the page shows of an
    // existing rule.
    auto c = std::make_unique<AA::CCallTypeCondition>();
    c->Data().mask = AA::kCallIncoming;
    state->data.rules[0].AddCondition(std::move(c));
    CRuleConditionPage* page = Open(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Conditions()->topLevelItem(7)->checkState(0), Qt::Checked);
    EXPECT_EQ(Texts(page)[7], "Incoming");
    // The stored condition is unchecked and another row checked, so that Cancel has both a removal
    // and an addition to throw away.
    page->Conditions()->topLevelItem(7)->setCheckState(0, Qt::Unchecked);
    Check(page, 0);
    QTest::mouseClick(sheet.CancelButton(), Qt::LeftButton);
    ASSERT_EQ(state->data.rules[0].ConditionCount(), 1u);
    // Still the call type: the edits never reached the state.
    EXPECT_EQ(state->data.rules[0].Condition(0).GetKind(), 9);
}

TEST(NumberList, EnteredTextsChecked)
{
    // This test has no fixture, so it sets the language itself and puts it back at the end.
    Log::SetModuleLanguage(Log::ThisModule(), Log::LANG_ENGLISH_US);
    const std::string invalid =
        "Invalid character(s). Only  these: \"+()0123456789\", spaces and mask symbols \"?\",\"*\" are allowed.";
    const std::string special = "Phone number can't contain only special characters.";
    struct Case {
        const char* text;
        std::string message;
    };
    // Characters are judged first: "12a" and "1-2" contain one that is not allowed. "+()" and "*"
    // use allowed ones but have no digit. "100" is well formed but is already the second entry of
    // the list, while "101" is new.
    const Case cases[] = {
        {"12a", invalid}, {"1-2", invalid}, {"+()", special}, {"*", special},  {" ?", special},
        {"100", "Value you entered is already in the list!"}, {"+7 (495) 1??*", ""}, {"101", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStringListConditionDlg::CheckNumber(c.text, {"200", "100"}).toStdString(), c.message) << c.text;
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

TEST_F(RouterConditions, NumberListDialogEditsAndChecks)
{
    AA::SerializedVector<AA::CCallerID> numbers;
    // The number comes in with address type 2 and is expected back with 3 further down, although
    // nobody edits it: the dialog sets the type itself for the numbers it returns.
    numbers.push_back(AA::CCallerID{u"100", 2});
    CCallerIDConditionDlg dialog(nullptr, "Caller ID Filter Setup", "Phones:", "Please, add numbers", numbers);
    dialog.show();
    EXPECT_EQ(dialog.List()->count(), 1);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());

    // A refused new entry goes; a refused edit keeps the old text; an empty text deletes.
    dialog.New();
    EXPECT_FALSE(dialog.NewAction()->isEnabled());  // while an entry is edited
    // Row 1 is the new entry, after the existing "100".
    EXPECT_FALSE(dialog.EndEdit(1, "12a"));
    EXPECT_EQ(dialog.Entries(), QStringList{"100"});
    dialog.List()->setCurrentRow(0);
    dialog.Edit();
    EXPECT_FALSE(dialog.EndEdit(0, "*"));
    EXPECT_EQ(dialog.Entries(), QStringList{"100"});
    dialog.New();
    // Giving up a new entry removes its row, without a message.
    dialog.CancelEdit(1);
    EXPECT_EQ(dialog.Entries(), QStringList{"100"});
    // One message for each refused text, "12a" and "*"; the cancelled entry adds none.
    EXPECT_EQ(Messages().size(), 2u);

    // Through the in-place editor: typed and entered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the editors closed before
    dialog.New();
    const auto editors = dialog.List()->findChildren<QLineEdit*>();
    // Exactly one editor may be left in the list, or the keys below could go to one that was
    // already closed.
    ASSERT_EQ(editors.size(), 1);
    QLineEdit* editor = editors.front();
    QTest::keyClicks(editor, "200");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits an entered edit from its queue
    EXPECT_EQ(dialog.Entries(), (QStringList{"100", "200"}));
    EXPECT_FALSE(dialog.Editing());

    // OK while a new entry is still empty: refused, that entry selected.
    dialog.New();
    dialog.OnOk();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Item is empty, please enter a valid number or delete the item."}));
    EXPECT_EQ(dialog.List()->currentRow(), 2);
    // The refused OK leaves the dialog open with its initial result, which is Rejected.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The empty entry must go before OK can succeed; the two good ones stay.
    dialog.CancelEdit(2);
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.Result().size(), 2u);
    EXPECT_EQ(dialog.Result()[0].number, u"100");
    EXPECT_EQ(dialog.Result()[0].addressType, 3);  // a phone number
    EXPECT_EQ(dialog.Result()[1].number, u"200");

    EXPECT_EQ(CCallerIDConditionDlg::CheckList({}).toStdString(), "List is empty. Please enter at least one number.");
}

TEST_F(RouterConditions, TimeIntervalsKeepOneAndNeedADay)
{
    CTimeIntervalDlg dialog(nullptr, {});
    dialog.show();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.New();
    ASSERT_EQ(dialog.Result().size(), 1u);
    // Minutes since midnight: 540 is 9 * 60, so 9:00, and 1080 is 18 * 60, so 18:00. The days are
    // a mask of seven bits, and 127 has all of them set.
    EXPECT_EQ(dialog.Result()[0].start, 540);
    EXPECT_EQ(dialog.Result()[0].end, 1080);
    EXPECT_EQ(dialog.Result()[0].days, 127);
    EXPECT_EQ(dialog.List()->topLevelItem(0)->text(0).toStdU16String(), AA::FormatMinuteOfDay(540));
    EXPECT_FALSE(dialog.DeleteAction()->isEnabled());
    // Called directly, past the disabled action, to show that the method itself keeps the last
    // interval.
    dialog.Delete();
    EXPECT_EQ(dialog.Result().size(), 1u);  // the last one stays

    // Clicking away the seven day cells.
    CTimeEntriesList* list = dialog.List();
    // The days share one column, so a click is told apart by its horizontal position. The test
    // aims at the middle of each cell: with cells 20 wide, day 3 is clicked at left + 70.
    const QRect cells = list->visualRect(list->model()->index(0, 2));
    for (int day = 0; day < 7; ++day)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(cells.left() + day * list->DayCellWidth() + list->DayCellWidth() / 2, cells.center().y()));
    EXPECT_EQ(dialog.Result()[0].days, 0);
    dialog.New();
    // The good second interval is selected on purpose. OK then has to find the one without days
    // and move the selection back to row 0.
    list->setCurrentItem(list->topLevelItem(1));
    dialog.OnOk();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"You should select at least one day of week in the time interval."}));
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 0);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // With two, one may go: the row after it, or else the one before, is selected.
    dialog.Delete();
    EXPECT_EQ(dialog.Result().size(), 1u);
    // The row with all days is left, so it was the selected, faulty one that went, and OK now
    // succeeds.
    EXPECT_EQ(dialog.Result()[0].days, 127);
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(RouterConditions, TimeEntryWholeDayAndLimits)
{
    AA::CRoutingDateTimeInterval_One one;
    one.start = 540;
    one.end = 1080;
    // 0x22 has bits 1 and 5 set. Counting from Sunday as 0, these are Monday and Friday.
    one.days = 0x22;
    CForwardEntryDlg entry(nullptr, one);
    EXPECT_EQ(entry.StartEdit()->time(), QTime(9, 0));
    EXPECT_FALSE(entry.WholeDay()->isChecked());
    EXPECT_TRUE(entry.Day(1)->isChecked());
    EXPECT_TRUE(entry.Day(5)->isChecked());
    EXPECT_EQ(entry.Day(4)->objectName(), "209");  // Thursday
    // A start past the end moves the end; an end before the start moves the start.
    entry.StartEdit()->setTime(QTime(19, 30));
    // The start was moved to 19:30, past the old end of 18:00, so the end follows it. In the next
    // step the end goes to 8:15 and pulls the start back.
    EXPECT_EQ(entry.EndEdit()->time(), QTime(19, 30));
    entry.EndEdit()->setTime(QTime(8, 15));
    EXPECT_EQ(entry.StartEdit()->time(), QTime(8, 15));
    // The last minute that can be entered, 23:59, is minute 1439, the same end that a whole day
    // gets below.
    EXPECT_EQ(entry.EndEdit()->maximumTime(), QTime(23, 59));
    // No day: no OK.
    entry.Day(1)->setChecked(false);
    entry.Day(5)->setChecked(false);
    EXPECT_FALSE(entry.OkButton()->isEnabled());
    // All seven days are needed for the expected mask of 127 and for the description below, which
    // names no days.
    for (int day = 0; day < 7; ++day) entry.Day(day)->setChecked(true);
    EXPECT_TRUE(entry.OkButton()->isEnabled());
    entry.WholeDay()->click();
    EXPECT_FALSE(entry.StartEdit()->isEnabled());
    const AA::CRoutingDateTimeInterval_One whole = entry.Result();
    EXPECT_EQ(whole.start, 0);
    EXPECT_EQ(whole.end, 1439);
    EXPECT_EQ(whole.days, 127);
    AA::CDateTimeIntervalCondition condition;
    condition.Data().push_back(whole);
    std::u16string text;
    condition.Describe(text, AA::ModuleRoutingTexts());
    EXPECT_EQ(text, u"Date/time: entire day long");
    entry.WholeDay()->click();
    // Clearing the box gives the time fields back to the user.
    EXPECT_TRUE(entry.StartEdit()->isEnabled());
    // Opened on a whole day, the box is checked.
    CForwardEntryDlg again(nullptr, whole);
    EXPECT_TRUE(again.WholeDay()->isChecked());
    EXPECT_FALSE(again.EndEdit()->isEnabled());
}

TEST_F(RouterConditions, DateEntryAndDuplicateIntervals)
{
    AA::CRoutingDateInterval interval;
    // The start lies at the first moment of its day and the end at the last millisecond, so both
    // dates count in full.
    interval.start = ToSystemTime(QDate(2026, 3, 10), 0, 0, 0, 0);
    interval.end = ToSystemTime(QDate(2026, 3, 12), 23, 59, 59, 999);
    CDlgDateInterval entry(nullptr, interval);
    EXPECT_EQ(entry.FromEdit()->minimumDate(), QDate(1601, 1, 1));
    EXPECT_EQ(entry.ToEdit()->maximumDate(), QDate(9999, 12, 31));
    entry.ToEdit()->setDate(QDate(2026, 3, 5));  // before "From:"
    // The new end, 5 March, lies before the start of 10 March, so the start is drawn back to it.
    // Then a start of 8 March pushes the end forward in the same way.
    EXPECT_EQ(entry.FromEdit()->date(), QDate(2026, 3, 5));
    entry.FromEdit()->setDate(QDate(2026, 3, 8));  // after "To:"
    EXPECT_EQ(entry.ToEdit()->date(), QDate(2026, 3, 8));
    const AA::CRoutingDateInterval stored = entry.Result();
    // The fields are year, month, day of the week and day, then the time, so the first 0 is Sunday
    // and the 8 is the date.
    EXPECT_EQ(stored.start, (AA::CSystemTime{2026, 3, 0, 8, 0, 0, 0, 0}));     // a Sunday
    EXPECT_EQ(stored.end, (AA::CSystemTime{2026, 3, 0, 8, 23, 59, 59, 999}));

    AA::CRoutingDateIntervals list;
    list.push_back(stored);
    AA::CRoutingDateInterval annual = stored;
    annual.annual = true;
    // An old year on purpose: for an interval that repeats annually the stored year has no weight,
    // and the dialog replaces it with the current one.
    annual.start.wYear = annual.end.wYear = 2001;
    list.push_back(annual);
    CDlgDateIntervals dialog(nullptr, list);
    const auto year = static_cast<std::uint16_t>(QDate::currentDate().year());
    EXPECT_EQ(dialog.Result()[1].start.wYear, year);  // shown and kept in this year
    EXPECT_EQ(dialog.Result()[1].end.wYear, year);

    // The same dates again: refused, the entry dialog opens again; Cancel then adds nothing.
    int runs = 0;
    SetDialogRunner([&](QDialog& d) {
        auto& e = dynamic_cast<CDlgDateInterval&>(d);
        // The first run enters the dates of list[0] and is accepted, which leads to the message
        // and a second run. That run checks that the dates were kept, then cancels, which also
        // ends the loop.
        if (++runs == 2) {
            EXPECT_EQ(e.FromEdit()->date(), QDate(2026, 3, 8));  // with the dates entered
            return int(QDialog::Rejected);
        }
        e.FromEdit()->setDate(QDate(2026, 3, 8));
        e.ToEdit()->setDate(QDate(2026, 3, 8));
        return int(QDialog::Accepted);
    });
    dialog.New();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"This date interval is already defined."}));
    // Still the two intervals given at the start.
    EXPECT_EQ(dialog.Result().size(), 2u);
    // Another date is added.
    SetDialogRunner([](QDialog& d) {
        dynamic_cast<CDlgDateInterval&>(d).ToEdit()->setDate(QDate(2026, 12, 31));
        return int(QDialog::Accepted);
    });
    dialog.New();
    ASSERT_EQ(dialog.Result().size(), 3u);
    EXPECT_EQ(dialog.Result()[2].end.wMonth, 12);
    // The runner set a date without a time, so the dialog itself put the end at the close of the
    // day.
    EXPECT_EQ(dialog.Result()[2].end.wHour, 23);
}

TEST_F(RouterConditions, CallTypeNeedsOne)
{
    CDlgCallType dialog(nullptr, 0);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // Help opens the dialog's topic beside the module.
    dialog.findChild<QPushButton*>("9")->click();
    ASSERT_EQ(prompter.helpTopics.size(), 1u);
    EXPECT_TRUE(prompter.helpTopics[0].endsWith("/Processing_scenario_actions.htm")) << prompter.helpTopics[0].toStdString();
    dialog.Box(AA::kCallInternal)->click();
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.Box(AA::kCallOutgoing)->click();
    EXPECT_EQ(dialog.Result(), AA::kCallInternal | AA::kCallOutgoing);
    dialog.Box(AA::kCallInternal)->click();
    // With both boxes cleared again the mask is empty, so OK is disabled once more.
    dialog.Box(AA::kCallOutgoing)->click();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // A stored mask shows its boxes; bits without a box stay.
    CDlgCallType stored(nullptr, 32 | AA::kCallConference);
    EXPECT_TRUE(stored.Box(AA::kCallConference)->isChecked());
    stored.Box(AA::kCallConference)->click();
    // The mask was 32 plus the conference bit. Clearing the box takes away its own bit and leaves
    // 32, which no box shows, so opening and closing the dialog does not lose it.
    EXPECT_EQ(stored.Result(), 32u);
}

} // namespace
