// Reading the configuration and the registered users from the facade, and the edits.
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::FakePortal;

using Loaded = QueueConsoleTesting::LoadedModel;

// Fills a model from a scripted facade's documents and checks the objects, the links between them
// and the edits made afterwards. A test makes a Loaded, whose model starts unread, and calls
// EnsureRead; edits come after that, since they work on the objects it created. For the failure
// tests, Mutated makes one change to a good document and ExpectResetAfter checks the error and
// that nothing of the partial read remains. Ids keeps the model's order, so a comparison with its
// result checks the order as well.
std::vector<std::u16string> Ids(const CObjConfiguration& model)
{
    std::vector<std::u16string> ids;
    for (const auto& q : model.queues)
        ids.push_back(q->id);
    return ids;
}

// The expected values belong to the default documents of Loaded; a change to those data files has
// to be matched here.
TEST(ConfigurationRead, ReadsEveryPartOfTheDocuments)
{
    Loaded l;
    ASSERT_TRUE(l.model.NeedsRead());
    l.model.EnsureRead();
    CObjConfiguration& m = l.model;
    EXPECT_FALSE(m.NeedsRead());
    EXPECT_EQ(m.roleMask, 2);
    EXPECT_EQ(m.logoffStatusId, 1);
    EXPECT_EQ(m.readyStatusId, 3);
    EXPECT_EQ(m.notReadyStatusId, 4);
    EXPECT_EQ(m.restStatusId, 5);
    EXPECT_EQ(m.agentStates.size(), 5u);
    // State names are found under the same numbers as the status ids: notReadyStatusId is 4, and
    // the name at 4 is "Not Ready".
    EXPECT_EQ(m.agentStates[4], u"Not Ready");
    EXPECT_EQ(m.sessionStates[7], u"Talking");

    ASSERT_EQ(m.agents.size(), 2u);
    const CObjAgent* bob = m.FindAgent(u"AG-BOB");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->displayName, u"Bob");
    // The value as read is held beside the current one. An agent made in the model has it empty,
    // as NewObjectsHaveTheirDefaults shows.
    EXPECT_EQ(bob->readDisplayName, u"Bob");
    EXPECT_EQ(bob->login, u"bob");
    EXPECT_EQ(bob->agentType, 1);
    EXPECT_FALSE(bob->IsNew());
    // The pointer above is to const, while GetString and GetInt are called on a non-const agent.
    // The cast is allowed because the model's object is not const itself.
    EXPECT_EQ(const_cast<CObjAgent*>(bob)->GetString(u"Extension"), u"202");
    EXPECT_EQ(const_cast<CObjAgent*>(bob)->GetInt(u"WrapupTimeAdjustmentPercent"), 20);
    // The PIN stays in the model for the agent pages.
    EXPECT_EQ(m.FindAgent(u"AG-ANN")->GetString(u"PIN"), u"4711");

    EXPECT_EQ(Ids(m), (std::vector<std::u16string>{u"PQ-ann", u"PQ-svc", u"Q-SALES"}));
    const CObjQueue* sales = m.FindQueue(u"Q-SALES");
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(sales->displayName, u"Sales");
    EXPECT_EQ(sales->algorithmId, kDefaultAlgorithmId);
    EXPECT_EQ(sales->readAlgorithmData, u"");
    EXPECT_EQ(sales->queueType, 0);
    EXPECT_FALSE(sales->psn);
    EXPECT_TRUE(sales->qfs);
    // This queue has the opposite of Sales in both flags, so mixing up the two flags, or giving
    // all queues the same values, would fail here.
    EXPECT_TRUE(m.FindQueue(u"PQ-ann")->psn);
    EXPECT_FALSE(m.FindQueue(u"PQ-ann")->qfs);
    EXPECT_EQ(m.AgentsOfQueue(u"Q-SALES"), (std::vector<std::u16string>{u"AG-ANN", u"AG-SVC"}));
    // The same links seen from the other end: AG-ANN is listed under Q-SALES above, and Q-SALES is
    // listed under AG-ANN here.
    EXPECT_EQ(m.QueuesOfAgent(u"AG-ANN"), (std::vector<std::u16string>{u"PQ-ann", u"Q-SALES"}));

    ASSERT_EQ(m.algorithms.size(), 1u);
    EXPECT_EQ(m.algorithms[0].displayName, u"Idlest agent");
    EXPECT_EQ(m.GetString(u"ISAddress"), u"is.example");

    // The server's own accounts, whatever their case, are never offered; "kelvo" alone is.
    ASSERT_EQ(m.users.size(), 2u);
    EXPECT_EQ(m.users[0].login, u"carol");
    EXPECT_EQ(m.users[0].phone, u"301");
    EXPECT_EQ(m.users[1].login, u"kelvo");
    EXPECT_NE(m.FindUser(u"carol"), nullptr);
    // An account left out of the list cannot be found by its login either.
    EXPECT_EQ(m.FindUser(u"kelvoea-gateway"), nullptr);

    // Read once: a second EnsureRead leaves the model alone.
    l.model.EnsureRead();
    // Still 1 after two calls of EnsureRead, so the second did not go back to the facade.
    EXPECT_EQ(l.portal->reads, 1);
}

// A change to the read document: the item at the path removed, or replaced by one of
// another type, or a child added.
struct Mutation {
    // Printed with a failed check, since all rows run in one test.
    const char* label;
    // Item names from below the root down to the item to change, which comes last: RS, ARS, 1
    // means item 1 of ARS inside RS. It must hold at least one name.
    std::vector<std::u16string> path;
    // AsInt and AsString put an item of another type under the existing name; AddString puts in a
    // text under a name the document does not have yet.
    enum { Remove, AsInt, AsString, AddString } action;
    Platform::HRESULT error;
    // Left empty where only the error code is to be checked.
    std::u16string description;
};

// Parses the good document, walks down to the parent of the named item, makes the change there and
// writes the tree out as text again, so that the model reads it like any other document.
std::u16string Mutated(const Mutation& m)
{
    CPropertyMapPtr doc(new CPropertyMap);
    ReadDocumentRoot(Platform::Bstr(DataFile("configuration.xml")), u"Configuration", *doc);
    CPropertyMap* parent = doc.Get();
    // Stops one name short of the end, because the last name is the item and not its parent. With
    // a single name such as RM the loop does not run and the parent is the root. Adding to i, and
    // not taking 1 from the size, avoids unsigned wrap-around.
    for (std::size_t i = 0; i + 1 < m.path.size(); ++i)
        parent = FindNode(*parent, m.path[i]);
    EXPECT_NE(parent, nullptr) << m.label;
    const std::u16string& name = m.path.back();
    switch (m.action) {
    case Mutation::Remove: parent->RemoveItem(name); break;
    case Mutation::AsInt: SetIntItem(*parent, name, 1); break;
    // The text is "1", which would pass as a number, so a failure shows that the item's type is
    // checked and not its content.
    case Mutation::AsString: SetStringItem(*parent, name, u"1"); break;
    // Here the name is at fault and not the value: "Busy" is put where the names are numeric state
    // ids.
    case Mutation::AddString: SetStringItem(*parent, name, u"x"); break;
    }
    return WriteDocument(u"Configuration", *doc);
}

// In the table below a missing item gives kInvalid and an item of the wrong type gives kFail; a
// state id that is not a number has a code of its own.
constexpr Platform::HRESULT kFail = Platform::E_FAIL;
constexpr Platform::HRESULT kInvalid = Platform::E_INVALIDARG;

// The texts are compared in full, including the expression quoted by an assertion, so rewording a
// check in the reader means changing its row here. RID and OP have no rows, as a document without
// them still loads; OptionalItemsAndAttributes covers that.
const Mutation kMutations[] = {
    {"RM missing", {u"RM"}, Mutation::Remove, kInvalid, u"Item not found: RM"},
    {"RM text", {u"RM"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pRoleMask->Type()"},
    {"LID missing", {u"LID"}, Mutation::Remove, kInvalid, u"Item not found: LID"},
    {"LID text", {u"LID"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pLogoffID->Type()"},
    {"NRID missing", {u"NRID"}, Mutation::Remove, kInvalid, u"Item not found: NRID"},
    {"NRID text", {u"NRID"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pNotReadyID->Type()"},
    {"RSTID missing", {u"RSTID"}, Mutation::Remove, kInvalid, u"Item not found: RSTID"},
    {"RSTID text", {u"RSTID"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pRestID->Type()"},
    {"RS missing", {u"RS"}, Mutation::Remove, kInvalid, u"Item not found: RS"},
    {"RS number", {u"RS"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pStates->Type()"},
    {"A missing", {u"A"}, Mutation::Remove, kInvalid, u"Item not found: A"},
    {"A number", {u"A"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pAgents->Type()"},
    {"Q missing", {u"Q"}, Mutation::Remove, kInvalid, u"Item not found: Q"},
    {"Q number", {u"Q"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pQueues->Type()"},
    {"P missing", {u"P"}, Mutation::Remove, kInvalid, u"Item not found: P"},
    {"P number", {u"P"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pAlgorithms->Type()"},
    {"ARS missing", {u"RS", u"ARS"}, Mutation::Remove, kInvalid, u"Item not found: ARS"},
    {"ARS number", {u"RS", u"ARS"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pAgentStates->Type()"},
    {"CSRS number", {u"RS", u"CSRS"}, Mutation::AsInt, kFail,
     u"Assertion failed - TVMF_VT_NODE == pCustomerSessionStates->Type()"},
    {"state number", {u"RS", u"ARS", u"1"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_STRING == pItem->Type()"},
    {"state id not a number", {u"RS", u"ARS", u"Busy"}, Mutation::AddString, Platform::DISP_E_TYPEMISMATCH, u""},
    {"agent number", {u"A", u"AG-ANN"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pItem->Type()"},
    {"agent DN missing", {u"A", u"AG-ANN", u"DN"}, Mutation::Remove, kInvalid, u"Item not found: DN"},
    {"agent DN number", {u"A", u"AG-ANN", u"DN"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_STRING == pName->Type()"},
    {"agent LN number", {u"A", u"AG-ANN", u"LN"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_STRING == pLogin->Type()"},
    {"agent AgT text", {u"A", u"AG-ANN", u"AgT"}, Mutation::AsString, kFail,
     u"Assertion failed - TVMF_VT_INT == pAgentType->Type()"},
    {"queue number", {u"Q", u"Q-SALES"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_NODE == pItem->Type()"},
    {"queue DN number", {u"Q", u"Q-SALES", u"DN"}, Mutation::AsInt, kFail, u"Assertion failed - TVMF_VT_STRING == pName->Type()"},
    {"queue AAS text", {u"Q", u"Q-SALES", u"AAS"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pStatus->Type()"},
    {"queue QDL missing", {u"Q", u"Q-SALES", u"QDL"}, Mutation::Remove, kInvalid, u"Item not found: QDL"},
    {"queue QDL text", {u"Q", u"Q-SALES", u"QDL"}, Mutation::AsString, kFail, u"Assertion failed - TVMF_VT_INT == pLimit->Type()"},
    {"queue AgID number", {u"Q", u"Q-SALES", u"AgID"}, Mutation::AsInt, kFail,
     u"Assertion failed - TVMF_VT_STRING == pAlgID->Type()"},
    {"queue AgDt number", {u"Q", u"Q-SALES", u"AgDt"}, Mutation::AsInt, kFail, u"CPropertyMapItem: type mismatch"},
    {"queue QT text", {u"Q", u"Q-SALES", u"QT"}, Mutation::AsString, kFail,
     u"Assertion failed - TVMF_VT_INT == pQueueType->Type()"},
    {"queue AID missing", {u"Q", u"Q-SALES", u"AID"}, Mutation::Remove, kInvalid, u"Item not found: AID"},
    {"queue AID number", {u"Q", u"Q-SALES", u"AID"}, Mutation::AsInt, kFail,
     u"Assertion failed - TVMF_VT_NODE == pAgentLinks->Type()"},
    {"algorithm DN number", {u"P", u"{8A88FEA7-B8EC-4525-8280-08E996438C79}", u"DN"}, Mutation::AsInt, kFail,
     u"Assertion failed - TVMF_VT_STRING == pName->Type()"},
};

// Expects EnsureRead to throw a ComError with the given code and, unless the description is empty,
// the given text. The state of the model is then checked whether or not it threw.
void ExpectResetAfter(CObjConfiguration& model, Platform::HRESULT error, const std::u16string& description,
                      const std::string& label)
{
    try {
        model.EnsureRead();
        // Reached only when the read went through, which is itself the failure.
        ADD_FAILURE() << label << ": read";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), error) << label;
        if (!description.empty())
            EXPECT_EQ(e.Description().Utf8(), Platform::Utf16ToUtf8(description)) << label;
    }
    // The model has to stay marked as unread, so that the next EnsureRead tries again and does not
    // take the emptied model for a loaded one.
    EXPECT_TRUE(model.NeedsRead()) << label;
    // The links are counted as well: they are kept apart from the queues and agents, and leftovers
    // would not show in the empty lists.
    EXPECT_TRUE(model.queues.empty() && model.agents.empty() && model.users.empty() && model.algorithms.empty() &&
                model.agentStates.empty() && model.memberships.LinkCount() == 0)
        << label;
}

TEST(ConfigurationRead, EachMissingOrMistypedItemResetsTheModelWithItsText)
{
    for (const Mutation& m : kMutations) {
        // A new model for each row, so that nothing left by one failure can affect the next.
        Loaded l(Mutated(m));
        ExpectResetAfter(l.model, m.error, m.description, m.label);
    }
}

TEST(ConfigurationRead, RootElementRules)
{
    // A root with nothing in it is told apart from one that lacks a single item: it gives
    // DISP_E_PARAMNOTFOUND, while a missing item in kMutations gives E_INVALIDARG with its name.
    const struct {
        const char* label;
        std::u16string text;
        Platform::HRESULT error;
        std::u16string description;
    } cases[] = {
        {"another root", u"<Changes><Int Name=\"RM\">1</Int></Changes>", Platform::E_FAIL,
         u"XML: element expected: 'Configuration'"},
        {"no element", u"  <!-- nothing -->  ", Platform::E_FAIL, u"XML: element expected"},
        {"empty root", u"<?xml version=\"1.0\"?><Configuration version=\"2\"/>", Platform::DISP_E_PARAMNOTFOUND, u""},
        {"unclosed root", u"<Configuration><Int Name=\"RM\">1</Int></Other>", Platform::E_FAIL,
         u"Non-matching ending tag: 'Other'"},
    };
    for (const auto& c : cases) {
        Loaded l(c.text);
        ExpectResetAfter(l.model, c.error, c.description, c.label);
    }
    // A failed read drops the facade as well: reading never binds one by itself.
    Loaded l(u"<Changes/>");
    EXPECT_THROW(l.model.EnsureRead(), Platform::ComError);
    EXPECT_FALSE(l.model.Facade());
    // The second error differs from the first: the read now stops at the missing facade and does
    // not get as far as the document.
    ExpectResetAfter(l.model, Platform::E_FAIL, u"Assertion failed - spCCPortal", "no facade");
}

TEST(ConfigurationRead, OptionalItemsAndAttributes)
{
    // Mutated uses only the label, path and action, so the error and description are mere fillers
    // here.
    Mutation noRid{"RID", {u"RID"}, Mutation::Remove, 0, u""};
    Loaded withoutRid(Mutated(noRid));
    withoutRid.model.EnsureRead();
    // The full document gives 3; without the item the id falls back to 0 and the read goes on.
    EXPECT_EQ(withoutRid.model.readyStatusId, 0);

    Mutation noOp{"OP", {u"OP"}, Mutation::Remove, 0, u""};
    Loaded withoutOp(Mutated(noOp));
    withoutOp.model.EnsureRead();
    EXPECT_TRUE(withoutOp.model.Properties().empty());

    // The root's attributes are not the model's business.
    std::u16string text = DataFile("configuration.xml");
    // The tag <Configuration> is 15 characters long, so this swaps exactly the opening tag. It
    // relies on the file starting with that tag, with no XML declaration before it.
    text.replace(0, 15, u"<Configuration version=\"2\">");
    Loaded withAttributes(text);
    withAttributes.model.EnsureRead();
    EXPECT_EQ(withAttributes.model.queues.size(), 3u);
}

// The users come with a result of their own. When it is a failure EnsureRead does not throw, and
// the configuration still counts as read.
TEST(ConfigurationRead, UsersThatCannotBeReadLeaveTheConfigurationLoaded)
{
    Loaded failing;
    failing.portal->usersResult = Platform::E_ACCESSDENIED;
    failing.model.EnsureRead();
    EXPECT_FALSE(failing.model.NeedsRead());
    EXPECT_TRUE(failing.model.users.empty());
    EXPECT_EQ(failing.model.queues.size(), 3u);

    // A document cut short keeps the users before the fault.
    Loaded cut;
    const std::u16string users = DataFile("users.xml");
    // The tag searched for is 16 characters long, so the cut leaves the tag and 4 characters after
    // it. The text ends inside the node of U4, and that user is dropped.
    cut.portal->users = Platform::Bstr(users.substr(0, users.find(u"<Node Name=\"U4\">") + 20));
    cut.model.EnsureRead();
    // The complete document gives two users; only the one before the cut is left.
    ASSERT_EQ(cut.model.users.size(), 1u);
    EXPECT_EQ(cut.model.users[0].login, u"carol");
}

TEST(ConfigurationEdits, NewObjectsHaveTheirDefaults)
{
    Loaded l;
    l.model.EnsureRead();
    CObjQueue& q = l.model.CreateQueue(u"Support");
    EXPECT_TRUE(q.IsNew());
    // A GUID in its text form: 36 characters and the two braces.
    EXPECT_EQ(q.id.size(), 38u);
    EXPECT_EQ(q.id.front(), u'{');
    EXPECT_EQ(q.displayName, u"Support");
    // The current values are filled while the read ones stay empty, so a new queue differs from
    // its read state at once. The agent limit is an exception, with -1 in both.
    EXPECT_EQ(q.readDisplayName, u"");
    EXPECT_EQ(q.algorithmId, kDefaultAlgorithmId);
    EXPECT_EQ(q.readAlgorithmId, u"");
    EXPECT_EQ(q.algorithmData, u"");
    EXPECT_EQ(q.agentLimit, -1);
    EXPECT_EQ(q.readAgentLimit, -1);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.queueType, 0);
    EXPECT_FALSE(q.psn || q.qfs);
    // The reference returned is to the model's own object and not to a copy, so setting its fields
    // changes the model.
    EXPECT_EQ(l.model.FindQueue(q.id), &q);
    // Two queues may have the same name; the id tells them apart. The model holds its queues
    // through pointers, so adding another one leaves q valid.
    EXPECT_NE(l.model.CreateQueue(u"Support").id, q.id);

    const CObjKelvoUser* carol = l.model.FindUser(u"carol");
    ASSERT_NE(carol, nullptr);
    // The user's login becomes the agent's id and the phone its Extension, while the agent's own
    // login stays empty. That is why the new agent is found as "carol".
    CObjAgent& a = l.model.AddAgentFromUser(*carol);
    EXPECT_TRUE(a.IsNew());
    EXPECT_EQ(a.id, u"carol");
    EXPECT_EQ(a.displayName, u"Carol");
    EXPECT_EQ(a.login, u"");
    EXPECT_EQ(a.agentType, 0);
    EXPECT_EQ(a.readDisplayName, u"");
    EXPECT_EQ(a.GetString(u"Extension"), u"301");
    EXPECT_EQ(l.model.FindAgent(u"carol"), &a);
}

// The steps build on one another, and each is checked through the lists of both ends where a link
// changes.
TEST(ConfigurationEdits, LinkUnlinkRelink)
{
    Loaded l;
    l.model.EnsureRead();
    CObjConfiguration& m = l.model;
    // One call removes the link for both ends: the queue loses the agent and the agent loses the
    // queue.
    m.RemoveMembership(u"Q-SALES", u"AG-ANN");
    EXPECT_EQ(m.AgentsOfQueue(u"Q-SALES"), (std::vector<std::u16string>{u"AG-SVC"}));
    EXPECT_EQ(m.QueuesOfAgent(u"AG-ANN"), (std::vector<std::u16string>{u"PQ-ann"}));
    m.AddMembership(u"Q-SALES", u"AG-ANN");
    EXPECT_EQ(m.QueuesOfAgent(u"AG-ANN"), (std::vector<std::u16string>{u"PQ-ann", u"Q-SALES"}));
    m.AddMembership(u"Q-SALES", u"AG-ANN"); // a live link is left alone
    EXPECT_EQ(m.AgentsOfQueue(u"Q-SALES").size(), 2u);
    // A link that was not in the document, made and removed again, must not show up in the agent's
    // list.
    m.AddMembership(u"Q-SALES", u"AG-BOB");
    m.RemoveMembership(u"Q-SALES", u"AG-BOB");
    EXPECT_EQ(m.QueuesOfAgent(u"AG-BOB"), std::vector<std::u16string>{});

    // Deleting a queue also takes it out of its agents' lists. The object itself moves to
    // deletedQueues and is marked as deleted, because it was read from the document.
    m.DeleteQueue(u"Q-SALES");
    EXPECT_EQ(m.FindQueue(u"Q-SALES"), nullptr);
    EXPECT_EQ(m.QueuesOfAgent(u"AG-SVC"), (std::vector<std::u16string>{u"PQ-svc"}));
    ASSERT_EQ(m.deletedQueues.size(), 1u);
    EXPECT_TRUE(m.deletedQueues[0]->IsDeleted());
    m.DeleteAgent(u"AG-ANN");
    EXPECT_EQ(m.AgentsOfQueue(u"PQ-ann"), std::vector<std::u16string>{});
    EXPECT_EQ(m.deletedAgents.size(), 1u);

    // New objects deleted again leave no trace.
    const std::u16string id = m.CreateQueue(u"Brief").id;
    // The id was copied out beforehand, since the queue may not outlive this call. The count stays
    // at 1, the entry left by Q-SALES.
    m.DeleteQueue(id);
    EXPECT_EQ(m.deletedQueues.size(), 1u);
}

// With two agents of the same id, FindAgent gives the later one and DeleteAgent removes the
// earlier one.
TEST(ConfigurationEdits, FindTakesTheLastMatch)
{
    Loaded l;
    l.model.EnsureRead();
    CObjKelvoUser twin{u"U9", u"Carol again", u"carol", u""};
    // The id is made from the login, so both agents become "carol"; the model accepts the
    // duplicate.
    CObjAgent& first = l.model.AddAgentFromUser(twin);
    CObjAgent& second = l.model.AddAgentFromUser(twin);
    EXPECT_EQ(l.model.FindAgent(u"carol"), &second);
    l.model.DeleteAgent(u"carol"); // the first of them
    // Had the second been deleted, the search would now give the first.
    EXPECT_EQ(l.model.FindAgent(u"carol"), &second);
    (void)first;
}

} // namespace
