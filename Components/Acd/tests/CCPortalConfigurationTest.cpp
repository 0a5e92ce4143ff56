// The call-center configuration document over a live distributor: the document a Read gives
// for one personal queue, an ordinary queue and a service agent (the golden texts of
// tests/data, with the ids the distributor handed out put in), the same without the secrets
// for a supervisor who is no administrator, and the change document's cases as one table.
// (The channel's headers and the locator's declare the suite's category twice: the
// supervisor's desktop over the channel is among the facade's cases.)
#include "Components/Acd/CCPortal/ConfigurationDocument.h"
#include "Components/Acd/CCPortal/StoredItems.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Platform/Com/ErrorInfo.h"
#include "Components/Acd/tests/PortalLocator.h"
#include "Components/Common/Module/ThreadToken.h"

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace KELvo::Acd::Tests {
namespace {

// SetUp lists this account under both roles, which makes it a supervisor and an administrator.
const Token kAdministrator = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-2003"), {});

// GetErrorInfo takes the thread's error object away as it returns it, so a second call after one
// failure gives an empty text. Trailing line breaks are cut to let the text stand at the end of an
// expected string.
std::string DescriptionOfLastError()
{
    ComPtr<Platform::IErrorInfo> info;
    if (Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info) return "";
    Bstr text;
    info->GetDescription(&text);
    std::string out = text.Utf8();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Golden(const std::string& name)
{
    std::ifstream in(std::string(KELVO_ACD_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    std::string out;
    // The files are written one item to a line for reading; the document has no breaks.
    for (char c : text.str())
        if (c != '\n') out += c;
    return out;
}

// The search goes on behind the inserted text, so a value that contains its own key cannot loop:
// with "$LID" at 5 replaced by "12", it resumes at 7. The pairs are applied in turn, each to the
// result of those before, so a key that begins another key would have to come after it.
std::string Replace(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [from, to] : values)
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

class CCPortalConfigurationTest : public PortalFacadeFixture {
protected:
    void SetUp() override
    {
        PortalFacadeFixture::SetUp();
        // The facades' connection, which a case may have number its states anew.
        Platform::CoRevokeClassObject(std::exchange(connectionCookie_, 0));
        // The same cookie member takes the new registration, so the replacement is held just as
        // the first one was. The exchange above leaves it at 0 in between.
        RegisterClassObject(CLSID_ACDConnection, &CAlteredConnection::Create, &connectionCookie_);
        Reg::Key roles;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles), 0);
        // Account 2001 is in the supervisors' role alone, account 2003 in both. The cases compare
        // what these two levels of rights can read and change.
        ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors", "S-1-5-21-1-2-3-2001,S-1-5-21-1-2-3-2003"), 0);
        ASSERT_EQ(roles.SetString("KelvoAdmins", "S-1-5-21-1-2-3-2003"), 0);
        // A connection of the case's own, beside the facades: the cases build the call center with
        // it and check there what a change really stored.
        ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(connection_->OpenAdministratorSession(admin_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        Reg::Key roles;
        // The administrators' role is added by this fixture, so it is removed here. The session
        // and the connection are released before the base fixture takes down what they rest on.
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles) == 0)
            roles.DeleteValue("KelvoAdmins");
        admin_.Reset();
        connection_.Reset();
        PortalFacadeFixture::TearDown();
    }

    ComPtr<Portal::ZEZPortal> FacadeFor(const Token& who)
    {
        // The token holds for this scope only, so Read and Change set it again for their own
        // calls. The login name is the same for every facade, which leaves the token as the one
        // difference between an administrator's and a supervisor's.
        KELvo::Security::CPeerTokenScope as(who);
        ComPtr<Platform::IDispatch> made;
        EXPECT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), made.Put()), Platform::S_OK);
        ComPtr<Portal::ZEZPortal> portal;
        // The result stays null when the factory or the query fails, so callers test it before
        // use.
        if (made) made->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid());
        return portal;
    }

    std::string Read(Portal::ZEZPortal* portal, const Token& who)
    {
        KELvo::Security::CPeerTokenScope as(who);
        Bstr text;
        EXPECT_EQ(portal->Read(&text), Platform::S_OK) << DescriptionOfLastError();
        return text.Utf8();
    }

    // The errors document, "null" when there is none, or "failed 0x..." when Change fails.
    std::string Change(Portal::ZEZPortal* portal, const Token& who, std::string_view changes)
    {
        KELvo::Security::CPeerTokenScope as(who);
        Bstr errors;
        const Platform::HRESULT hr = portal->Change(Bstr::FromUtf8(changes), &errors);
        if (Platform::FAILED(hr)) {
            // Eight hex digits and the closing null fit easily. E_FAIL, for example, gives "failed
            // 80004005 " followed by the error's description.
            char code[16];
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
            return std::string("failed ") + code + " " + DescriptionOfLastError();
        }
        // A null string means that no errors document was given; an empty but non-null one would
        // come back as "" and fail a row that expects "null".
        return !errors.IsNull() ? errors.Utf8() : "null";
    }

    // Registering serves as a lookup: a name that is already known gives back its present id. The
    // cases rely on this to learn the numbers that the distributor handed out.
    std::int32_t AgentState(const char16_t* name)
    {
        std::int32_t id = 0;
        EXPECT_EQ(connection_->RegisterCustomState(Bstr(name), ACDObjectsType_Agent, Bstr(), &id), Platform::S_OK);
        return id;
    }
    // The same lookup among the customer session states, where the exit codes are registered.
    std::int32_t CustomerState(const char16_t* name)
    {
        std::int32_t id = 0;
        EXPECT_EQ(connection_->RegisterCustomState(Bstr(name), ACDObjectsType_CustomerSession, Bstr(), &id),
                  Platform::S_OK);
        return id;
    }
    // A template because the connection, the agents and the queues each have get_Property without
    // a common type here. "(empty)" marks a property that was never set, as distinct from one set
    // to an empty text; numbers are compared in their text form.
    template <class Object>
    static std::string PropertyText(Object* object, const char16_t* name)
    {
        Platform::Variant value;
        EXPECT_EQ(object->get_Property(Bstr(name), &value), Platform::S_OK);
        if (value.IsEmpty()) return "(empty)";
        Platform::Variant text;
        EXPECT_EQ(Platform::ChangeType(text, value, Platform::VT_BSTR), Platform::S_OK);
        return text.Str().Utf8();
    }
    std::string ConnectionText(const char16_t* name) { return PropertyText(connection_.Get(), name); }
    ComPtr<IACDAgent> Agent(const char16_t* login)
    {
        ComPtr<IACDAgent> agent;
        EXPECT_EQ(connection_->GetAgentByLoginName(Bstr(login), agent.Put()), Platform::S_OK);
        return agent;
    }
    // Unlike Agent, this checks no result: an unknown id is left to show as a null pointer, which
    // the rows test themselves.
    ComPtr<IACDQueue> Queue(const char16_t* id)
    {
        ComPtr<IACDQueue> queue;
        connection_->GetQueueByID(Bstr(id), queue.Put());
        return queue;
    }
    static std::string IdOf(IACDAgent* agent)
    {
        Bstr id;
        EXPECT_EQ(agent->get_AgentID(&id), Platform::S_OK);
        return id.Utf8();
    }

    // Ann and the service agent, each with a personal queue, both in the sales queue.
    void MakeCallCenter()
    {
        ComPtr<IACDAgent> ann, service;
        ASSERT_EQ(admin_->CreateAgent2(Bstr(u"ann"), Bstr(u"Ann"), Bstr(u"PQ-ann"), ann.Put()), Platform::S_OK);
        ASSERT_EQ(admin_->CreateAgent2(Bstr(u"svc"), Bstr(u"Dialer"), Bstr(u"PQ-svc"), service.Put()), Platform::S_OK);
        // The type is what later keeps this agent out of the agents' list, although he has a
        // personal queue and sits in the sales queue like Ann.
        ASSERT_EQ(service->put_AgentType(ACDAgentType_Service), Platform::S_OK);
        ComPtr<IACDQueue> sales;
        ASSERT_EQ(admin_->CreateQueue(Bstr(u"Sales"), Bstr(u"Q-SALES"), sales.Put()), Platform::S_OK);
        ComPtr<IACDAgent> added;
        ASSERT_EQ(admin_->AddAgent(sales.Get(), Bstr(u"ann"), added.Put()), Platform::S_OK);
        ASSERT_EQ(admin_->AddAgent(sales.Get(), Bstr(u"svc"), added.Put()), Platform::S_OK);
        // The login and the password are the secrets a supervisor must not see; the address is
        // open to him. Ann's PIN below is the third secret.
        for (auto [name, value] : {std::pair{u"ISAddress", u"is.example"}, std::pair{u"ISLogin", u"isuser"},
                                   std::pair{u"ISPassword", u"is-secret"}}) {
            Platform::Variant v{Bstr(value)};
            ASSERT_EQ(connection_->put_Property(Bstr(name), &v), Platform::S_OK);
        }
        Platform::Variant pin{Bstr(u"4711")};
        ASSERT_EQ(ann->put_Property(Bstr(u"PIN"), &pin), Platform::S_OK);
        // The distributor chooses the agent ids, so they are kept for filling in the golden texts
        // and for building item paths.
        annId_ = IdOf(ann.Get());
        serviceId_ = IdOf(service.Get());
    }

    // Needs MakeCallCenter first, since the two agent ids are empty until then. The state ids are
    // asked for at the time of the call. No key here begins another, so the order of the pairs
    // does not matter to Replace.
    std::vector<std::pair<std::string, std::string>> GoldenValues()
    {
        return {{"$ANN", annId_},
                {"$SVC", serviceId_},
                {"$LOGON", std::to_string(AgentState(u"Logon"))},
                {"$LID", std::to_string(AgentState(u"Logoff"))},
                {"$NRID", std::to_string(AgentState(u"Not Ready"))},
                {"$RSTID", std::to_string(AgentState(u"Rest"))},
                {"$RID", std::to_string(AgentState(u"Ready"))}};
    }

    CPortalLocator locator_;
    ComPtr<IACDConnection> connection_;
    ComPtr<IACDAdministratorSession> admin_;
    std::string annId_, serviceId_;
};

// The administrator's document is checked first and in full, then the supervisor's against its own
// golden text, so both what is hidden and what must remain are fixed.
TEST_P(CCPortalConfigurationTest, TheDocumentListsQueuesAndAgentsWithoutTheServiceAgentAndHidesSecretsFromSupervisors)
{
    MakeCallCenter();
    ComPtr<Portal::ZEZPortal> admin = FacadeFor(kAdministrator);
    ASSERT_TRUE(admin);
    const std::string read = Read(admin.Get(), kAdministrator);
    EXPECT_EQ(read, Replace(Golden("configuration-administrator.xml"), GoldenValues()));
    // Checked after a Read: by then the shared logoff id must be the distributor's own number.
    EXPECT_EQ(Portal::LogoffStateId().load(), AgentState(u"Logoff"));

    ComPtr<Portal::ZEZPortal> supervisor = FacadeFor(kSupervisor);
    ASSERT_TRUE(supervisor);
    EXPECT_EQ(Read(supervisor.Get(), kSupervisor), Replace(Golden("configuration-supervisor.xml"), GoldenValues()));

    // A missing output is refused even when the rest is right: the change document below is a
    // valid, empty one.
    EXPECT_EQ(admin->Read(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(admin->Change(Bstr(u"<Changes/>"), nullptr), Platform::E_INVALIDARG);
}

// The text of the item at the path ("A/<id>/OP/Extension") of a configuration document;
// "(none)" when it is not there.
std::string ItemAt(const std::string& document, const std::string& path)
{
    // item points into the map it was found in, so map holds that node until the text has been
    // taken.
    CPropertyMapPtr map = ReadRootedPropertyMap(Platform::Utf8ToUtf16(document), u"Configuration");
    CPropertyMapItem* item = nullptr;
    std::size_t from = 0;
    // Takes one name per round. "OP/ISLogin" gives "OP" with the slash at 2, then from 3 finds no
    // slash and takes the rest, "ISLogin", as the last name. Each item before the last must be a
    // node, since the walk goes on inside it.
    for (;;) {
        const std::size_t slash = path.find('/', from);
        item = map->FindItem(Platform::Utf8ToUtf16(path.substr(from, slash - from)));
        if (!item) return "(none)";
        if (slash == std::string::npos) break;
        map = item->GetNode();
        from = slash + 1;
    }
    // An Int gives its number and a node its inner XML. An empty node therefore reads as "", which
    // differs from "(none)" for an item that is absent.
    if (item->Type() == TVMF_VT_INT) return std::to_string(item->GetScalar());
    if (item->Type() == TVMF_VT_NODE) {
        std::u16string text;
        item->GetNode()->SaveXml(text);
        return Platform::Utf16ToUtf8(text);
    }
    return Platform::Utf16ToUtf8(item->GetText());
}

// A property map text inside a String item of a change document.
std::string Escaped(const std::string& text)
{
    // Built character by character, so the & of an entity just written is not escaped again: <Int
    // Name="r"> becomes &lt;Int Name=&quot;r&quot;&gt;.
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Also writes the entries of an errors document, where the value is an HRESULT as a signed
// decimal: E_INVALIDARG, 80070057 in hex, appears as -2147024809.
std::string Int(const std::string& name, std::int32_t value)
{
    return "<Int Name=\"" + name + "\">" + std::to_string(value) + "</Int>";
}

// The rows share one call center and run in table order, and many build on what earlier ones left,
// such as the exit codes or Ann's buttons. Moving or removing a row can change what later ones
// see.
TEST_P(CCPortalConfigurationTest, ChangeDocumentsApplyWhatTheyCanAndAnswerWhatFailed)
{
    MakeCallCenter();
    ComPtr<Portal::ZEZPortal> admin = FacadeFor(kAdministrator);
    ComPtr<Portal::ZEZPortal> supervisor = FacadeFor(kSupervisor);
    ASSERT_TRUE(admin && supervisor);
    // The locator knows Ann by her agent identifier as a logon name.
    locator_.AddUser(u"S-1-5-21-1-2-3-2001", Platform::Utf8ToUtf16(annId_), u"Ann", u"201");
    const std::int32_t ready = AgentState(u"Ready"), notReady = AgentState(u"Not Ready");
    // The document read lists Ann under her agent id, while the change documents below name her by
    // login, "ann".
    const std::string annOp = "A/" + annId_ + "/OP/";
    auto agentEntry = [](const std::string& login, const std::string& items) {
        return "<Changes><Node Name=\"A\"><Node Name=\"" + login + "\">" + items + "</Node></Node></Changes>";
    };
    auto options = [](const std::string& items) { return "<Changes><Node Name=\"OP\">" + items + "</Node></Changes>"; };
    // Filled by the check of the row with the two exit codes and used by the rows after it. The
    // lambdas capture them by reference, so they see the values set by then.
    std::int32_t sold = 0, lost = 0;

    struct Case {
        const char* what;
        const Token* who;
        // A function and not a text, because some documents need ids that are known only once
        // earlier rows have run, and one row stores a property first. The errors text, in
        // contrast, is fixed when the table is built, so it cannot contain sold or lost.
        std::function<std::string()> changes;
        std::string errors;
        std::function<void()> check;
    };
    // The run loop compares a row's token pointer with this one to choose the facade, so rows must
    // use these two pointers.
    const Token* const a = &kAdministrator;
    const Token* const s = &kSupervisor;
    const std::vector<Case> cases = {
        {"an empty element", a, [] { return "<Changes/>"; }, "null", [] {}},
        {"an element without content", a, [] { return "<!-- c --> <Changes></Changes>"; }, "null", [] {}},
        {"a new queue whose limit is text", a,
         [] {
             // QDL comes as a String where a number would be expected, and is still taken without
             // an error. The check reads the 3 of AAS back as the queue's available status.
             return "<Changes><Node Name=\"NQ\"><Node Name=\"Q-ONE\"><String Name=\"DN\">One</String>"
                    "<Int Name=\"AAS\">3</Int><String Name=\"QDL\">9</String></Node></Node></Changes>";
         },
         "null",
         [&] {
             ComPtr<IACDQueue> q = Queue(u"Q-ONE");
             ASSERT_TRUE(q);
             std::int32_t status = 0;
             EXPECT_EQ(q->get_AgentAvailableStatus(&status), Platform::S_OK);
             EXPECT_EQ(status, 3);
         }},
        {"a new queue without its status", a,
         [] { return "<Changes><Node Name=\"NQ\"><Node Name=\"Q-TWO\"><String Name=\"DN\">Two</String></Node></Node></Changes>"; },
         "<Errors><Node Name=\"NQ\">" + Int("Q-TWO", Platform::E_INVALIDARG) + "</Node></Errors>",
         [&] { EXPECT_TRUE(Queue(u"Q-TWO")); }},
        {"agents taken out of a personal queue", a,
         [] { return "<Changes><Node Name=\"DQA\"><Node Name=\"PQ-ann\"><String Name=\"ann\"></String></Node></Node></Changes>"; },
         "null",
         [&] {
             // The change reports no error, yet Ann is still in her personal queue: the count
             // stays at 1.
             ComPtr<IACDAgentCollection> agents;
             ASSERT_EQ(Queue(u"PQ-ann")->get_Agents(agents.Put()), Platform::S_OK);
             std::int32_t count = 0;
             agents->get_Count(&count);
             EXPECT_EQ(count, 1);
         }},
        {"a root item that is no section", a, [] { return "<Changes><Int Name=\"X\">5</Int></Changes>"; },
         "<Errors><Int Name=\"X\">5</Int></Errors>", [] {}},
        {"two exit codes", a,
         [&] {
             // The item's value is itself a property map as text, so it is escaped to survive as
             // the content of one String.
             return options("<String Name=\"QueueExitCodes\">" +
                            Escaped("<String Name=\"Sold\">Sold it</String><String Name=\"Lost\">Lost it</String>") +
                            "</String>");
         },
         "null",
         [&] {
             // The change registered both names, so looking them up here gives the ids that later
             // rows send.
             sold = CustomerState(u"Sold");
             lost = CustomerState(u"Lost");
             // The names are stored in sorted order, Lost before Sold although Sold was sent
             // first, with the separator after each one. They go to the property of another name;
             // QueueExitCodes on the connection holds an empty list.
             EXPECT_EQ(ConnectionText(u"KelvoExitCodes"), "Lost~;~Sold~;~");
             EXPECT_EQ(ConnectionText(u"QueueExitCodes"), "<QueueExitCodes count=\"0\"></QueueExitCodes>");
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), "RS/CSRS"),
                       "<String Name=\"" + std::to_string(lost) + "\">Lost it</String><String Name=\"" +
                           std::to_string(sold) + "\">Sold it</String>");
         }},
        {"an exit code deleted", a,
         [&] { return options("<String Name=\"DeleteExitCodes\">" + Escaped(Int("s", sold)) + "</String>"); }, "null",
         [&] {
             EXPECT_EQ(ConnectionText(u"KelvoExitCodes"), "Lost~;~");
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), "RS/CSRS"),
                       "<String Name=\"" + std::to_string(lost) + "\">Lost it</String>");
             Bstr name;
             // Deleting takes the code off the list only. The state stays registered, so its id
             // still gives the name "Sold".
             EXPECT_EQ(connection_->GetStateName(sold, ACDObjectsType_CustomerSession, &name), Platform::S_OK);
             EXPECT_EQ(name.Utf8(), "Sold");
         }},
        {"the supervisor statuses", a,
         [&] { return options("<String Name=\"supervisor_statuses\">" + Escaped(Int("r", ready)) + "</String>"); }, "null",
         [&] {
             // The status is stored under its state name with long_id 0, not under the number that
             // was sent. Read turns the name into an id again.
             EXPECT_EQ(ConnectionText(u"supervisor_statuses"),
                       "<statuses count=\"1\"><status version=\"2\" id=\"Ready\" dn=\"\" long_id=\"0\"></status></statuses>");
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), "OP/supervisor_statuses"), Int(std::to_string(ready), ready));
         }},
        {"an agent's options with a Node among them", a,
         [&] {
             // The items are applied in order up to the Node, which cannot be stored as an option.
             // What came before it stays written, what follows is not reached, and the error is
             // given for the agent as a whole.
             return agentEntry("ann", "<Node Name=\"OP\"><String Name=\"AgentIncomingScenario\">in.vxml</String>"
                                      "<Node Name=\"B\"></Node><String Name=\"WorkStarted\">yes</String></Node>");
         },
         "<Errors><Node Name=\"A\">" + Int("ann", Platform::E_NOTIMPL) + "</Node></Errors>",
         [&] {
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"AgentIncomingScenario"), "in.vxml");
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"WorkStarted"), "(empty)");
         }},
        {"agent buttons", a,
         [&] {
             return agentEntry("ann", "<Node Name=\"OP\"><String Name=\"agent_buttons\">" +
                                          Escaped(Int("r", ready) + Int("n", notReady)) + "</String></Node>");
         },
         "null",
         [&] {
             // Sent as Ready then Not Ready, stored sorted by name, again without numbers.
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"agent_buttons"),
                       "<agent_buttons count=\"2\"><agent_button version=\"2\" id=\"Not Ready\" dn=\"\">"
                       "</agent_button><agent_button version=\"2\" id=\"Ready\" dn=\"\"></agent_button></agent_buttons>");
             // The document orders the items by their names as text, and which id comes first is
             // not known beforehand. min and max put the two in that order: ids 9 and 10 would
             // read 10 first, as "1" sorts before "9".
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), annOp + "agent_buttons"),
                       std::min(Int(std::to_string(ready), ready), Int(std::to_string(notReady), notReady)) +
                           std::max(Int(std::to_string(ready), ready), Int(std::to_string(notReady), notReady)));
         }},
        {"the buttons read under the ids the distributor gives now", a, [] { return "<Changes/>"; }, "null",
         [&] {
             // The connection now gives each agent state an id 1000 higher. The buttons, stored by
             // name, must come out under the new ids, so a ready of 5 would read 1005. The offset
             // goes back to 0 before the comparison, since the remaining rows use the unshifted
             // ids.
             CAlteredConnection::agentStateOffset = 1000;
             const std::string seen = ItemAt(Read(admin.Get(), kAdministrator), annOp + "agent_buttons");
             CAlteredConnection::agentStateOffset = 0;
             EXPECT_EQ(seen, std::min(Int(std::to_string(ready + 1000), ready + 1000),
                                      Int(std::to_string(notReady + 1000), notReady + 1000)) +
                                 std::max(Int(std::to_string(ready + 1000), ready + 1000),
                                          Int(std::to_string(notReady + 1000), notReady + 1000)));
         }},
        {"a button the distributor does not know", a,
         [&] {
             // An id without a state name behind it is accepted without an error, and the buttons
             // then read as an empty list rather than as a missing item.
             return agentEntry("ann", "<Node Name=\"OP\"><String Name=\"agent_buttons\">" + Escaped(Int("u", 987654)) +
                                          "</String></Node>");
         },
         "null",
         [&] { EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), annOp + "agent_buttons"), ""); }},
        {"an exit code written twice", a,
         [&] {
             return "<Changes><Node Name=\"Q\"><Node Name=\"Q-SALES\"><Node Name=\"OP\"><String Name=\"QueueExitCodes\">" +
                    Escaped("<Int>" + std::to_string(lost) + "</Int><Int>" + std::to_string(lost) + "</Int>") +
                    "</String></Node></Node></Node></Changes>";
         },
         "null",
         [&] {
             // Both entries are stored, each with the name, the display text and the queue's id.
             // On reading they fall together into one item, because the document names items by
             // state id.
             const std::string record = "<QueueExitCode version=\"2\" id=\"Lost\" dn=\"Lost it\" guid=\"Q-SALES\" long_id=\"" +
                                        std::to_string(lost) + "\"></QueueExitCode>";
             EXPECT_EQ(PropertyText(Queue(u"Q-SALES").Get(), u"QueueExitCodes"),
                       "<QueueExitCodes count=\"2\">" + record + record + "</QueueExitCodes>");
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), "Q/Q-SALES/OP/QueueExitCodes"),
                       Int(std::to_string(lost), lost));
         }},
        {"buttons stored in another version", a,
         [&] {
             // Written straight to the agent, past the facade, to have a version that the facade
             // does not write. The empty change that follows only carries the row through the
             // loop; the check is that Read leaves such a button out.
             Platform::Variant text{Bstr(u"<agent_buttons count=\"1\"><agent_button version=\"3\" id=\"Ready\" dn=\"Ready\">"
                                         u"</agent_button></agent_buttons>")};
             EXPECT_EQ(Agent(u"ann")->put_Property(Bstr(u"agent_buttons"), &text), Platform::S_OK);
             return "<Changes/>";
         },
         "null", [&] { EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), annOp + "agent_buttons"), ""); }},
        {"an extension", a,
         [&] { return agentEntry("ann", "<Node Name=\"OP\"><String Name=\"Extension\">999</String></Node>"); }, "null",
         [&] {
             // The change is stored, but the document shows 201, the number the locator holds for
             // Ann's agent id.
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"Extension"), "999");
             EXPECT_EQ(ItemAt(Read(admin.Get(), kAdministrator), annOp + "Extension"), "201");
         }},
        {"the secrets from a supervisor", s,
         [&] {
             // The two kinds of secret are refused differently: the PIN gives an access error
             // under the agent, while ISLogin and ISPassword are passed over without an entry. The
             // other items still apply, even WorkStarted, which comes after the refused PIN.
             return "<Changes><Node Name=\"A\"><Node Name=\"ann\"><Node Name=\"OP\"><String Name=\"PIN\">0000</String>"
                    "<String Name=\"WorkStarted\">1</String></Node></Node></Node><Node Name=\"OP\">"
                    "<String Name=\"ISAddress\">new.example</String><String Name=\"ISLogin\">evil</String>"
                    "<String Name=\"ISPassword\">evil</String></Node></Changes>";
         },
         "<Errors><Node Name=\"A\"><Node Name=\"ann\">" + Int("PIN", Platform::E_ACCESSDENIED) + "</Node></Node></Errors>",
         [&] {
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"PIN"), "4711");
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"WorkStarted"), "1");
             EXPECT_EQ(ConnectionText(u"ISAddress"), "new.example");
             EXPECT_EQ(ConnectionText(u"ISLogin"), "isuser");
             EXPECT_EQ(ConnectionText(u"ISPassword"), "is-secret");
             // The secrets are left out of the supervisor's document altogether, not shown empty.
             // RM is 0 here and 2 for the administrator in the next row.
             const std::string seen = Read(supervisor.Get(), kSupervisor);
             EXPECT_EQ(ItemAt(seen, "OP/ISLogin"), "(none)");
             EXPECT_EQ(ItemAt(seen, "OP/ISPassword"), "(none)");
             EXPECT_EQ(ItemAt(seen, annOp + "PIN"), "(none)");
             EXPECT_EQ(ItemAt(seen, "RM"), "0");
         }},
        {"the secrets from an administrator", a,
         [&] {
             return "<Changes><Node Name=\"A\"><Node Name=\"ann\"><Node Name=\"OP\"><String Name=\"PIN\">0000</String>"
                    "</Node></Node></Node><Node Name=\"OP\"><String Name=\"ISLogin\">admin2</String></Node></Changes>";
         },
         "null",
         [&] {
             // The same items that were refused above now apply, and the administrator can read
             // them back.
             EXPECT_EQ(PropertyText(Agent(u"ann").Get(), u"PIN"), "0000");
             EXPECT_EQ(ConnectionText(u"ISLogin"), "admin2");
             const std::string seen = Read(admin.Get(), kAdministrator);
             EXPECT_EQ(ItemAt(seen, "OP/ISLogin"), "admin2");
             EXPECT_EQ(ItemAt(seen, annOp + "PIN"), "0000");
             EXPECT_EQ(ItemAt(seen, "RM"), "2");
         }},
        {"no element", a, [] { return ""; }, "failed 80004005 XML: element expected", [] {}},
        {"another element", a, [] { return "<Other/>"; }, "failed 80004005 XML: element expected: 'Changes'", [] {}},
        {"a broken tag", a, [] { return "<Changes"; }, "failed 80004005 XML: syntax error", [] {}},
        {"a wrong end tag, after the changes", a,
         [] { return "<Changes><Node Name=\"DA\"><Node Name=\"svc\"></Node></Node></Other>"; },
         "failed 80004005 Non-matching ending tag: 'Other'", [&] {
             // The agent is gone although the call failed: the changes were applied before the
             // closing tag was found to be wrong, and nothing is undone. Both a failing lookup and
             // a null agent count as gone.
             ComPtr<IACDAgent> gone;
             EXPECT_TRUE(Platform::FAILED(connection_->GetAgentByLoginName(Bstr(u"svc"), gone.Put())) || !gone);
         }},
        {"an option that cannot be converted", a,
         [&] {
             // The deletion stands first in the text, yet the options are handled before it: the 5
             // is stored, the Node then fails the whole call, and Ann is still there.
             return "<Changes><Node Name=\"DA\"><Node Name=\"ann\"></Node></Node><Node Name=\"OP\">"
                    "<String Name=\"AgentLostConnection\">5</String><Node Name=\"Bad\"></Node></Node></Changes>";
         },
         "failed 80004001 Not implemented", [&] {
             EXPECT_EQ(ConnectionText(u"AgentLostConnection"), "5");
             EXPECT_TRUE(Agent(u"ann"));
         }},
    };
    // A row's document is made before Change puts the peer token in force, so any preparation in
    // it runs outside the caller's rights. The trace names the row that failed, as all rows share
    // these lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Change(c.who == a ? admin.Get() : supervisor.Get(), *c.who, c.changes()), c.errors);
        c.check();
    }
}

// Creates the cases for each of the two backends, so an expected text must hold for both.
KELVO_ACD_ON_BOTH_BACKENDS(CCPortalConfigurationTest);

} // namespace
} // namespace KELvo::Acd::Tests
