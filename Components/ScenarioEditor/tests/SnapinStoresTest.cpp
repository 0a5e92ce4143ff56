// The snap-in on both stores, driven as an administrator drives it through the console
// host: the scenario list's root loading, creating, saving and deleting scenarios, its
// message views, a scenario's rename and General page, on SQLite.
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditor.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/ScenarioPages.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Components/ScenarioEditor/tests/RecordingConsole.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/ScenarioStoresFixture.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QCheckBox>
#include <QDir>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace KELvo::ScenarioEditor {
namespace {

// As a namespace-scope initialiser this runs before the test bodies, so consoles, sheets and
// wizards find an application object when they are built.
static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Bstr;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;
using Testing::ConsoleDriver;

// What reached the stores through the root's storage.
struct StoreCalls {
    // Counts attempts, including one that is made to fail. Tests set it back to 0 to count from a
    // given step on.
    int saves = 0;
    int deletes = 0;
    int failSaveAt = 0; // the n-th save fails (0: none)
    bool refuseConnect = false;
};

// Passes each call on to the real storage after counting it, so the stores truly change. The
// counters live in the fixture and are held by reference, so the fixture has to outlive the
// storages. Storages that a test creates directly as ScenarioStorage are not counted.
class CountingStorage final : public ScenarioStorage {
public:
    explicit CountingStorage(StoreCalls& calls) : calls_(calls) {}
    HRESULT Connect(std::u16string_view kind) override
    {
        // A refusal returns before the base class is asked, so the stores stay unconnected for
        // this storage.
        return calls_.refuseConnect ? Platform::E_ACCESSDENIED : ScenarioStorage::Connect(kind);
    }
    HRESULT Save(std::u16string_view id, std::u16string_view name, std::u16string_view description,
                 std::u16string_view engine, std::u16string_view visual) override
    {
        // The counter goes up before the comparison, so the first save is number 1 and a
        // failSaveAt of 0 never matches. With failSaveAt at 2, the first save goes through and the
        // second returns E_FAIL without reaching the store.
        if (++calls_.saves == calls_.failSaveAt) return Platform::E_FAIL;
        return ScenarioStorage::Save(id, name, description, engine, visual);
    }
    HRESULT Delete(std::u16string_view id) override
    {
        ++calls_.deletes;
        return ScenarioStorage::Delete(id);
    }

private:
    StoreCalls& calls_;
};

// Puts a whole console on top of real stores. Start prepares the stores, the action modules, the
// snap-in's class object and the storage factory; a test then adds the snap-in through host_,
// drives it through console_ and answers its questions through prompter_. What was written is
// checked through separate store connections or through the counters in calls_.
class SnapinOnStores : public ::testing::Test {
protected:
    void SetUp() override { Start(true); }

    // Kept apart from SetUp so that derived fixtures can leave out the placeholder module or
    // choose another database while sharing the remaining steps.
    void Start(bool placeholderInstalled, Platform::Db::Backend backend = Platform::Db::Backend::Sqlite)
    {
        stores_ = std::make_unique<Testing::ScenarioStoresFixture>(backend);
        ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_MODULE), S_OK);
        if (placeholderInstalled) ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_UNKNOWN_MODULE), S_OK);
        RemoveBaseAttendant();
        // Registers the class from the code linked into this test, so the console host creates
        // this CScenarioEditor. Its roots then see the storage factory set below, and Root() can
        // cast the component data to the class.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_ScenarioEditor,
                      Platform::MakeClassFactory(Platform::CreatorOf<CScenarioEditor>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        // Each storage made here is a new object, but all of them report to the same counters. The
        // lambda holds the fixture's address in a static setting, so TearDown has to clear it.
        CScenariosRootNode::SetStorageFactory([this] { return std::make_unique<CountingStorage>(calls_); });
    }

    void TearDown() override
    {
        // Closing comes first, because a closing console still saves its scenarios and needs the
        // stores and the factory for that. A cookie of 0 means Start ended before the class object
        // was registered, and there is nothing to revoke.
        host_.Close();
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        CScenariosRootNode::SetStorageFactory({});
    }

    // The base configuration's own attendant service has no block graph: a root would not
    // list anything beside it.
    void RemoveBaseAttendant()
    {
        ScenarioServiceStore services;
        services.Connect();
        ComPtr<ICtkServices> all;
        ASSERT_EQ(services.Toolkit()->get_Services(all.Put()), S_OK);
        ComPtr<ICtkService> base;
        // get_Item finds the service by name, whereas Remove is given the object itself. The cast
        // to IDispatch makes the Variant an object and not some other type.
        ASSERT_EQ(all->get_Item(Variant(Bstr(u"SystemAttendant0")), base.Put()), S_OK);
        // The change is made between taking the update lock and committing the transaction, the
        // same bracket that AddExternalLine uses.
        ASSERT_EQ(services.Toolkit()->LockUpdate(1000), S_OK);
        ASSERT_EQ(all->Remove(Variant(static_cast<Platform::IDispatch*>(base.Get()))), S_OK);
        ASSERT_EQ(services.Toolkit()->CommitTransaction(), S_OK);
    }

    // Adds the snap-in through its wizard, choosing the kind page's radio button.
    void AddSnapin(const char* kindButton)
    {
        // Queued before AddSnapin, which runs the wizard and returns only when it is done. An
        // ASSERT inside the lambda leaves just the lambda, so the exit code checked below has to
        // tell whether the snap-in was added.
        prompter_.dialogs.push_back([kindButton](QDialog& wizard) {
            auto* button = wizard.findChild<QRadioButton*>(kindButton);
            ASSERT_NE(button, nullptr);
            button->click();
            wizard.accept();
        });
        ASSERT_EQ(console_.AddSnapin(CLSID_ScenarioEditor), 0);
    }

    // A system scenario list added, expanded (which names its root anew) and shown.
    void OpenSystemScenarios()
    {
        // The root is expanded under its kind's name but selected under another, because the
        // expand in between renames it. Callers wrap this helper in ASSERT_NO_FATAL_FAILURE, since
        // an ASSERT in here returns from the helper alone.
        AddSnapin("225");
        ASSERT_EQ(console_.Expand({u"System Auto-Attendant Scenarios"}), S_OK);
        ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    }

    CScenariosRootNode* Root()
    {
        ComPtr<CScenarioEditor> editor;
        auto data = host_.ComponentData(0);
        // The pointer is borrowed: the host's component data owns the root, so it is good while
        // the first snap-in stays open. With no component data the result is null.
        return data ? static_cast<CScenarioEditor*>(data.Get())->Root() : nullptr;
    }

    // A command that follows another too closely is ignored. A test calls this between two
    // commands that must both take effect; events are processed inside the wait so that the guard
    // can be released.
    static void WaitForTheCommandGuard()
    {
        ASSERT_TRUE(Testing::Eventually([] {
            QCoreApplication::processEvents();
            return !CommandGuardBusy();
        }));
    }

    // A scenario made as another console would have made it: in both stores, its texts
    // empty until the editor saves them.
    std::u16string StoredScenario(const std::u16string& name, std::u16string_view kind = kSystemKind)
    {
        // A storage of its own, not one from the factory, so preparing scenarios leaves calls_
        // untouched. The checks are EXPECT because gtest's ASSERT cannot be used in a function
        // that returns a value.
        ScenarioStorage storage;
        EXPECT_EQ(storage.Connect(kind), S_OK);
        std::u16string id;
        EXPECT_EQ(storage.Create(&id, name, kind), S_OK);
        return id;
    }

    std::u16string ServiceName(const std::u16string& id)
    {
        // Opens a new connection for each question, so the answer is what the store holds and not
        // what the root has in memory.
        ScenarioServiceStore services;
        services.Connect();
        std::u16string name, description;
        services.GetScenarioNameAndDescription(id, &name, &description);
        return name;
    }

    // Members are destroyed in reverse order: the driver before the host it refers to, and the
    // host before the counters and the stores that its scenarios still use.
    std::unique_ptr<Testing::ScenarioStoresFixture> stores_;
    StoreCalls calls_;
    Testing::ScriptedPrompter prompter_;
    Platform::Ui::CConsoleHost host_;
    ConsoleDriver console_{host_};
    Platform::DWORD cookie_ = 0;
};

// The root is driven directly here, with a recording console in place of the host, because the
// test is about the status texts sent while loading.
TEST_F(SnapinOnStores, LoadingThreeScenariosShowsTheProgressInWholePercentsThenReady)
{
    for (const char16_t* name : {u"A", u"B", u"C"}) StoredScenario(name);
    auto recording = Testing::RecordingConsole::Make();
    CScenariosRootNode root;
    root.SetConsole(recording.Get());
    // Reset has to bring the root to the ready state before LoadScenarios is called.
    root.Reset();
    ASSERT_EQ(root.GetState(), CScenariosRootNode::kReady);
    ASSERT_EQ(root.LoadScenarios(), S_OK);
    // The percentages are cut to whole numbers: 100 / 3 gives 33, 200 / 3 gives 66 and 300 / 3
    // gives 100. The first one is sent twice, so three scenarios make four progress texts before
    // "Ready".
    const std::vector<std::u16string> expected = {
        u"Loading Auto-Attendants... Please wait...|%33", u"Loading Auto-Attendants... Please wait...|%33",
        u"Loading Auto-Attendants... Please wait...|%66", u"Loading Auto-Attendants... Please wait...|%100", u"Ready"};
    EXPECT_EQ(recording->statusTexts, expected);
    ASSERT_EQ(root.Scenarios().size(), 3u);
    // Straight after loading, the name remembered as stored and the name shown must agree, or a
    // save would see a change nobody made.
    for (const auto& [id, scenario] : root.Scenarios()) EXPECT_EQ(scenario->storedName, scenario->DisplayName());
}

// Names are made unique by a number put directly after the base name: the first new scenario has
// none, the second ends in 1.
TEST_F(SnapinOnStores, NewAutoAttendantOnAPersonalQueueRootNamesItsScenariosUniquely)
{
    AddSnapin("226");
    ASSERT_EQ(console_.Children({}), QStringList{"Agent's Personal Queue Scenarios"});
    ASSERT_EQ(console_.Expand({u"Agent's Personal Queue Scenarios"}), S_OK);
    // Every expand resets the root, which names it anew.
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    EXPECT_EQ(Root()->Kind(), kPersonalQueueKind);
    EXPECT_EQ(console_.Rows().size(), 0u);
    ASSERT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK);
    // The ignored command still returns S_OK, so the list's single row, not the result, shows that
    // nothing was created.
    EXPECT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK) << "a second one at once does nothing";
    EXPECT_EQ(console_.RowNames(), QStringList{"New Personal Queue Scenario"});
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK);
    EXPECT_EQ(console_.RowNames(), (QStringList{"New Personal Queue Scenario", "New Personal Queue Scenario1"}));
    EXPECT_EQ(console_.Status(), "Ready");
    EXPECT_EQ(console_.Children({u"System Auto-Attendants"}),
              (QStringList{"New Personal Queue Scenario", "New Personal Queue Scenario1"}));
    // Three commands ran, but the ignored one created nothing, so two scenarios account for two
    // saves.
    ASSERT_EQ(calls_.saves, 2) << "each new scenario's texts are written once";
    const auto menu = console_.MenuNames(0);
    EXPECT_EQ(menu.count("Primary Auto-Attendant"), 0) << "only system scenarios can answer external lines";

    // What was created is what a new console lists.
    const auto views = console_.View().Columns();
    // The column for the primary attendant is there for this kind as well, although the menu item
    // is not.
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[3].title, u"Primary Auto-Attendant");
}

TEST_F(SnapinOnStores, ANewCampaignScenarioWaitsForTheConnectionAndEachWayEndsInADisconnect)
{
    // An addition to the modules that Start registers, made before the snap-in is opened so that
    // its types are known when the root loads.
    ASSERT_EQ(Platform::RegisterModule(KELVO_FLOWSTEP_QUEUE_MODULE), S_OK);
    AddSnapin("216");
    ASSERT_EQ(console_.Expand({u"Outbound Campaign Scenarios"}), S_OK);
    ASSERT_EQ(Root()->Kind(), kOutboundKind);
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    ASSERT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK);
    ASSERT_EQ(Root()->Scenarios().size(), 1u);
    const CScenarioNode& scenario = *Root()->Scenarios().begin()->second;
    const std::int32_t first = scenario.Table().FirstActionId();
    const ActionTypeInfo& wait = scenario.TypeOf(first);
    EXPECT_EQ(wait.classId, kWaitOutboundClassId);
    // Without at least one required transition the loop below would have nothing to check and the
    // test would pass on an empty list.
    ASSERT_GT(wait.minTransitions, 0);
    const NumberList& targets = scenario.Table().Records().at(first).transitions;
    ASSERT_EQ(targets.size(), static_cast<std::size_t>(wait.minTransitions));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(scenario.TypeOf(targets[i]).classId, kDisconnectClassId) << i;
        // relations is keyed by the child action and holds the transition's index and the parent.
        // The disconnect behind transition 0 must be filed as (0, first), the next as (1, first).
        EXPECT_EQ(scenario.Visual().relations.at(targets[i]),
                  (std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(i), first)))
            << "each disconnect hangs under its transition";
    }
    // The text stored for the first action under -1 has to begin as the action type's display
    // name.
    EXPECT_EQ(scenario.Visual().actionTexts.at({first, -1}).first, wait.displayName);
}

// Follows one scenario through creation, an idle save, and two renames. The waits between commands
// are part of the test: where one is left out, the second command is meant to be dropped.
TEST_F(SnapinOnStores, SavingWritesOnlyWhatChangedAndASecondSaveAtOnceDoesNothing)
{
    AddSnapin("225");
    ASSERT_EQ(console_.Select({u"System Auto-Attendant Scenarios"}), S_OK);
    ASSERT_EQ(console_.Expand({u"System Auto-Attendant Scenarios"}), S_OK);
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    const auto buttons = console_.View().ToolbarButtons();
    ASSERT_EQ(buttons.size(), 3u);
    for (const auto& button : buttons) EXPECT_TRUE(button.state & TBSTATE_ENABLED) << button.command;
    EXPECT_EQ(buttons[0].tooltip, u"Create a new Auto-Attendant");
    ASSERT_EQ(console_.ClickButton(ID_NEW_AUTO_ATTENDANT), S_OK);
    ASSERT_EQ(console_.RowNames(), QStringList{"New System Auto-Attendant Scenario"});
    WaitForTheCommandGuard();
    // Creating the scenario has written its texts already. Starting again from 0 leaves the
    // following checks to count the save command's own writes.
    calls_.saves = 0;

    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(calls_.saves, 0) << "an unchanged scenario writes nothing";
    WaitForTheCommandGuard();

    ASSERT_EQ(console_.SelectRows({0}), S_OK);
    // A rename in the list changes the node in memory; the store learns of it with the next save.
    ASSERT_EQ(host_.Rename(0, 0, u"Front desk"), S_OK);
    EXPECT_EQ(console_.RowNames(), QStringList{"Front desk"});
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    ASSERT_EQ(Root()->Scenarios().size(), 1u);
    const std::u16string id = Root()->Scenarios().begin()->first;
    EXPECT_EQ(calls_.saves, 1) << "the engine text keeps the scenario's name";
    EXPECT_EQ(ServiceName(id), u"Front desk");

    // No wait on purpose: this save comes right after the previous one and is dropped, so the
    // store keeps the old name. The new name is not lost, as the same command after the wait
    // writes it.
    ASSERT_EQ(host_.Rename(0, 0, u"Reception"), S_OK);
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(ServiceName(id), u"Front desk") << "a save within 20 ms of the last does nothing";
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(ServiceName(id), u"Reception");
}

// The scenarios are kept in a map ordered by id, not by name, so the checks speak of the first,
// second and third position and not of A, B and C.
TEST_F(SnapinOnStores, AFailingSaveKeepsTheScenariosSavedBeforeIt)
{
    for (const char16_t* name : {u"A", u"B", u"C"}) StoredScenario(name);
    CScenariosRootNode root;
    root.Reset();
    ASSERT_EQ(root.LoadScenarios(), S_OK);
    calls_.failSaveAt = 2;
    // With false as its argument SaveAll lets the storage's error out as an exception, so a caller
    // has to be ready to catch it.
    EXPECT_THROW(root.SaveAll(false), Platform::ComError) << "the failing scenario's error ends the save";
    EXPECT_EQ(calls_.saves, 2) << "the save ends at the failing scenario";
    std::vector<bool> saved;
    // savedEngineText is empty until a scenario's save has succeeded, which makes it the mark for
    // what reached the store.
    for (const auto& [id, scenario] : root.Scenarios()) saved.push_back(!scenario->savedEngineText.empty());
    // The first save succeeded, the second was refused and so left no mark, and the third was
    // never tried.
    EXPECT_EQ(saved, (std::vector<bool>{true, false, false}));
    // Looks in the store itself through a separate storage: the engine text found there has to be
    // the one the first node believes it saved.
    ScenarioStorage storage;
    ASSERT_EQ(storage.Connect(kSystemKind), S_OK);
    std::u16string name, description, engine, visual;
    ASSERT_EQ(storage.Load(root.Scenarios().begin()->first, &name, &description, &engine, &visual), S_OK);
    EXPECT_EQ(engine, root.Scenarios().begin()->second->savedEngineText);
}

TEST_F(SnapinOnStores, StoresThatCannotBeReachedShowTheMessageView)
{
    // Must be set before the snap-in is opened, because the root connects while it is being
    // expanded.
    calls_.refuseConnect = true;
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    EXPECT_EQ(Root()->GetState(), CScenariosRootNode::kStoresUnreachable);
    ASSERT_TRUE(console_.ShowsMessageView());
    EXPECT_EQ(console_.MessageTitle(), "Kelvo Auto-Attendant Scenarios");
    EXPECT_EQ(console_.MessageBody(), "Can not connect to database. Please check that the database server is running.");
    // With the stores unreachable both commands have to refuse with E_FAIL, and here SaveAll
    // reports by its result and not by an exception.
    EXPECT_EQ(Root()->NewAutoAttendant(), Platform::E_FAIL);
    EXPECT_EQ(Root()->SaveAll(true), Platform::E_FAIL);
}

class SnapinWithoutPlaceholder : public SnapinOnStores {
protected:
    // Leaves out the placeholder's module and is otherwise the same start, so the stores can be
    // reached and the missing action type alone changes the outcome.
    void SetUp() override { Start(false); }
};

TEST_F(SnapinWithoutPlaceholder, NoInstalledPlaceholderShowsTheMessageView)
{
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    // A different state from the one for unreachable stores, with its own message, so an
    // administrator can tell an incomplete installation from a database that is down.
    EXPECT_EQ(Root()->GetState(), CScenariosRootNode::kNoActionTypes);
    ASSERT_TRUE(console_.ShowsMessageView());
    EXPECT_EQ(console_.MessageBody(),
              "Can not find action GUI blocks. You may need to reinstall Kelvo Call Center Server software.");
}

TEST_F(SnapinOnStores, TheScenarioNodeRenamesDeletesAndRefreshesAsTheAdministratorAsks)
{
    const std::u16string lined = StoredScenario(u"Lined");
    const std::u16string unlined = StoredScenario(u"Unlined");
    {
        ScenarioServiceStore services;
        services.Connect();
        // In UpdateScenarioService a nullopt leaves a field as it is, while an empty string clears
        // it. That is the difference between the untouched names and the address taken from
        // "Unlined" below.
        services.UpdateScenarioService(lined, std::nullopt, u"Answers the front desk", std::nullopt, u"7301");
        // A new scenario's line takes the first free address of the range: this one gives it up.
        services.UpdateScenarioService(unlined, std::nullopt, std::nullopt, std::nullopt, u"");
    }
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    auto rows = console_.Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Sorts a copy of the rows, as their order in the list is not that of the names. The row
    // numbers used later are looked up in the unsorted list.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows[0], (QStringList{"Lined", "7301", "Answers the front desk", ""}));
    // No external line names an attendant: every scenario without a line is the primary one.
    EXPECT_EQ(rows[1], (QStringList{"Unlined", "", "", "Yes"}));
    const int linedRow = console_.RowNames().indexOf("Lined");
    // There are two rows, so the other one is 1 - linedRow: 0 gives 1 and 1 gives 0.
    const int unlinedRow = 1 - linedRow;

    // A scenario shown in the tree: its description in the bar, its own two columns.
    ASSERT_EQ(console_.Select({u"System Auto-Attendants", u"Lined"}), S_OK);
    EXPECT_EQ(console_.View().DescriptionText(), u"Answers the front desk");
    ASSERT_EQ(console_.View().Columns().size(), 2u);
    EXPECT_EQ(console_.View().Columns()[0].title, u"Name");
    EXPECT_EQ(console_.View().Columns()[0].width, 200);
    EXPECT_EQ(console_.View().Columns()[1].title, u"Description");
    EXPECT_EQ(console_.View().Columns()[1].width, 400);
    ASSERT_EQ(console_.Select({u"System Auto-Attendants", u"Unlined"}), S_OK);
    EXPECT_EQ(console_.View().DescriptionText(), u"(no description)");
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);

    prompter_.messages.clear();
    ASSERT_EQ(console_.SelectRows({linedRow}), S_OK);
    // The refusal comes back as S_FALSE together with a message. Unlike the General page, a rename
    // in the list does not accept the scenario's own name.
    ASSERT_EQ(host_.Rename(0, linedRow, u"Lined"), S_FALSE) << "its own name is refused";
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "An auto-attendant with this name already exists!\nPlease choose a unique name.");
    EXPECT_EQ(prompter_.messages[0].caption, "Incorrect Name Value");

    ASSERT_EQ(console_.SelectRows({unlinedRow}), S_OK);
    EXPECT_FALSE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED))
        << "the primary auto-attendant cannot be deleted";
    EXPECT_EQ(console_.View().DefaultVerb(), Platform::Ui::MMC_VERB_PROPERTIES);
    prompter_.messages.clear();
    // The host is told to run the verb although the view shows it disabled, so the node itself has
    // to refuse: no question is asked and both scenarios stay.
    host_.RunVerb(0, unlinedRow, Platform::Ui::MMC_VERB_DELETE);
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_EQ(Root()->Scenarios().size(), 2u);

    ASSERT_EQ(console_.SelectRows({linedRow}), S_OK);
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
    // Answers are queued before the verb runs, because the question is asked and answered inside
    // the call.
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::No);
    ASSERT_EQ(host_.RunVerb(0, linedRow, Platform::Ui::MMC_VERB_DELETE), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text,
              "Are you sure you want to delete this Auto-Attendant? This operation can not be undone!");
    EXPECT_EQ(prompter_.messages[0].buttons, Platform::Ui::MessageButtons::YesNo);
    // The second of the Yes and No buttons is the default, so pressing Enter without reading does
    // not delete.
    EXPECT_EQ(prompter_.messages[0].defaultButton, Platform::Ui::DefaultButton::Second);
    EXPECT_EQ(Root()->Scenarios().size(), 2u);
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::Yes);
    ASSERT_EQ(host_.RunVerb(0, linedRow, Platform::Ui::MMC_VERB_DELETE), S_OK);
    EXPECT_EQ(console_.RowNames(), QStringList{"Unlined"});
    // The list shows the root's memory; this separate storage shows that the deletion reached the
    // store, leaving one id.
    ScenarioStorage storage;
    ASSERT_EQ(storage.Connect(kSystemKind), S_OK);
    EXPECT_EQ(storage.Ids().size(), 1u) << "the service is gone";

    prompter_.messages.clear();
    // Declines the refresh, so the test covers the wording and the default button of the question
    // and not the reload itself.
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::No);
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    ASSERT_EQ(console_.Verb(Platform::Ui::MMC_VERB_REFRESH), S_OK);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text,
              "Do you want to revert to the saved configuration?\nIf you made any changes they will be lost!");
    EXPECT_EQ(prompter_.messages[0].icon, Platform::Ui::MessageIcon::Question);
    EXPECT_EQ(prompter_.messages[0].defaultButton, Platform::Ui::DefaultButton::Second);
}

TEST_F(SnapinOnStores, TheGeneralPageKeepsNamesUniqueAndWritesTheServiceOnly)
{
    const std::u16string first = StoredScenario(u"First");
    const std::u16string second = StoredScenario(u"Second");
    {
        ScenarioServiceStore services;
        services.Connect();
        // Gives the second scenario a known line address, which the page of the first one is later
        // refused.
        services.UpdateScenarioService(second, std::nullopt, std::nullopt, std::nullopt, u"7302");
    }
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    // Their texts are written once; from then on only what changes is.
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(calls_.saves, 2);
    const int row = console_.RowNames().indexOf("First");
    ASSERT_EQ(console_.SelectRows({row}), S_OK);
    Platform::Ui::CPropertySheet* sheet = console_.OpenProperties(row);
    ASSERT_NE(sheet, nullptr);
    // The cast checks that the sheet's first page is the General page; any other page type gives
    // null and ends the test.
    auto* page = dynamic_cast<CScenarioGeneralPage*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Name()->text(), "First");
    EXPECT_TRUE(page->Warning()->text().isEmpty());
    EXPECT_TRUE(page->AutoAnswer()->isChecked());
    EXPECT_TRUE(page->AutoAnswer()->isEnabled());

    EXPECT_TRUE(page->OnApply()) << "its own name is accepted";
    // The name check comes first and puts the focus back in the name field, so the user can
    // correct it straight away.
    page->Name()->setText("Second");
    EXPECT_FALSE(page->OnApply());
    ASSERT_FALSE(prompter_.messages.empty());
    EXPECT_EQ(prompter_.messages.back().caption, "Incorrect Name Value");
    EXPECT_EQ(sheet->focusWidget(), page->Name());

    // The name is now valid and the address is not. Both have to be checked before anything is
    // written, otherwise the new name would stay in the service after the apply was refused.
    page->Name()->setText("Front desk");
    page->Address()->setText("7302");
    prompter_.messages.clear();
    EXPECT_FALSE(page->OnApply()) << "another line's address";
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Address is invalid or is already used");
    EXPECT_EQ(ServiceName(first), u"First") << "nothing of the refused apply is written";
    EXPECT_EQ(Root()->Scenarios().at(first)->DisplayName(), u"First");

    page->Address()->setText("7305");
    page->AutoAnswer()->setChecked(false);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(ServiceName(first), u"Front desk");
    ScenarioServiceStore services;
    services.Connect();
    std::u16string answer, address;
    // A null pointer is passed for each output that is not wanted.
    services.ReadScenarioInputs(first, nullptr, nullptr, &answer, nullptr);
    services.GetScenarioAddress(first, &address);
    EXPECT_EQ(answer, u"0") << "auto-answer is the service's input 2";
    EXPECT_EQ(address, u"7305");
    // The page writes the service during OnApply, but the node hears of it through a posted event.
    // Without processing events here, the list would still show the old name.
    ConsoleDriver::Settle();
    EXPECT_EQ(console_.RowNames().indexOf("Front desk"), row) << "the node took the change on the console's thread";
    EXPECT_TRUE(page->Warning()->text().isEmpty());
    calls_.saves = 0;
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(calls_.saves, 0) << "a scenario renamed on its page has only its service updated";
    // The stored name follows the page's change, which is why the save above found no renamed
    // scenario to write.
    EXPECT_EQ(Root()->Scenarios().at(first)->storedName, u"Front desk");

    // Deleted by another program: the page warns and saves nothing.
    {
        ScenarioStorage storage;
        ASSERT_EQ(storage.Connect(kSystemKind), S_OK);
        ASSERT_EQ(storage.Delete(first), S_OK);
    }
    // Tells the page to look at its scenario again, standing in for the notice that would come
    // from the console. The service is gone by now, so the warning must appear.
    page->OnNodeChanged(0, -1);
    EXPECT_EQ(page->Warning()->text(),
              "WARNING: This Auto-Attendant has been deleted from outside of this snap-in. Properties for this "
              "Auto-Attendant will not be saved.");
    sheet->Cancel();
}

// The administrator's round on either database: a new scenario saved, renamed, saved
// again with only what changed, and deleted; the console's close saves what is left.
class SnapinOnBothStores : public SnapinOnStores, public ::testing::WithParamInterface<Platform::Db::Backend> {
protected:
    // The test parameter is the database, so each test of this fixture runs once on each backend.
    void SetUp() override { Start(true, GetParam()); }
};

// The running count of saves ties the steps together: 1 after creating, 3 after the first save
// command, still 3 after the second and after closing.
TEST_P(SnapinOnBothStores, CreateRenameSaveDeleteAndCloseReachBothStores)
{
    StoredScenario(u"Kept");
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    ASSERT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK);
    ASSERT_EQ(Root()->Scenarios().size(), 2u);
    EXPECT_EQ(calls_.saves, 1);
    const int made = console_.RowNames().indexOf("New System Auto-Attendant Scenario");
    ASSERT_GE(made, 0);
    // Scenarios are keyed by an id that the store makes up, so the new one has to be found by its
    // default name.
    std::u16string madeId;
    for (const auto& [id, scenario] : Root()->Scenarios())
        if (scenario->DisplayName() == u"New System Auto-Attendant Scenario") madeId = id;
    {
        ScenarioServiceStore services;
        services.Connect();
        // Without a line the scenario would count as the primary attendant, which cannot be
        // deleted. With an address of its own it can be, once the list has been reloaded.
        services.UpdateScenarioService(madeId, std::nullopt, std::nullopt, std::nullopt, u"7310");
    }
    ASSERT_EQ(console_.SelectRows({made}), S_OK);
    ASSERT_EQ(host_.Rename(0, made, u"Night"), S_OK);
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    // One save from creating, one for the renamed scenario and one for "Kept", whose texts were
    // still empty in the store: 1 + 1 + 1 = 3.
    EXPECT_EQ(calls_.saves, 3) << "the new scenario's renamed texts and the stored one's first texts";
    EXPECT_EQ(ServiceName(madeId), u"Night");
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    EXPECT_EQ(calls_.saves, 3) << "nothing changed since";

    // The line address is read when the scenario list loads: load it again.
    ASSERT_EQ(console_.Select({u"System Auto-Attendants"}), S_OK);
    // The refresh asks before it discards changes. Yes is queued here, and another Yes further
    // down for the deletion.
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::Yes);
    ASSERT_EQ(console_.Verb(Platform::Ui::MMC_VERB_REFRESH), S_OK);
    const int night = console_.RowNames().indexOf("Night");
    ASSERT_GE(night, 0);
    ASSERT_EQ(console_.SelectRows({night}), S_OK);
    prompter_.answers.push_back(Platform::Ui::MessageAnswer::Yes);
    ASSERT_EQ(host_.RunVerb(0, night, Platform::Ui::MMC_VERB_DELETE), S_OK);
    EXPECT_EQ(calls_.deletes, 1);
    ScenarioStorage storage;
    ASSERT_EQ(storage.Connect(kSystemKind), S_OK);
    EXPECT_EQ(storage.Ids().size(), 1u);
    std::u16string name, description, engine, visual;
    // Loading by the id of a deleted scenario has to fail with E_INVALIDARG and not return empty
    // texts with a success code.
    EXPECT_EQ(storage.Load(madeId, &name, &description, &engine, &visual), Platform::E_INVALIDARG)
        << "the deleted scenario's service is gone";

    const std::u16string kept = Root()->Scenarios().begin()->first;
    // Changes the description in memory alone. It belongs to the service and not to the engine or
    // visual text, so closing must write it without raising the count of text saves.
    Root()->Scenarios().begin()->second->SetDescription(u"Changed before closing");
    const int before = calls_.saves;
    host_.Close();
    EXPECT_EQ(calls_.saves, before) << "the texts did not change";
    ScenarioServiceStore services;
    services.Connect();
    std::u16string keptName, keptDescription;
    services.GetScenarioNameAndDescription(kept, &keptName, &keptDescription);
    EXPECT_EQ(keptDescription, u"Changed before closing") << "closing the console saves every scenario without asking";
}

// The last argument names the two runs after their database instead of by number; gtest accepts
// letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Backends, SnapinOnBothStores,
                         ::testing::Values(Platform::Db::Backend::Sqlite, Platform::Db::Backend::Postgresql),
                         [](const auto& info) { return info.param == Platform::Db::Backend::Sqlite ? "Sqlite" : "Postgresql"; });

// The external lines' attendant address, and a new external line with one.
std::vector<std::u16string> AttendantAddresses()
{
    ScenarioServiceStore services;
    services.Connect();
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    ComPtr<IEnumCtkSwitchboardLine> external;
    std::vector<std::u16string> out;
    // A switchboard or line list that cannot be had gives an empty result, which then fails the
    // caller's comparison with the expected addresses.
    if (services.Toolkit()->get_Switchboard(switchboard.Put()) != S_OK || switchboard->get_Lines(lines.Put()) != S_OK ||
        lines->EnumerateLines(1, external.Put()) != S_OK)
        return out;
    for (;;) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        std::uint32_t fetched = 0;
        // Fetches one line at a time. An enumerator returns something other than S_OK once it
        // cannot fill the request, which ends the loop; the fetched count is checked as well.
        if (external->Next(1, line.Put(), &fetched) != S_OK || !fetched) break;
        ComPtr<ICtkSwitchboardExternalLine> trunk;
        Bstr address;
        // A line that does not offer the external line interface, or does not give its address, is
        // passed over, so the result can be shorter than the enumeration.
        if (line->QueryInterface(IID_ICtkSwitchboardExternalLine, trunk.PutVoid()) == S_OK &&
            trunk->get_AttendantAddress(&address) == S_OK)
            out.emplace_back(address.View());
    }
    return out;
}

// Works on the switchboard through its own connection and commits before returning, so a snap-in
// opened afterwards sees the line. A failed ASSERT returns from this helper alone, hence the
// ASSERT_NO_FATAL_FAILURE around its calls.
void AddExternalLine(const char16_t* pool, const char16_t* attendant)
{
    ScenarioServiceStore services;
    services.Connect();
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(services.Toolkit()->get_Switchboard(switchboard.Put()), S_OK);
    ASSERT_EQ(switchboard->get_Lines(lines.Put()), S_OK);
    ASSERT_EQ(services.Toolkit()->LockUpdate(1000), S_OK);
    ComPtr<ICtkSwitchboardExternalLine> line;
    ASSERT_EQ(lines->CreateExternalLine(2, Bstr(pool), Bstr(u"Trunk"), line.Put()), S_OK);
    ASSERT_EQ(line->put_AttendantAddress(Bstr(attendant)), S_OK);
    ASSERT_EQ(services.Toolkit()->CommitTransaction(), S_OK);
}

// The primary attendant is no mark on the scenario: it is the one whose address the external lines
// carry. Two lines are set up so that a change made to just one of them would show.
TEST_F(SnapinOnStores, ThePrimaryAutoAttendantIsTheOneTheExternalLinesHandTheirCallsTo)
{
    for (const auto& [name, address] : {std::pair{u"Front", u"7301"}, std::pair{u"Back", u"7302"}}) {
        const std::u16string id = StoredScenario(name);
        ScenarioServiceStore services;
        services.Connect();
        services.UpdateScenarioService(id, std::nullopt, std::nullopt, std::nullopt, address);
    }
    ASSERT_NO_FATAL_FAILURE(AddExternalLine(u"Trunks A", u"7301"));
    ASSERT_NO_FATAL_FAILURE(AddExternalLine(u"Trunks B", u"7301"));
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    // Read while the list loads, which is why the lines are added before the snap-in is opened.
    EXPECT_EQ(Root()->primaryAddress, u"7301");
    const int front = console_.RowNames().indexOf("Front");
    const int back = console_.RowNames().indexOf("Back");
    ASSERT_GE(front, 0);
    ASSERT_GE(back, 0);
    // Index 3 is the fourth column, the one titled "Primary Auto-Attendant".
    EXPECT_EQ(console_.Rows()[front][3], "Yes");
    EXPECT_EQ(console_.Rows()[back][3], "");

    // Finds the item by its command id, so the caption does not matter. A missing item is reported
    // with ADD_FAILURE because an ASSERT cannot leave a lambda that returns a bool.
    auto checked = [&](int row) {
        for (const auto& entry : console_.Menu(row))
            if (entry.command == ID_PRIMARY_AUTO_ATTENDANT) return (entry.flags & MF_CHECKED) != 0;
        ADD_FAILURE() << "no Primary Auto-Attendant item";
        return false;
    };
    ASSERT_EQ(console_.SelectRows({front}), S_OK);
    EXPECT_TRUE(checked(front));
    EXPECT_FALSE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
    ASSERT_EQ(console_.RunMenu("Primary Auto-Attendant", front), S_OK);
    EXPECT_EQ(AttendantAddresses(), (std::vector<std::u16string>{u"7301", u"7301"})) << "already primary: nothing changes";

    ASSERT_EQ(console_.SelectRows({back}), S_OK);
    EXPECT_FALSE(checked(back));
    ASSERT_EQ(console_.RunMenu("Primary Auto-Attendant", back), S_OK);
    // Choosing another attendant writes its address to both lines, after which the mark moves from
    // one row to the other.
    EXPECT_EQ(AttendantAddresses(), (std::vector<std::u16string>{u"7302", u"7302"})) << "every external line is told";
    EXPECT_EQ(Root()->primaryAddress, u"7302");
    EXPECT_EQ(console_.Rows()[front][3], "");
    EXPECT_EQ(console_.Rows()[back][3], "Yes");
    ASSERT_EQ(console_.SelectRows({front}), S_OK);
    // The former primary attendant can be deleted again as soon as the lines point elsewhere,
    // without reloading the list.
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
}

TEST_F(SnapinOnStores, AnOpenGeneralPageFollowsItsScenariosRenameAndClosesWhenTheScenarioGoes)
{
    const std::u16string id = StoredScenario(u"Day");
    {
        ScenarioServiceStore services;
        services.Connect();
        // Gives the scenario a line so that it is not the primary one; otherwise the deletion
        // further down would be refused.
        services.UpdateScenarioService(id, std::nullopt, std::nullopt, std::nullopt, u"7320");
    }
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    ASSERT_EQ(console_.SelectRows({0}), S_OK);
    // A QPointer, because the sheet may be destroyed by the deletion below; the pointer then turns
    // null and does not dangle.
    QPointer<Platform::Ui::CPropertySheet> sheet = console_.OpenProperties(0);
    ASSERT_TRUE(sheet);
    auto* page = dynamic_cast<CScenarioGeneralPage*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    CScenarioNode* node = page->Node();
    ASSERT_NE(node, nullptr);
    // The open page occupies one slot in its node, through which the node can reach it when it
    // changes or goes away.
    EXPECT_EQ(node->PageSlots(), 1u);

    ASSERT_EQ(host_.Rename(0, 0, u"Evening"), S_OK);
    // The page learns of a rename through the event queue, so it shows the old name until events
    // have been processed.
    EXPECT_EQ(page->Name()->text(), "Day") << "the page hears of the change on its own turn";
    ConsoleDriver::Settle();
    EXPECT_EQ(page->Name()->text(), "Evening");

    prompter_.answers.push_back(Platform::Ui::MessageAnswer::Yes);
    ASSERT_EQ(host_.RunVerb(0, 0, Platform::Ui::MMC_VERB_DELETE), S_OK);
    // Checked before any event is processed: a deleted node must cut the page loose at once, or
    // the page would keep a pointer to an object that no longer exists while its sheet waits to
    // close.
    EXPECT_EQ(page->Node(), nullptr) << "the page lets go of its node at once";
    ASSERT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Both outcomes count as closed, a sheet already destroyed and one merely hidden. The null
        // test comes first, since the visibility can be asked of a living sheet only.
        return sheet.isNull() || !sheet->isVisible();
    })) << "the sheet closes as cancelled";
}

TEST_F(SnapinOnStores, ExternalAutoAnswerDisablesTheScenariosOwnAutoAnswer)
{
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Switchboard", key),
              0);
    // Set before the sheet is opened. In the General page test above, where the value is not set,
    // the same check box is enabled.
    ASSERT_EQ(key.SetDword("ExternalAutoAnswer", 1), 0);
    StoredScenario(u"Only");
    ASSERT_NO_FATAL_FAILURE(OpenSystemScenarios());
    ASSERT_EQ(console_.SelectRows({0}), S_OK);
    Platform::Ui::CPropertySheet* sheet = console_.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    auto* page = dynamic_cast<CScenarioGeneralPage*>(sheet->Page(0));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->AutoAnswer()->isEnabled());
    sheet->Cancel();
}

// Pictures of the console with the scenario list, the kind wizard, the General page, the
// error lookup and the message view of stores that cannot be reached, in English and in
// Russian, written to <build>/screenshots/ScenarioEditor/<name>-<language>.png for review.
TEST_F(SnapinOnStores, ScreenshotsInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    // Without the variable the pictures go below the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ScenarioEditor";
    ASSERT_TRUE(QDir().mkpath(dir));
    // Renders the widget into a picture and names the file from the two parts, so "GeneralPage"
    // and "ru" make GeneralPage-ru.png. A file that cannot be written is noted, and the other
    // pictures are still taken.
    auto save = [&](QWidget& widget, const char* name, const char* suffix) {
        const QString file = dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    };
    for (const char16_t* name : {u"Front desk", u"After hours"}) StoredScenario(name);
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Set before the host, wizard and window of this pass are created, so that their texts are
        // taken in this language.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const bool reachable : {true, false}) {
            // The second pass of each language refuses the connection, which turns the scenario
            // list into the message view.
            calls_.refuseConnect = !reachable;
            // A host of its own for each pass, not the fixture's, so each picture starts from a
            // console with a single snap-in.
            Platform::Ui::CConsoleHost host;
            ConsoleDriver console(host);
            // suffix is copied by name because C++17 does not let a lambda capture a structured
            // binding directly. The rest is captured by reference, which holds as the wizard runs
            // within this pass.
            prompter_.dialogs.push_back([&, suffix = suffix, reachable](QDialog& wizard) {
                wizard.resize(520, 360);
                // The wizard looks the same whether or not the stores can be reached, so one
                // picture per language is enough.
                if (reachable) save(wizard, "KindWizard", suffix);
                wizard.accept();
            });
            ASSERT_EQ(console.AddSnapin(CLSID_ScenarioEditor), 0);
            // The root's name depends on the language and changes on expanding, so it is read back
            // before and after instead of being written out here.
            const QString rootName = console.Children({}).value(0);
            ASSERT_EQ(console.Expand({rootName.toStdU16String()}), S_OK);
            const QString loaded = console.Children({}).value(0);
            ASSERT_EQ(console.Select({loaded.toStdU16String()}), S_OK);
            Platform::Ui::CConsoleWindow window(host, 0);
            window.resize(900, 420);
            window.show();
            window.RefreshTree();
            window.RefreshView();
            ConsoleDriver::Settle();
            save(window, reachable ? "ScenarioList" : "MessageView", suffix);
            if (reachable) {
                ASSERT_EQ(console.SelectRows({0}), S_OK);
                Platform::Ui::CPropertySheet* sheet = console.OpenProperties(0);
                ASSERT_NE(sheet, nullptr);
                sheet->resize(480, 380);
                save(*sheet, "GeneralPage", suffix);
                sheet->Cancel();
                auto* root = static_cast<CScenarioEditor*>(host.ComponentData(0).Get())->Root();
                // The error lookup is a guarded command too: called too soon after another it
                // would do nothing, and there would be no window to fill.
                WaitForTheCommandGuard();
                ASSERT_EQ(root->ErrorLookup(), S_OK);
                ASSERT_TRUE(root->ErrorLookupDialog()->HasWindow());
                // Sample entries for the picture. Neither is selected, so their numbers need not
                // belong to real nodes.
                root->ErrorLookupDialog()->AddEntry(QStringLiteral("Front desk: the prompt file is missing"), 1);
                root->ErrorLookupDialog()->AddEntry(QStringLiteral("After hours: no transition leads anywhere"), 2);
                save(*root->ErrorLookupDialog()->Window(), "ErrorLookup", suffix);
                WaitForTheCommandGuard();
            }
            host.Close();
        }
    }
    // The language is a setting of the module and not of this test, so it is put back for the
    // tests that run afterwards in the same process.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

} // namespace
} // namespace KELvo::ScenarioEditor
