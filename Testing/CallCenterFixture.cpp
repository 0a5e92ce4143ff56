/*
 * Builds a whole call center in one process on top of a SwitchboardScenario. The constructor makes
 * the distributor's database, registers the classes and loads the queue scenario; the Add and
 * Serve methods then put agents, trunks and lines into the locator, the store and some pending
 * lists. Start turns those lists into stored lines, loads the PBX, logs the phone sets on and
 * loads the agent state monitor, so whatever the PBX is to load must be added before it, and the
 * voice-mail relay after it. Close takes it all down in a fixed order, for the destructor and for
 * a constructor that throws.
 */
#include "Testing/CallCenterFixture.h"

#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/CallCenterDistributor.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/Wait.h"

#include <map>
#include <optional>
#include <stdexcept>

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

// The constructor serves the distributor's connection under this ID and writes it behind the
// ProgID, and Distributor() creates by it, so all three must share the one value.
constexpr Platform::CLSID kConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

// Turns a failed step into an exception. Thrown in the constructor it leads to Close(); thrown in
// a later method it leaves the cleaning up to the destructor.
void Require(bool done, const std::string& what)
{
    if (!done) throw std::runtime_error(what + " failed");
}

// The object reached from the root through the named properties.
ComPtr<KELvo::IConfigObject> At(KELvo::IConfigConnection& connection, std::initializer_list<const char16_t*> path)
{
    // The walk starts at the root, so an empty path gives the root itself.
    ComPtr<KELvo::IConfigObject> object;
    Require(connection.get_RootObject(object.Put()) == Platform::S_OK, "reading the store's root");
    for (const char16_t* name : path) {
        Variant value;
        ComPtr<KELvo::IConfigObject> child;
        // The type is tested before Dispatch() is read, and the pointer before it is used. A
        // missing name, a plain value or an object of another kind throws with the name it stopped
        // at, as in "reaching QueueStates failed".
        Require(object->get_Property(Bstr(name), &value) == Platform::S_OK && value.Type() == Platform::VT_DISPATCH &&
                    value.Dispatch() &&
                    value.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, child.PutVoid()) == Platform::S_OK,
                "reaching " + Bstr(name).Utf8());
        object = child;
    }
    return object;
}

// An agent as the fixture's locator knows her: her user (extension "2" + her phone set, the
// phone set she logs on at, and either the terminal she works at or a fixed phone), and her
// lines: the extension, the phone set's line of the given kind, and the record- and
// dial-assistant lines, which she owns. Gives her user id.
std::u16string AddDirectoryAgent(FakeLocator& locator, const std::string& login, const std::u16string& phoneSet,
                                 const std::u16string& phoneLinePrefix, KELvo::LM_LINEKIND phoneKind,
                                 const std::u16string& terminal = {})
{
    using namespace KELvo;
    // For login "anna" and phone set "301" the user is U-anna with extension 2301. Her lines are
    // L-EXT-U-anna at 2301, the given prefix + U-anna at 301, L-RA-U-anna at 72301 and L-DA-U-anna
    // at 82301.
    const std::u16string id = u"U-" + Platform::Utf8ToUtf16(login);
    const std::u16string extension = u"2" + phoneSet;
    LmUserInfo user{};
    user.strUserId = Bstr(id);
    user.strLogonName = Bstr::FromUtf8(login);
    user.strDisplayName = Bstr::FromUtf8(login);
    user.strDialableAddress = Bstr(extension);
    user.strProxy = Bstr(phoneSet);
    // Just one of the two fields is set: with a terminal named, nTerminalType keeps the zero that
    // user{} gave it.
    if (terminal.empty()) user.nTerminalType = LM_TERMINAL_STATIC;
    else user.strTerminal = Bstr(terminal);
    locator.AddUser(user);
    const struct {
        std::u16string lineId, number;
        LM_LINEKIND kind;
        bool owned;
    } lines[] = {{u"L-EXT-" + id, extension, LMLK_INTERNAL_LINE, false},
                 {phoneLinePrefix + id, phoneSet, phoneKind, false},
                 {u"L-RA-" + id, u"7" + extension, LM_LINEKIND(20), true},
                 {u"L-DA-" + id, u"8" + extension, LM_LINEKIND(10), true}};
    for (const auto& l : lines) {
        LmLineInfo line{};
        line.Kind = l.kind;
        line.strLineId = Bstr(l.lineId);
        line.strDialableNumber = Bstr(l.number);
        locator.AddLine(line);
        if (l.owned) locator.SetOwner(l.lineId, id);
    }
    return id;
}

// The disconnect event filter at once ("Timeout" 0), stored under the root by that name: a
// session whose hub has nobody left but virtual lines stops, one whose other parties all hold
// is suspended.
ComPtr<KELvo::IConfigObject> StoreDisconnectFilter(KELvo::IConfigConnection& connection, const char16_t* name)
{
    constexpr const char16_t* kDisconnectFilter = u"KELvo.Switchboard.CallEventFilters.Disconnect.1";
    ComPtr<KELvo::IConfigObject> root, filter;
    // The chain stops at the first step that fails, so the commit is reached only by a filter that
    // has both its ProgID and its timeout.
    Require(connection.get_RootObject(root.Put()) == Platform::S_OK &&
                root->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), filter.Put()) == Platform::S_OK &&
                filter->put_Property(Bstr(u"__ProgID"), Variant(Bstr(kDisconnectFilter))) == Platform::S_OK &&
                filter->put_Property(Bstr(u"Timeout"), Variant(std::int32_t{0})) == Platform::S_OK &&
                connection.CommitTransaction() == Platform::S_OK,
            "storing a line's event filter");
    return filter;
}

} // namespace

// What the fixture holds on to between construction and Close(). Close() lets go of the database,
// the link, the cookies, the monitor and the relay explicitly, because their order matters; the
// logger and its pool stay until the struct itself goes.
struct CallCenterFixture::Parts {
    // Optional, so that the constructor can begin the use after the connect string is written and
    // Close() can end it at a chosen point.
    std::optional<KELvo::Acd::SharedInstanceUse<KELvo::Acd::CACDDatabase>> database;
    std::shared_ptr<void> remoteLink;
    // Class registrations for Close() to revoke. A zero marks one already revoked; its place is
    // kept because other entries are found by position.
    std::vector<Platform::DWORD> cookies;
    ComPtr<CRecordingCallLogger> logger = CRecordingCallLogger::Make();
    // The telephony handler and the agent state monitor are both given this pool, so both work
    // with the one logger above.
    ComPtr<CObjectPool> loggerPool =
        CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<KELvo::ICallLogger*>(logger.Get())));
    // Assigned only after its Load succeeded, as the relay is too, so Close() does not unload an
    // object that failed to load.
    ComPtr<KELvo::IActiveObject> monitor;
    ComPtr<KELvo::IActiveObject> relay;
};

// parts_ is made in the initializer list, ahead of every step in the body that can throw, because
// Close() uses it without a check.
CallCenterFixture::CallCenterFixture(const CallCenterModules& modules) : parts_(std::make_unique<Parts>())
{
    // The sink goes in first and comes out last in Close(), so that what is logged while the PBX
    // loads and shuts down is recorded too.
    Platform::EventLog::AddSink(events_);
    try {
        // The distributor's timers keep the clock they start with: the machine's, not the
        // PBX's virtual one.
        KELvo::Acd::ProcessTimers();
        // The scenario stands between two steps that depend on it: the timers above must have
        // started before its virtual clock exists, and StateDir() below is to name its state root.
        scenario_ = std::make_unique<SwitchboardScenario>(modules.blocks);

        // The distributor's database beside the store, under the PBX's state root.
        namespace Reg = Platform::Registry;
        Reg::Key key;
        Require(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key) == 0 &&
                    key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "acd.db").string()) == 0,
                "naming the distributor's database");
        // Done only now that the connect string is in the registry, since the database is opened
        // by that setting.
        parts_->database.emplace();
        // The id comes from the record the database returns, so it is known only at run time. The
        // queue scenario, each agent's membership and the voice message scenario are given it from
        // here.
        queueId_ = KELvo::Acd::RecordText((*parts_->database)->AddQueue(kQueueName, ""), "QueueID");
        parts_->remoteLink = ServeDistributorRemoteLink();
        Platform::DWORD cookie = 0;
        // With REGCLS_MULTIPLEUSE one registration serves any number of creations, from the tests
        // as well as from scripts.
        Require(Platform::CoRegisterClassObject(
                    kConnectionClass,
                    Platform::MakeClassFactory(&CreateDistributorConnection, Platform::FactoryKind::Normal).Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the distributor's connection");
        // Kept at once, so that Close() still revokes it when a later step throws.
        parts_->cookies.push_back(cookie);
        // Its ProgID, as installing the distributor writes it: scenarios' scripts create it by name.
        Require(Platform::GetRegistrationStore()->SetValue("KELvo.ACD.Connection.1\\CLSID", "",
                                                           Platform::GuidToString(kConnectionClass)) == Platform::S_OK,
                "registering the distributor's connection's ProgID");

        // The handler's classes; the sessions' contexts are the execution environment's.
        const std::size_t first = parts_->cookies.size();
        // The call appends its cookies to the list, which is why the size was taken before it:
        // with one cookie stored so far, `first` is 1 and the entries used below are 3 and 4.
        Require(RegisterHandlerClasses(parts_->cookies, modules.callEventHub.c_str(), modules.propertySet.c_str()),
                "registering the telephony event handler's classes");
        // Registered before the handler's own class for the contexts is revoked on the next line,
        // so the class is served without a gap. Should the list be shorter than expected, at()
        // throws and the constructor cleans up.
        Require(Platform::RegisterModule(modules.loom) == Platform::S_OK, "registering the execution environment");
        Platform::CoRevokeClassObject(parts_->cookies.at(first + 2));
        // Zeroed rather than erased: Close() then skips it, and the entry at first + 3 keeps its
        // place for the prompt store below.
        parts_->cookies[first + 2] = 0;
        // The MSP's streams, which its calls make through their class: a block plays into a
        // call of a line, or records it, through a stream terminal on the call.
        Platform::DWORD streams = 0;
        Require(Platform::CoRegisterClassObject(
                    KELvo::Msp::CLSID_SwitchboardStream,
                    Platform::MakeClassFactory(Platform::CreatorOf<KELvo::Msp::CSwitchboardStream>,
                                               Platform::FactoryKind::Normal)
                        .Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &streams) == Platform::S_OK,
                "serving the MSP's streams");
        parts_->cookies.push_back(streams);
        // The agent state monitor keeps a prompt store: the handlers' refusing one gives way
        // to an object of no interfaces of its own.
        Platform::CoRevokeClassObject(parts_->cookies.at(first + 3));
        parts_->cookies[first + 3] = 0;
        Require(Platform::CoRegisterClassObject(
                    KELvo::CLSID_PromptVaultClass,
                    Platform::MakeClassFactory(
                        [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                            // Each creation gets a new expando, and its QueryInterface decides
                            // which interfaces can be had. The outer object is ignored, so this
                            // class does not support aggregation.
                            return Platform::MakeExpando()->QueryInterface(riid, ppv);
                        },
                        Platform::FactoryKind::Normal)
                        .Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the prompt store");
        parts_->cookies.push_back(cookie);
        Platform::DWORD provider = 0;
        Require(Platform::Telephony::lineAddProvider("LineBridge.tsp", &provider) == 0, "adding the telephony provider");

        // The installed scenario, putting its callers into the queue.
        KELvo::IConfigConnection& connection = scenario_->Connection();
        // The seed file comes first because At() reaches only what is already in the store, and
        // the path below is one the file brings.
        KELvo::ConfigLayout::LoadSeedFile(&connection, modules.queueScenario);
        // The seed file cannot know the id of a queue made in this run, so the first input of the
        // EnterQueue state is overwritten before the commit.
        Require(At(connection, {u"CallCenter", u"QueueStates", u"EnterQueue", u"Inputs", u"0"})
                        ->put_Property(Bstr(u"Value"), Variant(Bstr::FromUtf8(queueId_))) == Platform::S_OK,
                "naming the scenario's queue");
        Require(connection.CommitTransaction() == Platform::S_OK, "committing the scenario");
        queueLine_ = scenario_->AddLine(u"Queue", kQueueAddress);
        scenario_->AddLine(u"DialAssistant", u"800");
        scenario_->AddLine(u"ACDConnector", kConnectorAddress);
        // Here the handler is tied to the Queue line alone; the other lines that run a scenario
        // join it through AddHandlerLine. The handler object itself is fetched only in Start,
        // after Load().
        scenario_->AddTelephonyHandler({{u"Queue"}, 1, 1, true}, At(connection, {u"CallCenter", u"QueueScenario"}),
                                       ComPtr<KELvo::IActiveObject>(parts_->loggerPool.Get()));
    } catch (...) {
        // An object whose constructor throws gets no destructor call, so the cleanup has to run
        // here. Close() copes with a half-built fixture.
        Close();
        throw;
    }
}

CallCenterFixture::~CallCenterFixture() { Close(); }

// Parts that were never made are passed over by their null, zero or started_ checks. Being
// noexcept, it ends the process if a step lets an exception out.
void CallCenterFixture::Close() noexcept
{
    // The relay lets go of the distributor's notifications first.
    if (parts_->relay) parts_->relay->Unload();
    parts_->relay = nullptr;
    // The monitor's handlers log their agents off and detach as the sessions end; then it goes.
    if (parts_->monitor) parts_->monitor->Unload();
    parts_->monitor = nullptr;
    // A fixture that was never started has no loaded handler to unload and no telephony shutdown
    // to wait for; waiting here would be for something that does not come.
    if (scenario_ && started_) {
        if (auto handler = scenario_->Handler()) {
            ComPtr<KELvo::IActiveObject> active;
            if (handler->QueryInterface(KELvo::IActiveObject::iid, active.PutVoid()) == Platform::S_OK) active->Unload();
        }
        // The wait needs both the scenario's clock and the recorded events, so the scenario is
        // reset and the sink removed only further down.
        WaitForTelephonyShutdown(scenario_->Clock(), *events_);
    }
    // Revoked only after the monitor and the handler are unloaded, since their sessions may still
    // create objects of these classes while they end.
    for (Platform::DWORD cookie : parts_->cookies)
        if (cookie) Platform::CoRevokeClassObject(cookie);
    parts_->cookies.clear();
    // The pointers to lines are dropped before the scenario they came from.
    queueLine_ = nullptr;
    phoneSets_.clear();
    scenario_.reset();
    // The distributor's objects let go of its database on pool threads too: it ends here.
    if (parts_->database)
        Eventually([] { return KELvo::Acd::SharedInstance<KELvo::Acd::CACDDatabase>::UseCount() == 1; });
    // A use count of 1 means that only the use held here is left, so this gives up the last one.
    // The remote link is still served at that moment.
    parts_->database.reset();
    parts_->remoteLink.reset();
    Platform::EventLog::RemoveSink(events_);
}

// Makes the agent in the distributor's database only; the callers add her directory entry and her
// phone. With personalQueues_ set she is a member of two queues, the common one and one named
// after her login, otherwise of the common one alone.
std::int32_t CallCenterFixture::AddAgent(const std::string& login)
{
    KELvo::Acd::CACDDatabase& db = **parts_->database;
    std::string personal;
    // Made before the agent, because CreateAgent takes the id of her personal queue.
    if (personalQueues_) personal = KELvo::Acd::RecordText(db.AddQueue(login, ""), "QueueID");
    const std::int32_t agent = KELvo::Acd::RecordInt(db.CreateAgent(login, login, personal), "AgentNumber");
    db.AddQueueMember(agent, queueId_);
    if (!personal.empty()) db.AddQueueMember(agent, personal);
    return agent;
}

ComPtr<KELvo::CInternalLine> CallCenterFixture::AddAgentAtPhone(const std::string& login, const std::u16string& phone,
                                                                 const InternalLineSettings& settings)
{
    // The same login goes to the database and to the directory, which ties the two records
    // together. Phone "301" gives the directory an internal line numbered 301 and the PBX a line
    // named Phone301 at that address.
    AddAgent(login);
    AddDirectoryAgent(scenario_->Locator(), login, phone, u"L-PHONE-", KELvo::LMLK_INTERNAL_LINE);
    return scenario_->AddInternalLine(u"Phone" + phone, phone, settings);
}

void CallCenterFixture::RouteCallersOverSip(const std::u16string& to)
{
    // Kept for Start, where it becomes the target of every trunk that names no attendant, not just
    // of the one added here. A second call replaces it for all of them.
    callersTo_ = to;
    KELvo::LmLineInfo trunk{};
    trunk.Kind = KELvo::LMLK_EXTERNAL_LINE;
    trunk.strLineId = Bstr(u"Trunk");
    scenario_->Locator().AddLine(trunk);
    // The locator knows the trunk at once, but the PBX's line is stored only in Start, so this
    // must be called before it. The last member, the attendant, stays empty.
    sipTrunks_.push_back({u"Trunk", kTrunkAddress, u"Sip", {}});
}

void CallCenterFixture::AddSipTrunk(const std::u16string& name, const std::u16string& address,
                                    const std::u16string& pool)
{
    KELvo::LmLineInfo trunk{};
    trunk.Kind = KELvo::LMLK_EXTERNAL_LINE;
    trunk.strLineId = Bstr(name);
    scenario_->Locator().AddLine(trunk);
    // Only noted for Start, like the trunk of RouteCallersOverSip, and with no attendant either.
    // Several trunks may name the same pool.
    sipTrunks_.push_back({name, address, pool, {}});
}

SwitchboardScenario::ProxyPair CallCenterFixture::AddAgentAtSipPhone(const std::string& login,
                                                                    const std::u16string& number)
{
    using namespace KELvo;
    AddAgent(login);
    // Number "401" gives phone set 3401, extension 23401, a proxy line with 6401 as its second
    // number, and the trunk PhoneTrunk401 at 9401 in pool Sip401. Start builds the same names
    // again from the number, so the prefixes here and there must agree.
    const std::u16string set = u"3" + number;
    AddDirectoryAgent(scenario_->Locator(), login, set, u"L-SET-", LMLK_INTERNAL_LINE, number);
    // The terminal's number is the text that the user record above carries as her terminal, which
    // is how the two are matched.
    LmTerminalInfo terminal{};
    terminal.Kind = LMTK_EXTERNAL_TERMINAL;
    terminal.strDialableNumber = Bstr(number);
    terminal.strDescription = Bstr(u"SIP phone");
    scenario_->Locator().AddTerminal(terminal);
    // On the media-server provider the pair is made at Start, once the provider is stored.
    const bool mediaServerSets = mediaServerHubs_ && phoneSetsOnMediaServer_;
    // Stays empty when the pair is left to Start. The caller then gets an empty pair back, and the
    // loaded lines are found in phoneSets_ afterwards.
    SwitchboardScenario::ProxyPair pair;
    if (!mediaServerSets) pair = scenario_->AddProxyLine(set, u"6" + number);
    sipTrunks_.push_back({u"PhoneTrunk" + number, u"9" + number, u"Sip" + number, {}});
    // sipPhones_ and phoneSets_ grow together, one entry each per agent, so that one index names
    // the same agent in both. Start logs the phone sets on by that index.
    sipPhones_.push_back(number);
    phoneSets_.push_back(pair);
    if (mediaServerSets) mediaServerSets_.push_back(phoneSets_.size() - 1);
    return pair;
}

void CallCenterFixture::AddAgentAtSipTrunk(const std::string& login, const std::u16string& number)
{
    AddAgent(login);
    AddDirectoryAgent(scenario_->Locator(), login, number, u"L-TRUNK-", KELvo::LMLK_EXTERNAL_LINE);
    // Here the trunk's address is the agent's own number: "501" gives AgentTrunk501 at 501 in pool
    // Sip501, and her directory line is an external one.
    sipTrunks_.push_back({u"AgentTrunk" + number, number, u"Sip" + number, {}});
    // The number is noted although she has no phone set, to keep the two lists in step; the empty
    // pair pushed below makes Start pass her over at logon.
    sipPhones_.push_back(number);
    // No phone set of the PBX's own to log her on at.
    phoneSets_.push_back({});
}

// Order matters throughout: the provider before the lines on it, all lines before Load(), and the
// handler before the monitor that is given it. The pending lists are not emptied, so it is meant
// to run once per fixture.
void CallCenterFixture::Start()
{
    // An agent at a SIP phone brings a trunk along, so phone sets waiting for the media-server
    // provider always find this branch taken.
    if (!sipTrunks_.empty()) {
        std::vector<std::u16string> pools;
        // One entry per trunk: two trunks of one pool put its name in the list twice.
        for (const SipTrunk& t : sipTrunks_) pools.push_back(t.pool);
        scenario_->AddMediaServerProvider(pools, {.listedFirst = mediaServerHubs_});
        // A trunk's incoming calls go where the callers are sent (the queue line unless told).
        for (const SipTrunk& t : sipTrunks_)
            scenario_->AddSipTrunk(t.name, t.address, t.pool, t.attendant.empty() ? callersTo_ : t.attendant);
        for (const auto& [name, address] : mediaServerLines_) scenario_->AddMediaServerLine(name, address);
        // The pairs AddAgentAtSipPhone put off, under the numbers it would have used: 401 gives
        // 3401 and 6401. The last argument places them on the media-server provider.
        for (std::size_t i : mediaServerSets_) scenario_->AddProxyLine(u"3" + sipPhones_[i], u"6" + sipPhones_[i], true);
    }
    // An empty number means that ServeRecordAssistantLine was not called. With trunks the line
    // goes on the media-server provider, which exists only then, otherwise on the PBX's own; the
    // handler takes it by name either way.
    if (!recordAssistant_.empty()) {
        if (sipTrunks_.empty())
            scenario_->AddLine(u"RecordAssistant", recordAssistant_);
        else
            scenario_->AddMediaServerLine(u"RecordAssistant", recordAssistant_);
        scenario_->AddHandlerLine(u"RecordAssistant",
                                  At(scenario_->Connection(), {u"RecordAssistant", u"RecordScenario"}));
    }
    // What was stored so far becomes live here. Lines and the handler can be looked up only from
    // this point on.
    scenario_->Load();
    if (publishTranslator_) {
        KELvo::IConfigConnection& connection = scenario_->Connection();
        ComPtr<KELvo::IConfigObject> translator = At(connection, {u"Scenario", u"Plan"});
        Require(At(connection, {u"Switchboard"})
                        ->put_Property(Bstr(u"AddressTranslator"),
                                       Variant(static_cast<Platform::IDispatch*>(translator.Get()))) == Platform::S_OK &&
                    connection.CommitTransaction() == Platform::S_OK,
                "publishing the address translator");
    }
    // The phone sets the PBX loaded.
    for (std::size_t i : mediaServerSets_) {
        // A set added as 3401 is loaded as two lines, Proxy3401 and Stub3401. FindLine gives null
        // for a missing one, and the check below then throws.
        ComPtr<KELvo::IActiveObject> proxy, stub;
        if (const ComPtr<KELvo::ISwitchboardPrivateLine> line = FindLine(u"Proxy3" + sipPhones_[i]))
            line->QueryInterface(KELvo::IActiveObject::iid, proxy.PutVoid());
        if (const ComPtr<KELvo::ISwitchboardPrivateLine> line = FindLine(u"Stub3" + sipPhones_[i]))
            line->QueryInterface(KELvo::IActiveObject::iid, stub.PutVoid());
        Require(proxy && stub, "loading an agent's phone set on the media-server provider");
        // The casts go from the interface down to the class without a check; they rest on these
        // two names standing for lines of exactly these classes. This fills the empty pair that
        // AddAgentAtSipPhone left at the same index.
        phoneSets_[i].proxy = ComPtr<KELvo::CProxyLine>(static_cast<KELvo::CProxyLine*>(proxy.Get()));
        phoneSets_[i].stub = ComPtr<KELvo::CStubLine>(static_cast<KELvo::CStubLine*>(stub.Get()));
    }
    // Each agent at a SIP phone is logged on there: her stub line calls it.
    for (std::size_t i = 0; i < phoneSets_.size(); ++i)
        if (phoneSets_[i].stub) phoneSets_[i].stub->OnLmEvent(KELvo::LME_USER_LOGON, nullptr, nullptr, Bstr(sipPhones_[i]));
    // Set before the checks that follow, so that Close() unloads the handler and waits for the
    // shutdown even when the monitor fails to load.
    started_ = true;
    ComPtr<Platform::IUnknown> handler = scenario_->Handler();
    Require(handler != nullptr, "loading the telephony event handler");
    // The monitor as the manager loads it: the PBX's translator and handler, and its
    // connection the distributor's, which tells it of every agent session that opens.
    ComPtr<KELvo::IActiveObject> monitor;
    Require(KELvo::Acd::CreateStateMonitor(nullptr, Platform::IidOf<KELvo::IActiveObject>(), monitor.PutVoid()) ==
                Platform::S_OK,
            "creating the agent state monitor");
    // Puts an object into a working-object pool and the pool into a Variant, the form in which
    // each dependency is passed here. The cast through IWorkingObjectPool settles which base's
    // IUnknown is meant.
    const auto pool = [](ComPtr<Platform::IUnknown> object) {
        return Variant(static_cast<Platform::IUnknown*>(
            static_cast<KELvo::IWorkingObjectPool*>(CObjectPool::Make(std::move(object)).Get())));
    };
    // The monitor's configuration exists only in memory, not in the store: the names are the
    // properties it reads, and the values are live objects of this fixture.
    auto reader = CScenarioReader::Make(
        u"{5CE7A210-0000-4000-8000-00000000CC01}",
        std::map<std::u16string, Variant>{
            {u"ServiceBlock", pool(ComPtr<Platform::IUnknown>(static_cast<KELvo::IActiveObject*>(parts_->loggerPool.Get())))},
            {u"CallEventHub", pool(handler)},
            {u"AddressTranslator",
             pool(ComPtr<Platform::IUnknown>(static_cast<KELvo::IActiveObject*>(&scenario_->Translator())))}});
    std::int32_t flags = 0;
    Require(monitor->Load(reader.Get(), &flags) == Platform::S_OK, "loading the agent state monitor");
    parts_->monitor = monitor;
}

// With mediaServerHubs_ the line is only noted and null is returned, so it must be called before
// Start, which stores the line on the media-server provider.
ComPtr<KELvo::CVirtualLine> CallCenterFixture::ServePlayerLine(const std::filesystem::path& playerScenario)
{
    KELvo::IConfigConnection& connection = scenario_->Connection();
    KELvo::ConfigLayout::LoadSeedFile(&connection, playerScenario);
    Require(connection.CommitTransaction() == Platform::S_OK, "committing the player scenario");
    ComPtr<KELvo::IConfigObject> filter = StoreDisconnectFilter(connection, u"PlayerLineFilter");
    ComPtr<KELvo::CVirtualLine> line;
    if (mediaServerHubs_) mediaServerLines_.emplace_back(u"ACDPromptPlayer", kPlayerAddress);
    else line = scenario_->AddLine(u"ACDPromptPlayer", kPlayerAddress);
    // The line is given by name, so this works although a noted line is not stored until Start.
    scenario_->AddHandlerLine(u"ACDPromptPlayer", At(connection, {u"VoiceMessagePlayer", u"PlayerScenario"}), filter);
    return line;
}

void CallCenterFixture::ServeRecordAssistantLine(const std::u16string& number, const std::filesystem::path& recordScenario,
                                                 const std::filesystem::path& recording)
{
    KELvo::IConfigConnection& connection = scenario_->Connection();
    KELvo::ConfigLayout::LoadSeedFile(&connection, recordScenario);
    // The path of the recording becomes the first input of the Record state, in place of what the
    // seed file holds there.
    Require(At(connection, {u"RecordAssistant", u"RecordStates", u"Record", u"Inputs", u"0"})
                    ->put_Property(Bstr(u"Value"), Variant(Bstr::FromUtf8(recording.string()))) == Platform::S_OK,
            "naming the recording's file");
    Require(connection.CommitTransaction() == Platform::S_OK, "committing the record scenario");
    // Only the number is kept; Start makes the line and ties it to the record scenario, so this
    // too comes before Start.
    recordAssistant_ = number;
}

ComPtr<KELvo::ISwitchboardPrivateLine> CallCenterFixture::RecordAssistantLine()
{
    ComPtr<KELvo::ISwitchboardLine> line;
    ComPtr<KELvo::ISwitchboardPrivateLine> privateLine;
    // Success alone is not enough, the line itself must be there too. The result is null before
    // Start has loaded the line, or when none was asked for.
    if (scenario_->Pbx().FindLineByName(Bstr(u"RecordAssistant"), line.Put()) == Platform::S_OK && line)
        line->QueryInterface(KELvo::IID_ISwitchboardPrivateLine, privateLine.PutVoid());
    return privateLine;
}

ComPtr<KELvo::CVirtualLine> CallCenterFixture::ServeRecorderLine(const std::filesystem::path& recorderScenario)
{
    KELvo::IConfigConnection& connection = scenario_->Connection();
    KELvo::ConfigLayout::LoadSeedFile(&connection, recorderScenario);
    Require(connection.CommitTransaction() == Platform::S_OK, "committing the recorder scenario");
    // The recorder's filter has a name of its own because filters are stored side by side under
    // the root, next to the player's if that line is served too.
    ComPtr<KELvo::IConfigObject> filter = StoreDisconnectFilter(connection, u"RecorderLineFilter");
    ComPtr<KELvo::CVirtualLine> line;
    if (mediaServerHubs_) mediaServerLines_.emplace_back(u"ACDPromptRecorder", kRecorderAddress);
    else line = scenario_->AddLine(u"ACDPromptRecorder", kRecorderAddress);
    scenario_->AddHandlerLine(u"ACDPromptRecorder", At(connection, {u"VoiceMessageRecorder", u"RecorderScenario"}),
                              filter);
    return line;
}

ComPtr<KELvo::CVirtualLine> CallCenterFixture::ServeVoiceMessageLine(const std::filesystem::path& messageScenario,
                                                                     const std::filesystem::path& recordings)
{
    KELvo::IConfigConnection& connection = scenario_->Connection();
    KELvo::ConfigLayout::LoadSeedFile(&connection, messageScenario);
    // Both values are run-time ones, the folder for the recorded names and the id of the queue the
    // messages are submitted to. They are written before the commit below, so the scenario is
    // committed complete.
    Require(At(connection, {u"VoiceMessageLine", u"MessageBlocks", u"NameMessage"})
                        ->put_Property(Bstr(u"Value_RecordingsFolder"), Variant(Bstr::FromUtf8(recordings.string()))) ==
                    Platform::S_OK &&
                At(connection, {u"VoiceMessageLine", u"MessageBlocks", u"SubmitMessage"})
                        ->put_Property(Bstr(u"Value_QueueID"), Variant(Bstr::FromUtf8(queueId_))) == Platform::S_OK,
            "naming the voice messages' folder and queue");
    Require(connection.CommitTransaction() == Platform::S_OK, "committing the voice message scenario");
    ComPtr<KELvo::CVirtualLine> line;
    if (mediaServerHubs_) mediaServerLines_.emplace_back(u"VoiceMessages", kVoiceMessageAddress);
    else line = scenario_->AddLine(u"VoiceMessages", kVoiceMessageAddress);
    // Unlike the player's and the recorder's lines, this one is given no disconnect filter.
    scenario_->AddHandlerLine(u"VoiceMessages", At(connection, {u"VoiceMessageLine", u"MessageScenario"}));
    return line;
}

void CallCenterFixture::LoadVoicemailRelay()
{
    // The relay is handed the loaded handler and the PBX, which are there only after Start.
    Require(started_, "starting the call center before the relay");
    Platform::CLSID clsid{};
    // The class is found by its ProgID, so that must have been registered before the call;
    // otherwise this throws.
    Require(Platform::CLSIDFromProgID(u"KELvo.CC.VoicemailRelay.1", &clsid) == Platform::S_OK,
            "finding the voice-mail relay's class");
    ComPtr<KELvo::IActiveObject> relay;
    Require(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IidOf<KELvo::IActiveObject>(),
                                       relay.PutVoid()) == Platform::S_OK,
            "creating the voice-mail relay");
    const auto pool = [](ComPtr<Platform::IUnknown> object) {
        return Variant(static_cast<Platform::IUnknown*>(
            static_cast<KELvo::IWorkingObjectPool*>(CObjectPool::Make(std::move(object)).Get())));
    };
    auto reader = CScenarioReader::Make(
        u"{5CE7A210-0000-4000-8000-00000000CC02}",
        std::map<std::u16string, Variant>{
            {u"Switchboard", pool(ComPtr<Platform::IUnknown>(static_cast<KELvo::IVirtualPBX*>(&scenario_->Pbx())))},
            {u"CallEventHub", pool(scenario_->Handler())}});
    std::int32_t flags = 0;
    Require(relay->Load(reader.Get(), &flags) == Platform::S_OK, "loading the voice-mail relay");
    // Close() unloads it ahead of everything else, while the distributor and the PBX it was given
    // are still up.
    parts_->relay = relay;
}

// The line is made known in three places under one name: to the locator as an IVR line, to the
// PBX, and to the handler. It runs the same scenario as the Queue line, so its calls end up in the
// same queue.
void CallCenterFixture::ServeDiallerLine(const std::u16string& name, const std::u16string& address)
{
    KELvo::LmLineInfo line{};
    line.Kind = KELvo::LMLK_IVR_LINE;
    line.strLineId = Bstr(name);
    line.strDialableNumber = Bstr(address);
    scenario_->Locator().AddLine(line);
    scenario_->AddLine(name, address);
    scenario_->AddHandlerLine(name, At(scenario_->Connection(), {u"CallCenter", u"QueueScenario"}));
}

ComPtr<KELvo::ISwitchboardPrivateLine> CallCenterFixture::FindLine(const std::u16string& name)
{
    ComPtr<KELvo::ISwitchboardLine> line;
    ComPtr<KELvo::ISwitchboardPrivateLine> privateLine;
    if (scenario_->Pbx().FindLineByName(Bstr(name), line.Put()) == Platform::S_OK && line)
        line->QueryInterface(KELvo::ISwitchboardPrivateLine::iid, privateLine.PutVoid());
    return privateLine;
}

// Gives null when the creation fails, as the result code is not passed on. It works from the
// constructor's registration until Close() revokes the class.
ComPtr<Platform::IUnknown> CallCenterFixture::Distributor()
{
    ComPtr<Platform::IUnknown> connection;
    Platform::CoCreateInstance(kConnectionClass, nullptr, Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                               connection.PutVoid());
    return connection;
}

std::vector<std::string> CallCenterFixture::AbandonReports() const
{
    std::vector<std::string> out;
    // Reports come in the order they were recorded, repeated ones included. An entry without
    // inserts is left out, because its first insert is what is returned.
    for (const auto& e : events_->Entries())
        if (e.source == "Kelvo Scripting Service Block" && e.id == 0x40040411 && !e.inserts.empty())
            out.push_back(e.inserts[0]);
    return out;
}

} // namespace Testing
