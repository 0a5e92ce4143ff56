/*
 * Puts into the configuration store and the call distributor's database what the attendant
 * scenarios need, and measures afterwards what was logged and heard. The Store functions return 0
 * or the number of the step that failed; those that open the toolkit commit as their last step, so
 * an early return has committed nothing. Order between them matters: the scenario
 * StoreAutoAttendant loads is the one StoreAttendantQueue, StoreCarolAsAUser and StoreStateMonitor
 * look up, and a queue's id comes from StoreSalesQueue. On the listening side HeardGreeting waits
 * for enough audio and gives it to FindPrompt, which follows the prompt through the recording
 * piece by piece.
 */
#include "Testing/Acceptance/AutoAttendant.h"

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/Wait.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

namespace Testing {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// The value of a state's input, as the administrator fills in the installed scenario.
bool SetInput(KELvo::IConfigConnection* connection, const char16_t* state, const char16_t* input,
              const std::string& value)
{
    // Inputs is an array in the store's form: an object with a Count and items named "0" to Count
    // - 1, each holding a Name and a Value. The item's position is not fixed, so it is searched
    // for by Name.
    ComPtr<KELvo::IConfigObject> inputs = Testing::StoreObjectAt(connection, {u"AutoAttendant", u"AttendantStates", state, u"Inputs"});
    if (!inputs) return false;
    Variant count;
    if (inputs->get_Property(Bstr(u"Count"), &count) != Platform::S_OK || count.Type() != Platform::VT_I4) return false;
    for (std::int32_t i = 0; i < count.I4(); ++i) {
        Variant item, name;
        ComPtr<KELvo::IConfigObject> object;
        // An item that cannot be read ends the search as a failure, even if the wanted input would
        // come after it.
        if (inputs->get_Property(Bstr(Platform::Utf8ToUtf16(std::to_string(i))), &item) != Platform::S_OK ||
            item.Type() != Platform::VT_DISPATCH || !item.Dispatch() ||
            item.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, object.PutVoid()) != Platform::S_OK ||
            object->get_Property(Bstr(u"Name"), &name) != Platform::S_OK)
            return false;
        // The first item of that name is the one written. The write is not committed here: the
        // caller's CommitTransaction does that.
        if (name.Type() == Platform::VT_BSTR && name.Str().View() == std::u16string_view(input))
            return object->put_Property(Bstr(u"Value"), Variant(Bstr::FromUtf8(value))) == Platform::S_OK;
    }
    // No input has that name, an empty array included: a failure, so that a renamed input in the
    // scenario shows up at set-up and not as an attendant with an unset value.
    return false;
}

} // namespace

// Loads the scenario, fills in its inputs, hands it to the attendant's service and gives that
// service a line, all under one commit. Codes 10 to 17 are this function's own steps; a code from
// OpenToolkitLines is passed on unchanged.
int StoreAutoAttendant(const AttendantSetup& setup)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
    if (!store) return 10;
    // The installed scenario, filled in: the prompts, the queue.
    try {
        // Must come before the SetInput calls, which look for the states this puts into the store.
        // A seed that cannot be loaded throws, and the exception becomes a code because the caller
        // sees only a number.
        KELvo::ConfigLayout::LoadSeedFile(store.Get(), setup.scenario);
    } catch (const std::exception&) {
        return 11;
    }
    // SecondPrompt and ErrorPrompt get the same file, so a recording cannot tell by its sound
    // which of the two was played.
    if (!SetInput(store.Get(), u"Menu", u"FirstPrompt", setup.greeting.string()) ||
        !SetInput(store.Get(), u"Menu", u"SecondPrompt", setup.menu.string()) ||
        !SetInput(store.Get(), u"Menu", u"ErrorPrompt", setup.menu.string()) ||
        !SetInput(store.Get(), u"EnterQueue", u"ACDQueueID", setup.queueId))
        return 12;
    ComPtr<KELvo::IConfigObject> scenario = Testing::StoreObjectAt(store.Get(), {u"AutoAttendant", u"AttendantScenario"});
    if (!scenario) return 13;
    // The system attendant runs it, on a virtual line of its own at the attendant's number.
    ComPtr<KELvo::ICtkServices> services;
    // The service is fetched by name, not made: it has to be in the configuration already, else
    // step 14 fails. StorePromptPlayer, in contrast, adds a service of its own.
    ComPtr<KELvo::ICtkService> service;
    if (toolkit.connection->get_Services(services.Put()) != Platform::S_OK ||
        services->get_Item(Variant(Bstr(kAttendantService)), service.Put()) != Platform::S_OK || !service ||
        service->put__ServiceBlock(scenario.Get()) != Platform::S_OK)
        return 14;
    ComPtr<KELvo::ICtkSwitchboardVirtualLine> line;
    if (toolkit.lines->CreateVirtualLine(Bstr(kAttendantService), line.Put()) != Platform::S_OK || !line ||
        line->put_DialableAddress(Bstr::FromUtf8(kAttendantNumber)) != Platform::S_OK)
        return 15;
    // The callers come in on trunk lines, which have no owner: the attendant takes calls from
    // anyone (its addresses get no security descriptor).
    if (line->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 16;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 17;
    return 0;
}

// Writes a variant of the installed scenario into `folder` and returns its path; the installed
// file is only read. The way through the states changes from Answer, Menu to Answer, PromptStore,
// Menu, so that the script has set the session's context before the menu starts. A file that is
// missing or not JSON makes parse throw; there is no failure code here.
std::filesystem::path ScenarioWithPromptStore(const std::filesystem::path& installed, const std::filesystem::path& folder,
                                              std::int32_t language)
{
    nlohmann::json layout = nlohmann::json::parse(std::ifstream(installed));
    // These are references into `layout`, so writing through them changes what is dumped at the
    // end. The paths must exist in the installed scenario as spelt: operator[] on a mutable json
    // adds a missing key instead of failing.
    nlohmann::json& attendant = layout["root"]["properties"]["AutoAttendant"]["properties"];
    nlohmann::json& blocks = attendant["AttendantBlocks"]["properties"];
    nlohmann::json& states = attendant["AttendantStates"]["properties"];
    blocks["Menu"]["properties"]["MediaSource"] = 1;
    // Branch = 0 picks the block's only branch (Branches is 1 below), which is transition "0" of
    // the new state, the one that leads to Menu.
    const std::string script = "(function () {\n"
                               "  var mr = CreateContext();\n"
                               "  mr.Connection = new ActiveXObject('KELvo.PromptVault').Connect('System');\n"
                               "  mr.ServiceName = '" + Platform::Bstr(kAttendantService).Utf8() + "';\n"
                               "  mr.LanguageID = " + std::to_string(language) + ";\n"
                               "  Session.MRContext = mr;\n"
                               "  Branch = 0;\n"
                               "})();\n";
    blocks["PromptStore"] = {{"class", ""},
                             {"properties",
                              {{"__ProgID", "KELvo.ServiceBlock.Scripting.1"},
                               {"DisplayName", "The prompt store's context"},
                               {"Language", "JScript"},
                               {"Branches", 1},
                               {"Script", script}}}};
    // A copy, not a reference: the new state takes over the form of Answer, its other transitions
    // included, and the changes to its block and its next state leave Answer as it was.
    nlohmann::json state = states["Answer"];
    state["properties"]["ServiceBlock"]["ref"] = "/AutoAttendant/AttendantBlocks/PromptStore";
    nlohmann::json& transitions = state["properties"]["Transitions"]["properties"];
    transitions["0"]["properties"]["NextState"]["ref"] = "/AutoAttendant/AttendantStates/Menu";
    // Stored only after its block and transition are set, since the assignment copies `state`; a
    // later change to `state` would not reach the layout.
    states["PromptStore"] = state;
    states["Answer"]["properties"]["Transitions"]["properties"]["0"]["properties"]["NextState"]["ref"] =
        "/AutoAttendant/AttendantStates/PromptStore";
    const std::filesystem::path file = folder / "attendant-prompt-store-scenario.json";
    std::ofstream(file) << layout.dump(2);
    return file;
}

// The service part is the same kAttendantService that the script above sets as the context's
// ServiceName, so both follow when the constant changes.
std::string PromptStoreAddress(std::u16string_view item)
{
    return "mr://localhost/" + Platform::Bstr(kAttendantService).Utf8() + "/" + Platform::Bstr(item).Utf8();
}

namespace {

// A state of the prompt player's scenario: its block, its inputs (name and value), and the
// state each of the block's branches goes on to.
nlohmann::json PlayerState(const std::string& block, const nlohmann::json& inputs,
                           const std::vector<std::string>& next)
{
    // Branch i of the block goes to next[i], because the transitions are keyed by their index.
    // {"Play", "Finished"} gives Count 2, "0" leading to Play and "1" to Finished, so the order of
    // `next` must be that of the block's branches.
    nlohmann::json transitions = {{"__ProgID", "KELvo.ORB.Value.Array.1"}, {"Count", static_cast<int>(next.size())}};
    for (std::size_t i = 0; i < next.size(); ++i)
        transitions[std::to_string(i)] = {
            {"class", ""},
            {"properties",
             {{"__ProgID", "KELvo.ServiceBlock.Algorithm.Transition.1"},
              {"NextState", {{"ref", "/PromptPlayer/States/" + next[i]}}},
              {"IsStoppable", 1}}}};
    nlohmann::json in = {{"__ProgID", "KELvo.ORB.Value.Array.1"}, {"Count", static_cast<int>(inputs.size())}};
    std::size_t i = 0;
    // A json object is walked in the order of its keys, not in the order written, so ServiceName
    // becomes "0" and SortBy "1". The inputs carry their names, so the numbering only has to be
    // without gaps and agree with Count.
    for (const auto& [name, value] : inputs.items())
        in[std::to_string(i++)] = {
            {"class", ""},
            {"properties", {{"__ProgID", "KELvo.ServiceBlock.Algorithm.ValueIn.1"}, {"Name", name}, {"Value", value}}}};
    // The doubled braces around "ref" are needed: a list of pairs becomes a json object, while a
    // single pair of braces would make an array of two strings.
    return {{"class", ""},
            {"properties",
             {{"__ProgID", "KELvo.ServiceBlock.Algorithm.State.1"},
              {"ServiceBlock", {{"ref", "/PromptPlayer/Blocks/" + block}}},
              {"Transitions", {{"class", ""}, {"properties", transitions}}},
              {"Inputs", {{"class", ""}, {"properties", in}}},
              {"Outputs", {{"class", ""}, {"properties", {{"__ProgID", "KELvo.ORB.Value.Array.1"}, {"Count", 0}}}}}}}};
}

// Wraps properties in the form the seed gives each node, so that the nested layout below stays
// readable.
nlohmann::json Object(nlohmann::json properties)
{
    return {{"class", ""}, {"properties", std::move(properties)}};
}

} // namespace

// Stores a second, independent scenario under /PromptPlayer that answers, plays the prompts of
// `service` and ends, and puts it on a virtual line at `number`. It needs nothing of the
// attendant's scenario. Its own steps have the codes 90 to 96.
int StorePromptPlayer(std::u16string_view service, const std::string& number)
{
    const std::string name = Bstr(service).Utf8();
    // The flow: Answer's branch 0 goes to Play and its branch 1 straight to Finished; Play's one
    // branch goes to Finished, the exit with code 0. The refs are absolute paths, so renaming a
    // node here means changing them in PlayerState and in FirstState too.
    const nlohmann::json layout = {
        {"root",
         Object({{"PromptPlayer",
                  Object({{"Blocks", Object({{"Answer", Object({{"__ProgID", "KELvo.ServiceBlock.TAPI.Answer.1"}})},
                                             {"Play", Object({{"__ProgID", "KELvo.ServiceBlock.TAPI.PlayService.1"}})}})},
                          {"States",
                           Object({{"Answer", PlayerState("Answer", nlohmann::json::object(), {"Play", "Finished"})},
                                   {"Play", PlayerState("Play", {{"ServiceName", name}, {"SortBy", 0}},
                                                        {"Finished", "Finished"})},
                                   {"Finished", Object({{"__ProgID", "KELvo.ServiceBlock.Algorithm.Exit.1"},
                                                        {"ExitCode", 0}})}})},
                          {"Scenario",
                           Object({{"__ProgID", "KELvo.ServiceBlock.Algorithm.1"},
                                   {"FirstState", {{"ref", "/PromptPlayer/States/Answer"}}},
                                   {"MetaInfo", Object({{"__ProgID", "KELvo.ORB.Value.String.1"}, {"Value", ""}})}})}})}})}};
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
    if (!store) return 90;
    try {
        KELvo::ConfigLayout::LoadSeed(store.Get(), layout.dump());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "LoadSeed: %s\n", e.what());
        return 91;
    }
    // Looked up again after the load because the service needs the stored object, not the json it
    // was made from.
    ComPtr<KELvo::IConfigObject> scenario = Testing::StoreObjectAt(store.Get(), {u"PromptPlayer", u"Scenario"});
    if (!scenario) return 92;
    ComPtr<KELvo::ICtkServices> services;
    ComPtr<KELvo::ICtkService> made;
    if (toolkit.connection->get_Services(services.Put()) != Platform::S_OK ||
        services->AddNew(Variant(Bstr(u"IVR")), made.Put()) != Platform::S_OK || !made ||
        made->put_Name(Bstr(u"PromptPlayer")) != Platform::S_OK || made->put__ServiceBlock(scenario.Get()) != Platform::S_OK)
        return 93;
    ComPtr<KELvo::ICtkSwitchboardVirtualLine> line;
    // `hr` is the result of making the line only. If the message shows 00000000, the line was made
    // and it was the null check or put_Service that failed.
    if (const Platform::HRESULT hr = toolkit.lines->CreateNamedVirtualLine(Bstr(u"PromptPlayer"), Bstr(u"PromptPlayer"), line.Put());
        hr != Platform::S_OK || !line || line->put_Service(made.Get()) != Platform::S_OK) {
        std::fprintf(stderr, "CreateNamedVirtualLine %08x\n", static_cast<unsigned>(hr));
        return 94;
    }
    if (line->put_DialableAddress(Bstr::FromUtf8(number)) != Platform::S_OK ||
        line->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK)
        return 95;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 96;
    return 0;
}

// Makes the queue and its agents with a distributor running in this process. `queueId` is the text
// that the scenario's ACDQueueID input takes; it is set only once all agents are in, and an empty
// list of logins gives a queue without agents.
int StoreSalesQueue(const std::vector<std::string>& agentLogins, std::string& queueId)
{
    using namespace KELvo::Acd;
    ComPtr<IACDConnection> distributor;
    if (const Platform::HRESULT hr = Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                                                IID_IACDConnection, distributor.PutVoid());
        hr != Platform::S_OK || !distributor) {
        std::fprintf(stderr, "the distributor's connection %08x\n", static_cast<unsigned>(hr));
        return 20;
    }
    ComPtr<IACDAdministratorSession> admin;
    ComPtr<IACDQueue> queue;
    Bstr id;
    if (distributor->OpenAdministratorSession(admin.Put()) != Platform::S_OK ||
        admin->CreateQueue(Bstr::FromUtf8(kSalesQueueName), Bstr(u""), queue.Put()) != Platform::S_OK || !queue ||
        queue->get_QueueID(&id) != Platform::S_OK)
        return 21;
    // Two steps for each login: CreateAgent makes the agent known to the distributor, AddAgent
    // makes it a member of this queue. The login serves as both of CreateAgent's names, and
    // AddAgent finds the agent by it.
    for (const std::string& login : agentLogins) {
        ComPtr<IACDAgent> agent, member;
        if (admin->CreateAgent(Bstr::FromUtf8(login), Bstr::FromUtf8(login), agent.Put()) != Platform::S_OK ||
            admin->AddAgent(queue.Get(), Bstr::FromUtf8(login), member.Put()) != Platform::S_OK)
            return 22;
    }
    // Set before the shutdown, so it holds an id even when 23 is returned: the return code decides
    // whether the queue may be used.
    queueId = id.Utf8();
    // The distributor of this process ends here; the server's reads the queue from the database.
    if (distributor->Shutdown() != Platform::S_OK) return 23;
    return 0;
}

int StoreCounters(const std::filesystem::path& file)
{
    using namespace KELvo::Acd;
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    // A missing file and an empty one both end here, before a distributor is started, so that an
    // empty configuration never replaces the counters.
    if (!in.is_open() || text.str().empty()) return 25;
    ComPtr<IACDConnection> distributor;
    if (Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IACDConnection,
                                   distributor.PutVoid()) != Platform::S_OK ||
        !distributor)
        return 26;
    const Variant configuration{Bstr::FromUtf8(text.str())};
    if (distributor->put_Property(Bstr(u"CountersConfiguration"), &configuration) != Platform::S_OK) return 27;
    // As with the queue: the property is in the database once this process's distributor ends.
    if (distributor->Shutdown() != Platform::S_OK) return 28;
    return 0;
}

// Points the stored attendant at another queue without loading the scenario again. It writes the
// same input StoreAutoAttendant filled from setup.queueId, so that function must have been
// committed before; without its scenario this returns 81.
int StoreAttendantQueue(const std::string& queueId)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
    if (!store) return 80;
    if (!SetInput(store.Get(), u"EnterQueue", u"ACDQueueID", queueId)) return 81;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 82;
    return 0;
}

// Carol as the configuration's user of that account, at her extension, with a phone set (a
// proxy line) and her SIP phone as the terminal she works at, found by her workstation.
int StoreCarolAsAUser(const std::filesystem::path& account)
{
    // The file StoreAccount writes: the account name on the first line, the identity on the
    // second. Only the identity is used, but the name has to be read to get past it.
    std::ifstream in(account);
    std::string name, id;
    std::getline(in, name);
    std::getline(in, id);
    const Platform::Bstr accountId = Platform::Bstr::FromUtf8(id);
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    // The user profile gives every new user a personal attendant and its settings line: here
    // both run the company's attendant, in place of the base configuration's blocks.
    {
        const Platform::ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
        if (!store) return 56;
        // The attendant's scenario has to be in the store already: without it the function ends
        // with 57.
        Platform::ComPtr<KELvo::IConfigObject> block = Testing::StoreObjectAt(store.Get(), {u"AutoAttendant", u"AttendantScenario"});
        Platform::ComPtr<KELvo::ICtkServices> services;
        if (!block || toolkit.connection->get_Services(services.Put()) != Platform::S_OK) return 57;
        for (const char16_t* service : {u"PersonalAttendant0", u"PersonalAttendantAdmin0"}) {
            Platform::ComPtr<KELvo::ICtkService> made;
            if (services->get_Item(Platform::Variant(Platform::Bstr(service)), made.Put()) != Platform::S_OK || !made ||
                made->put__ServiceBlock(block.Get()) != Platform::S_OK)
                return 58;
        }
    }
    Platform::ComPtr<KELvo::ICtkUsers> users;
    Platform::ComPtr<KELvo::ICtkUser> user;
    if (toolkit.connection->get_Users(users.Put()) != Platform::S_OK) return 45;
    if (const Platform::HRESULT hr = users->AddNew(KELvo::UT_NORMAL_USER, accountId, user.Put()); hr != Platform::S_OK || !user) {
        std::fprintf(stderr, "AddNew %08x\n", static_cast<unsigned>(hr));
        return 46;
    }
    if (user->put_DialableAddress(Platform::Bstr::FromUtf8(kCarolsExtension)) != Platform::S_OK) return 47;
    // FAILED, unlike the comparisons with S_OK around it, lets other success codes such as S_FALSE
    // pass.
    if (const Platform::HRESULT hr = user->CreateProxyStubLines(); Platform::FAILED(hr)) {
        std::fprintf(stderr, "CreateProxyStubLines %08x\n", static_cast<unsigned>(hr));
        return 48;
    }
    // A phone set needs a dial assistant (what its user reaches to dial out): hers is the
    // attendant, in place of the base configuration's.
    Platform::ComPtr<KELvo::ICtkUserProxyLine> proxy;
    Platform::ComPtr<KELvo::ICtkSwitchboardProxyLine> set;
    // The dial assistant belongs to the switchboard line behind the user's proxy line, so this can
    // only follow CreateProxyStubLines, which makes it.
    if (user->get_ProxyLine(proxy.Put()) != Platform::S_OK || !proxy || proxy->get_SwitchboardLine(set.Put()) != Platform::S_OK ||
        !set || set->put_DialAssistant(Platform::Bstr::FromUtf8(Testing::kAttendantNumber)) != Platform::S_OK)
        return 52;
    Platform::ComPtr<KELvo::ICtkTerminals> terminals;
    Platform::ComPtr<KELvo::ICtkTerminal> terminal;
    // The terminal is at the number of her SIP phone, 7103 from kCarol, while the user above was
    // given kCarolsExtension: a call to the extension reaches the phone through the terminal
    // assigned below.
    if (toolkit.connection->get_Terminals(terminals.Put()) != Platform::S_OK ||
        terminals->AddNew(Platform::Bstr(u"SIP"), Platform::Bstr::FromUtf8(Testing::kCarol.number),
                          Platform::Bstr(u"Carol's phone"), Platform::Bstr(kCarolsDesk), Platform::Bstr(u""),
                          terminal.Put()) != Platform::S_OK)
        return 49;
    // She works at that terminal, not at a telephone of her own extension (her static
    // terminal): her phone set's calls go to her SIP phone.
    if (user->put_TerminalType(2) != Platform::S_OK) return 53;
    if (const Platform::HRESULT hr = user->put_Terminal(terminal.Get()); hr != Platform::S_OK) {
        std::fprintf(stderr, "put_Terminal %08x\n", static_cast<unsigned>(hr));
        return 50;
    }
    // The codes name steps, not their order: 56 to 58 are returned by the first steps of this
    // function and 53 comes between 49 and 50.
    if (const Platform::HRESULT hr = toolkit.connection->CommitTransaction(); hr != Platform::S_OK) {
        std::fprintf(stderr, "Commit %08x\n", static_cast<unsigned>(hr));
        return 51;
    }
    return 0;
}

// The agent state monitor among the server's start-up objects, with the PBX's handler and
// translator, in the PBX's process. Its connector line is the call centre's own, owned by
// the call centre's system user (which kelvo-setup made a suite user): the address
// translation checks the owner's rights to the number dialled, and a line without an owner
// has none to check.
int StoreStateMonitor()
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const Platform::ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
    if (!store) return 60;
    // All four objects are fetched before anything is changed; 61 means that one of them is
    // absent. The last is there only after StoreAutoAttendant.
    Platform::ComPtr<KELvo::IConfigObject> start = Testing::StoreObjectAt(store.Get(), {u"Server", u"Start"});
    Platform::ComPtr<KELvo::IConfigObject> handler = Testing::StoreObjectAt(store.Get(), {u"StartUp", u"CallEventHub_LineBridge"});
    Platform::ComPtr<KELvo::IConfigObject> translator = Testing::StoreObjectAt(store.Get(), {u"Switchboard", u"AddressTranslator"});
    Platform::ComPtr<KELvo::IConfigObject> block = Testing::StoreObjectAt(store.Get(), {u"AutoAttendant", u"AttendantScenario"});
    if (!start || !handler || !translator || !block) return 61;
    // The line the state monitor offers distributed calls to agents from: a virtual line of
    // the PBX by the name it looks for, of a service of that name (its block the attendant's,
    // as every line the handler serves needs one; no call comes in on it).
    {
        Platform::ComPtr<KELvo::ICtkServices> services;
        Platform::ComPtr<KELvo::ICtkService> service;
        Platform::ComPtr<KELvo::ICtkSwitchboardVirtualLine> line;
        if (toolkit.connection->get_Services(services.Put()) != Platform::S_OK ||
            services->AddNew(Platform::Variant(Platform::Bstr(u"IVR")), service.Put()) != Platform::S_OK || !service ||
            service->put_Name(Platform::Bstr(u"ACDConnector")) != Platform::S_OK ||
            service->put__ServiceBlock(block.Get()) != Platform::S_OK)
            return 69;
        if (const Platform::HRESULT hr = toolkit.lines->CreateNamedVirtualLine(Platform::Bstr(u"ACDConnector"),
                                                                               Platform::Bstr(u"ACDConnector"), line.Put());
            hr != Platform::S_OK || !line || line->put_Service(service.Get()) != Platform::S_OK) {
            std::fprintf(stderr, "CreateNamedVirtualLine %08x\n", static_cast<unsigned>(hr));
            return 70;
        }
        const Platform::ComPtr<KELvo::ICtkUser> systemUser = Testing::SystemUser(toolkit.connection.Get());
        if (!systemUser) return 73;
        // Its phone set, like carol's, dials out through the attendant.
        Platform::ComPtr<KELvo::ICtkUserProxyLine> proxy;
        Platform::ComPtr<KELvo::ICtkSwitchboardProxyLine> set;
        // A system user without a proxy line is accepted and the step skipped; 75 is returned only
        // when there is one and its dial assistant cannot be set. For carol a missing proxy line
        // is a failure.
        if (systemUser->get_ProxyLine(proxy.Put()) == Platform::S_OK && proxy &&
            (proxy->get_SwitchboardLine(set.Put()) != Platform::S_OK || !set ||
             set->put_DialAssistant(Platform::Bstr::FromUtf8(Testing::kAttendantNumber)) != Platform::S_OK))
            return 75;
        if (const Platform::HRESULT hr = line->put_User(systemUser.Get()); hr != Platform::S_OK) {
            std::fprintf(stderr, "put_User %08x\n", static_cast<unsigned>(hr));
            return 74;
        }
        if (line->put_DialableAddress(Platform::Bstr(kConnectorNumber)) != Platform::S_OK ||
            line->put_AddressTranslator(toolkit.translator.Get()) != Platform::S_OK ||
            line->put_SecurityDescriptor(Platform::Bstr(u"")) != Platform::S_OK)
            return 71;
    }
    // The start-up list is an array like a state's inputs, with items "0" to Count - 1, so the new
    // item's name is the present Count: with Count 4 the monitor becomes "4" and Count is then set
    // to 5.
    Platform::Variant count;
    if (start->get_Property(Platform::Bstr(u"Count"), &count) != Platform::S_OK || count.Type() != Platform::VT_I4) return 62;
    Platform::ComPtr<KELvo::IConfigObject> monitor;
    const std::u16string item = Platform::Utf8ToUtf16(std::to_string(count.I4()));
    if (start->CreateObject(Platform::Bstr(item), Platform::Bstr(u"Item"), Platform::Bstr(), monitor.Put()) != Platform::S_OK)
        return 63;
    const std::pair<const char16_t*, Platform::Variant> properties[] = {
        {u"__ProgID", Platform::Variant(u"KELvo.ACD.StateMonitor.1")},
        {u"__HostProcess", Platform::Variant(u"Switchboard")},
        {u"CallEventHub", Platform::Variant(static_cast<Platform::IDispatch*>(handler.Get()))},
        {u"AddressTranslator", Platform::Variant(static_cast<Platform::IDispatch*>(translator.Get()))},
        {u"ServiceBlock", Platform::Variant(static_cast<Platform::IDispatch*>(block.Get()))},
    };
    for (const auto& [name, value] : properties)
        if (monitor->put_Property(Platform::Bstr(name), value) != Platform::S_OK) return 64;
    // Raised only after the item has all its properties, so that Count never takes in a
    // half-filled item.
    if (start->put_Property(Platform::Bstr(u"Count"), Platform::Variant(count.I4() + 1)) != Platform::S_OK) return 65;
    if (toolkit.connection->CommitTransaction() != Platform::S_OK) return 66;
    return 0;
}

// The first line only, without its line end; empty when the file is missing or empty. Of a file
// with two lines, such as an account's, it gives the name.
std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

std::vector<LoggedServiceConversation> ServiceConversations(const std::string& store)
{
    Platform::Db::Connection db(store);
    std::vector<LoggedServiceConversation> rows;
    // Lines and users are each joined twice, once for either side of the conversation. The joins
    // are inner ones, so a conversation lacking a line or user row on one side is left out. The
    // reads of r[0] to r[7] below go by the order of the selected columns.
    for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, u1.DialAddress, u2.DialAddress, l2.LineType, c.StartTime, "
                                  "c.BothConnectedTime, c.EndTime FROM Tally2_Conversation2 c "
                                  "JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 "
                                  "JOIN Tally2_User u1 ON u1.DictKey = c.UserKey1 JOIN Tally2_User u2 ON u2.DictKey = c.UserKey2 "
                                  "ORDER BY c.DictKey")) {
        LoggedServiceConversation c;
        c.line1 = r[0].AsText();
        c.line2 = r[1].AsText();
        c.address1 = r[2].IsNull() ? "" : r[2].AsText();
        c.address2 = r[3].IsNull() ? "" : r[3].AsText();
        c.lineType2 = r[4].AsInt64();
        c.start = r[5].AsDouble();
        // A conversation counts as connected when the log has a time at which both sides were;
        // without one bothConnected is 0, which is no date, so look at `connected` first.
        c.connected = !r[6].IsNull();
        c.bothConnected = c.connected ? r[6].AsDouble() : 0;
        c.end = r[7].AsDouble();
        rows.push_back(c);
    }
    return rows;
}

namespace {

double Energy(std::span<const std::int16_t> samples)
{
    // Summed as double because int would overflow: the square of -32768 is 1073741824, and two of
    // them already exceed the largest 32-bit int.
    double sum = 0;
    for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return sum;
}

// The normalised cross-correlation of the piece with the recording at `at`.
double CorrelationAt(std::span<const std::int16_t> recording, std::span<const std::int16_t> piece, std::size_t at,
                     double pieceEnergy)
{
    // The caller must keep `at` + piece.size() within the recording; BestPlace does so by limiting
    // `to`.
    const std::span<const std::int16_t> window = recording.subspan(at, piece.size());
    const double windowEnergy = Energy(window);
    // Digital silence has no energy and would make the division below 0 by 0.
    if (windowEnergy <= 0) return 0;
    double dot = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) dot += static_cast<double>(window[i]) * piece[i];
    // Dividing by both energies takes the loudness out. A window that is the piece at half volume
    // has a dot product of 0.5 E and an energy of 0.25 E, and the root of 0.25 E times E is 0.5 E:
    // the result is 1.
    return dot / std::sqrt(windowEnergy * pieceEnergy);
}

// The best place of one piece in recording[from, to] (places of its start) and its
// correlation there, looked for every `step` samples and then sample by sample around the
// best of those.
std::pair<double, std::size_t> BestPlace(std::span<const std::int16_t> recording, std::span<const std::int16_t> piece,
                                         std::size_t from, std::size_t to, std::size_t step)
{
    const double pieceEnergy = Energy(piece);
    // The last place where the whole piece still fits. The recording must be at least a piece
    // long, else the unsigned difference wraps; FindPrompt returns early for shorter ones.
    to = std::min(to, recording.size() - piece.size());
    // Starting from 0 means that negative correlations never win: if nothing matches, the result
    // is 0 at `from`.
    std::pair<double, std::size_t> best{0, from};
    for (std::size_t at = from; at <= to; at += step) {
        const double correlation = CorrelationAt(recording, piece, at, pieceEnergy);
        if (correlation > best.first) best = {correlation, at};
    }
    // Kept apart from `best`, which moves during the loop below and would shift the loop's end
    // with it.
    const std::size_t around = best.second;
    for (std::size_t at = around > step ? around - step : 0; at <= std::min(to, around + step); ++at) {
        const double correlation = CorrelationAt(recording, piece, at, pieceEnergy);
        if (correlation > best.first) best = {correlation, at};
    }
    return best;
}

} // namespace

std::string PromptMatch::Text() const
{
    // The place is in samples at 8 kHz: 12000 gives 1500 ms.
    return "correlation " + std::to_string(correlation) + " over " + std::to_string(pieces) + " pieces, first at " +
           std::to_string(at * 1000 / 8000) + " ms";
}

PromptMatch FindPrompt(std::span<const std::int16_t> recording, std::span<const std::int16_t> prompt)
{
    // The first speech piece is looked for in the whole recording, every fourth sample and
    // then sample by sample around the best of those (speech at 8 kHz stays far better
    // correlated two samples off its place than anywhere else); each further piece near
    // where the one before it leaves it, give or take two packets that a jitter buffer
    // dropped or added.
    constexpr std::size_t kCoarseStep = 4, kSlip = 320;
    PromptMatch match;
    // Whole pieces only: what is left over at the prompt's end is not compared.
    const std::size_t count = prompt.size() / kPromptPiece;
    if (count == 0 || recording.size() < kPromptPiece) return match;
    // A tenth of the mean energy of a piece; quieter pieces are taken for pauses, which would
    // match any other quiet stretch. Pieces with energies 900, 600 and 0 have a mean of 500 and a
    // floor of 50, so the third is skipped.
    const double floor = Energy(prompt.first(count * kPromptPiece)) / static_cast<double>(count) / 10;
    // A silent prompt has nothing to look for. The check also keeps the energy of each piece
    // compared above 0, which CorrelationAt divides by.
    if (floor <= 0) return match;
    double sum = 0;
    std::size_t expected = 0; // where the next piece would start, once one is found
    std::size_t last = 0;     // the index of the piece found last
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::int16_t> piece = prompt.subspan(i * kPromptPiece, kPromptPiece);
        if (Energy(piece) < floor) continue;
        std::pair<double, std::size_t> found;
        if (match.pieces == 0) {
            found = BestPlace(recording, piece, 0, recording.size(), kCoarseStep);
            // The place of the prompt's start, not of the piece: pauses before the first speech
            // piece are counted back, and the result stops at 0 if they would begin before the
            // recording.
            match.at = found.second >= i * kPromptPiece ? found.second - i * kPromptPiece : 0;
        } else {
            // The pauses skipped since the last piece found still take up time. If piece 2 was
            // found and 3 was quiet, piece 4 is due one piece length after the end of piece 2.
            const std::size_t near = expected + (i - last - 1) * kPromptPiece;
            // Past this point even the earliest place allowed would not hold a whole piece. It
            // also guarantees that BestPlace gets a `from` no greater than its limited `to`.
            if (near + kPromptPiece > recording.size() + kSlip) break;
            found = BestPlace(recording, piece, near > kSlip ? near - kSlip : 0, near + kSlip, 1);
        }
        sum += found.first;
        ++match.pieces;
        // Taken from where the piece was found, not from where it was due, so that slips in the
        // jitter buffer are followed and do not add up beyond kSlip.
        expected = found.second + kPromptPiece;
        last = i;
    }
    // Pieces beyond the end of the recording count as not heard.
    std::size_t speech = 0;
    // Divides by all speech pieces of the prompt, not by match.pieces: with 10 speech pieces of
    // which 6 were found at 1.0 before the recording ended, the correlation is 0.6.
    for (std::size_t i = 0; i < count; ++i)
        if (Energy(prompt.subspan(i * kPromptPiece, kPromptPiece)) >= floor) ++speech;
    match.correlation = speech ? sum / static_cast<double>(speech) : 0;
    return match;
}

// Looks for the greeting in what the caller has heard so far, while the call goes on. An empty
// result means that too little audio came within 30 seconds; a greeting that was not heard shows
// as a low correlation instead.
std::optional<PromptMatch> HeardGreeting(const SoftPhone& caller, std::span<const std::int16_t> greeting)
{
    const double greetingMs = static_cast<double>(greeting.size()) / 8;
    // Sizes are in samples, 8 to the millisecond: a greeting of 32000 samples is 4000 ms, so the
    // wait is for 5000 ms plus kGreetingWithin. The extra second makes sure that the stretch
    // searched below is complete.
    if (!Eventually([&] { return caller.HeardMs() >= greetingMs + 1000 + kGreetingWithin / 8.0; }, std::chrono::seconds(30)))
        return std::nullopt;
    const std::vector<std::int16_t> heard = caller.HeardSoFar();
    // Only a start within kGreetingWithin leaves room for the whole greeting in this stretch. One
    // that starts later loses its last pieces, and its correlation drops accordingly.
    return FindPrompt(std::span(heard).first(std::min(heard.size(), greeting.size() + kGreetingWithin)), greeting);
}

} // namespace Testing
