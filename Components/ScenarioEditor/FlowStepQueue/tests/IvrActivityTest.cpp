// The IVR activity report over a call distributor in the test's process: the activities
// listed, made and renamed on the page, registered in the distributor at apply, and a
// registration that fails.
#include "Components/ScenarioEditor/FlowStepQueue/AgentPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivityPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Drives the IVR activity page of a property sheet against a distributor running in the test's
// process, from loading a new or stored action to what Apply leaves in the action, on the page and
// in the distributor. A namespace-scope initializer sets up the offscreen application first,
// because the tests create widgets. The page tests seed the distributor, open the sheet, then work
// the controls and apply. The name dialog and the message panel are modal and block the call that
// opens them, so their answer is queued beforehand, while plain messages are collected by the
// prompter.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using KELvo::Acd::ACDObjectsType_CustomerSession;

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// Answers the next modal dialog with answer, once it is open.
void OnNextModal(std::function<void(QDialog*)> answer)
{
    // A zero timer fires only when an event loop runs, here the loop of the dialog that the next
    // click or Apply opens. It therefore has to be queued before that call, which does not return
    // until the dialog is closed.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(dialog);
    });
}
void EnterName(const QString& name)
{
    // The name is captured by value because the callback runs after EnterName has returned.
    OnNextModal([name](QDialog* dialog) {
        auto* edit = dynamic_cast<CDialogEditIVRActivity*>(dialog);
        ASSERT_NE(edit, nullptr);
        edit->NameEdit()->setText(name);
        edit->OkButton()->click();
    });
}

// The customer-session states the distributor lists, "name=display" each.
QStringList Registered(KELvo::Acd::IACDConnection* connection)
{
    // A fresh map is loaded on each call, so the result shows what the distributor holds now and
    // not the page's unapplied entries.
    CStatusMapIVR map(ACDObjectsType_CustomerSession);
    map.Load(connection);
    QStringList out;
    for (const auto& [name, entry] : map.Entries()) out << name + "=" + entry.DisplayName;
    return out;
}

TEST(IvrActivity, GeneratedStateNames)
{
    // The expected names read the GUID as four little-endian 32-bit words, each in base 32 without
    // leading zeros. In the second case the words are 0x20, 1, 0 and 0x01000000, which give 10, 1,
    // 0 and g0000, joined to 1010g0000.
    const struct {
        const char* guid;
        const char* name;
    } cases[] = {
        {"{00000000-0000-0000-0000-000000000000}", "ivr__0000"},
        {"{00000020-0001-0000-0000-000000000001}", "ivr__1010g0000"},
        {"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", "ivr__3vvvvvv3vvvvvv3vvvvvv3vvvvv"},
    };
    for (const auto& c : cases) {
        // With all bits set, the prefix of 5 and four groups of 7 characters would make 33, so the
        // name loses its last character to stay within 32.
        EXPECT_EQ(ActivityStateName(Platform::MakeGuid(c.guid)).toStdString(), std::string(c.name).substr(0, 32))
            << c.guid;
    }
    // New GUIDs differ on every run, so only the prefix and the length limit can be checked.
    for (int i = 0; i < 20; ++i) {
        const QString name = ActivityStateName(Platform::NewGuid());
        EXPECT_TRUE(name.startsWith("ivr__") && name.size() <= 32) << name.toStdString();
    }
}

struct IvrPages : ::testing::Test {
    // Connects the state to the fake editor before asking for its pages, then shows the sheet and
    // returns its first page, or null if that page has another type. The caller owns the sheet and
    // must keep it alive while using the page.
    CReportIVRActivityPage* Open(CReportIVRActivity* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CReportIVRActivityPage*>(sheet.Page(0));
    }
    // Seeds the distributor directly, past the page. ASSERT_EQ only leaves this helper on failure;
    // the calling test goes on.
    void Register(const char16_t* name, const char16_t* display)
    {
        std::int32_t id = 0;
        ASSERT_EQ(connection->RegisterCustomState(Bstr(name), ACDObjectsType_CustomerSession, Bstr(display), &id),
                  Platform::S_OK);
    }

    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    // Declared after the distributor it connects to: members are built in this order and destroyed
    // in reverse, so the connection is released while the distributor still exists.
    ComPtr<KELvo::Acd::IACDConnection> connection = ConnectToDistributor();
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(IvrPages, ANewActionListsTheActivitiesAndWantsOne)
{
    Register(u"ivr__sales", u"Sales menu");
    Register(u"Waiting", u"Waiting");
    auto state = CReportIVRActivity::Make();
    QFile file(QStringLiteral(KELVO_GOLDEN_DIR "/ReportIVRActivity-new.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The golden file fixes the serialized form of an action nobody has edited, so a changed
    // default shows up here.
    EXPECT_EQ(DataOf(state.Get()), Bstr::FromUtf8(file.readAll().toStdString()));
    Bstr text;
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_FALSE);
    EXPECT_EQ(text, Bstr(u"Name of item in ACD statistic not specified"));

    CPropertySheet sheet("IVR");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    // Two states are registered but one is listed: Waiting lacks the ivr__ prefix and stays out of
    // the box.
    ASSERT_EQ(page->ActivityBox()->count(), 1);
    EXPECT_EQ(page->ActivityBox()->itemText(0), "Sales menu");
    EXPECT_EQ(page->ActivityBox()->currentIndex(), -1);
    // No control has been touched yet, so the page is marked modified by hand to make Apply check
    // it.
    page->SetModified(true);
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "You have not specified the name of report in Kelvo Call Center Statistics.");
    EXPECT_EQ(sheet.focusWidget(), page->ActivityBox());

    // Chosen and applied: the identifier and, with it, the name.
    page->ActivityBox()->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // test emits it itself.
    emit page->ActivityBox()->activated(0);
    EXPECT_TRUE(sheet.Apply());
    // The leading 2 counts the properties, and each name and value follows its own length:
    // ActivityID has 10 characters, ActivityName 12, Sales menu 10.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|10|ActivityID|0|10|ivr__sales|12|ActivityName|0|10|Sales menu|"));
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_OK);
}

TEST_F(IvrPages, NewAndRenamedActivitiesAreRegisteredAtApply)
{
    Register(u"ivr__menu", u"Main menu");
    auto state = CReportIVRActivity::Make();
    CPropertySheet sheet("IVR");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);

    // A second activity of an existing name is refused.
    EnterName("Main menu");
    page->NewButton()->click();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Name already exists.");
    EXPECT_EQ(page->ActivityBox()->count(), 1);

    EnterName("Billing");
    page->NewButton()->click();
    ASSERT_EQ(page->ActivityBox()->count(), 2);
    EXPECT_EQ(page->ActivityBox()->currentText(), "Billing");
    // The state name is generated, so it is kept here to build the expected registrations after
    // Apply.
    const QString made = page->ActivityBox()->currentData().toString();
    EXPECT_TRUE(made.startsWith("ivr__") && made.size() <= 32);
    // Nothing reaches the distributor before Apply.
    EXPECT_EQ(Registered(connection.Get()), QStringList{"ivr__menu=Main menu"});

    // Renaming to another activity's name is accepted.
    page->ActivityBox()->setCurrentIndex(page->ActivityBox()->findData("ivr__menu"));
    EnterName("Billing");
    page->EditButton()->click();
    EXPECT_EQ(page->ActivityBox()->currentData().toString(), "ivr__menu");
    // Still the one message from the refused duplicate, so the rename raised none.
    EXPECT_EQ(prompter.messages.size(), 1u);

    EXPECT_TRUE(sheet.Apply());
    QStringList expected{"ivr__menu=Billing", made + "=Billing"};
    // The generated name may sort before or after ivr__menu, so both lists are sorted before they
    // are compared.
    expected.sort();
    QStringList registered = Registered(connection.Get());
    registered.sort();
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(state->ActivityID, Bstr(u"ivr__menu"));
    // A successful Apply clears both flags, so a later one has nothing left to register.
    for (const auto& [name, entry] : page->Activities()) EXPECT_FALSE(entry.Changed || entry.New) << name.toStdString();
}

TEST_F(IvrPages, AStoredActivityTheDistributorLostIsShownAndRegisteredAgain)
{
    auto state = CReportIVRActivity::Make();
    // The stored data carries the display name as well as the identifier, which lets the page show
    // an activity that the distributor does not list.
    state->put_Data(Bstr(u"2|10|ActivityID|0|9|ivr__lost|12|ActivityName|0|4|Lost|"));
    CPropertySheet sheet("IVR");
    auto* page = Open(state.Get(), sheet);
    EXPECT_EQ(page->ActivityBox()->currentText(), "Lost");
    page->SetModified(true);
    // The entry was neither made nor renamed on the page, yet Apply registers it because the
    // distributor has no such state.
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(Registered(connection.Get()), QStringList{"ivr__lost=Lost"});
}

TEST_F(IvrPages, AFailingRegistrationKeepsTheChangedFlags)
{
    Register(u"ivr__menu", u"Main menu");
    // The action's connection refuses every registration.
    distributor.FailRegistrations();
    auto state = CReportIVRActivity::Make();
    CPropertySheet sheet("IVR");
    auto* page = Open(state.Get(), sheet);
    EnterName("Billing");
    page->NewButton()->click();
    QString reported;
    // Captures by reference are fine here: Apply blocks until the panel is closed, so reported
    // outlives the callback.
    OnNextModal([&](QDialog* dialog) {
        auto* panel = dynamic_cast<CMessagePanel*>(dialog);
        ASSERT_NE(panel, nullptr);
        reported = panel->MessageBox()->toPlainText();
        panel->done(1);
    });
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(reported, "Cannot register IVR activity in ACD.");
    // Only the new Billing entry keeps its Changed flag; Main menu was not touched. With the page
    // still modified, the same Apply can be tried again.
    for (const auto& [name, entry] : page->Activities())
        EXPECT_EQ(entry.Changed, entry.DisplayName == "Billing") << name.toStdString();
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(Registered(connection.Get()), QStringList{"ivr__menu=Main menu"});
}

TEST_F(IvrPages, Screenshots)
{
    namespace Log = Platform::EventLog;
    Register(u"ivr__menu", u"Main menu");
    editor->names[-1] = Bstr(u"Count the menu");
    const QString dir = Testing::StatePictures::Folder();
    // State and dialog are made anew on each call, and the suffix goes into the file name, so one
    // run's pictures do not overwrite the other's.
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        auto state = CReportIVRActivity::Make();
        state->put_Data(Bstr(u"1|10|ActivityID|0|9|ivr__menu|"));
        state->Advise(editor.Get());
        for (auto [shown, name] : {std::pair{-1, "ReportIVRActivity-General"}, std::pair{0, "ReportIVRActivity-Transition"}})
            Testing::StatePictures::Pages(state.Get(), shown, name, suffix);
        CDialogEditIVRActivity dialog(QueueText(IDS_Q_IVR_ACTIVITY), nullptr);
        // Widens the dialog to at least 360 pixels and keeps its natural height: a hint of 280 by
        // 90 would become 360 by 90.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(360, 0)));
        dialog.show();
        EXPECT_TRUE(dialog.grab().save(dir + QString("/IVRActivityName-%1.png").arg(suffix)));
    });
}

} // namespace
