// The graph edits of a scenario over a small hand-made catalogue: every edit checked as a
// picture of the whole graph (targets, tree links, detached list, texts) afterwards, so a
// stray change anywhere shows up in the case that made it.
#include "Components/ScenarioEditor/Model/ActionGraph.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;

// Runs each edit through an ActionGraph that works on the fixture's own table, visual collections
// and catalogue, so a test can read the outcome straight from those members. The two large tests
// are lists of cases: each case starts from the same four actions, makes one call and compares its
// return value and the text drawn by Picture(), after which the saved table and collections are
// put back. The smaller tests look at single return values, default texts and the calls that reach
// the view. Ids come from the order in which actions are added, so the numbers in the expected
// strings depend on the fixture adding exactly four.
ActionTypeInfo Type(std::u16string classId, std::u16string name, std::u16string url, std::int32_t min,
                    std::int32_t max, std::vector<std::u16string> transitionNames = {})
{
    ActionTypeInfo info;
    info.classId = std::move(classId);
    info.displayName = std::move(name);
    info.serviceBlockUrl = std::move(url);
    info.minTransitions = min;
    info.maxTransitions = max;
    info.transitionNames = std::move(transitionNames);
    return info;
}

// The other two class ids used here come from the model's headers, because the graph itself makes
// actions of those classes: a disconnect for a transition that needs a target, a placeholder for
// an unknown type.
constexpr char16_t kRouter[] = u"{00000000-0000-0000-0000-000000000001}";
constexpr char16_t kPlayer[] = u"{00000000-0000-0000-0000-000000000002}";
constexpr char16_t kMenu[] = u"{00000000-0000-0000-0000-000000000003}";

// Counts what the console would show of the detached list.
struct CountingView final : GraphView {
    // These count calls, not the current state: a second detached action must leave shown at 1,
    // since the folder is already there.
    int shown = 0, hidden = 0;
    bool refuse = false;
    std::vector<std::int32_t> nodes;
    void ShowDetachedFolder() override { ++shown; }
    bool AddDetachedNode(std::int32_t id) override
    {
        // A refusal returns before the id is recorded, so nodes holds only what the view accepted;
        // the graph must then keep the id off its own list as well.
        if (refuse) return false;
        nodes.push_back(id);
        return true;
    }
    void RemoveDetachedNode(std::int32_t id) override { std::erase(nodes, id); }
    void HideDetachedFolder() override { ++hidden; }
};

// Router 1 (the first action) leads to player 2, disconnect 3 (no service block) and player
// 4, each hanging under it; player 2 leads to 4 too, a reference.
class ActionGraphTest : public ::testing::Test {
protected:
    // The catalogue has to be filled before the first Add, which looks up the service block of the
    // class there. The limits matter to the tests: the menu's minimum of 2 makes the graph create
    // children, and the maximum of 1000 against 3 and 255 decides whether a transition may be
    // added.
    ActionGraphTest()
    {
        catalogue.Insert(Type(kDisconnectClassId, u"Disconnect", u"", 0, 0));
        catalogue.Insert(Type(kRouter, u"Router", u"KELvo.Router", 0, 1000));
        catalogue.Insert(Type(kPlayer, u"Player", u"KELvo.Player", 0, 3));
        catalogue.Insert(Type(kMenu, u"Menu", u"KELvo.Menu", 2, 255, {u"One", u"Two"}));
        catalogue.Insert(Type(kPlaceholderClassId, u"Unknown", u"", 0, 1000));
        // The four calls give ids 1 to 4 in this order. Targets may name actions that are added
        // later, as the router does here with 2, 3 and 4.
        Add(kRouter, {2, 3, 4});
        Add(kPlayer, {4});
        Add(kDisconnectClassId, {});
        Add(kPlayer, {});
        table.SetFirstActionId(1);
        // The key is the child, the value the transition's index and then the parent: {4, {2, 1}}
        // hangs action 4 under transition 2 of action 1. Each child has one entry, so the second
        // way to 4, from action 2, appears in the transitions alone.
        visual.relations = {{2, {0, 1}}, {3, {1, 1}}, {4, {2, 1}}};
        // The key is an action and a transition index, with -1 for the action itself; the value is
        // a name and a description. Transition 0 of action 2 has no entry, so it is missing from
        // the pictures too.
        visual.actionTexts = {{{1, -1}, {u"Main", u""}}, {{1, 0}, {u"t0", u""}}, {{1, 1}, {u"t1", u""}},
                              {{1, 2}, {u"t2", u"d2"}}, {{2, -1}, {u"P2", u""}}, {{3, -1}, {u"Disconnect", u""}},
                              {{4, -1}, {u"P4", u""}}};
    }

    void Add(const char16_t* classId, NumberList targets)
    {
        ActionRecord record;
        record.classId = classId;
        // Copied from the catalogue because the graph's choice between keeping and deleting hangs
        // on it: an action with a service block is detached when it loses its place, one with an
        // empty url is deleted.
        record.serviceBlockUrl = catalogue.FindByClassId(classId).serviceBlockUrl;
        record.transitions = std::move(targets);
        table.Add(record);
    }

    // "1:2,3,4 2:4 3: 4: | 2<0.1 ... | det 5 | 1.-1=Main ..."
    std::string Picture() const
    {
        // The first action's id and the hasDetached flag are not drawn, so a test that cares about
        // them has to check them separately.
        std::ostringstream out;
        for (const auto& [id, record] : table.Records()) {
            out << id << ':';
            for (std::size_t i = 0; i < record.transitions.size(); ++i) out << (i ? "," : "") << record.transitions[i];
            out << ' ';
        }
        out << '|';
        // Written as child<index.parent, so {2, {0, 1}} becomes "2<0.1".
        for (const auto& [child, relation] : visual.relations)
            out << ' ' << child << '<' << relation.first << '.' << relation.second;
        out << " | det";
        for (const std::int32_t id : visual.detached) out << ' ' << id;
        out << " |";
        // Each char16_t is narrowed to a char, which keeps the text intact only while the tests
        // stick to ASCII names. A slash and the description follow only when there is a
        // description.
        for (const auto& [key, texts] : visual.actionTexts)
            out << ' ' << key.first << '.' << key.second << '=' << std::string(texts.first.begin(), texts.first.end())
                << (texts.second.empty() ? "" : "/")
                << std::string(texts.second.begin(), texts.second.end());
        return out.str();
    }

    ActionCatalogue catalogue;
    ActionTable table;
    VisualCollections visual;
    CountingView view;
    // Declared last because it is built from the four members above. It is built before the
    // constructor's body fills them, and still sees the contents, as it works on the members
    // themselves.
    ActionGraph graph{table, visual, catalogue, &view};
};

TEST_F(ActionGraphTest, EveryEditLeavesTheGraphAsItShould)
{
    // An ASSERT, because every expected string below is this picture with one edit applied; if the
    // start is wrong, no case means anything. The cases that must change nothing reuse it.
    const std::string before = Picture();
    ASSERT_EQ(before, "1:2,3,4 2:4 3: 4: | 2<0.1 3<1.1 4<2.1 | det | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
                      "3.-1=Disconnect 4.-1=P4");
    struct Case {
        const char* what;
        // Held as a function so that the edit runs inside the loop, on the restored graph, and not
        // while the list is built.
        std::function<HRESULT(ActionGraph&)> edit;
        HRESULT result;
        std::string picture;
        // The expected number of calls to show the folder: 1 when the edit puts the first entry on
        // an empty detached list, otherwise 0.
        int shown;
    };
    // The existing argument selects the target: a positive id links that action, 0 makes a new one
    // of the type with that display name, and -1 makes a disconnect. The values are captured by
    // copy because the returned function outlives this call. The 7 is a filler that Connect is
    // free to overwrite.
    const auto connect = [](std::int32_t parent, std::int32_t index, std::u16string name, std::u16string type,
                            std::int32_t existing, bool insert) {
        return [=](ActionGraph& g) {
            std::int32_t id = parent, old = 7;
            return g.Connect(id, old, index, name, type, existing, insert);
        };
    };
    // New actions get 5 upwards, and a deleted 3 is not used again. In the Menu case, index 4 lies
    // beyond the router's three transitions, so index 3 is filled with -1; menu 5 then gets
    // disconnects 6 and 7 for its minimum of 2, and its empty name becomes the type's display
    // name. Linking an existing action gives it no new tree link: 3 stays at 3<1.1 when action 2
    // is pointed at it. Detaching ignores references, so 4 is listed as detached while action 2
    // still leads to it.
    const Case cases[] = {
        {"replacing a tree link with a new action detaches the old target, which has a service block",
         connect(1, 2, u"R", u"Router", 0, false), ActionGraph::kMadeNewAction,
         "1:2,3,5 2:4 3: 4: 5: | 2<0.1 3<1.1 5<2.1 | det 4 | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4 5.-1=R",
         1},
        {"replacing a reference leaves the old target where it hangs", connect(2, 0, u"", u"", 3, false),
         ActionGraph::kLinkedExisting,
         "1:2,3,4 2:3 3: 4: | 2<0.1 3<1.1 4<2.1 | det | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4",
         0},
        {"replacing a disconnect without a service block deletes it", connect(1, 1, u"", u"", -1, false),
         ActionGraph::kMadeNewAction,
         "1:2,5,4 2:4 4: 5: | 2<0.1 4<2.1 5<1.1 | det | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "4.-1=P4 5.-1=Disconnect",
         0},
        {"linking the action a transition already leads to fails and changes nothing",
         connect(1, 0, u"", u"", 2, false), E_FAIL, before, 0},
        {"inserting at 1 moves the texts and tree links of transitions 1 and 2 to 2 and 3",
         connect(1, 1, u"New", u"Player", 0, true), ActionGraph::kMadeNewAction,
         "1:2,5,3,4 2:4 3: 4: 5: | 2<0.1 3<2.1 4<3.1 5<1.1 | det | 1.-1=Main 1.0=t0 1.2=t1 1.3=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4 5.-1=New",
         0},
        {"removing transition 0 moves the later ones down and detaches its target",
         [](ActionGraph& g) { return g.RemoveTransition(1, 0); }, S_OK,
         "1:3,4 2:4 3: 4: | 3<0.1 4<1.1 | det 2 | 1.-1=Main 1.0=t1 1.1=t2/d2 2.-1=P2 3.-1=Disconnect 4.-1=P4", 1},
        {"removing the transition to a disconnect deletes the disconnect and its text",
         [](ActionGraph& g) { return g.RemoveTransition(1, 1); }, S_OK,
         "1:2,4 2:4 4: | 2<0.1 4<1.1 | det | 1.-1=Main 1.0=t0 1.1=t2/d2 2.-1=P2 4.-1=P4", 0},
        {"a new action whose type needs two transitions gets two disconnects hanging under it",
         connect(1, 4, u"", u"Menu", 0, false), ActionGraph::kMadeNewAction,
         "1:2,3,4,-1,5 2:4 3: 4: 5:6,7 6: 7: | 2<0.1 3<1.1 4<2.1 5<4.1 6<0.5 7<1.5 | det | 1.-1=Main 1.0=t0 "
         "1.1=t1 1.2=t2/d2 2.-1=P2 3.-1=Disconnect 4.-1=P4 5.-1=Menu 6.-1=Disconnect 7.-1=Disconnect",
         0},
        {"a type the catalogue lacks gives the placeholder", connect(1, 0, u"", u"Nothing", 0, false),
         ActionGraph::kMadeNewAction,
         "1:5,3,4 2:4 3: 4: 5: | 3<1.1 4<2.1 5<0.1 | det 2 | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4 5.-1=Unknown",
         1},
        {"deleting an action that is still referenced changes nothing",
         [](ActionGraph& g) { return static_cast<HRESULT>(g.DeleteTree(4)); }, 1, before, 0},
    };
    // The checks are EXPECTs, so a failing case still reaches the restore at the end and cannot
    // spoil the next one.
    for (const Case& c : cases) {
        ActionTable savedTable = table;
        VisualCollections savedVisual = visual;
        // Assigned in place, since the graph holds the address of this very object; the table and
        // the collections are restored the same way.
        view = CountingView();
        EXPECT_EQ(c.edit(graph), c.result) << c.what;
        EXPECT_EQ(Picture(), c.picture) << c.what;
        EXPECT_EQ(view.shown, c.shown) << c.what;
        table = savedTable;
        visual = savedVisual;
    }
}

TEST_F(ActionGraphTest, ChangingTheFirstAction)
{
    struct Case {
        const char* what;
        std::int32_t firstBefore;
        // The type comes before the name here, the reverse of Connect: {true, u"Menu", u"Start",
        // 0} makes a menu called Start. With false, the last field is the id of an existing
        // action, or -1 for none.
        ActionGraph::Choice choice;
        HRESULT result;
        std::int32_t first;
        std::string picture;
    };
    // The first action hangs under nothing, so choosing 4 drops its link 4<2.1, although
    // transition 2 of the router still leads there and becomes a reference. The old first action
    // is detached if it has a service block, which is why 1 turns up in the list. Choosing none is
    // reported as S_FALSE, not as a failure.
    const Case cases[] = {
        {"the current first action again stays first, under nothing", 1, {false, u"", u"", 1}, S_OK, 1,
         "1:2,3,4 2:4 3: 4: | 2<0.1 3<1.1 4<2.1 | det | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4"},
        {"a first action without service block chosen again is not deleted", 3, {false, u"", u"", 3}, S_OK, 3,
         "1:2,3,4 2:4 3: 4: | 2<0.1 4<2.1 | det | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4"},
        {"a new action of a type with fixed transitions", 1, {true, u"Menu", u"Start", 0}, S_OK, 5,
         "1:2,3,4 2:4 3: 4: 5:6,7 6: 7: | 2<0.1 3<1.1 4<2.1 6<0.5 7<1.5 | det 1 | 1.-1=Main 1.0=t0 1.1=t1 "
         "1.2=t2/d2 2.-1=P2 3.-1=Disconnect 4.-1=P4 5.-1=Start 6.-1=Disconnect 7.-1=Disconnect"},
        {"an action under a transition leaves its place; the old first is detached", 1, {false, u"", u"", 4},
         S_OK, 4,
         "1:2,3,4 2:4 3: 4: | 2<0.1 3<1.1 | det 1 | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4"},
        {"no action leaves the scenario without a first one", 1, {false, u"", u"", -1}, S_FALSE, -1,
         "1:2,3,4 2:4 3: 4: | 2<0.1 3<1.1 4<2.1 | det 1 | 1.-1=Main 1.0=t0 1.1=t1 1.2=t2/d2 2.-1=P2 "
         "3.-1=Disconnect 4.-1=P4"},
    };
    for (const Case& c : cases) {
        ActionTable savedTable = table;
        VisualCollections savedVisual = visual;
        table.SetFirstActionId(c.firstBefore);
        // Action 3 must hang under nothing to be a valid first action, so its link is removed
        // before the call. It has no service block, and would be deleted if the graph treated it
        // as replaced by itself.
        if (c.firstBefore == 3) visual.relations.erase(3);
        EXPECT_EQ(graph.ChangeFirstAction(c.choice), c.result) << c.what;
        EXPECT_EQ(table.FirstActionId(), c.first) << c.what;
        EXPECT_EQ(Picture(), c.picture) << c.what;
        table = savedTable;
        visual = savedVisual;
    }
    // A detached action chosen as the first leaves the folder.
    graph.Detach(4);
    // Erasing a missing key does nothing, so 4 is without a parent here whatever Detach did with
    // its link. Choosing it takes it off the list and puts the old first action, 1, there instead.
    visual.relations.erase(4);
    EXPECT_EQ(graph.ChangeFirstAction({false, u"", u"", 4}), S_OK);
    EXPECT_EQ(visual.detached, std::vector<std::int32_t>{1});
    EXPECT_EQ(table.FirstActionId(), 4);
}

// The first argument goes in as the parent's id and comes back as the id of the action connected,
// while the second receives the target that was replaced.
TEST_F(ActionGraphTest, ConnectReportsTheReplacedTarget)
{
    std::int32_t id = 1, old = 0;
    EXPECT_EQ(graph.Connect(id, old, 2, u"", u"", 3, false), ActionGraph::kLinkedExisting);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(old, 4);
    // Without this reset the insert would be made on action 3, the id left by the previous call.
    id = 1;
    EXPECT_EQ(graph.Connect(id, old, 1, u"", u"Player", 0, true), ActionGraph::kMadeNewAction);
    EXPECT_EQ(old, -1) << "an insert replaces nothing";
}

// The new player becomes 5 because the fixture has used 1 to 4, and its children become 6 and 7.
// No transition leads to 5, which the deletion requires: the case above shows a referenced action
// being left alone with a result of 1, where success gives 0.
TEST_F(ActionGraphTest, DeletingATreeDetachesWhatHasAServiceBlockAndDeletesTheRest)
{
    // Player 5 with a disconnect and a player under it, none referenced elsewhere.
    Add(kPlayer, {6, 7});
    Add(kDisconnectClassId, {});
    Add(kPlayer, {});
    // The children need tree links by hand, since adding a record to the table creates none; index
    // 0 of action 5 is the disconnect, index 1 the player.
    visual.relations[6] = {0, 5};
    visual.relations[7] = {1, 5};
    visual.actionTexts[{6, -1}] = {u"Disconnect", u""};
    EXPECT_EQ(graph.DeleteTree(5), 0);
    EXPECT_EQ(table.Records().count(5), 0u);
    EXPECT_EQ(table.Records().count(6), 0u) << "the void child goes with its parent";
    EXPECT_EQ(visual.actionTexts.count({6, -1}), 0u);
    EXPECT_EQ(visual.detached, std::vector<std::int32_t>{7}) << "the child with a service block is kept";
    EXPECT_EQ(visual.relations.count(7), 0u);
}

// Room below the maximum is not enough: player 2 uses one of its 3 transitions and the empty menu
// none of its 255, yet both are refused. Only the router with its maximum of 1000 is offered
// another, and only until it is full.
TEST_F(ActionGraphTest, OnlyTypesWithoutAFixedSetOfTransitionsOfferAddingOne)
{
    Add(kMenu, {});
    // Parentheses give 1000 entries of -1, where braces would give a list of two numbers. An entry
    // of -1 leads nowhere, so no target actions are needed.
    NumberList full(1000, -1);
    Add(kRouter, full);
    const std::pair<std::int32_t, bool> cases[] = {
        {1, true},   // router, maximum 1000, three transitions
        {2, false},  // player, maximum 3
        {5, false},  // menu, maximum 255
        {6, false},  // router already at 1000
        {99, false}, // no such action
    };
    for (const auto& [id, offered] : cases) EXPECT_EQ(graph.CanAddTransition(id), offered) << id;
}

TEST_F(ActionGraphTest, NextStateNameAndDefaultTexts)
{
    // Gives player 2 one transition that leads to 4 and one that leads nowhere. Index 1 is
    // therefore valid without a next state, S_FALSE, while index 2 is out of range, E_INVALIDARG.
    table.Lookup(2)->transitions = {4, -1};
    Add(kMenu, {});
    struct Case {
        std::int32_t id, index;
        HRESULT result;
        std::u16string name;
    };
    const Case cases[] = {
        {1, 0, S_OK, u"P2"},    {2, 1, S_FALSE, u""},       {2, 2, E_INVALIDARG, u""},
        {2, -1, E_INVALIDARG, u""}, {99, 0, E_INVALIDARG, u""},
    };
    for (const Case& c : cases) {
        // The preset shows that the name is cleared in every case without a next state, failures
        // included, so a caller never sees an old value.
        std::u16string name = u"stale";
        EXPECT_EQ(graph.NextStateName(c.id, c.index, name), c.result) << c.id << '/' << c.index;
        EXPECT_EQ(name, c.name) << c.id << '/' << c.index;
    }
    // Action 5 has no stored texts, so they come from its type: the display name for the action,
    // the type's own name for transition 1, and the display name again for transition 2, as the
    // menu names just two.
    EXPECT_EQ(graph.Texts(5, -1).first, u"Menu");
    EXPECT_EQ(graph.Texts(5, 1).first, u"Two");
    EXPECT_EQ(graph.Texts(5, 2).first, u"Menu") << "a transition the type does not name";
}

// With the shift, t1 moves from 1 to 2 and t2 with its description from 2 to 3 before the new name
// takes place 1. Without it, a nullopt leaves the stored half alone: the last call changes d2 to
// other and keeps t2.
TEST_F(ActionGraphTest, SetTextsWithShiftMovesTheLaterTransitionsUp)
{
    graph.SetTexts(1, 1, u"new", std::nullopt, true);
    EXPECT_EQ(graph.Texts(1, 1), (std::pair<std::u16string, std::u16string>(u"new", u"")));
    EXPECT_EQ(graph.Texts(1, 2).first, u"t1");
    EXPECT_EQ(graph.Texts(1, 3), (std::pair<std::u16string, std::u16string>(u"t2", u"d2")));
    graph.SetTexts(1, 3, std::nullopt, u"other", false);
    EXPECT_EQ(graph.Texts(1, 3), (std::pair<std::u16string, std::u16string>(u"t2", u"other")));
}

// The folder appears with the first entry and goes with the last, so removing 2 while 4 is still
// listed must not hide it.
TEST_F(ActionGraphTest, TheDetachedFolderShowsWhileItHasEntries)
{
    graph.Detach(2);
    EXPECT_EQ(view.shown, 1);
    EXPECT_EQ(graph.AddDetached(2), -1) << "listed once";
    EXPECT_EQ(visual.detached, std::vector<std::int32_t>{2});
    graph.Detach(4);
    EXPECT_EQ(view.shown, 1) << "already shown";
    EXPECT_EQ(view.nodes, (std::vector<std::int32_t>{2, 4}));
    graph.RemoveDetached(2);
    EXPECT_EQ(view.hidden, 0);
    graph.RemoveDetached(4);
    EXPECT_EQ(view.hidden, 1);
    EXPECT_FALSE(visual.hasDetached);
    graph.Detach(4);
    EXPECT_EQ(view.shown, 2) << "the next detached action shows the folder again";
    // Action 2 was taken off the list above, so the -1 comes from the view's refusal and not from
    // the rule against listing an action twice.
    view.refuse = true;
    EXPECT_EQ(graph.AddDetached(2), -1) << "a node that cannot be shown is not listed";
    EXPECT_EQ(visual.detached, std::vector<std::int32_t>{4});
}

} // namespace
} // namespace KELvo::ScenarioEditor
