// The change-ACD-queue action over a call distributor in the test's process: its Data and
// check, the queue box with the lost-queue stand-in and the personal queues, and the session
// properties with their name rules.
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueChangerPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueDialogs.h"
#include "Platform/Com/Categories.h"
#include "Testing/FakeUserEnumerator.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <span>

namespace {

// The initialiser exists for its side effect: the call runs while the test binary loads, ahead of
// the test bodies, and Qt widgets cannot be built before the application is set up. Nothing reads
// the value, hence the attribute.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

// Reads the action's archive back as one string. The check is EXPECT and not ASSERT because
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one; the same holds for the other helpers here with a result.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(QueueChanger, PropertyNames)
{
    struct Case {
        const char* name;
        bool ok;
    };
    // The accepted names start with a Latin letter and go on with letters, digits or underscores;
    // an empty name, a leading digit or underscore, a hyphen, a space and Cyrillic letters are
    // refused. "Language" passes although the other row is "lang": the whole name is compared, not
    // its beginning.
    const Case cases[] = {
        {"Language", true}, {"a", true},      {"Call_2", true},   {"x_y_9", true}, {"1abc", false},
        {"_abc", false},    {"a-b", false},   {"a b", false},     {"", false},     {"Цвет", false},
        {"LANG", false},  // another row's name in another case
    };
    for (const Case& c : cases) {
        // The name goes in through the constructor, so OK must already be right when the dialog is
        // made, without a keystroke to trigger the check. The list holds the names of the other
        // rows.
        CDialogEditProperty dialog(QString::fromUtf8(c.name), "v", QStringList{"lang"}, nullptr);
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.ok) << c.name;
    }
    // The row's own name does not count against it.
    CDialogEditProperty own("lang", "v", QStringList{}, nullptr);
    EXPECT_TRUE(own.OkButton()->isEnabled());
}

// Pins the stored text of the session properties. The number of rows comes first; then a row is
// name length, name, a type mark, value length and value, each closed by a bar.
TEST(QueueChanger, SessionPropertiesKeepTheirOrder)
{
    // The names are deliberately out of alphabetical order, so a container or writer that sorted
    // them would put "a" first and fail both comparisons below.
    const CSessionProperties rows{{"b", "2"}, {"a", "one"}};
    const Bstr written = WriteSessionProperties(rows);
    // Read piece by piece: 2 rows; name of length 1, "b"; mark 0 for a string; length 1, "2"; then
    // name of length 1, "a"; mark 0; length 3, "one".
    EXPECT_EQ(written, Bstr(u"2|1|b|0|1|2|1|a|0|3|one|"));
    EXPECT_EQ(ReadSessionProperties(written), rows);
    // No rows are written as a count of zero, not as an empty string, while the reader takes an
    // empty string as no rows too. Both forms therefore have to stay readable.
    EXPECT_EQ(WriteSessionProperties({}), Bstr(u"0|"));
    EXPECT_TRUE(ReadSessionProperties(Bstr()).empty());
    // An integer value reads as its text.
    EXPECT_EQ(ReadSessionProperties(Bstr(u"1|1|n|1|42|")), (CSessionProperties{{"n", "42"}}));
}

// Shared setup of the page tests. The prompter, the distributor and the transition editor are
// members, so they exist before the test body starts and outlive the states and sheets that are
// local to it.
struct ChangerPages : ::testing::Test {
    // Connects the action to the editor, lets it add its pages to the sheet through the callback,
    // and returns the first page. The cast gives null if that page is of another type, so callers
    // assert on the result before using it. The sheet has to live as long as the page is used.
    CACDGeneralPage* Open(CAAACD* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CACDGeneralPage*>(sheet.Page(0));
    }
    // Reads the visible texts in box order, so comparing with a literal list checks the sorting as
    // well as the contents.
    static QStringList Rows(QComboBox* box)
    {
        QStringList rows;
        for (int i = 0; i < box->count(); ++i) rows << box->itemText(i);
        return rows;
    }

    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

// Follows the action without its page: the data of a new one, the check's verdict on several queue
// ids, and what still works once the distributor is gone.
TEST_F(ChangerPages, DataAndValidate)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    QFile golden(QStringLiteral(KELVO_GOLDEN_DIR "/AAACD-new.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // A new action's archive is compared as a whole with a stored file, so a property added,
    // dropped, reordered or given another default shows up here.
    EXPECT_EQ(DataOf(state.Get()), Bstr::FromUtf8(golden.readAll().toStdString()));
    struct Case {
        const char16_t* data;
        bool stopped;
        const char16_t* reported;
    };
    // The archive names one property: a name of length 10, "ACDQueueID", mark 0, then the id with
    // its length, 7 for "q-sales" and 4 for "gone". An id the distributor does not know is
    // reported just like a missing one. The last row repeats "gone" with the distributor stopped:
    // its queues cannot be asked then, so the check stays silent.
    const Case cases[] = {
        {u"", false, u"ACD queue is not specified"},
        {u"1|10|ACDQueueID|0|7|q-sales|", false, nullptr},
        {u"1|10|ACDQueueID|0|4|gone|", false, u"ACD queue is not specified"},
        {u"1|10|ACDQueueID|0|4|gone|", true, nullptr},
    };
    for (const Case& c : cases) {
        // Stopping is not undone, so the stopped case has to stay last in the table; the page
        // check after the loop also depends on the distributor being down.
        if (c.stopped) distributor.Stop();
        state->put_Data(Bstr(c.data));
        Bstr text;
        state->Validate(-1, &text);
        // A null in the table stands for no report and is compared with an empty string.
        EXPECT_EQ(text, c.reported ? Bstr(c.reported) : Bstr()) << Bstr(c.data).Utf8();
    }
    // Without the distributor there is no page.
    CPropertySheet sheet("ACD");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    // The call has to fail and also leave the sheet without a page, so a page may not be added
    // before the distributor has been reached.
    EXPECT_TRUE(Platform::FAILED(state->CreatePropertyPages(callback.Get(), -1)));
    EXPECT_EQ(sheet.PageCount(), 0);
    // Values without a control are kept.
    state->put_Data(Bstr(u"1|24|ACDPrioritizerProperties|0|3|p=1|"));
    EXPECT_EQ(state->ACDPrioritizerProperties, Bstr(u"p=1"));
}

// Takes one action through three states of its page: a stored queue that no longer exists, a queue
// chosen with one session property, and the property removed again. Apply is called after each, so
// the later steps build on what the earlier ones left.
TEST_F(ChangerPages, ALostQueueAndTheSessionProperties)
{
    distributor.AddQueue(u"Support", u"q-support");
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    state->put_Data(Bstr(u"1|10|ACDQueueID|0|4|gone|"));
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    // The queues were added as Support, then Sales; the box sorts them by name.
    EXPECT_EQ(Rows(page->QueueBox()), (QStringList{"Sales", "Support"}));
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_EQ(page->CurrentQueue()->DisplayName, Bstr(u"Deleted queue"));
    EXPECT_EQ(page->PropertiesList()->topLevelItemCount(), 0);
    EXPECT_FALSE(page->EditButton()->isEnabled() || page->RemoveButton()->isEnabled());
    // No control has been touched yet, so the page is marked as changed by hand before Apply.
    page->SetModified(true);
    // Apply has to refuse: it returns false, shows one message and puts the focus on the box the
    // user has to fill in.
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "You have not specified ACD queue! Please, choose one from the list.");
    EXPECT_EQ(sheet.focusWidget(), page->QueueBox());

    // A queue chosen: its algorithm shows; a property added; applied.
    page->QueueBox()->setCurrentIndex(0);
    // In Qt, setCurrentIndex does not emit activated; that signal stands for a choice made by the
    // user. It is emitted by hand so that the page handles the row as if it had been picked.
    emit page->QueueBox()->activated(0);
    EXPECT_FALSE(page->AlgorithmEdit()->text().isEmpty());
    // Armed before the click on Add, because that click does not return until the dialog closes.
    // The zero timer fires inside the dialog's own event loop, when the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<CDialogEditProperty*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->NameEdit()->setText("Lang");
        dialog->ValueEdit()->setText("ru");
        dialog->OkButton()->click();
    });
    page->AddButton()->click();
    ASSERT_EQ(page->PropertiesList()->topLevelItemCount(), 1);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->ACDQueueID, Bstr(u"q-sales"));
    // One row: name length 4, "Lang", mark 0, value length 2, "ru". The letter case of the name is
    // stored as typed.
    EXPECT_EQ(state->ACDSessionProperties, Bstr(u"1|4|Lang|0|2|ru|"));

    // Removed again: an empty list is stored as the archive of an empty list.
    page->PropertiesList()->setCurrentItem(page->PropertiesList()->topLevelItem(0));
    EXPECT_TRUE(page->RemoveButton()->isEnabled());
    page->RemoveButton()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->ACDSessionProperties, Bstr(u"0|"));
}

// Covers the filter for agents' personal queues: they are loaded with the others but stay out of
// the box until it is asked to show them, and one already stored is still recognised.
TEST_F(ChangerPages, PersonalQueuesShowOnlyWhenAsked)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    ComPtr<KELvo::Acd::IACDAgent> agent;
    // The agent brings a personal queue into the distributor beside Sales. It is found further
    // down by its Personal flag and not by an assumed id.
    ASSERT_EQ(distributor.Admin()->CreateAgent2(Bstr(u"ann"), Bstr(u"Ann"), Bstr(u"q-ann"), agent.Put()), Platform::S_OK);
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    // Queues() holds the hidden personal queues too, so its size is what the box must reach once
    // the filter is lifted. At least 2 are needed, or the test could pass without a personal
    // queue.
    const int all = static_cast<int>(page->Queues().size());
    ASSERT_GE(all, 2);
    EXPECT_EQ(Rows(page->QueueBox()), QStringList{"Sales"});
    // Showing more rows is a matter of view: the click changes neither the selection nor the
    // stored data, so the page must not count as modified.
    page->PersonalBox()->click();
    EXPECT_EQ(page->QueueBox()->count(), all);
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_FALSE(page->IsModified());

    // A stored personal queue with the box off: current, but no row shows it.
    QString personal;
    for (const auto& queue : page->Queues())
        if (queue->Personal) personal = KELvo::FlowStep::ToQString(queue->QueueID);
    ASSERT_FALSE(personal.isEmpty());
    const std::u16string id = personal.toStdU16String();
    // The length in front of the id is taken from the id itself, because the reader relies on it.
    // An id of 5 characters gives "1|10|ACDQueueID|0|5|", then the id and the closing bar.
    state->put_Data(Bstr(u"1|10|ACDQueueID|0|" + QString::number(id.size()).toStdU16String() + u"|" + id + u"|"));
    CPropertySheet again("again");
    auto* second = Open(state.Get(), again);
    EXPECT_EQ(second->QueueBox()->currentIndex(), -1);
    EXPECT_EQ(KELvo::FlowStep::ToQString(second->CurrentQueue()->QueueID), personal);
}

// Saves pictures of both pages and of the property dialog, once per language. The checks are that
// the dialog's picture could be written and what the helpers themselves verify; the pictures are
// not compared here.
TEST_F(ChangerPages, Screenshots)
{
    namespace Log = Platform::EventLog;
    distributor.AddQueue(u"Sales", u"q-sales");
    editor->names[-1] = Bstr(u"To sales");
    const QString dir = Testing::StatePictures::Folder();
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        // The state and the dialog are made anew inside the callback, so nothing built under one
        // language is reused for the other picture.
        auto state = CAAACD::Make();
        // Two properties. The second has a name of length 20 and a value of length 16, which is
        // itself an archive: "1|4|Lang|0|2|ru|". Of the two bars at the end, the first belongs to
        // that value and the second closes it in the outer archive.
        state->put_Data(Bstr(u"2|10|ACDQueueID|0|7|q-sales|20|ACDSessionProperties|0|16|1|4|Lang|0|2|ru||"));
        state->Advise(editor.Get());
        for (auto [shown, name] : {std::pair{-1, "ChangeACDQueue-General"}, std::pair{0, "ChangeACDQueue-Transition"}})
            Testing::StatePictures::Pages(state.Get(), shown, name, suffix);
        CDialogEditProperty dialog("Lang", "ru", {}, nullptr);
        dialog.show();
        EXPECT_TRUE(dialog.grab().save(dir + QString("/EditProperty-%1.png").arg(suffix)));
    });
}

} // namespace

namespace {

// Algorithm descriptions of the algorithms' category: the distributor's default algorithm,
// whose editor sets its settings to "level=2", and the least-occupied one, whose editor
// counts by duration.
template <bool LeastOccupied>
class CFakeAlgorithmInfoOf final
    : public Platform::ComObject<CFakeAlgorithmInfoOf<LeastOccupied>, KELvo::Acd::IACDAlgorithmInfo> {
public:
    using HRESULT = Platform::HRESULT;
    // The id is what ties this description to an algorithm; the display name below is what the
    // page and the dialogs show for it.
    HRESULT get_AlgorithmID(Bstr* v) override
    {
        *v = Bstr(LeastOccupied ? KELvo::Acd::kLeastOccupiedAlgorithmId : kDefaultAlgorithmId);
        return Platform::S_OK;
    }
    HRESULT get_DisplayName(Bstr* v) override
    {
        *v = Bstr(LeastOccupied ? u"Least occupied" : u"Levelled");
        return Platform::S_OK;
    }
    HRESULT get_Description(Bstr* v) override { *v = Bstr(u"for the test"); return Platform::S_OK; }
    // The queue dialog enables its Properties button for an algorithm that has settings, which the
    // tests need in order to reach EditSettings.
    HRESULT get_HasSettings(Platform::VARIANT_BOOL* v) override { *v = Platform::VARIANT_TRUE; return Platform::S_OK; }
    // The default differs from what EditSettings writes, "level=1" against "level=2", so a test
    // that finds "level=2" in the distributor knows the value came through the editor.
    HRESULT get_DefaultSettings(Bstr* v) override
    {
        *v = LeastOccupied ? Bstr(KELvo::Acd::WriteLeastOccupiedSettings({})) : Bstr(u"level=1");
        return Platform::S_OK;
    }
    // Answers at once and opens no window, so a click on Properties needs no armed handler. The
    // incoming settings are ignored, and the change flag is set to report a new value.
    HRESULT EditSettings(std::int32_t, const Platform::Variant&, Bstr* settings, Platform::VARIANT_BOOL* changed) override
    {
        *settings = LeastOccupied ? Bstr(KELvo::Acd::WriteLeastOccupiedSettings({.count_by_duration = true}))
                                  : Bstr(u"level=2");
        *changed = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    // IDispatch of the dual interface: not used by the page.
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
};
using CFakeAlgorithmInfo = CFakeAlgorithmInfoOf<false>;

// Class id under which SetUp registers the description; it is separate from the id of the
// algorithm described.
constexpr Platform::CLSID kFakeAlgorithmInfo = Platform::MakeGuid("{5E1B7C2A-9D44-4F0B-8E21-3A6C0F9B7D15}");

// Answers the next modal dialog with answer, once it is open.
void OnNextModal(std::function<void(QDialog*)> answer)
{
    // Call this before the action that opens the dialog: a modal dialog holds its caller, and the
    // timer fires once the dialog's event loop runs. Handlers nest in the same way, each arming
    // the next one before its own click. The answer is captured by value because this function has
    // returned by the time it is used.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}

// Runs action, which may open a modal loop; a message panel shown meanwhile fails the case
// with its details and is closed with dialog. The guard dies with the call, so it cannot
// answer a later case's dialog when no panel came.
void NoReportDuring(QDialog* dialog, const std::function<void()>& action)
{
    // A local timer, unlike the static singleShot: its destructor stops it, so a pending shot is
    // dropped on return.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [dialog] {
        if (auto* report = dynamic_cast<CMessagePanel*>(QApplication::activeModalWidget())) {
            ADD_FAILURE() << report->Details().toStdString();
            // The report lies on top, so its loop is ended first and then the dialog's. Without
            // both calls the action would stay inside a modal loop and the test would hang.
            report->done(1);
            dialog->done(2);
        }
    });
    // Started before the action for the same reason as in OnNextModal: the action may not return
    // while a panel is open.
    guard.start(0);
    action();
}

// Adds what the queue dialogs need beyond the page: an algorithm description that can be found by
// category and created, and a source of users.
struct QueueAdministration : ChangerPages {
    void SetUp() override
    {
        const Platform::CATID category = KELvo::Acd::CATID_KelvoAcdAlgorithmInfos;
        // Two steps that belong together: the category makes the class discoverable, and the class
        // object lets COM create it in this process. With just one of them the description would
        // be missing from the dialogs.
        ASSERT_EQ(Platform::RegisterClassImplCategories(kFakeAlgorithmInfo, std::span(&category, 1)), Platform::S_OK);
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      kFakeAlgorithmInfo,
                      Platform::MakeClassFactory(Platform::CreatorOf<CFakeAlgorithmInfo>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        // The cookie filled in by SetUp identifies the registration. Both registrations are
        // process-wide, so leaving them behind would offer "Levelled" to later tests that expect
        // none.
        Platform::CoRevokeClassObject(cookie);
        const Platform::CATID category = KELvo::Acd::CATID_KelvoAcdAlgorithmInfos;
        Platform::UnregisterClassImplCategories(kFakeAlgorithmInfo, std::span(&category, 1));
    }
    // The distributor's queues, "name=algorithm data" each, by name.
    QStringList DistributorQueues()
    {
        // Asks the distributor through its own session and not through the page or a dialog, so a
        // change that reached just the widgets is not mistaken for a stored one.
        ComPtr<KELvo::Acd::IACDSupervisorSession> session;
        EXPECT_EQ(distributor.Admin()->get_SupervisorSession(session.Put()), Platform::S_OK);
        ComPtr<KELvo::Acd::IACDQueueCollection> queues;
        EXPECT_EQ(session->get_Queues(queues.Put()), Platform::S_OK);
        std::int32_t count = 0;
        queues->get_Count(&count);
        QStringList out;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<KELvo::Acd::IACDQueue> queue;
            queues->get_Item(i, queue.Put());
            Bstr name, data;
            queue->get_DisplayName(&name);
            queue->get_AlgorithmData(&data);
            // A queue named SALES with settings "level=2" gives "SALES=level=2"; one without
            // settings gives "Sales=" with nothing after the sign.
            out << KELvo::FlowStep::ToQString(name) + "=" + KELvo::FlowStep::ToQString(data);
        }
        // Sorted, so the expectations do not depend on the order in which the collection returns
        // its queues.
        out.sort();
        return out;
    }
    // The agents of the queue, "login=display name" each, by login.
    static QStringList Members(KELvo::Acd::IACDQueue* queue)
    {
        // Reads the members from the queue object itself, which shows whether a commit reached the
        // distributor whatever the dialog displays.
        ComPtr<KELvo::Acd::IACDAgentCollection> agents;
        EXPECT_EQ(queue->get_Agents(agents.Put()), Platform::S_OK);
        std::int32_t count = 0;
        agents->get_Count(&count);
        QStringList members;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<KELvo::Acd::IACDAgent> agent;
            agents->get_Item(i, agent.Put());
            Bstr login, name;
            agent->get_LoginName(&login);
            agent->get_DisplayName(&name);
            members << KELvo::FlowStep::ToQString(login) + "=" + KELvo::FlowStep::ToQString(name);
        }
        members.sort();
        return members;
    }
    Platform::DWORD cookie = 0;
    // Kept in this fixture and out of ChangerPages on purpose of use: the test of the dialog
    // without users derives from ChangerPages and needs it to be absent.
    Testing::FakeUserEnumerator users;
};

// Adds, renames and deletes through the nested dialogs and asks the distributor after each step,
// while the list dialog is still open. That is what shows that the changes do not wait for the
// dialog or the page to be confirmed.
TEST_F(QueueAdministration, QueuesMadeRenamedAndDeletedReachTheDistributorAtOnce)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);

    // The steps run inside the list dialog's event loop, during the click on QueuesButton near the
    // end. That click returns after the handler has closed the dialog.
    OnNextModal([this](QDialog* dialog) {
        auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
        ASSERT_NE(queues, nullptr);
        ASSERT_EQ(queues->List()->topLevelItemCount(), 1);
        EXPECT_FALSE(queues->ModifyButton()->isEnabled() || queues->DeleteButton()->isEnabled());

        // A new queue: the name starts empty and OK disabled; "Sales" again is refused with 389.
        QString refused;
        // Capturing the text by reference works because the click on Add blocks until the inner
        // dialog is closed, so the variable is still alive when the handlers write to it.
        OnNextModal([&refused](QDialog* one) {
            auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
            ASSERT_NE(modify, nullptr);
            EXPECT_TRUE(modify->NameEdit()->text().isEmpty());
            EXPECT_FALSE(modify->OkButton()->isEnabled());
            EXPECT_EQ(modify->AlgorithmBox()->currentText(), "Levelled");
            modify->NameEdit()->setText("Sales");
            // Third level: armed while the queue dialog is active, to read and close the panel
            // that the refused OK opens.
            OnNextModal([&refused](QDialog* panel) {
                refused = dynamic_cast<CMessagePanel*>(panel)->MessageBox()->toPlainText() + "|" +
                          dynamic_cast<CMessagePanel*>(panel)->ReasonBox()->toPlainText();
                panel->done(1);
            });
            modify->OkButton()->click();
            // The click on OK has returned, so the panel is closed; a dialog that is still visible
            // proves that the refusal did not end it and that the name can be corrected.
            EXPECT_TRUE(modify->isVisible());
            // Another letter case is another name; the algorithm's own editor sets its settings.
            modify->NameEdit()->setText("SALES");
            EXPECT_TRUE(modify->PropertiesButton()->isEnabled());
            modify->PropertiesButton()->click();
            // A commit the distributor refuses shows its report: close it, and the dialog.
            OnNextModal([modify](QDialog* panel) {
                if (auto* report = dynamic_cast<CMessagePanel*>(panel)) {
                    ADD_FAILURE() << report->Details().toStdString();
                    panel->done(1);
                    modify->done(2);
                }
            });
            modify->OkButton()->click();
        });
        queues->AddButton()->click();
        EXPECT_EQ(refused, "Cannot update ACD queue.|A queue with this name already exists.");
        // "SALES" sorts before "Sales" because capitals come first. The settings are the editor's
        // "level=2", and the queue made directly in the distributor still has none.
        EXPECT_EQ(DistributorQueues(), (QStringList{"SALES=level=2", "Sales="}));

        // Renamed.
        queues->List()->setCurrentItem(queues->List()->findItems("SALES", Qt::MatchExactly).value(0));
        OnNextModal([](QDialog* one) {
            auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
            ASSERT_NE(modify, nullptr);
            modify->NameEdit()->setText("Service");
            modify->OkButton()->click();
        });
        queues->ModifyButton()->click();
        // The settings survive the rename: the queue keeps "level=2" although this dialog changed
        // nothing but the name.
        EXPECT_EQ(DistributorQueues(), (QStringList{"Sales=", "Service=level=2"}));

        // Deleted, after the question.
        queues->List()->setCurrentItem(queues->List()->findItems("Sales", Qt::MatchExactly).value(0));
        // The question goes to the scripted prompter and not to a modal dialog, so no handler is
        // armed; its text is checked after the list dialog has closed.
        queues->DeleteButton()->click();
        EXPECT_EQ(DistributorQueues(), QStringList{"Service=level=2"});
        dialog->done(2);
    });
    page->QueuesButton()->click();
    ASSERT_FALSE(prompter.messages.empty());
    EXPECT_EQ(prompter.messages.back().text, "Do you really want to delete selected ACD queue?");
    // The page refreshed its box on return, although the list dialog was closed with 2 and not
    // with the OK result 1.
    EXPECT_EQ(Rows(page->QueueBox()), QStringList{"Service"});
}

} // namespace

namespace {

// Follows users from the enumerator into the queue's membership: one unknown to the distributor,
// one who is an agent under another name, and one whose agent type excludes her.
TEST_F(QueueAdministration, CheckedUsersBecomeAgentsOfTheQueue)
{
    users.Users() = {{u"ann", u"Ann Lee"}, {u"bob", u"Bob"}, {u"sue", u"Sue"}};
    auto sales = distributor.AddQueue(u"Sales", u"q-sales");
    // Bob is an agent already, under another name; Sue supervises and is not offered.
    ComPtr<KELvo::Acd::IACDAgent> bob, sue;
    ASSERT_EQ(distributor.Admin()->CreateAgent(Bstr(u"bob"), Bstr(u"Robert"), bob.Put()), Platform::S_OK);
    ASSERT_EQ(distributor.Admin()->CreateAgent(Bstr(u"sue"), Bstr(u"Sue"), sue.Put()), Platform::S_OK);
    ASSERT_EQ(sue->put_AgentType(KELvo::Acd::ACDAgentType_Supervisor), Platform::S_OK);

    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    QStringList offered;
    OnNextModal([&offered](QDialog* dialog) {
        auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
        ASSERT_NE(queues, nullptr);
        // The agents' personal queues are listed too; Sales is the one to fill.
        queues->List()->setCurrentItem(queues->List()->findItems("Sales", Qt::MatchExactly).value(0));
        OnNextModal([&offered](QDialog* one) {
            auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
            ASSERT_NE(modify, nullptr);
            QTreeWidget* agents = modify->AgentsList();
            for (int i = 0; i < agents->topLevelItemCount(); ++i) {
                offered << agents->topLevelItem(i)->text(0);
                // Nobody is in Sales yet, so the rows start unchecked, Bob's included: being an
                // agent of the distributor does not make him a member of this queue.
                EXPECT_EQ(agents->topLevelItem(i)->checkState(0), Qt::Unchecked);
                agents->topLevelItem(i)->setCheckState(0, Qt::Checked);
            }
            // A commit the distributor refuses shows its report: close it, and the dialog.
            OnNextModal([modify](QDialog* panel) {
                if (auto* report = dynamic_cast<CMessagePanel*>(panel)) {
                    ADD_FAILURE() << report->Details().toStdString();
                    panel->done(1);
                    modify->done(2);
                }
            });
            modify->OkButton()->click();
        });
        queues->ModifyButton()->click();
        dialog->done(2);
    });
    page->QueuesButton()->click();
    // Bob appears by his name from the enumerator, not as "Robert" from the distributor, and Sue
    // is left out. Commit then carries that name over to his agent.
    EXPECT_EQ(offered, (QStringList{"Ann Lee", "Bob"}));

    // Both are agents of the queue now: Ann made, Bob under the row's name.
    EXPECT_EQ(Members(sales.Get()), (QStringList{"ann=Ann Lee", "bob=Bob"}));
}

} // namespace

namespace {

// Pictures of the list dialog and of the queue dialog, taken inside their event loops and closed
// without a commit, so both language passes start with the same two queues.
TEST_F(QueueAdministration, DialogScreenshots)
{
    namespace Log = Platform::EventLog;
    users.Users() = {{u"ann", u"Ann Lee"}, {u"bob", u"Bob"}};
    distributor.AddQueue(u"Sales", u"q-sales");
    distributor.AddQueue(u"Support", u"q-support");
    const QString dir = Testing::StatePictures::Folder();
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        // Copied into a QString that the handlers capture by value, so they do not depend on the
        // suffix pointer when they run later.
        const QString tag = QString::fromLatin1(suffix);
        auto state = CAAACD::Make();
        CPropertySheet sheet("ACD");
        auto* page = Open(state.Get(), sheet);
        ASSERT_NE(page, nullptr);
        OnNextModal([&dir, tag](QDialog* dialog) {
            auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
            ASSERT_NE(queues, nullptr);
            // expandedTo takes the larger value in either direction, so this sets a minimum: a
            // hint of 300 by 400 becomes 420 by 400.
            queues->resize(queues->sizeHint().expandedTo(QSize(420, 260)));
            EXPECT_TRUE(queues->grab().save(dir + QString("/ACDQueues-%1.png").arg(tag)));
            // Modify needs a selected row; the picture above is taken before that, with nothing
            // selected.
            queues->List()->setCurrentItem(queues->List()->topLevelItem(0));
            OnNextModal([&dir, tag](QDialog* one) {
                one->resize(one->sizeHint().expandedTo(QSize(380, 320)));
                EXPECT_TRUE(one->grab().save(dir + QString("/ACDQueue-%1.png").arg(tag)));
                one->done(2);
            });
            queues->ModifyButton()->click();
            dialog->done(2);
        });
        page->QueuesButton()->click();
    });
}

} // namespace

namespace {

// Every kind of agent but the ordinary one keeps its user out of the agents list; users the
// distributor does not know yet are offered.
TEST_F(QueueAdministration, OnlyOrdinaryAgentsAndNewUsersAreOffered)
{
    using KELvo::Acd::ACDAgentType;
    struct Case {
        const char16_t* login;
        std::optional<ACDAgentType> type;  // none: no agent of that login
        bool offered;
    };
    const Case cases[] = {
        {u"ann", KELvo::Acd::ACDAgentType_Agent, true},
        {u"sue", KELvo::Acd::ACDAgentType_Supervisor, false},
        {u"svc", KELvo::Acd::ACDAgentType_Service, false},
        {u"kim", KELvo::Acd::ACDAgentType_KnowledgeWorker, false},
        {u"new", std::nullopt, true},
    };
    QStringList expected;
    for (const Case& c : cases) {
        // The enumerator knows the user as "User ann", while the agent made below is called just
        // "ann". The two differ so that the check on DisplayName can tell which source the row was
        // filled from.
        users.Users().push_back({c.login, std::u16string(u"User ") + c.login});
        if (c.offered) expected << QString::fromStdU16String(c.login);
        // For "new" no agent is made, which leaves the user known to the enumerator alone.
        if (!c.type) continue;
        ComPtr<KELvo::Acd::IACDAgent> agent;
        ASSERT_EQ(distributor.Admin()->CreateAgent(Bstr(c.login), Bstr(c.login), agent.Put()), Platform::S_OK);
        ASSERT_TRUE(Platform::SUCCEEDED(agent->put_AgentType(*c.type)));
    }
    QStringList offered;
    // Calls the function directly, without a dialog. The result is compared in order, so "ann" has
    // to come before "new".
    for (const CAgentInfo& row : ReadAgentCandidates(distributor.Admin())) {
        offered << KELvo::FlowStep::ToQString(row.LoginName);
        EXPECT_EQ(KELvo::FlowStep::ToQString(row.DisplayName), "User " + KELvo::FlowStep::ToQString(row.LoginName));
        // False for "ann" as well, who does have an agent in the distributor: the flag does not
        // mean that the user is known there.
        EXPECT_FALSE(row.Agent);
        EXPECT_FALSE(row.IsModified());
    }
    EXPECT_EQ(offered, expected);
}

// A refused commit reports 367 and keeps the dialog open with what was done: the user who
// joined before the failure is a member, and unchecking him at the next OK takes him out of
// the queue again, while the user who never joined is left alone.
TEST_F(QueueAdministration, AFailedCommitReportsAndTheNextOkTakesOutWhoJoined)
{
    users.Users() = {{u"ann", u"Ann"}, {u"bob", u"Bob"}};
    auto sales = distributor.AddQueue(u"Sales", u"q-sales");
    // Makes the distributor turn Bob down, so that the commit fails partway, after Ann has been
    // taken in.
    distributor.RefuseAgent(u"bob");
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    QString report;
    QStringList afterFailure;
    bool closedWithOk = false;
    OnNextModal([&](QDialog* dialog) {
        auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
        ASSERT_NE(queues, nullptr);
        queues->List()->setCurrentItem(queues->List()->findItems("Sales", Qt::MatchExactly).value(0));
        OnNextModal([&](QDialog* one) {
            auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
            ASSERT_NE(modify, nullptr);
            QTreeWidget* agents = modify->AgentsList();
            ASSERT_EQ(agents->topLevelItemCount(), 2);
            // Both rows are checked in one go, so a single OK contains a change that succeeds and
            // one that fails.
            for (int i = 0; i < 2; ++i) agents->topLevelItem(i)->setCheckState(0, Qt::Checked);
            OnNextModal([&report](QDialog* panel) {
                if (auto* shown = dynamic_cast<CMessagePanel*>(panel))
                    report = shown->MessageBox()->toPlainText() + "|" + shown->ReasonBox()->toPlainText();
                panel->done(1);
            });
            modify->OkButton()->click();
            EXPECT_TRUE(modify->isVisible());
            // Read between the two commits. The failure does not roll back what was done, so Ann
            // is expected here and Bob is not.
            afterFailure = Members(sales.Get());

            // After the failure the dialog has to remember who really joined. If it still took Ann
            // for an outsider, unchecking her would change nothing and she would stay in the
            // queue.
            for (int i = 0; i < 2; ++i) agents->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            NoReportDuring(modify, [modify] { modify->OkButton()->click(); });
            // Read while the handler still runs inside the dialog. The result 1 stands for OK,
            // which separates a real commit from a dialog closed by the guard with 2.
            closedWithOk = modify->result() == 1;
        });
        queues->ModifyButton()->click();
        dialog->done(2);
    });
    page->QueuesButton()->click();
    EXPECT_EQ(report, "Unable to update ACD queue.|Cannot identify the error reason, please contact to developers.");
    EXPECT_EQ(afterFailure, QStringList{"ann=Ann"});
    EXPECT_TRUE(closedWithOk);
    EXPECT_EQ(Members(sales.Get()), QStringList{});
}

// Without the users enumerator the queue dialog reports 374 and opens without agents; the
// queue can still be renamed.
TEST_F(ChangerPages, AQueueDialogWithoutTheUsersReportsAndStillOpens)
{
    auto sales = distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    QString report;
    // Starts at -1 so that the expected 0 proves the handler looked at an empty list, and not that
    // it was skipped.
    int agentRows = -1;
    OnNextModal([&](QDialog* dialog) {
        auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
        ASSERT_NE(queues, nullptr);
        queues->List()->setCurrentItem(queues->List()->findItems("Sales", Qt::MatchExactly).value(0));
        // The report comes while the queue dialog is made, before it shows.
        OnNextModal([&](QDialog* panel) {
            auto* shown = dynamic_cast<CMessagePanel*>(panel);
            ASSERT_NE(shown, nullptr);
            report = shown->MessageBox()->toPlainText() + "|" + shown->ReasonBox()->toPlainText();
            // Armed before the panel is closed, because closing it lets the queue dialog open at
            // once, still within the same click on Modify. The timer cannot meet the panel
            // instead, since control does not return to the event loop before done.
            OnNextModal([&agentRows](QDialog* one) {
                auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
                ASSERT_NE(modify, nullptr);
                agentRows = modify->AgentsList()->topLevelItemCount();
                modify->NameEdit()->setText("Sales desk");
                modify->OkButton()->click();
            });
            panel->done(1);
        });
        queues->ModifyButton()->click();
        dialog->done(2);
    });
    page->QueuesButton()->click();
    EXPECT_EQ(report, "Cannot open ACD queue modification dialog.|Cannot identify the error reason, please contact to developers.");
    EXPECT_EQ(agentRows, 0);
    Bstr name;
    ASSERT_EQ(sales->get_DisplayName(&name), Platform::S_OK);
    // The rename was committed even though the list of agents could not be filled, so missing
    // users do not block the other fields.
    EXPECT_EQ(name, Bstr(u"Sales desk"));
}

} // namespace

namespace {

// A queue given another algorithm, with the settings that algorithm's own editor wrote, has
// both in the distributor at OK, and the page shows the algorithm of its current queue.
TEST_F(QueueAdministration, AnotherAlgorithmWithItsSettingsReachesTheDistributor)
{
    namespace Acd = KELvo::Acd;
    Platform::CLSID leastOccupied{};
    // The algorithm's id is the text form of a class id, so the same value serves to register the
    // class and to name the algorithm in a queue.
    ASSERT_EQ(Platform::GuidFromString(Acd::kLeastOccupiedAlgorithmId, &leastOccupied), Platform::S_OK);
    constexpr Platform::CLSID kInfo = Platform::MakeGuid("{2C7D4E91-6B3A-4F58-9E0D-71A4C2B8F603}");
    const Platform::CATID routers = Acd::CATID_KelvoAcdRouters;
    const Platform::CATID infos = Acd::CATID_KelvoAcdAlgorithmInfos;
    Platform::DWORD algorithmCookie = 0, infoCookie = 0;
    // Four registrations, two for each class: the algorithm itself among the routers, so that the
    // distributor can create it, and its description among the infos, so that the dialogs can
    // offer it. The default algorithm's description comes from SetUp.
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  leastOccupied, Platform::MakeClassFactory(&Acd::CLeastOccupied::Create, Platform::FactoryKind::Normal).Get(),
                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &algorithmCookie),
              Platform::S_OK);
    ASSERT_EQ(Platform::RegisterClassImplCategories(leastOccupied, std::span(&routers, 1)), Platform::S_OK);
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  kInfo,
                  Platform::MakeClassFactory(Platform::CreatorOf<CFakeAlgorithmInfoOf<true>>, Platform::FactoryKind::Normal)
                      .Get(),
                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &infoCookie),
              Platform::S_OK);
    ASSERT_EQ(Platform::RegisterClassImplCategories(kInfo, std::span(&infos, 1)), Platform::S_OK);

    auto sales = distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAAACD::Make();
    state->put_Data(Bstr(u"1|10|ACDQueueID|0|7|q-sales|"));
    {
        // The inner scope destroys the sheet and its page before the class objects are revoked at
        // the end.
        CPropertySheet sheet("ACD");
        auto* page = Open(state.Get(), sheet);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->AlgorithmEdit()->text(), "Levelled");
        QString column;
        OnNextModal([&column](QDialog* dialog) {
            auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
            ASSERT_NE(queues, nullptr);
            // The pointer is kept across the edit and read again afterwards, so the dialog has to
            // update this row in place and not rebuild the list.
            QTreeWidgetItem* row = queues->List()->findItems("Sales", Qt::MatchExactly).value(0);
            ASSERT_NE(row, nullptr);
            queues->List()->setCurrentItem(row);
            OnNextModal([](QDialog* one) {
                auto* modify = dynamic_cast<CACDQueueModifyDialog*>(one);
                ASSERT_NE(modify, nullptr);
                const int index = modify->AlgorithmBox()->findText("Least occupied");
                ASSERT_GE(index, 0);
                modify->AlgorithmBox()->setCurrentIndex(index);
                // Emitted by hand, as with the queue box: setting the index alone does not count
                // as the user's choice, and the Properties button would have to react to it.
                emit modify->AlgorithmBox()->activated(index);
                ASSERT_TRUE(modify->PropertiesButton()->isEnabled());
                modify->PropertiesButton()->click();
                NoReportDuring(modify, [modify] { modify->OkButton()->click(); });
            });
            queues->ModifyButton()->click();
            column = row->text(1);
            dialog->done(2);
        });
        page->QueuesButton()->click();
        EXPECT_EQ(column, "Least occupied");
        // The page still has the same queue by id, so it must read the algorithm again after the
        // list dialog closes and not rely on the id having changed.
        EXPECT_EQ(page->AlgorithmEdit()->text(), "Least occupied");
    }
    ComPtr<Acd::IACDAlgorithm> algorithm;
    ASSERT_EQ(sales->get_Algorithm(algorithm.Put()), Platform::S_OK);
    Bstr id, data;
    ASSERT_EQ(algorithm->get_AlgorithmID(&id), Platform::S_OK);
    EXPECT_EQ(id, Bstr(Acd::kLeastOccupiedAlgorithmId));
    ASSERT_EQ(sales->get_AlgorithmData(&data), Platform::S_OK);
    // The settings with counting by duration are those written by the editor; the defaults would
    // show that the click on Properties was lost.
    EXPECT_EQ(data, Bstr(Acd::WriteLeastOccupiedSettings({.count_by_duration = true})));
    // Gives up the reference to the algorithm before its class is unregistered.
    algorithm = nullptr;

    // Undone in reverse order of registration. These entries are process-wide and TearDown knows
    // just its own, so they have to be removed here.
    Platform::UnregisterClassImplCategories(kInfo, std::span(&infos, 1));
    Platform::CoRevokeClassObject(infoCookie);
    Platform::UnregisterClassImplCategories(leastOccupied, std::span(&routers, 1));
    Platform::CoRevokeClassObject(algorithmCookie);
}

} // namespace

namespace {

// The distributor keeps an agent's personal queue: Delete reports 380, the row has left the
// dialog, and the queue is still in the distributor and back in the page's box.
TEST_F(ChangerPages, APersonalQueueIsNotDeleted)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    ComPtr<KELvo::Acd::IACDAgent> agent;
    ASSERT_EQ(distributor.Admin()->CreateAgent2(Bstr(u"ann"), Bstr(u"Ann"), Bstr(u"q-ann"), agent.Put()), Platform::S_OK);
    // Counts in the distributor, personal queues included, so the comparison before and after does
    // not depend on what the page or the dialog shows.
    const auto QueueCount = [this] {
        ComPtr<KELvo::Acd::IACDSupervisorSession> session;
        EXPECT_EQ(distributor.Admin()->get_SupervisorSession(session.Put()), Platform::S_OK);
        ComPtr<KELvo::Acd::IACDQueueCollection> all;
        EXPECT_EQ(session->get_Queues(all.Put()), Platform::S_OK);
        std::int32_t count = 0;
        all->get_Count(&count);
        return count;
    };
    const std::int32_t before = QueueCount();
    auto state = CAAACD::Make();
    CPropertySheet sheet("ACD");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    QString report;
    bool rowLeft = false;
    OnNextModal([&](QDialog* dialog) {
        auto* queues = dynamic_cast<CQueuesDialog*>(dialog);
        ASSERT_NE(queues, nullptr);
        // The personal queue is listed under the agent's display name, "Ann", not under the login
        // "ann".
        queues->List()->setCurrentItem(queues->List()->findItems("Ann", Qt::MatchExactly).value(0));
        OnNextModal([&report](QDialog* panel) {
            if (auto* shown = dynamic_cast<CMessagePanel*>(panel))
                report = shown->MessageBox()->toPlainText() + "|" + shown->ReasonBox()->toPlainText();
            panel->done(1);
        });
        queues->DeleteButton()->click();
        // Taken before the dialog closes: the row is gone although the distributor refused, so the
        // list at this moment does not reflect the distributor.
        rowLeft = queues->List()->findItems("Ann", Qt::MatchExactly).isEmpty();
        dialog->done(2);
    });
    page->QueuesButton()->click();
    EXPECT_EQ(report, "Cannot delete current ACD Queue|Cannot identify the error reason, please contact to developers.");
    EXPECT_TRUE(rowLeft);
    EXPECT_TRUE(Rows(page->QueueBox()).contains("Ann"));
    // An equal count shows that the refused deletion removed no other queue either.
    EXPECT_EQ(QueueCount(), before);
}

} // namespace
