// The scenario's graph as the console shows and changes it, on SQLite with the landed state
// modules: action nodes with their transitions, references and menus, the transition
// configurator the pages call (queued while a sheet is open, run in posting order), the
// detached folder, attaching a reference, the first-action change through the Next Action
// dialog, and a scenario of every action type saved, reloaded and saved again unchanged.
#include "Components/ScenarioEditor/Model/EditorSupport.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/ScenarioEditor/Snapin/ActionNode.h"
#include "Components/ScenarioEditor/Snapin/DetachedActionsNode.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/NextActionDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditor.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Components/ScenarioEditor/Snapin/TransitionNode.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/ScenarioStoresFixture.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

namespace KELvo::ScenarioEditor {
namespace {

// Drives the scenario editor's snap-in through a console host on an offscreen application and
// checks the node tree, the graph's tables and the built texts against one another. The fixture
// sets up the stores, registers the state modules and the snap-in class, and lets a scripted
// wizard make one scenario, from which the tests start. Changes go in through the graph, the
// nodes, the transition configurator or menu commands, and are read back from the scenario's
// tables and from the console. Dialog answers have to be queued before the command that opens the
// dialog, and work a command leaves running has to be waited for before its result is read.
static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Bstr;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;
using Testing::ConsoleDriver;

// Tests pick action types by class id and ask the catalogue for the display name, because the
// graph calls take a type by that name.
constexpr char16_t kMenuClass[] = u"{FA844FEB-E1FF-4240-A5DB-A857C4B2F788}";
constexpr char16_t kPlayerClass[] = u"{9D252B90-C534-46E2-BAB5-044D98EF4D63}";
constexpr char16_t kRoot[] = u"System Auto-Attendants";

// Holds one console with one snap-in and one scenario. The helpers are built on that: index 0 is
// the snap-in and the first entry of the scenario map is the scenario under test.
class SnapinGraph : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test body from running, but TearDown still runs, so each
    // resource must be in a state TearDown can handle at any point.
    void SetUp() override
    {
        stores_ = std::make_unique<Testing::ScenarioStoresFixture>(Platform::Db::Backend::Sqlite);
        // An action node needs an object of its state class. A type whose class cannot be made
        // gets no node, as the "Broken" type in a later test shows, so the modules are registered
        // before the first scenario exists.
        for (const char* module : {KELVO_FLOWSTEP_MODULE, KELVO_FLOWSTEP_UNKNOWN_MODULE, KELVO_FLOWSTEP_QUEUE_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), S_OK);
        // With SystemAttendant0 gone, the scenario made by the wizard is the only one. The size
        // check below and Scenario(), which takes the first map entry, both depend on it.
        RemoveBaseAttendant();
        // AddSnapin is given only a class id, so the class object has to be registered first. The
        // cookie is what TearDown needs to revoke it.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_ScenarioEditor,
                      Platform::MakeClassFactory(Platform::CreatorOf<CScenarioEditor>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        // Queued before the menu command because the wizard opens and is answered while that
        // command runs. The button is found by its object name.
        prompter_.dialogs.push_back([](QDialog& wizard) {
            wizard.findChild<QRadioButton*>("225")->click();
            wizard.accept();
        });
        ASSERT_EQ(console_.AddSnapin(CLSID_ScenarioEditor), 0);
        ASSERT_EQ(console_.Expand({u"System Auto-Attendant Scenarios"}), S_OK);
        ASSERT_EQ(console_.Select({kRoot}), S_OK);
        ASSERT_EQ(console_.RunMenu("New Auto-Attendant..."), S_OK);
        // The command can still be busy when RunMenu has returned; the scenario map is read only
        // after the guard is free.
        WaitForTheCommandGuard();
        ASSERT_EQ(Root()->Scenarios().size(), 1u);
        // The wizard's answer sets no name, so the name the scenario received is kept here for the
        // paths At() builds.
        name_ = Scenario().DisplayName();
    }

    void TearDown() override
    {
        // The host closes first, while the class registration is still in place; the stores last
        // longer still, since they go only when the fixture is destroyed.
        host_.Close();
        // Zero means SetUp stopped before the class was registered, so there is nothing to revoke.
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
    }

    void RemoveBaseAttendant()
    {
        ScenarioServiceStore services;
        services.Connect();
        ComPtr<ICtkServices> all;
        ASSERT_EQ(services.Toolkit()->get_Services(all.Put()), S_OK);
        ComPtr<ICtkService> base;
        // The collection is asked by name here, while Remove below is given the object itself,
        // wrapped as an IDispatch variant.
        ASSERT_EQ(all->get_Item(Variant(Bstr(u"SystemAttendant0")), base.Put()), S_OK);
        // The removal stands between the lock and the commit; keep the three calls in this order.
        ASSERT_EQ(services.Toolkit()->LockUpdate(1000), S_OK);
        ASSERT_EQ(all->Remove(Variant(static_cast<Platform::IDispatch*>(base.Get()))), S_OK);
        ASSERT_EQ(services.Toolkit()->CommitTransaction(), S_OK);
    }

    // Polls until no command is running. Events are processed on each round because the command's
    // remaining work may need this thread's event loop; a plain sleep could wait for something
    // that never gets its turn.
    static void WaitForTheCommandGuard()
    {
        ASSERT_TRUE(Testing::Eventually([] {
            QCoreApplication::processEvents();
            return !CommandGuardBusy();
        }));
    }

    // Gives null when the host has no component data at index 0. The local pointer is released on
    // return, so the result is good only as long as the host keeps the snap-in.
    CScenariosRootNode* Root()
    {
        auto data = host_.ComponentData(0);
        return data ? static_cast<CScenarioEditor*>(data.Get())->Root() : nullptr;
    }
    // Looked up again on each call, so it also finds the scenario after a Refresh has reloaded it.
    // The map must not be empty.
    CScenarioNode& Scenario() { return *Root()->Scenarios().begin()->second; }
    const std::u16string& TypeName(const char16_t* classId) { return Root()->Catalogue().FindByClassId(classId).displayName; }
    // Builds a console path below the scenario: At({}) is the scenario itself, and At({u"Main"})
    // is the root label, the scenario's name, then "Main".
    ConsoleDriver::Path At(std::initializer_list<std::u16string> below)
    {
        ConsoleDriver::Path path{kRoot, name_};
        path.insert(path.end(), below);
        return path;
    }
    // The result code is dropped and only the text is compared. The index is the transition's
    // number within the action.
    std::u16string NextName(std::int32_t action, std::int32_t index)
    {
        std::u16string name;
        Scenario().Graph().NextStateName(action, index, name);
        return name;
    }
    // The action node transition n of the action leads to, made when not yet there.
    CActionNode* Target(CActionNode* action, std::uint32_t n)
    {
        // Transition nodes are made when their action is expanded, so the action is expanded
        // before its children are asked.
        if (action && action->ScopeHandle()) host_.ExpandNode(action->ScopeHandle());
        // NodeOf takes the transition's number, not its position. In the graph of
        // BuildMainWithGreeting, NodeOf(2) is the second child and NodeOf(1) is null, because
        // transition 1 leads nowhere.
        CTransitionNode* transition = action ? action->Children().NodeOf(n) : nullptr;
        if (!transition) return nullptr;
        // The action node behind a transition is made by this expansion. Next() can still be null
        // afterwards, namely when the state object could not be made.
        transition->EnsureExpanded();
        return transition->Next();
    }
    // A null node becomes an error code, so the caller's ASSERT on the result fails instead of the
    // test crashing.
    HRESULT SelectNode(CEditorNode* node) { return node ? host_.SelectNode(0, node->ScopeHandle()) : Platform::E_INVALIDARG; }
    CActionNode* Node(const ConsoleDriver::Path& path)
    {
        const auto id = console_.Find(path);
        if (!id) return nullptr;
        // The console item carries its node in lParam, and Live turns that value back into a node.
        // The cast gives null when the path leads to another kind of node, such as a transition or
        // the folder.
        return dynamic_cast<CActionNode*>(CEditorNode::Live(host_.Node(id)->data.lParam));
    }

    // "Main", a menu, first; its transition 0 leads to the player "Greeting", transition 2
    // to the same player again (a reference), transition 1 nowhere.
    std::int32_t BuildMainWithGreeting()
    {
        ActionGraph& graph = Scenario().Graph();
        // EXPECT is used in this helper because the ASSERT macros can only return from a void
        // function.
        EXPECT_EQ(graph.ChangeFirstAction({true, TypeName(kMenuClass), u"Main", 0}), S_OK);
        const std::int32_t main = Scenario().Table().FirstActionId();
        // Connect reads the source action from id and overwrites it with the action the transition
        // leads to. That is why greeting_ is taken from id after the first call and id is set back
        // to main before the second.
        std::int32_t id = main, old = -1;
        EXPECT_EQ(graph.Connect(id, old, 0, u"Greeting", TypeName(kPlayerClass), 0, false), ActionGraph::kMadeNewAction);
        greeting_ = id;
        id = main;
        // The sixth argument decides the case. With greeting_, an existing id, the transition is
        // linked to that action; with 0 and a name and type, as above, a new action is made; with
        // -1, as later tests pass it, the target becomes a disconnect.
        EXPECT_EQ(graph.Connect(id, old, 2, u"", u"", greeting_, false), ActionGraph::kLinkedExisting);
        return main;
    }

    // Members are destroyed in reverse order, so the stores outlive the host and the prompter. The
    // pointer stays empty until SetUp fills it.
    std::unique_ptr<Testing::ScenarioStoresFixture> stores_;
    Testing::ScriptedPrompter prompter_;
    Platform::Ui::CConsoleHost host_;
    // Keeps to host_, so it must be declared after it.
    ConsoleDriver console_{host_};
    Platform::DWORD cookie_ = 0;
    std::u16string name_;
    std::int32_t greeting_ = -1;
};

// The graph is filled before "Main" is expanded, so the nodes checked first are made from a
// finished table. Later steps change the graph under nodes that already exist.
TEST_F(SnapinGraph, ActionNodesShowTransitionsReferencesMenusAndOneNameForEveryNodeOfAnAction)
{
    const std::int32_t main = BuildMainWithGreeting();
    ASSERT_EQ(console_.Children(At({})), QStringList{"Main"});
    CActionNode* first = Scenario().FirstActionNode();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(console_.Expand(At({u"Main"})), S_OK);
    // Targets (greeting, -1, greeting): transition nodes 0 and 2 only, in that order.
    ASSERT_EQ(first->Children().Count(), 2u);
    EXPECT_EQ(first->Children().NumberAt(0), 0u);
    EXPECT_EQ(first->Children().NumberAt(1), 2u);
    // Both nodes show the same action. It has one place, the transition that first led to it, here
    // transition 0 of Main, and the node there is the direct one. The node under transition 2 is a
    // reference.
    CActionNode* direct = Target(first, 0);
    CActionNode* reference = Target(first, 2);
    ASSERT_TRUE(direct && reference);
    EXPECT_TRUE(direct->IsDirect());
    EXPECT_EQ(reference->Flags() & CActionNode::kReference, CActionNode::kReference);
    // The two values differ in the bit 0x20, set here and clear for transition 2.
    EXPECT_EQ(first->Children().NodeOf(0)->Flags(), 0x21u) << "transition 0 is the menu's fixed one";
    EXPECT_EQ(first->Children().NodeOf(2)->Flags(), 1u);

    // The reference: the next picture, no children, no properties, no delete; only Attach
    // and Go To Source.
    EXPECT_EQ(reference->ScopeItem().nImage, direct->ScopeItem().nImage + 1);
    EXPECT_EQ(reference->GetChildCount(), 0);
    ASSERT_EQ(SelectNode(reference), S_OK);
    EXPECT_FALSE(console_.View().VerbState(Platform::Ui::MMC_VERB_PROPERTIES, Platform::Ui::ENABLED));
    EXPECT_FALSE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
    // Tells three cases apart: 0 for an enabled entry, MF_GRAYED for a disabled one, -1 for one
    // that is not in the menu. A missing entry therefore fails either comparison. Names are
    // compared with their ampersand, while RunMenu is called without it.
    const auto flagsOf = [this](const std::u16string& name) {
        for (const auto& entry : console_.Menu())
            if (entry.name == name) return entry.flags;
        return -1L;
    };
    EXPECT_EQ(flagsOf(u"Add &Transition"), MF_GRAYED);
    EXPECT_EQ(flagsOf(u"&Attach"), 0);
    EXPECT_EQ(flagsOf(u"&Go To Source"), 0);
    ASSERT_EQ(console_.RunMenu("Go To Source"), S_OK);
    EXPECT_EQ(host_.View(0).Selected(), direct->ScopeHandle());

    // The menu may add transitions; the player has a fixed set.
    ASSERT_EQ(console_.Select(At({u"Main"})), S_OK);
    EXPECT_EQ(flagsOf(u"Add &Transition"), 0);
    EXPECT_EQ(flagsOf(u"&Attach"), MF_GRAYED);
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_PROPERTIES, Platform::Ui::ENABLED));
    ASSERT_EQ(SelectNode(direct), S_OK);
    EXPECT_EQ(flagsOf(u"Add &Transition"), MF_GRAYED);
    EXPECT_EQ(direct->GetChildCount(), 1);

    // A disconnect allows no transitions: no expand mark.
    std::int32_t id = main, old = -1;
    ASSERT_EQ(Scenario().Graph().Connect(id, old, 1, u"Bye", u"", -1, false), ActionGraph::kMadeNewAction);
    // Connect changes the graph only. Main was expanded before this change, so its node for
    // transition 1 has to be added by hand, or Target would find none.
    ASSERT_EQ(first->AddTransitionNode(1, false), S_OK);
    CActionNode* bye = Target(first, 1);
    ASSERT_NE(bye, nullptr);
    EXPECT_EQ(bye->GetChildCount(), 0);
    EXPECT_EQ(bye->Flags() & CActionNode::kNoServiceBlock, CActionNode::kNoServiceBlock);

    // A rename reaches both nodes of the action and the console's names.
    ASSERT_EQ(direct->OnRename(0, reinterpret_cast<LPARAM>(u"Welcome")), S_OK);
    EXPECT_EQ(reference->DisplayName(), u"Welcome");
    EXPECT_EQ(host_.NodeName(reference->ScopeHandle()), u"Welcome");
    // Index -1 asks for the texts of the action itself; an index from 0 up asks for those of that
    // transition. first is the name, second the description.
    EXPECT_EQ(Scenario().Texts(greeting_, -1).first, u"Welcome");

    // The help context comes from the state's service block.
    Bstr url;
    ASSERT_EQ(first->State()->get_ServiceBlockURL(&url), S_OK);
    // The low 30 bits of the hash are kept and bit 30 is set, so topics lie between 0x40000000 and
    // 0x7FFFFFFF: a hash of 0 gives the lower end and 0xFFFFFFFF the upper. Bit 31 stays clear.
    EXPECT_EQ(first->GetHelpTopic(), (TextHash(url.View()) & 0x3FFFFFFFu) | 0x40000000u);
}

TEST_F(SnapinGraph, TheConfiguratorQueuesChangesWhileASheetIsOpenAndRunsThemInPostingOrder)
{
    const std::int32_t main = BuildMainWithGreeting();
    ASSERT_EQ(console_.Select(At({u"Main"})), S_OK);
    CActionNode* first = Scenario().FirstActionNode();
    Platform::Ui::CPropertySheet* sheet = console_.OpenProperties();
    ASSERT_NE(sheet, nullptr) << "the menu's pages open in the host's sheet";
    EXPECT_GT(sheet->PageCount(), 0);
    // This is the state that makes the configurator queue; if the node did not hold the sheet, the
    // calls below would act at once.
    ASSERT_TRUE(first->HoldsSheetHandle());
    AATransitionConfigurator* configurator = first->Configurator();
    const std::u16string player = TypeName(kPlayerClass);
    // The order shows in the result. Main starts as (greeting, -1, greeting). Inserting "Second"
    // at 1 gives (greeting, Second, -1, greeting), inserting "First" at 1 gives (greeting, First,
    // Second, -1, greeting), and deleting 0 leaves (First, Second, -1, greeting). The two inserts
    // swapped would exchange the names at 0 and 1.
    EXPECT_EQ(configurator->InsertTransition(1, Bstr(u"Second"), Bstr(player), 0), S_OK);
    EXPECT_EQ(configurator->InsertTransition(1, Bstr(u"First"), Bstr(player), 0), S_OK);
    EXPECT_EQ(configurator->Delete(0), S_OK);
    EXPECT_EQ(Scenario().Table().Records().at(main).transitions.size(), 3u) << "nothing ran yet";
    // Gives the queued changes their turn on the event loop while the sheet stays open.
    Testing::ConsoleDriver::Settle();
    ASSERT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return Scenario().Table().Records().at(main).transitions.size() == 4u;
    }));
    EXPECT_EQ(NextName(main, 0), u"First");
    EXPECT_EQ(NextName(main, 1), u"Second");
    EXPECT_EQ(Scenario().Table().Records().at(main).transitions[3], greeting_);
    // The greeting lost its place with transition 0 but is still referenced: detached.
    EXPECT_EQ(Scenario().Visual().detached, std::vector<std::int32_t>{greeting_});
    EXPECT_TRUE(console_.Children(At({})).contains("Detached Actions"));

    // Reads and the text setters act at once.
    Bstr name;
    // Transition 2 now holds -1. It is a valid index without a target, so the text is "Disconnect"
    // and the result S_FALSE. Index 9 lies beyond the four transitions and is an error.
    EXPECT_EQ(configurator->GetNextStateDisplayName(2, &name), S_FALSE);
    EXPECT_EQ(name.View(), u"Disconnect");
    EXPECT_EQ(configurator->GetNextStateDisplayName(9, &name), Platform::E_INVALIDARG);
    EXPECT_EQ(configurator->put_UserDescription(1, Bstr(u"the second way")), S_OK);
    EXPECT_EQ(Scenario().Texts(main, 1).second, u"the second way");
    EXPECT_EQ(configurator->Navigate(2), S_FALSE) << "transition 2 has no node";

    // A change on a reference is refused with message 121 and queues nothing.
    CActionNode* reference = Target(first, 3);
    ASSERT_NE(reference, nullptr);
    EXPECT_FALSE(reference->IsDirect());
    // Cleared so that the count below covers this one call only.
    prompter_.messages.clear();
    EXPECT_EQ(reference->Configurator()->ConfigureTransition(0, Bstr(u"x"), Bstr(player), 0), S_FALSE);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text,
              "You can't perform action operations on reference item. Please, choose direct item, and try again.");
    EXPECT_EQ(prompter_.messages[0].caption, "Kelvo Auto-Attendant Scenarios");

    // Without a sheet a change takes effect before the call returns.
    CActionNode* second = Target(first, 1);
    ASSERT_NE(second, nullptr);
    // Queuing depends on the node's own sheet. Main's sheet is still open at this point, but
    // "Second" has none, so its change runs directly.
    ASSERT_FALSE(second->HoldsSheetHandle());
    const std::int32_t secondId = second->Action();
    // The counted reference keeps the configurator object alive after its node is gone, as an open
    // page would. Without it the late calls below would use a freed object.
    ComPtr<IAATransitionConfigurator> kept(second->Configurator());
    EXPECT_EQ(kept->ConfigureTransition(0, Bstr(u"Next"), Bstr(TypeName(kMenuClass)), 0), S_OK);
    EXPECT_EQ(NextName(secondId, 0), u"Next");

    // A page still open once its node went gets E_POINTER.
    EXPECT_EQ(configurator->ConfigureTransition(1, Bstr(), Bstr(), -1), S_OK);
    Testing::ConsoleDriver::Settle();
    ASSERT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return Scenario().Table().Records().at(main).transitions[1] != secondId;
    }));
    EXPECT_EQ(kept->ConfigureTransition(0, Bstr(u"Late"), Bstr(player), 0), Platform::E_POINTER);
    EXPECT_EQ(kept->GetNextStateDisplayName(0, &name), Platform::E_POINTER);
    // name was filled by earlier calls; the failing read has to leave it null and not with old
    // text.
    EXPECT_TRUE(name.IsNull());
    sheet->Cancel();
}

TEST_F(SnapinGraph, TheDetachedFolderComesAndGoesWithItsEntriesAndDeletingAReferencedActionIsRefused)
{
    const std::int32_t main = BuildMainWithGreeting();
    ASSERT_EQ(console_.Expand(At({u"Main"})), S_OK);
    CActionNode* first = Scenario().FirstActionNode();
    EXPECT_EQ(console_.Children(At({})), QStringList{"Main"});
    // Transition 0 (the greeting's place) now leads to a new disconnect: the greeting goes to
    // the folder, which appears.
    first->ConnectTransition(0, u"", u"", -1, false);
    EXPECT_EQ(console_.Children(At({})), (QStringList{"Main", "Detached Actions"}));
    EXPECT_EQ(console_.Children(At({u"Detached Actions"})), QStringList{"Greeting"});
    CDetachedActionsNode* folder = Scenario().DetachedFolder();
    EXPECT_EQ(folder->Add(greeting_), -1) << "listed once";
    EXPECT_EQ(folder->Nodes().size(), 1u);

    // Still referenced by transition 2: deleting it is refused with message 130.
    CActionNode* detached = Node(At({u"Detached Actions", u"Greeting"}));
    ASSERT_NE(detached, nullptr);
    prompter_.messages.clear();
    EXPECT_EQ(detached->OnDelete(0, 0), 1);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Can not delete this action, because it has references!\nRemove references first.");

    // Replacing a target without service block deletes it instead of detaching it.
    const std::int32_t bye = Scenario().Table().Records().at(main).transitions[0];
    first->ConnectTransition(0, u"Again", TypeName(kPlayerClass), 0, false);
    EXPECT_EQ(Scenario().Table().Records().count(bye), 0u);

    // Attaching the reference makes it the greeting's place; the folder empties and goes.
    CActionNode* reference = Target(first, 2);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(SelectNode(reference), S_OK);
    ASSERT_EQ(console_.RunMenu("Attach"), S_OK);
    // The pair is transition number, then source action. The greeting's place was (0, main) at
    // first, was lost when it was detached, and is now (2, main).
    EXPECT_EQ(Scenario().Visual().relations.at(greeting_), (std::pair<std::int32_t, std::int32_t>(2, main)));
    EXPECT_TRUE(Scenario().Visual().detached.empty());
    EXPECT_FALSE(Scenario().Visual().hasDetached);
    EXPECT_EQ(console_.Children(At({})), QStringList{"Main"});
    // Fetched again through the transition, so the check does not lean on the pointer taken before
    // the attach.
    CActionNode* placed = Target(first, 2);
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(placed->IsDirect());

    // Saved with an orphan and loaded again, the folder shows as soon as the scenario expands.
    first->ConnectTransition(2, u"", u"", -1, false);
    ASSERT_EQ(Scenario().Visual().detached, std::vector<std::int32_t>{greeting_});
    ASSERT_EQ(console_.Select({kRoot}), S_OK);
    // The save has to be finished before the refresh, which loads the scenario from the database
    // again. Node pointers taken earlier in this test are not used after it.
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    WaitForTheCommandGuard();
    ASSERT_EQ(console_.Refresh({kRoot}), S_OK);
    WaitForTheCommandGuard();
    ASSERT_EQ(Root()->Scenarios().size(), 1u);
    EXPECT_EQ(console_.Children(At({})), (QStringList{"Main", "Detached Actions"}));
    EXPECT_EQ(console_.Children(At({u"Detached Actions"})), QStringList{"Greeting"});
}

TEST_F(SnapinGraph, AttachRefusesAReferenceToTheFirstActionAndOneInsideItsOwnSubtree)
{
    const std::int32_t main = BuildMainWithGreeting();
    ActionGraph& graph = Scenario().Graph();
    // The greeting leads back to the first action and to itself.
    std::int32_t id = greeting_, old = -1;
    ASSERT_EQ(graph.Connect(id, old, 0, u"", u"", main, false), ActionGraph::kLinkedExisting);
    ASSERT_EQ(console_.Expand(At({u"Main"})), S_OK);
    CActionNode* first = Scenario().FirstActionNode();
    CActionNode* greeting = Target(first, 0);
    ASSERT_NE(greeting, nullptr);
    const QString refused = "Cannot attach an item to this link!\nThis may happen when reference is recursive or is a "
                            "reference to first state.";
    // Returns nothing so that ASSERT can be used inside. The command itself still answers S_OK
    // when the attach is refused, so the refusal is read from the message.
    const auto attach = [&](CActionNode* reference) {
        prompter_.messages.clear();
        ASSERT_NE(reference, nullptr);
        EXPECT_FALSE(reference->IsDirect());
        ASSERT_EQ(SelectNode(reference), S_OK);
        ASSERT_EQ(console_.RunMenu("Attach"), S_OK);
        ASSERT_EQ(prompter_.messages.size(), 1u);
        EXPECT_EQ(prompter_.messages[0].text, refused);
    };
    attach(Target(greeting, 0));
    // Now the greeting leads to itself: its reference lies inside its own subtree.
    greeting->ConnectTransition(0, u"", u"", greeting_, false);
    attach(Target(greeting, 0));
    EXPECT_EQ(Scenario().Visual().relations.at(greeting_), (std::pair<std::int32_t, std::int32_t>(0, main)))
        << "nothing changed";
}

TEST_F(SnapinGraph, ChangeFirstActionAndNextActionRunTheDialogAndConnectWhatWasChosen)
{
    const std::u16string menu = TypeName(kMenuClass);
    // Runs inside RunMenu below, while menu is still in scope. The dialog's controls are found by
    // object names that are their ids written as numbers.
    prompter_.dialogs.push_back([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Next Action");
        auto* types = d.findChild<QTreeWidget*>(QString::number(CNextActionDlg::kTypesTree));
        // The search is recursive because a type may sit below another item of the tree; a
        // top-level search could miss it.
        for (auto* item : types->findItems(QString::fromStdU16String(menu), Qt::MatchExactly | Qt::MatchRecursive))
            types->setCurrentItem(item);
        d.findChild<QLineEdit*>(QString::number(CNextActionDlg::kNameEdit))->setText("Reception");
        d.accept();
    });
    ASSERT_EQ(console_.Select(At({})), S_OK);
    ASSERT_EQ(console_.RunMenu("Change First Action..."), S_OK);
    const std::int32_t first = Scenario().Table().FirstActionId();
    EXPECT_EQ(Scenario().TypeOf(first).displayName, menu);
    EXPECT_EQ(console_.Children(At({})), QStringList{"Reception"});
    // A cancelled dialog changes nothing.
    prompter_.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
    prompter_.messages.clear();
    // Cancelling is neither success nor failure: S_FALSE with no message, and the first action
    // keeps its id.
    EXPECT_EQ(console_.RunMenu("Change First Action..."), S_FALSE);
    EXPECT_TRUE(prompter_.messages.empty()) << "nothing to report";
    EXPECT_EQ(Scenario().Table().FirstActionId(), first);

    // "Next Action..." on the menu's transition: the existing first action chosen makes a
    // reference to it.
    CActionNode* reception = Scenario().FirstActionNode();
    ASSERT_EQ(console_.Expand(At({u"Reception"})), S_OK);
    prompter_.dialogs.push_back([](QDialog& d) {
        // The radio button is clicked before an entry is picked, so that the dialog takes an
        // existing action instead of making a new one.
        d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kSelectRadio))->click();
        auto* actions = d.findChild<QTreeWidget*>(QString::number(CNextActionDlg::kActionsTree));
        actions->setCurrentItem(actions->topLevelItem(0));
        d.accept();
    });
    ASSERT_EQ(SelectNode(reception->Children().NodeOf(0)), S_OK);
    ASSERT_EQ(console_.RunMenu("Next Action..."), S_OK);
    // The first action now leads to itself. Its node under transition 0 is a reference, and
    // references show no children, so the tree stays finite.
    EXPECT_EQ(Scenario().Table().Records().at(first).transitions[0], first);
    CActionNode* loop = Target(reception, 0);
    ASSERT_NE(loop, nullptr);
    EXPECT_FALSE(loop->IsDirect());
    // Every walk ends although the graph has a cycle.
    EXPECT_EQ(Scenario().FindDirectItem(first), reception->ScopeHandle());
}

TEST_F(SnapinGraph, AScenarioOfEveryActionTypeSavesReloadsAndSavesAgainUnchangedWithEachActionsPages)
{
    const std::u16string menu = TypeName(kMenuClass);
    ASSERT_EQ(Scenario().Graph().ChangeFirstAction({true, menu, u"Hub", 0}), S_OK);
    ASSERT_EQ(console_.Expand(At({u"Hub"})), S_OK);
    CActionNode* hub = Scenario().FirstActionNode();
    std::vector<std::u16string> names;
    std::int32_t n = 0;
    // Connects one action for each catalogue entry except the placeholder, on transitions 0, 1, 2
    // and so on. names grows in step with n, so names[i] belongs to transition i, which the loop
    // further down relies on.
    for (const auto& [name, type] : Root()->Catalogue().Entries()) {
        if (type.classId == kPlaceholderClassId) continue;
        const std::u16string actionName = u"Step " + name;
        hub->ConnectTransition(n++, actionName, name, 0, false);
        names.push_back(actionName);
    }
    // Nine class ids are listed below, and each must turn up once for the count of opened sheets
    // to match.
    ASSERT_GE(n, 9);
    // Each action's pages open in the host's sheet. The queue module's pages read the call
    // center's queues as they open, which this program does not run: its actions go through
    // the round trip only.
    static const std::set<std::u16string> kOwnPages = {
        u"{449E5C75-6A35-483C-B2B3-DBB97290821D}", u"{10AC35FD-5A81-4192-A637-6B9B6A3AB8AF}",
        u"{E20959FD-4B8E-4609-B2A9-62E60E5AC572}", u"{3DA949BB-FDE8-4817-AF7E-55FC34997B0C}",
        u"{E20959FD-4B8E-4609-B2A9-62E60E5AC57C}", kMenuClass, kPlayerClass,
        u"{6E987D9B-8313-419D-B3D0-82DFC31B46F5}", u"{E21E4489-F268-48B0-854A-E430B7DBC5FC}"};
    int opened = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        CActionNode* step = Target(hub, static_cast<std::uint32_t>(i));
        ASSERT_NE(step, nullptr) << i;
        EXPECT_EQ(step->DisplayName(), names[static_cast<std::size_t>(i)]);
        if (!kOwnPages.count(step->Type().classId)) continue;
        ++opened;
        ASSERT_EQ(SelectNode(step), S_OK) << i;
        Platform::Ui::CPropertySheet* sheet = console_.OpenProperties();
        ASSERT_NE(sheet, nullptr) << Platform::Utf16ToUtf8(names[static_cast<std::size_t>(i)]);
        EXPECT_GT(sheet->PageCount(), 0);
        // Cancelled, so opening the pages leaves nothing to apply and cannot alter the texts
        // compared later. The sheet is also gone before the next one opens.
        sheet->Cancel();
        Testing::ConsoleDriver::Settle();
    }
    EXPECT_EQ(opened, 9);
    ASSERT_EQ(console_.Select({kRoot}), S_OK);
    ASSERT_EQ(console_.RunMenu("Save to Database"), S_OK);
    WaitForTheCommandGuard();
    // Copied, because the refresh below replaces the scenario these strings belong to.
    const std::u16string engine = Scenario().savedEngineText, visual = Scenario().savedVisualText;
    ASSERT_FALSE(engine.empty());
    ASSERT_EQ(console_.Refresh({kRoot}), S_OK);
    WaitForTheCommandGuard();
    ASSERT_EQ(Root()->Scenarios().size(), 1u);
    // Compared before anything is expanded, so these texts come from the loaded tables alone. The
    // second comparison, after the nodes exist, shows that making nodes writes nothing back.
    EXPECT_EQ(Scenario().BuildEngineText(), engine);
    EXPECT_EQ(Scenario().BuildVisualData(), visual);
    // Expanded, every action shown by a node, and saved again: still the same texts.
    ASSERT_EQ(console_.Expand(At({u"Hub"})), S_OK);
    // The first action's node is asked for anew here; hub was taken before the refresh.
    for (std::int32_t i = 0; i < n; ++i) EXPECT_NE(Target(Scenario().FirstActionNode(), static_cast<std::uint32_t>(i)), nullptr);
    EXPECT_EQ(Scenario().BuildEngineText(), engine);
    EXPECT_EQ(Scenario().BuildVisualData(), visual);
}

TEST_F(SnapinGraph, TransitionNodesErrorsAndAStateClassThatCannotBeMade)
{
    const std::int32_t main = BuildMainWithGreeting();
    // A type whose class cannot be made: no node, the administrator is told, nothing changes.
    ActionTypeInfo broken;
    broken.displayName = u"Broken";
    broken.classId = u"{0BADC1A5-0000-4000-8000-000000000001}";
    broken.serviceBlockUrl = u"block:broken";
    broken.maxTransitions = 0;
    // The type has to be in the catalogue before Connect, which is given it by display name. The
    // cast is needed because Catalogue() returns it as const.
    const_cast<ActionCatalogue&>(Root()->Catalogue()).Insert(broken);
    std::int32_t id = greeting_, old = -1;
    // The graph accepts the action because it works with ids and texts only. The failure comes
    // later, when a node needs the state object.
    ASSERT_EQ(Scenario().Graph().Connect(id, old, 0, u"Nothing", u"Broken", 0, false), ActionGraph::kMadeNewAction);
    // Taken after the connect and before the expansion, so the later comparison covers just the
    // failed attempt to make the node.
    const std::u16string engine = Scenario().BuildEngineText();
    prompter_.messages.clear();
    ASSERT_EQ(console_.Expand(At({u"Main"})), S_OK);
    CActionNode* greeting = Target(Scenario().FirstActionNode(), 0);
    EXPECT_EQ(Target(greeting, 0), nullptr);
    EXPECT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(Scenario().BuildEngineText(), engine);
    CActionNode* first = Scenario().FirstActionNode();
    // Transition 0 is the menu's fixed one: renamed and with properties, never deleted.
    CTransitionNode* fixed = first->Children().NodeOf(0);
    CTransitionNode* added = first->Children().NodeOf(2);
    ASSERT_TRUE(fixed && added);
    ASSERT_EQ(SelectNode(fixed), S_OK);
    EXPECT_FALSE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_RENAME, Platform::Ui::ENABLED));
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_PROPERTIES, Platform::Ui::ENABLED));
    ASSERT_EQ(SelectNode(added), S_OK);
    EXPECT_TRUE(console_.View().VerbState(Platform::Ui::MMC_VERB_DELETE, Platform::Ui::ENABLED));
    // The target's flags: direct at its own place, a reference elsewhere; fixed ones marked.
    EXPECT_EQ(Target(first, 0)->Flags() & ~CActionNode::kNoServiceBlock, CActionNode::kDirect | CActionNode::kFixed);
    EXPECT_EQ(Target(first, 2)->Flags() & ~CActionNode::kNoServiceBlock, CActionNode::kReference);
    // Renaming a transition writes the texts under its index, here 0, and leaves the action's own
    // name at index -1 alone.
    ASSERT_EQ(fixed->OnRename(0, reinterpret_cast<LPARAM>(u"Any key")), S_OK);
    EXPECT_EQ(Scenario().Texts(main, 0).first, u"Any key");
    EXPECT_EQ(host_.NodeName(fixed->ScopeHandle()), u"Any key");

    // Error Lookup: each entry names the node that reported it.
    ASSERT_EQ(Root()->ErrorLookup(), S_OK);
    QListWidget* list = Root()->ErrorLookupDialog()->List();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < list->count(); ++i) {
        // Each list entry keeps the scope handle of its node as user data; the handle must still
        // lead to a node in the host.
        const auto item = static_cast<HSCOPEITEM>(list->item(i)->data(Qt::UserRole).toLongLong());
        EXPECT_NE(host_.Node(item), nullptr) << list->item(i)->text().toStdString();
    }
    WaitForTheCommandGuard();

}

TEST_F(SnapinGraph, ScreenshotsInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    // Without the variable the pictures go below the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ScenarioEditor";
    ASSERT_TRUE(QDir().mkpath(dir));
    // The file name joins picture and language, for example ScenarioTree-en.png. A picture that
    // cannot be written is reported with EXPECT, so the others are still made.
    auto save = [&](QWidget& widget, const char* name, const char* suffix) {
        const QString file = dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
        EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    };
    // The fixture's console was built before a language was chosen, so it is closed and each pass
    // builds a host of its own.
    host_.Close();
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Set before the host and snap-in are made, so that the labels they load are in this
        // language.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        Platform::Ui::CConsoleHost host;
        ConsoleDriver console(host);
        prompter_.dialogs.push_back([](QDialog& wizard) {
            wizard.findChild<QRadioButton*>("225")->click();
            wizard.accept();
        });
        ASSERT_EQ(console.AddSnapin(CLSID_ScenarioEditor), 0);
        // The label is read from the console, as the English constant would not match in the other
        // language.
        ASSERT_EQ(console.Expand({console.Children({}).value(0).toStdU16String()}), S_OK);
        auto* root = static_cast<CScenarioEditor*>(host.ComponentData(0).Get())->Root();
        // A scenario of its own for each language, beside those the earlier console saved.
        std::set<std::u16string> before;
        for (const auto& [key, node] : root->Scenarios()) before.insert(key);
        ASSERT_EQ(root->NewAutoAttendant(), S_OK);
        WaitForTheCommandGuard();
        CScenarioNode* made = nullptr;
        for (const auto& [key, node] : root->Scenarios())
            if (!before.count(key)) made = node.get();
        ASSERT_NE(made, nullptr);
        CScenarioNode& scenario = *made;
        ActionGraph& graph = scenario.Graph();
        const auto& catalogue = root->Catalogue();
        ASSERT_EQ(graph.ChangeFirstAction({true, catalogue.FindByClassId(kMenuClass).displayName, u"Main", 0}), S_OK);
        host.ExpandNode(scenario.ScopeHandle());
        CActionNode* first = scenario.FirstActionNode();
        ASSERT_NE(first, nullptr);
        host.ExpandNode(first->ScopeHandle());
        first->ConnectTransition(0, u"Greeting", catalogue.FindByClassId(kPlayerClass).displayName, 0, false);
        first->ConnectTransition(1, u"Transfer to the desk", catalogue.FindByClassId(u"{E21E4489-F268-48B0-854A-E430B7DBC5FC}").displayName, 0, false);
        first->ConnectTransition(2, u"Old menu", catalogue.FindByClassId(kMenuClass).displayName, 0, false);
        // Replacing "Old menu" with a disconnect sends it to the detached folder, which gives the
        // second picture something to show.
        first->ConnectTransition(2, u"", u"", -1, false);
        // Called for its effect: it makes the target nodes, so that they are there for the tree
        // picture.
        for (std::uint32_t n = 0; n < 3; ++n) Target(first, n);
        ASSERT_FALSE(scenario.Visual().detached.empty());
        Platform::Ui::CConsoleWindow window(host, 0);
        window.resize(900, 480);
        window.show();
        ASSERT_EQ(host.SelectNode(0, first->ScopeHandle()), S_OK);
        // The window is brought up to date after the selection changed, and events are settled
        // before the grab, so the picture shows the current state.
        window.RefreshTree();
        window.RefreshView();
        ConsoleDriver::Settle();
        save(window, "ScenarioTree", suffix);
        ASSERT_EQ(host.SelectNode(0, scenario.DetachedFolder()->ScopeHandle()), S_OK);
        window.RefreshTree();
        window.RefreshView();
        ConsoleDriver::Settle();
        save(window, "DetachedFolder", suffix);
        ASSERT_EQ(host.SelectNode(0, first->ScopeHandle()), S_OK);
        Platform::Ui::CPropertySheet* sheet = console.OpenProperties();
        ASSERT_NE(sheet, nullptr);
        sheet->resize(520, 440);
        ConsoleDriver::Settle();
        save(*sheet, "ActionSheet", suffix);
        sheet->Cancel();
        ConsoleDriver::Settle();
        // Built directly from the scenario's tables instead of through a menu command, so no
        // result is connected afterwards.
        CNextActionDlg dialog(catalogue, scenario.Visual().actionTexts, scenario.Table(), scenario.Visual().relations,
                              scenario.Visual().detached, nullptr);
        dialog.SetCurrentAction(first->Action(), 0);
        // suffix is copied by name because C++17 does not let a lambda capture a structured
        // binding. One run takes both pictures, before and after the radio button switches the
        // dialog, and then rejects it.
        prompter_.dialogs.push_back([&, suffix = suffix](QDialog& d) {
            save(d, "NextActionCreate", suffix);
            d.findChild<QRadioButton*>(QString::number(CNextActionDlg::kSelectRadio))->click();
            ConsoleDriver::Settle();
            save(d, "NextActionSelect", suffix);
            d.reject();
        });
        dialog.Run();
        host.Close();
    }
    // The language applies to the whole module and would carry over into tests that run later in
    // this process, which look for English labels.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

} // namespace
} // namespace KELvo::ScenarioEditor
