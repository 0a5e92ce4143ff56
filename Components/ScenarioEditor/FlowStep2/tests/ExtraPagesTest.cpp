// The record and mark-for-recording pages offscreen, with the prompt browser's and the editor's
// stand-ins: the stop keys typed once each, the save box following the confirm box, the
// prompt rows (the required check, Play without an audio output, the service the browser
// starts in and may change, a browser that cannot be made), and the boxes of the
// mark-for-recording page stored on apply.
#include "Components/ScenarioEditor/FlowStep2/ExtraPages.h"
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"
#include "Components/ScenarioEditor/FlowStep2/tests/FakeToolkit.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "Platform/EventLog/MessageTable.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include <algorithm>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();
[[maybe_unused]] static const bool g_pages = (KELvo::FlowStep2::InstallFlowStep2Pages(), true);

using namespace KELvo::FlowStep2;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

const QString kMissingPrompt = QStringLiteral("A necessary prompt isn't configured. Please, configure.");

struct ExtraPages : ::testing::Test {
    template <class Page>
    Page* Open(KELvo::IFlowStep* state, CPropertySheet& sheet, std::int32_t n = -1)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK);
        sheet.show();
        return dynamic_cast<Page*>(sheet.Page(0));
    }
    static Testing::PromptVaultBrowserScript& Browser() { return Testing::FakePromptVaultBrowser::Script(); }
    static bool Called(const std::string& call)
    {
        return std::find(Browser().calls.begin(), Browser().calls.end(), call) != Browser().calls.end();
    }

    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST(StopKeys, EachKeyOnce)
{
    struct Case {
        const char* accepted;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {"", "1", "1"}, {"1", "1#", "1#"}, {"1#", "1#1", "1#"}, {"1#", "11#", "1#"}, {"1#", "*1#", "*1#"},
        {"1#", "#", "#"}, {"#", "1", "1"}, {"12", "12", "12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AcceptStopKeys(QString::fromLatin1(c.accepted), QString::fromLatin1(c.typed)), QString::fromLatin1(c.kept))
            << c.accepted << " -> " << c.typed;
}

TEST_F(ExtraPages, RecordPageKeysAndBoxes)
{
    auto state = CAARecord::Make();
    state->SaveDisc = true;
    CPropertySheet sheet("Record");
    auto* page = Open<CRecordGeneralPage>(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->StopKeysEdit()->text(), "#");
    EXPECT_EQ(page->LengthEdit()->text(), "30");
    EXPECT_FALSE(page->IsModified());

    page->StopKeysEdit()->setFocus();
    page->StopKeysEdit()->selectAll();
    QTest::keyClicks(page->StopKeysEdit(), "1#1");
    EXPECT_EQ(page->StopKeysEdit()->text(), "1#");
    EXPECT_TRUE(page->IsModified());

    // The save box follows the confirm box and keeps its value while disabled.
    EXPECT_FALSE(page->ConfirmBox()->isChecked());
    EXPECT_FALSE(page->SaveBox()->isEnabled());
    EXPECT_TRUE(page->SaveBox()->isChecked());
    page->ConfirmBox()->click();
    EXPECT_TRUE(page->SaveBox()->isEnabled());
    page->ConfirmBox()->click();
    EXPECT_FALSE(page->SaveBox()->isEnabled());
    EXPECT_TRUE(page->SaveBox()->isChecked());

    // Both prompts are required: the first empty row is selected and nothing is stored.
    page->Prompts()->lines[0].service = Bstr(u"S");
    page->Prompts()->lines[0].item = Bstr(u"hello");
    page->Prompts()->Fill();
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, kMissingPrompt);
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    EXPECT_EQ(page->Prompts()->Selected(), 1);
    EXPECT_EQ(state->StopKeys, Bstr(u"#"));
    EXPECT_TRUE(state->Greeting.Empty());

    page->Prompts()->lines[1].service = Bstr(u"S");
    page->Prompts()->lines[1].item = Bstr(u"rec");
    page->LengthEdit()->setText("99999");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->StopKeys, Bstr(u"1#"));
    EXPECT_EQ(state->Greeting, Bstr(u"S\\hello"));
    EXPECT_EQ(state->Recording, Bstr(u"S\\rec"));
    // Stored as typed: the spin buttons bound only their own steps.
    EXPECT_EQ(state->Length, 99999);
    EXPECT_FALSE(state->Confirm);
    EXPECT_TRUE(state->SaveDisc);
}

TEST_F(ExtraPages, RecordPagePromptRows)
{
    Browser().displayNames[{u"S", u"hello"}] = Bstr(u"Hello there");
    auto state = CAARecord::Make();
    state->Greeting = Bstr(u"S\\hello");
    state->Recording = Bstr(u"gone");  // no backslash: no prompt
    CPropertySheet sheet("Record");
    auto* page = Open<CRecordGeneralPage>(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    QTreeWidget* list = page->Prompts()->List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Greeting");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Hello there");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Recorded prompt");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "");

    // Play needs an audio output.
    page->Prompts()->Select(0);
    EXPECT_TRUE(page->Prompts()->PlayAction()->isEnabled());
    prompter.audioOutput = false;
    page->Prompts()->UpdateToolbar();
    EXPECT_FALSE(page->Prompts()->PlayAction()->isEnabled());
    prompter.audioOutput = true;

    // The record page always lets the browser change the service; it starts in the first row's.
    page->Prompts()->Select(1);
    Browser().calls.clear();
    Browser().invokeResult = Platform::S_OK;
    Browser().chosenService = Bstr(u"T");
    Browser().chosenItem = Bstr(u"rec");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F2);
    EXPECT_TRUE(Called("put_Service S"));
    EXPECT_TRUE(Called("put_AllowServiceSelection -1"));
    EXPECT_EQ(page->Prompts()->lines[1].service, Bstr(u"T"));
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Recording, Bstr(u"T\\rec"));
}

TEST_F(ExtraPages, RowsShareOneServiceUnlessAllowed)
{
    struct Case {
        const char16_t* service0;
        const char16_t* service1;
        int row;
        bool allow;  // the page's flag
        const char* startService;
        bool choice;
    };
    const Case cases[] = {
        // No row has a service: any may choose.
        {u"", u"", 0, false, "", true},
        {u"", u"", 1, false, "", true},
        // Row 0 holds S: row 1 starts in S and may not choose another...
        {u"S", u"", 1, false, "S", false},
        // ...unless the page allows it; row 0 itself may.
        {u"S", u"", 1, true, "S", true},
        {u"S", u"", 0, false, "S", true},
        // Another row has one too: the row keeps to its own.
        {u"S", u"T", 1, false, "T", false},
    };
    for (const Case& c : cases) {
        KELvo::FlowStep::CPromptList list(nullptr);
        ASSERT_TRUE(list.CreateBrowser(nullptr));
        list.shareService = true;
        list.allowServiceChoice = c.allow;
        list.lines = {{1, Bstr(u"a"), Bstr(), Bstr(c.service0)}, {2, Bstr(u"b"), Bstr(), Bstr(c.service1)}};
        list.Fill();
        list.Select(c.row);
        Browser().calls.clear();
        list.Browse();
        EXPECT_TRUE(Called(std::string("put_Service ") + c.startService)) << c.row;
        EXPECT_TRUE(Called(c.choice ? "put_AllowServiceSelection -1" : "put_AllowServiceSelection 0")) << c.row;
    }
}

TEST(RecordPageAlone, WithoutABrowserItSaysSoOnce)
{
    Testing::ScriptedPrompter prompter;
    auto state = CAARecord::Make();
    state->Greeting = Bstr(u"S\\hello");
    CPropertySheet sheet("Record");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
    sheet.show();
    auto* page = dynamic_cast<CRecordGeneralPage*>(sheet.Page(0));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    // The item stands for its name; nothing is browsed or played.
    EXPECT_EQ(page->Prompts()->List()->topLevelItem(0)->text(1), "hello");
    page->Prompts()->Select(0);
    EXPECT_FALSE(page->Prompts()->PlayAction()->isEnabled());
    EXPECT_FALSE(page->Prompts()->BrowseAction()->isEnabled());
    page->Prompts()->Browse();
    EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(ExtraPages, MarkForRecordBoxes)
{
    auto state = CMarkForRecord::Make();
    state->RecordExternal = true;
    CPropertySheet sheet("Mark");
    auto* page = Open<CMarkForRecordGeneralPage>(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->InternalBox()->isChecked());
    EXPECT_TRUE(page->ExternalBox()->isChecked());
    EXPECT_FALSE(page->IsModified());
    page->InternalBox()->click();
    page->ExternalBox()->click();
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(sheet.Apply());
    Bstr data;
    state->get_Data(&data);
    EXPECT_EQ(data, Bstr(u"2|14|RecordExternal|1|0|14|RecordInternal|1|1|"));
}

TEST_F(ExtraPages, TransitionPagesAndTheirNumbers)
{
    auto record = CAARecord::Make();
    auto mark = CMarkForRecord::Make();
    auto pin = CAAAuthPIN::Make();
    const std::pair<KELvo::IFlowStep*, std::int32_t> pages[] = {{record.Get(), 0}, {record.Get(), 1}, {mark.Get(), 0},
                                                                {pin.Get(), 0},    {pin.Get(), 1},    {pin.Get(), 2}};
    for (const auto& [state, n] : pages) {
        CPropertySheet sheet("Transition");
        auto* page = Open<KELvo::FlowStep::CSimpleTransitionGeneralPage>(state, sheet, n);
        EXPECT_NE(page, nullptr) << n;
    }
    CPropertySheet sheet("None");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_EQ(record->CreatePropertyPages(callback.Get(), 2), Platform::E_UNEXPECTED);
    EXPECT_EQ(mark->CreatePropertyPages(callback.Get(), 1), Platform::E_UNEXPECTED);
    EXPECT_EQ(pin->CreatePropertyPages(callback.Get(), 3), Platform::E_UNEXPECTED);
    EXPECT_EQ(sheet.PageCount(), 0);
}

// ---- the PIN page and its user picker

const char16_t kAnna[] = u"{00000000-0000-0000-0000-00000000000A}";
const char16_t kBoris[] = u"{00000000-0000-0000-0000-00000000000B}";
const char16_t kClara[] = u"{00000000-0000-0000-0000-00000000000C}";
const char16_t kLine[] = u"{00000000-0000-0000-0000-00000000000D}";

struct PinPages : ExtraPages {
    PinPages()
    {
        Tests::Directory().AddUser(kAnna, u"Anna", u"101");
        Tests::Directory().AddUser(kBoris, u"Boris", u"102");
        Tests::Directory().AddUser(kClara, u"Clara", u"103");
        Tests::Directory().AddUser(kLine, u"Anonymous", u"", 2);
    }
    static QStringList Names(QTreeWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
        return out;
    }
    // A picker step: selects the rows of these names and presses OK.
    static std::function<void(QDialog&)> Pick(QStringList names)
    {
        return [names](QDialog& dialog) {
            auto* picker = dynamic_cast<CUserBrowser::CUserListDlg*>(&dialog);
            ASSERT_NE(picker, nullptr);
            for (int i = 0; i < picker->List()->topLevelItemCount(); ++i)
                picker->List()->topLevelItem(i)->setSelected(names.contains(picker->List()->topLevelItem(i)->text(0)));
            picker->OkButton()->click();
        };
    }

    Tests::ScopedFakeToolkit toolkit;
};

TEST_F(PinPages, StoredUsersThenAddedOnesAndRemoved)
{
    auto state = CAAAuthPIN::Make();
    // A user the configuration no longer knows and one of another type are left out.
    state->Users = {Bstr(kBoris), Bstr(u"{00000000-0000-0000-0000-0000000000FF}"), Bstr(kLine)};
    CPropertySheet sheet("PIN");
    auto* page = Open<CAuthPINGeneralPage>(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Names(page->Users()), QStringList{"Boris"});
    EXPECT_EQ(page->Users()->topLevelItem(0)->text(1), "102");
    EXPECT_TRUE(page->AddButton()->isEnabled());
    EXPECT_FALSE(page->RemoveButton()->isEnabled());
    EXPECT_EQ(page->AttemptsEdit()->text(), "3");
    EXPECT_FALSE(page->IsModified());

    // Boris again: nothing added, the page stays unmodified.
    prompter.dialogs.push_back(Pick({"Boris"}));
    page->AddButton()->click();
    EXPECT_EQ(prompter.dialogTitles, std::vector<QString>{"Select Users"});
    EXPECT_EQ(Names(page->Users()), QStringList{"Boris"});
    EXPECT_FALSE(page->IsModified());

    prompter.dialogs.push_back(Pick({"Clara", "Anna", "Boris"}));
    page->AddButton()->click();
    EXPECT_EQ(Names(page->Users()), (QStringList{"Boris", "Anna", "Clara"}));
    EXPECT_TRUE(page->IsModified());

    // Sorting the rows does not change the stored order.
    page->Users()->HeaderClicked(0);
    EXPECT_EQ(Names(page->Users()), (QStringList{"Clara", "Boris", "Anna"}));
    page->Users()->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(page->RemoveButton()->isEnabled());
    page->RemoveButton()->click();
    EXPECT_FALSE(page->RemoveButton()->isEnabled());
    page->AttemptsEdit()->setText("5");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Users, (std::vector<Bstr>{Bstr(kAnna), Bstr(kClara)}));
    EXPECT_EQ(state->Attempts, 5);
}

TEST_F(PinPages, AFailingToolkitKeepsTheStoredUsers)
{
    for (int failure = 0; failure < 2; ++failure) {
        prompter.messages.clear();
        Tests::Directory().failKit = failure == 0;
        Tests::Directory().failUsers = failure == 1;
        auto state = CAAAuthPIN::Make();
        state->Users = {Bstr(kAnna), Bstr(kBoris)};
        CPropertySheet sheet("PIN");
        auto* page = Open<CAuthPINGeneralPage>(state.Get(), sheet);
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(prompter.messages.size(), 1u) << failure;
        EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
        EXPECT_EQ(page->Users()->topLevelItemCount(), 0);
        EXPECT_FALSE(page->AddButton()->isEnabled());
        page->AttemptsEdit()->setText("7");
        page->SetModified(true);
        EXPECT_TRUE(sheet.Apply());
        EXPECT_EQ(state->Users, (std::vector<Bstr>{Bstr(kAnna), Bstr(kBoris)})) << failure;
        EXPECT_EQ(state->Attempts, 7);
        EXPECT_EQ(prompter.messages.size(), 1u);
    }
}

TEST_F(PinPages, ThePickerSortsNaturallyAndWantsASelection)
{
    Tests::Directory() = {};
    Tests::Directory().AddUser(kAnna, u"User10", u"1");
    Tests::Directory().AddUser(kBoris, u"User9", u"2");
    Tests::Directory().AddUser(kClara, u"User010", u"3");
    auto connection = Tests::FakeCtkConnection::Make();
    CUserBrowser::CUserListDlg picker(connection.Get(), CAuthPINGeneralPage::kColumns, nullptr);
    ASSERT_EQ(picker.Initialise(), Platform::S_OK);
    picker.show();
    EXPECT_EQ(picker.windowTitle(), "Select Users");
    EXPECT_EQ(picker.List()->headerItem()->text(0), "Name");
    EXPECT_EQ(picker.List()->headerItem()->text(1), "Phone number");
    EXPECT_EQ(Names(picker.List()), (QStringList{"User9", "User10", "User010"}));
    // The first header click sorts descending, the next ascending, whatever the column.
    emit picker.List()->header()->sectionClicked(0);
    EXPECT_EQ(Names(picker.List()), (QStringList{"User010", "User10", "User9"}));
    emit picker.List()->header()->sectionClicked(1);
    EXPECT_EQ(Names(picker.List()), (QStringList{"User10", "User9", "User010"}));

    EXPECT_FALSE(picker.OkButton()->isEnabled());
    picker.List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(picker.OkButton()->isEnabled());
    picker.List()->clearSelection();
    EXPECT_FALSE(picker.OkButton()->isEnabled());
    picker.List()->topLevelItem(2)->setSelected(true);
    picker.OkButton()->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    ASSERT_EQ(picker.Chosen().size(), 1u);
    EXPECT_EQ(picker.Chosen()[0].guid, Bstr(kClara));

    // A failing enumeration is the picker's failure.
    Tests::Directory().failEnumerate = true;
    CUserBrowser::CUserListDlg failing(connection.Get(), CAuthPINGeneralPage::kColumns, nullptr);
    EXPECT_EQ(failing.Initialise(), Platform::E_FAIL);
}

// Pictures of every page, in English and in Russian, written to
// <build>/screenshots/FlowStep2/<page>-<language>.png for review.
TEST(ExtraScreenshots, EveryPageInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    browser.Script().displayNames[{u"Voice", u"leave"}] = Bstr(u"Please leave a message");
    browser.Script().displayNames[{u"Voice", u"message"}] = Bstr(u"Message for sales");
    auto editor = Testing::FakeTransitionConfigurator::Make();
    auto record = CAARecord::Make();
    record->Greeting = Bstr(u"Voice\\leave");
    record->Recording = Bstr(u"Voice\\message");
    record->Confirm = true;
    record->Advise(editor.Get());
    auto mark = CMarkForRecord::Make();
    mark->RecordExternal = true;
    mark->Advise(editor.Get());
    Tests::ScopedFakeToolkit toolkit;
    Tests::Directory().AddUser(kAnna, u"Anna Petrova", u"101");
    Tests::Directory().AddUser(kBoris, u"Boris Ivanov", u"102");
    auto pin = CAAAuthPIN::Make();
    pin->Users = {Bstr(kAnna), Bstr(kBoris)};
    pin->Advise(editor.Get());
    auto connection = Tests::FakeCtkConnection::Make();
    {
        // The picker itself.
        for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
            Log::SetModuleLanguage(Log::ThisModule(), language);
            CUserBrowser::CUserListDlg picker(connection.Get(), CAuthPINGeneralPage::kColumns, nullptr);
            ASSERT_EQ(picker.Initialise(), Platform::S_OK);
            picker.show();
            const char* build = std::getenv("KELVO_BUILD_DIR");
            const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStep2";
            ASSERT_TRUE(QDir().mkpath(dir));
            EXPECT_TRUE(picker.grab().save(dir + QString("/SelectUsers-%1.png").arg(QString::fromLatin1(suffix))));
        }
    }
    const std::tuple<const char*, KELvo::IFlowStep*, std::int32_t> shots[] = {
        {"AuthPIN-General", pin.Get(), -1},
        {"Record-General", record.Get(), -1}, {"Record-Recorded", record.Get(), 1},
        {"MarkForRecord-General", mark.Get(), -1}, {"MarkForRecord-Default", mark.Get(), 0},
        {"AuthPIN-Authenticated", pin.Get(), 1}};
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStep2";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const auto& [name, state, n] : shots) {
            CPropertySheet sheet(QString::fromLatin1(name));
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK) << name;
            sheet.resize(sheet.sizeHint().expandedTo(QSize(440, 380)));
            sheet.show();
            const QString file = dir + QString("/%1-%2.png").arg(QString::fromLatin1(name), QString::fromLatin1(suffix));
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        }
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

// Help opens the module's help file at the topic of the page's dialog.
TEST_F(ExtraPages, HelpTopicsByDialog)
{
    auto record = CAARecord::Make();
    auto mark = CMarkForRecord::Make();
    auto pin = CAAAuthPIN::Make();
    const std::tuple<KELvo::IFlowStep*, std::int32_t, QString> topics[] = {
        {record.Get(), -1, "Record.htm"}, {record.Get(), 0, "Record.htm"},
        {mark.Get(), -1, "Mass_recording_control.htm"}, {mark.Get(), 0, "Record.htm"}, {pin.Get(), 2, "Record.htm"}};
    for (const auto& [state, n, topic] : topics) {
        CPropertySheet sheet("Help");
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK);
        sheet.show();
        prompter.helpTopics.clear();
        sheet.Help();
        ASSERT_EQ(prompter.helpTopics.size(), 1u) << n;
        EXPECT_TRUE(prompter.helpTopics[0].endsWith(QStringLiteral("/KelvoCallCenterServer/") + topic))
            << prompter.helpTopics[0].toStdString();
    }
}

} // namespace
