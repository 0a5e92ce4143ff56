// The transition nodes of an action node: replacing, inserting and removing renumber the
// nodes behind, deleting only the node that went, and the order stays that of making.
#include "Components/ScenarioEditor/Model/TransitionChildList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::ScenarioEditor {
namespace {

// A node that notes its own deletion.
struct Node {
    Node(char n, std::string* d) : name(n), deleted(d) {}
    // A copy would add the same letter to the deletion record a second time.
    Node(const Node&) = delete;
    ~Node() { *deleted += name; }
    char name;
    std::string* deleted;
};

class TransitionChildListTest : public ::testing::Test {
public:
    // Each node gets the address of the fixture's string, so the letters gather there in the order
    // of deletion.
    std::unique_ptr<Node> Make(char name) { return std::make_unique<Node>(name, &deleted); }

    // "a0 b1 c2": each node and its number, in list order.
    std::string Picture() const
    {
        std::ostringstream out;
        for (std::size_t i = 0; i < list.Count(); ++i) out << (i ? " " : "") << list.NodeAt(i)->name << list.NumberAt(i);
        return out.str();
    }

    // Declared before list, so it is destroyed after it: nodes still in the list at the end of a
    // test write into a string that is alive.
    std::string deleted;
    TransitionChildList<Node> list;
};

TEST_F(TransitionChildListTest, ListOperations)
{
    // The result is what the edit returns: for Put whether an old node was replaced, for Remove
    // whether the number was held.
    struct Case {
        const char* what;
        std::function<bool(TransitionChildListTest&)> edit;
        bool result;
        std::string picture, deleted;
    };
    // Each case starts from "a0 b1 c2". Inserting x at 1 turns b1 into b2 and c2 into c3 and
    // deletes nothing, while x itself goes to the end of the list. Removing 0 deletes a and turns
    // b1 into b0 and c2 into c1. In the case with two removals, && passes on the second result, so
    // false says that 7 was not held.
    const Case cases[] = {
        {"replacing deletes the old node and appends the new one",
         [](TransitionChildListTest& t) { return t.list.Put(1, t.Make('x'), false); }, true, "a0 c2 x1", "b"},
        {"a number not held is only appended", [](TransitionChildListTest& t) { return t.list.Put(5, t.Make('x'), false); },
         false, "a0 b1 c2 x5", ""},
        {"inserting at 1 moves 1 and 2 up", [](TransitionChildListTest& t) { return t.list.Put(1, t.Make('x'), true); },
         false, "a0 b2 c3 x1", ""},
        {"removing 0 moves the later ones down", [](TransitionChildListTest& t) { return t.list.Remove(0); }, true,
         "b0 c1", "a"},
        {"removing a number not held still moves the later ones down",
         [](TransitionChildListTest& t) { return t.list.Remove(1) && t.list.Remove(7); }, false, "a0 c1", "b"},
        {"clearing deletes every node", [](TransitionChildListTest& t) { t.list.Clear(); return true; }, true, "",
         "abc"},
    };
    for (const Case& c : cases) {
        list.Clear();
        list.Put(0, Make('a'), false);
        list.Put(1, Make('b'), false);
        list.Put(2, Make('c'), false);
        // Has to come after the refill, because the Clear above deletes the nodes of the previous
        // case and their letters would count for this one.
        deleted.clear();
        EXPECT_EQ(c.edit(*this), c.result) << c.what;
        EXPECT_EQ(Picture(), c.picture) << c.what;
        EXPECT_EQ(deleted, c.deleted) << c.what;
    }
}

TEST_F(TransitionChildListTest, LookupsByNumberPositionAndNode)
{
    // Put in against the order of the numbers, so that position and number differ: position 0
    // holds c, number 0 belongs to a.
    list.Put(2, Make('c'), false);
    list.Put(0, Make('a'), false);
    Node* c = list.NodeAt(0);
    EXPECT_EQ(list.NodeOf(0)->name, 'a');
    EXPECT_EQ(list.NodeOf(1), nullptr);
    EXPECT_TRUE(list.Contains(2));
    EXPECT_FALSE(list.Contains(1));
    EXPECT_EQ(list.NumberOf(c), 2u);
    EXPECT_EQ(list.NumberOf(nullptr), TransitionChildList<Node>::kNone);
    // With two nodes, position 2 is just past the end: the node is null and the number is kNone.
    EXPECT_EQ(list.NodeAt(2), nullptr);
    EXPECT_EQ(list.NumberAt(2), TransitionChildList<Node>::kNone);
    list.Remove(0);
    // c moves from 2 to 1 although 1 was not held before. The pointer stays usable, because only a
    // was deleted.
    EXPECT_EQ(list.NumberOf(c), 1u) << "renumbering the list renumbers the node";
}

} // namespace
} // namespace KELvo::ScenarioEditor
