// Pictures of every page of the states, in English and in Russian, written to
// <build>/screenshots/FlowStep/<State>-<page>-<language>.png for review.
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStep/ConditionDialogs.h"
#include "Components/ScenarioEditor/FlowStep/DisconnectState.h"
#include "Components/ScenarioEditor/FlowStep/DisconnectPages.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerPages.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"
#include "Components/ScenarioEditor/FlowStep/GroupHunterPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"
#include "Components/ScenarioEditor/FlowStep/LanguagePages.h"
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/MenuPages.h"
#include "Components/ScenarioEditor/FlowStep/PictureReveal.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/ScenarioEditor/FlowStep/RouterPages.h"
#include "Components/ScenarioEditor/FlowStep/TransferState.h"
#include "Components/ScenarioEditor/FlowStep/TransferPages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// The initialiser runs before any test body here, so the offscreen application is set up by the
// time a test builds a widget. Nothing reads the variable, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
namespace Log = Platform::EventLog;

// One picture to take. The name is both the sheet's title and the first part of the file name. The
// opener runs once for each language on the same state objects, so it must leave them fit to be
// opened again.
struct Shot {
    const char* name;
    // Fills the sheet with the page.
    std::function<void(CPropertySheet&, IPropertySheetCallback*)> open;
};

// Configures one object per state, lists the shots, then takes the whole list in each language.
// The states are shared by all shots and live through both passes, while each picture gets a sheet
// of its own. No pixels are compared: the test checks that pages open, that files are saved and
// that no message was shown.
TEST(PageScreenshots, EveryPageInEnglishAndRussian)
{
    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    // Keyed by service and item. The dialer and the menu refer to this prompt as one string joined
    // by a backslash, the player's data as separate Service and Prompt fields.
    browser.Script().displayNames[{u"Voice", u"welcome"}] = Bstr(u"Welcome to the company");
    auto editor = Testing::FakeTransitionConfigurator::Make();
    // -1 is the index the general pages are opened with below, 0 the one used for the transition
    // pages.
    editor->names[-1] = Bstr(u"Main entry");
    editor->nextNames[0] = Bstr(u"Main menu");
    auto answer = CAAAnswer::Make();
    auto disconnect = CAADisconnect::Make();
    auto player = CAAPlayer::Make();
    auto language = CAALanguage::Make();
    language->Advise(editor.Get());
    // The router with a configured rule moved before an unconfigured one.
    auto router = CAARouter::Make();
    // Texts in the data strings carry their length in front: 4 counts Data, 28 counts the
    // characters from 2|0| up to the bar before the closing one, and within them 3 counts 12*. A
    // changed text needs its counts changed too, the outer one included.
    router->put_Data(Bstr(u"1|4|Data|0|28|2|0|2|1|1|3|12*|3|9|8|2|1|0||"));
    router->Advise(editor.Get());
    auto dialer = CAAExtDialer::Make();
    // Three entries named a, b and c. The value of b is 13 characters long, the escaped backslash
    // counting once; a and c have length 0, which leaves two bars side by side.
    dialer->put_Data(Bstr(u"3|1|a|0|0||1|b|0|13|Voice\\welcome|1|c|0|0||"));
    dialer->Advise(editor.Get());
    auto transfer = CAATransfer::Make();
    // The phone number is 18 characters with its spaces and brackets. The mark after a name tells
    // the kinds of value apart: 0 precedes a text with its length, 1 a plain number, as in c.
    transfer->put_Data(Bstr(u"3|1|a|0|0||1|b|0|18|+7 (495) 123-45-67|1|c|1|1|"));
    // Adds its two records at once, so it has no use for the flag or for what add returns. The
    // Transfer-General shot waits for exactly two rows; a record added here must be counted there
    // as well.
    transfer->SetUserSource([](const std::function<bool(CUserRecord)>& add, const std::atomic<bool>&) {
        add({"Anna Petrova", "101", ""});
        add({"Boris Ivanov", "102", ""});
    });
    transfer->Advise(editor.Get());
    // The group hunter over a directory of the test's own.
    struct Directory final : IGroupDirectory {
        // P1 and P2 are the line names that the hunter's data refers to.
        std::vector<CGroupLine> all{{Bstr(u"P1"), Bstr(u"101"), Bstr(u"Anna Petrova"), Bstr(u"{1}"), nullptr},
                                    {Bstr(u"P2"), Bstr(u"102"), Bstr(u"Boris Ivanov"), Bstr(u"{2}"), nullptr}};
        // The result follows the order of the names asked for, not that of the directory, and is
        // appended to what out holds. An unknown name adds nothing and the call still succeeds.
        bool Resolve(const std::vector<Bstr>& names, std::vector<CGroupLine>& out) override
        {
            for (const Bstr& name : names)
                for (const CGroupLine& line : all)
                    if (line.lineName == name) out.push_back(line);
            return true;
        }
        // Offers the whole directory whatever names are passed, replacing the contents of out
        // where Resolve appends.
        Platform::HRESULT Candidates(const std::vector<Bstr>&, std::vector<CGroupLine>& out) override
        {
            out = all;
            return Platform::S_OK;
        }
    };
    auto hunter = CAAGroupHunter::Make();
    // The leading 2 counts the fields, Data and Timeout. Data's 12 characters are 2|2|P1|2|P2|,
    // two names each with its length; Timeout is a plain number, so it has no length.
    hunter->put_Data(Bstr(u"2|4|Data|0|12|2|2|P1|2|P2||7|Timeout|1|20000|"));
    // Each call gives the caller a new Directory to own. The struct refers to nothing in the test,
    // so several can exist side by side.
    hunter->SetDirectoryMaker([] { return std::unique_ptr<IGroupDirectory>(new Directory); });
    hunter->Advise(editor.Get());
    // The menu with two keys, the second storing "5", a greeting and an invalid-key prompt.
    auto menu = CAAMenu::Make();
    menu->Advise(editor.Get());
    // The menu is filled through its methods and fields, not from a data string. Both keys are
    // added before index 1, the second key, is given its sequence.
    menu->AddChildItem();
    menu->AddChildItem();
    menu->sequencesToStore[1] = u"5";
    menu->greeting.push_back(u"Voice\\welcome");
    menu->reminder.push_back(u"Voice\\welcome");
    menu->invalidKeyPrompt = u"Voice\\welcome";
    menu->timeout = 20000;
    player->put_Data(Bstr(u"3|6|Prompt|0|7|welcome|7|Service|0|5|Voice|11|IsStoppable|1|1|"));
    answer->Advise(editor.Get());
    disconnect->Advise(editor.Get());
    player->Advise(editor.Get());

    // Makes an opener from a state and a page index. The state is held as a plain pointer, so the
    // ComPtr above has to outlive the shots. The sheet goes unused because the pages reach it
    // through the callback.
    auto pages = [](KELvo::IFlowStep* state, std::int32_t shown) {
        return [state, shown](CPropertySheet&, IPropertySheetCallback* callback) {
            ASSERT_EQ(state->CreatePropertyPages(callback, shown), Platform::S_OK);
        };
    };
    // Makes an opener for a page that has no state behind it. The page is built when the shot is
    // taken, not when the table is, so each language gets a new one; it is initialised before the
    // sheet receives it.
    auto added = [](auto make) {
        return [make](CPropertySheet&, IPropertySheetCallback* callback) {
            CBasePropPage* page = make();
            page->Initialise();
            callback->AddPage(page);
        };
    };
    // What an index means depends on the state: 1 opens a rule of the router but the timeout of
    // the menu and the hunter. Shots that must alter the sheet after opening have a lambda of
    // their own.
    const Shot shots[] = {
        {"Answer-General", pages(answer.Get(), -1)},
        {"Answer-Transition", pages(answer.Get(), 0)},
        {"Disconnect-General", pages(disconnect.Get(), -1)},
        {"Disconnect-HiddenMode",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(disconnect->CreatePropertyPages(callback, -1), Platform::S_OK);
             // The field is found by its object name. setText emits textChanged but not
             // textEdited, so the page sees the phrase only through the former.
             sheet.Page(0)->findChild<QLineEdit*>("201")->setText(CDisconnectGeneralPage::kPhrase);
             // The reveal's last frame: the whole picture.
             auto* page = dynamic_cast<CDisconnectGeneralPage*>(sheet.Page(0));
             // Stopped before the picture is set, so that what is grabbed doesn't depend on how
             // far the reveal had got.
             page->Reveal()->Stop();
             page->Picture()->setPixmap(QPixmap::fromImage(HiddenPicture()));
         }},
        {"Prompt-General", pages(player.Get(), -1)},
        {"Prompt-Transition", pages(player.Get(), 0)},
        {"Language-General", pages(language.Get(), -1)},
        {"Router-General", pages(router.Get(), -1)},
        {"Router-Rule", pages(router.Get(), 1)},
        {"Router-Conditions",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(router->CreatePropertyPages(callback, 2), Platform::S_OK);
             // Index 2 brings more than one page. Dropping the first leaves the conditions as the
             // page that is grabbed.
             sheet.RemovePage(sheet.Page(0));
         }},
        {"Menu-General",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(menu->CreatePropertyPages(callback, -1), Platform::S_OK);
             // Index -1 gives the menu a general page and a prompts page. This shot drops the
             // second and the next one the first, so each picture shows a single page.
             sheet.RemovePage(sheet.Page(1));
         }},
        {"Menu-Prompts",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(menu->CreatePropertyPages(callback, -1), Platform::S_OK);
             sheet.RemovePage(sheet.Page(0));
         }},
        {"Menu-Key", pages(menu.Get(), 3)},
        {"Menu-Timeout", pages(menu.Get(), 1)},
        {"Language-Transition", pages(language.Get(), 0)},
        {"ExtensionDialer-General", pages(dialer.Get(), -1)},
        {"ExtensionDialer-Advanced",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(dialer->CreatePropertyPages(callback, -1), Platform::S_OK);
             sheet.RemovePage(sheet.Page(0));
         }},
        {"ExtensionDialer-Attempts", pages(dialer.Get(), 0)},
        {"Transfer-General",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(transfer->CreatePropertyPages(callback, -1), Platform::S_OK);
             auto* users = sheet.Page(0)->findChild<QTreeWidget*>("usersList");
             // The rows may arrive after the page has opened. qWaitFor keeps handling events until
             // both users are listed, and the shot fails if they aren't there within 5 seconds.
             ASSERT_TRUE(QTest::qWaitFor([users] { return users->topLevelItemCount() == 2; }, 5000));
         }},
        {"Transfer-ConsultativeCall",
         [&](CPropertySheet& sheet, IPropertySheetCallback* callback) {
             ASSERT_EQ(transfer->CreatePropertyPages(callback, -1), Platform::S_OK);
             sheet.RemovePage(sheet.Page(0));
         }},
        {"GroupHunter-General", pages(hunter.Get(), -1)},
        {"GroupHunter-Timeout", pages(hunter.Get(), 1)},
        {"Attempts-Transition", added([] { return new CAttemptGeneralPage(nullptr, 0, ActionImage("answer", 32)); })},
        {"Timeout-Transition", added([] { return new CTimeoutGeneralPage(nullptr, 1, ActionImage("answer", 32)); })},
    };

    // Without the variable the pictures go below the current directory. mkpath also succeeds when
    // the directory exists, so a second run replaces the earlier pictures.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStep";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Set before the shots of this pass, as every sheet and page is built anew inside the
        // loop.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const Shot& shot : shots) {
            CPropertySheet sheet(shot.name);
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            shot.open(sheet, callback.Get());
            // An ASSERT inside an opener leaves only that lambda, not the test. This check ends
            // the test when an opener gave up before adding a page.
            ASSERT_GE(sheet.PageCount(), 1) << shot.name;
            // Takes the larger value in each direction: a hint of 500 by 300 gives a sheet of 500
            // by 380.
            sheet.resize(sheet.sizeHint().expandedTo(QSize(440, 380)));
            sheet.show();
            // The first shot becomes Answer-General-en.png, then Answer-General-ru.png.
            const QString file = dir + QString("/%1-%2.png").arg(shot.name, suffix);
            // A failed save is reported and the remaining pictures are still taken.
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        }
    }
    // The language belongs to the module, not to this test; without the reset later tests in the
    // process would start in Russian, the last one set.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

// The condition dialogs of the router's rules, beside the pages.
TEST(PageScreenshots, ConditionDialogsInEnglishAndRussian)
{
    // The dialogs are built straight from condition data, so no router, sheet or editor is needed.
    Testing::ScriptedPrompter prompter;
    namespace AA = KELvo::AA;
    AA::SerializedVector<AA::CCallerID> numbers;
    numbers.push_back({u"12*", 3});
    numbers.push_back({u"+7 (495) 1??", 3});
    AA::CRoutingDateTimeInterval times;
    // 0x3e sets bits 1 to 5 of days and 0x41 bits 0 and 6, so the two intervals have no day bit in
    // common.
    for (auto [start, end, days] : {std::tuple{540, 1080, 0x3e}, std::tuple{0, 1439, 0x41}}) {
        AA::CRoutingDateTimeInterval_One one;
        one.start = static_cast<std::int16_t>(start);
        one.end = static_cast<std::int16_t>(end);
        one.days = static_cast<std::uint16_t>(days);
        times.push_back(one);
    }
    AA::CRoutingDateIntervals dates;
    for (auto [first, last] : {std::pair{QDate(2026, 1, 1), QDate(2026, 1, 8)}, std::pair{QDate(2026, 5, 1), QDate(2026, 5, 3)}}) {
        AA::CRoutingDateInterval interval;
        interval.start = ToSystemTime(first, 0, 0, 0, 0);
        // The end lies in the last millisecond of the last day, which makes that day part of the
        // interval: the first one runs from 1 January 00:00 to 8 January 23:59:59.999.
        interval.end = ToSystemTime(last, 23, 59, 59, 999);
        dates.push_back(interval);
    }
    // Factories, not dialogs, so that each dialog is built after its language is set. They refer
    // to the lists above, which must live until the loop ends; the two entry dialogs show the
    // first element of their list.
    const std::pair<const char*, std::function<std::unique_ptr<QDialog>()>> shots[] = {
        {"Router-CallerIdDialog",
         [&] {
             return std::make_unique<CCallerIDConditionDlg>(nullptr, UiText(IDS_CALLER_FILTER_TITLE), UiText(IDS_LABEL_PHONES),
                                                            UiText(IDS_CALLER_FILTER_PROMPT), numbers);
         }},
        {"Router-TimeIntervalDialog", [&] { return std::make_unique<CTimeIntervalDlg>(nullptr, times); }},
        {"Router-TimeEntryDialog", [&] { return std::make_unique<CForwardEntryDlg>(nullptr, times[0]); }},
        {"Router-DateIntervalDialog", [&] { return std::make_unique<CDlgDateIntervals>(nullptr, dates); }},
        {"Router-DateEntryDialog", [&] { return std::make_unique<CDlgDateInterval>(nullptr, dates[0]); }},
        {"Router-CallTypeDialog", [] { return std::make_unique<CDlgCallType>(nullptr, AA::kCallInternal | AA::kCallIncoming); }},
    };
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStep";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const auto& [name, make] : shots) {
            const std::unique_ptr<QDialog> dialog = make();
            dialog->resize(dialog->sizeHint().expandedTo(QSize(360, 200)));
            // Shown with show, not exec, so the loop goes on without waiting for someone to close
            // the dialog.
            dialog->show();
            const QString file = dir + QString("/%1-%2.png").arg(name, suffix);
            EXPECT_TRUE(dialog->grab().save(file)) << file.toStdString();
        }
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
