#include "Testing/OutboundCampaignFixture.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerCallConnector.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerObject.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerSettings.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerObject.h"
#include "Components/Acd/Outbound/OutDialer/OutboundConnectionAction.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PlaceCall.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/EventLogText.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr Platform::CLSID kAccountBookClass = Platform::MakeGuid("{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}");
constexpr const char16_t* kSystemUserSid = u"S-1-5-21-1000-2000-3000-1001";

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

void Require(bool done, const std::string& what)
{
    if (!done) throw std::runtime_error(what + " failed");
}

Variant PoolOf(Platform::IUnknown* object)
{
    return Variant(static_cast<Platform::IUnknown*>(
        static_cast<KELvo::IWorkingObjectPool*>(CObjectPool::Make(ComPtr<Platform::IUnknown>(object)).Get())));
}

// The user directory as the dialler's number check reads it: the call-center system user, by
// its account name, and nobody else.
class CSystemUser final : public Platform::ComObject<CSystemUser, Platform::DispatchImpl<KELvo::IUdObject>> {
public:
    HRESULT get_Type(KELvo::_UD_OBJECT_TYPE* type) override
    {
        *type = KELvo::UD_OBJECT_TYPE_USER;
        return Platform::S_OK;
    }
    HRESULT get_ID(Bstr* id) override { return *id = Bstr(u"CallCenterSystemUser"), Platform::S_OK; }
    HRESULT get_SID(Bstr* sid) override { return *sid = Bstr(kSystemUserSid), Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* name) override { return *name = Bstr(u"CallCenterSystemUser"), Platform::S_OK; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Description(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Description(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetInfo() override { return Platform::E_NOTIMPL; }
};

class CUserDirectory final : public Platform::ComObject<CUserDirectory, Platform::DispatchImpl<KELvo::IAccountBook>> {
public:
    HRESULT OpenLocal() override { return Platform::S_OK; }
    HRESULT Connect(KELvo::IAccountBookProvider*) override { return Platform::S_OK; }
    HRESULT Close() override { return Platform::S_OK; }
    HRESULT ListObjects(KELvo::_UD_OBJECT_TYPE, KELvo::IUdObjects**) override { return Platform::E_NOTIMPL; }
    HRESULT GetObject(KELvo::_UD_OBJECT_TYPE, KELvo::_UD_ID_TYPE, const Bstr&, KELvo::IUdObject**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT FindObject(KELvo::_UD_OBJECT_TYPE type, KELvo::_UD_ID_TYPE idType, const Bstr& id,
                       KELvo::IUdObject** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (type != KELvo::UD_OBJECT_TYPE_USER || idType != KELvo::UD_ID_TYPE_ACCOUNT_NAME ||
            id.View() != u"CallCenterSystemUser")
            return Platform::S_FALSE;
        *out = CSystemUser::Make().Detach();
        return Platform::S_OK;
    }
    HRESULT GetObjectPicker(KELvo::IUdObjectPicker**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateUser(const Bstr&, const Bstr&, KELvo::IUdUser**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateGroup(const Bstr&, KELvo::IUdGroup**) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveObject(KELvo::_UD_OBJECT_TYPE, const Bstr&) override { return Platform::E_NOTIMPL; }
};

// The outbound connection wait's scenario: the connection action with detection off, a block
// of its own for every run, as the manager hands out one working object per session, then, on
// its first branch, a wait for the session's stop. Notes the number and the attempt's result
// of every run once its connection action has returned (an answered call handed over).
class CAttemptScenario final : public Platform::ComObject<CAttemptScenario, KELvo::IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx*,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        std::pair<std::string, std::string> attempt;
        const HRESULT hr = Platform::ComBoundary([&] {
            attempt.first = Bstr(GetByName(session, Bstr(u"DialingPhoneNumber")).Str()).Utf8();
            Variant state;
            Check(Platform::ChangeType(state, GetByName(session, Bstr(u"OutboundCallResultState")), Platform::VT_I4));
            attempt.second = Bstr(KELvo::Outbound::OutboundStateName(state.I4())).Utf8();
            ComPtr<Platform::IDispatchEx> detection = CreateContextObject();
            PutByName(detection.Get(), Bstr(u"DetectFax"), Variant().SetBool(false));
            PutByName(detection.Get(), Bstr(u"DetectAnsweringMachine"), Variant().SetBool(false));
            const Variant none(static_cast<Platform::IUnknown*>(nullptr));
            BlockHarness<KELvo::Outbound::COutboundConnectionAction> action(
                std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
            Check(action.loaded);
            const HRESULT ran = action.Runner()->Run(service, session, detection.Get(), stop);
            Note(attempt.first + " connection action " + Hex(ran));
            {
                std::lock_guard guard(lock_);
                attempts_.push_back(attempt);
            }
            Check(ran);
            // Answered and handed over: the call monitor has the customer, and the dialler's leg
            // stays in her call until the agent's leg takes its place. The session's end would
            // hang the leg up, and the customer with it, so the scenario holds on until the
            // session stops (the leg gone, or the handler shutting down).
            if (ran == 0 && stop) stop->Wait(-1);
        });
        return Platform::SUCCEEDED(hr) ? Platform::S_OK : hr;
    }
    std::vector<std::pair<std::string, std::string>> Attempts() const
    {
        std::lock_guard guard(lock_);
        return attempts_;
    }
    std::vector<std::string> Notes() const
    {
        std::lock_guard guard(lock_);
        return notes_;
    }

private:
    void Note(std::string line)
    {
        std::lock_guard guard(lock_);
        notes_.push_back(std::move(line));
    }

    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> attempts_;
    std::vector<std::string> notes_;
};

// The place-call block's scenario: the outbound connection wait, a block of its own for every
// placed call.
class CWaitPool final : public Platform::ComObject<CWaitPool, Platform::DispatchImpl<KELvo::IWorkingObjectPool>> {
public:
    explicit CWaitPool(Variant scenario) : scenario_(std::move(scenario)) {}
    HRESULT Get(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Get2(Platform::REFIID riid, void** out) override
    {
        if (riid != KELvo::IServiceBlock::iid) return Platform::E_NOINTERFACE;
        std::lock_guard guard(lock_);
        blocks_.push_back(std::make_unique<BlockHarness<KELvo::Outbound::CWaitForOutboundConnection>>(
            std::map<std::u16string, Variant>{{u"ScenarioServiceBlock", scenario_}}));
        if (Platform::FAILED(blocks_.back()->loaded)) return blocks_.back()->loaded;
        ComPtr<KELvo::IServiceBlock> run(blocks_.back()->Runner());
        *out = run.Detach();
        return Platform::S_OK;
    }

private:
    Variant scenario_;
    std::mutex lock_;
    std::vector<std::unique_ptr<BlockHarness<KELvo::Outbound::CWaitForOutboundConnection>>> blocks_;
};

// The dialler's configured block: the request's number dialled on the dialler's line by the
// place-call block, with the distribution the dialler hands over (and no application data of
// the campaign's). Notes every run and its result.
class CDialBlock final : public Platform::ComObject<CDialBlock, KELvo::IServiceBlock> {
public:
    explicit CDialBlock(KELvo::IServiceBlock* place) : place_(place) {}
    std::vector<std::string> Runs() const
    {
        std::lock_guard guard(lock_);
        return runs_;
    }
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx* params,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        HRESULT result = Platform::S_OK;
        const HRESULT hr = Platform::ComBoundary([&] {
            const Variant given = GetByName(params, Bstr(u"Distribution"));
            ComPtr<KELvo::Acd::IACDDistribution> distribution;
            if (given.Type() == Platform::VT_DISPATCH && given.Dispatch())
                given.Dispatch()->QueryInterface(KELvo::Acd::IACDDistribution::iid, distribution.PutVoid());
            if (!distribution) ThrowComError(Platform::E_INVALIDARG);
            ComPtr<KELvo::Acd::IACDCustomerSession> customer;
            Check(distribution->get_CustomerSession(customer.Put()));
            Variant number;
            Check(customer->get_Property(Bstr(u"PhoneNumber"), &number));
            // The data the connection action hands the agent's desktop with the call.
            if (GetByName(session, Bstr(u"ApplicationData")).IsEmpty())
                PutByName(session, Bstr(u"ApplicationData"), Variant(Bstr(u"")));
            ComPtr<Platform::IDispatchEx> placeParams = CreateContextObject();
            PutByName(placeParams.Get(), Bstr(u"DestinationAddress"), number);
            PutByName(placeParams.Get(), Bstr(u"LineName"), Variant(Bstr(OutboundCampaignFixture::kDialerLine)));
            PutByName(placeParams.Get(), Bstr(u"Distribution"), given);
            {
                std::lock_guard guard(lock_);
                runs_.push_back("dial " + Bstr(number.Str()).Utf8());
            }
            result = place_->Run(service, session, placeParams.Get(), stop);
        });
        std::lock_guard guard(lock_);
        runs_.push_back("ended " + Hex(Platform::FAILED(hr) ? hr : result));
        return Platform::FAILED(hr) ? hr : result;
    }

private:
    KELvo::IServiceBlock* place_;
    mutable std::mutex lock_;
    std::vector<std::string> runs_;
};

} // namespace

struct OutboundCampaignFixture::Parts {
    std::vector<Platform::DWORD> cookies;
    KELvo::Outbound::Testing::CServicesStandIn services;
    ComPtr<CAttemptScenario> attempts = CAttemptScenario::Make();
    std::unique_ptr<BlockHarness<KELvo::Outbound::CPlaceCall>> place;
    ComPtr<CDialBlock> dial;
    ComPtr<KELvo::IActiveObject> dialer;
    // The requests' next attempts, and the distributor's local time, on the PBX's clock.
    std::unique_ptr<KELvo::Acd::CTimerManager> timers;
    std::optional<KELvo::Acd::SharedInstanceUse<KELvo::Acd::CEngineCore>> engine;
    // The outbound IVR, when the case uses it: its channels, the object, the server's up event.
    std::uint32_t announcerChannels = 0;
    ComPtr<KELvo::IActiveObject> announcer;
    Platform::Sync::Event serverUp;
};

OutboundCampaignFixture::OutboundCampaignFixture(const OutboundCampaignModules& modules, std::uint32_t seed,
                                                 CalledPartyOdds odds)
    : parts_(std::make_unique<Parts>())
{
    center_ = std::make_unique<CallCenterFixture>(modules.center);
    try {
        SwitchboardScenario& pbx = center_->Pbx();
        // Campaigns are stopped queues: the distributor keeps their requests loaded.
        namespace Reg = Platform::Registry;
        Reg::Key acd;
        Require(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, acd) == 0 &&
                    acd.SetDword("LoadStoppedQueues", 1) == 0,
                "keeping stopped queues loaded");
        KELvo::Outbound::InstallOutboundSchema("sqlite:" + (Platform::StateDir() / "acd.db").string());
        center_->PublishAddressTranslator();
        KELvo::LmLineInfo trunk{};
        trunk.Kind = KELvo::LMLK_EXTERNAL_LINE;
        trunk.strLineId = Bstr(kTrunkLine);
        pbx.Locator().AddLine(trunk);
        pbx.AddTrunk(kTrunkLine, kTrunkAddress, kDialerAddress);
        KELvo::LmLineInfo dialer{};
        dialer.Kind = KELvo::LMLK_IVR_LINE;
        dialer.strLineId = Bstr(kDialerLine);
        dialer.strDialableNumber = Bstr(kDialerAddress);
        pbx.Locator().AddLine(dialer);
        pbx.AddLine(kDialerLine, kDialerAddress);
        // The dialler's line serves every call placed on it once connected (another module placed
        // it). Its service leaves the call alone and only waits until the call is gone: a
        // service that ended earlier would hang the call up, perhaps before the agent had it.
        ComPtr<KELvo::IConfigObject> root, idle;
        Require(pbx.Connection().get_RootObject(root.Put()) == Platform::S_OK &&
                    root->CreateObject(Bstr(u"DialerLineService"), Bstr(u"Item"), Bstr(), idle.Put()) ==
                        Platform::S_OK &&
                    idle->put_Property(Bstr(u"__ProgID"), Variant(Bstr(u"KELvo.ServiceBlock.Wait.1"))) ==
                        Platform::S_OK &&
                    idle->put_Property(Bstr(u"Timeout"), Variant(std::int32_t{-1})) == Platform::S_OK &&
                    pbx.Connection().CommitTransaction() == Platform::S_OK,
                "storing the dialler's line service");
        pbx.AddHandlerLine(kDialerLine, idle);

        Platform::DWORD cookie = 0;
        Require(Platform::CoRegisterClassObject(
                    KELvo::CLSID_ServiceLocator,
                    Platform::MakeClassFactory(&KELvo::Orb::CreateServiceLocator, Platform::FactoryKind::Normal).Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the service locator");
        parts_->cookies.push_back(cookie);
        Require(Platform::CoRegisterClassObject(
                    kAccountBookClass,
                    Platform::MakeClassFactory(
                        [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) {
                            return CUserDirectory::Make()->QueryInterface(riid, ppv);
                        },
                        Platform::FactoryKind::Normal)
                        .Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the user directory");
        parts_->cookies.push_back(cookie);
        KELvo::Outbound::ResetSystemUserSid();
        KELvo::Outbound::SetServerServiceManager(&parts_->services);
        far_ = std::make_unique<CalledParties>(pbx, seed, odds);
    } catch (...) {
        Close();
        throw;
    }
}

OutboundCampaignFixture::~OutboundCampaignFixture() { Close(); }

void OutboundCampaignFixture::Close() noexcept
{
    // The dialler's subscriptions may still be heard on the distributor's threads after its
    // unload: it is let go once the distributor has gone.
    if (parts_->dialer) parts_->dialer->Unload();
    UnloadAnnouncer();
    planner_ = nullptr;
    parts_->dialer = nullptr;
    // The distributor lets go of its engine once no request is open.
    if (center_ && parts_->engine) {
        ComPtr<KELvo::Acd::IACDConnection> connection = Connection();
        ComPtr<KELvo::Acd::IACDSupervisorSession> supervisor;
        ComPtr<KELvo::Acd::IACDQueueCollection> queues;
        std::int32_t count = 0;
        if (connection && Platform::SUCCEEDED(connection->OpenSupervisorSession(supervisor.Put())) &&
            Platform::SUCCEEDED(supervisor->get_Queues(queues.Put())) && Platform::SUCCEEDED(queues->get_Count(&count)))
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<KELvo::Acd::IACDQueue> queue;
                if (Platform::SUCCEEDED(queues->get_Item(i, queue.Put()))) queue->ClearRequests();
            }
    }
    // The timers go before the clock they run on; the distributor arms its own from here.
    if (parts_->engine) (*parts_->engine)->Requests().timers = nullptr;
    parts_->engine.reset();
    parts_->timers.reset();
    // The place-call block goes while the handler whose lines it dials is still there.
    parts_->place.reset();
    center_.reset();
    KELvo::Acd::SetLocalDateSource(nullptr);
    far_.reset();
    KELvo::Outbound::SetServerServiceManager(nullptr);
    KELvo::Outbound::ResetSystemUserSid();
    for (Platform::DWORD cookie : parts_->cookies)
        if (cookie) Platform::CoRevokeClassObject(cookie);
    parts_->cookies.clear();
    // Whatever still holds the distributor (a session left open, a connection kept) would
    // have it end at the process's exit, after the objects it uses.
    if (!Eventually([] { return KELvo::Acd::SharedInstance<KELvo::Acd::CEngineCore>::UseCount() == 0; }))
        ADD_FAILURE() << "the distributor's engine is still held after the campaign fixture closed";
}

ComPtr<KELvo::CInternalLine> OutboundCampaignFixture::AddAgentAtPhone(const std::string& login,
                                                                      const std::u16string& phone)
{
    return center_->AddAgentAtPhone(login, phone);
}

void OutboundCampaignFixture::Start()
{
    // A request given a next attempt date waits in the distributor until then by the PBX's
    // clock, the dialler's and the campaign's dates read from the same clock. (The engine is
    // made here, after the agents were added: it reads them as it starts.)
    parts_->timers = std::make_unique<KELvo::Acd::CTimerManager>(center_->Pbx().Clock());
    parts_->engine.emplace();
    (*parts_->engine)->Requests().timers = parts_->timers.get();
    const Platform::DATE origin = KELvo::Acd::GetLocalDateTime();
    VirtualClock& clock = center_->Pbx().Clock();
    const auto start = clock.now();
    KELvo::Acd::SetLocalDateSource([&clock, origin, start] {
        return origin + std::chrono::duration<double>(clock.now() - start).count() / 86400.0;
    });
    center_->Start();
    if (parts_->announcerChannels) LoadAnnouncer();
    SwitchboardScenario& pbx = center_->Pbx();
    const Variant waits(static_cast<Platform::IDispatch*>(
        CWaitPool::Make(PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->attempts.Get()))).Get()));
    // The place-call block checks the number with the PBX's translator tree as the suite's
    // services find it; the PBX dials it through the scenario's routes.
    ComPtr<KELvo::IWorkingObjectPool> plan;
    Require(KELvo::Orb::BindOrbDisplayName(&pbx.Manager(), u"KELvo.ORB:Switchboard/AddressTranslator",
                                           KELvo::IWorkingObjectPool::iid, plan.PutVoid()) == Platform::S_OK &&
                plan,
            "finding the address translator");
    parts_->place = std::make_unique<BlockHarness<KELvo::Outbound::CPlaceCall>>(std::map<std::u16string, Variant>{
        {u"ServiceBlock", waits},
        {u"CallEventHub", PoolOf(pbx.Handler().Get())},
        {u"AddressTranslator", Variant(static_cast<Platform::IUnknown*>(plan.Get()))}});
    Require(Platform::SUCCEEDED(parts_->place->loaded), "loading the place-call block");
    parts_->dial = CDialBlock::Make(parts_->place->Runner());
    ComPtr<KELvo::IActiveObject> dialer;
    Require(KELvo::Outbound::CreateOutDialer(nullptr, KELvo::IActiveObject::iid, dialer.PutVoid()) == Platform::S_OK,
            "creating the outbound session handler");
    auto reader = CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{
        {u"ServiceBlock", PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->dial.Get()))}, {u"SessionType", Variant(u"Outbound")}});
    std::int32_t flags = 0;
    Require(dialer->Load(static_cast<KELvo::IConfigObjectReader*>(reader.Get()), &flags) == Platform::S_OK,
            "loading the outbound session handler");
    parts_->dialer = dialer;
    planner_ = KELvo::Outbound::Planner::CCampaignManager::Make();
}

void OutboundCampaignFixture::UseAnnouncer(std::uint32_t channels)
{
    parts_->announcerChannels = channels;
    KELvo::LmUserInfo user{};
    const Bstr id(u"U-Autoinformer"), logon(kAnnouncerLogin);
    user.strUserId = id;
    user.strLogonName = logon;
    user.strDisplayName = logon;
    center_->Pbx().Locator().AddUser(user);
}

void OutboundCampaignFixture::LoadAnnouncer()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    Require(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Outbound"), key) == 0 &&
                key.SetDword(KELvo::Announcer::kChannelsValueName, parts_->announcerChannels) == 0,
            "writing the IVR's channel count");
    Require(Platform::Sync::Event::Create(true, false, KELvo::Announcer::kServerUpEventName, parts_->serverUp) ==
                Platform::S_OK,
            "raising the server's up event");
    ComPtr<KELvo::IActiveObject> announcer;
    Require(KELvo::Announcer::CreateAnnouncer(nullptr, KELvo::IActiveObject::iid, announcer.PutVoid()) == Platform::S_OK,
            "creating the outbound IVR");
    std::int32_t flags = 0;
    Require(announcer->Load(nullptr, &flags) == Platform::S_OK, "loading the outbound IVR");
    parts_->announcer = announcer;
    // Its first poll makes the agent and opens the sessions; each gets its connector on a pool
    // thread, and is then idle and available.
    const auto& object = *static_cast<KELvo::Announcer::CAnnouncerAO*>(announcer.Get());
    Clock().advance(std::chrono::milliseconds(KELvo::Announcer::kPollingInterval));
    Require(Eventually([&] { return object.PollsFinished() > 0; }), "the IVR's first poll");
    const std::int32_t idle = KELvo::Acd::StateDisplayNames().AgentSession(u"Idle");
    Require(Eventually([&] {
                const auto sessions = AnnouncerSessions();
                return sessions.size() == parts_->announcerChannels &&
                       std::all_of(sessions.begin(), sessions.end(), [idle](const auto& session) {
                           Variant connector;
                           std::int32_t state = 0;
                           Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
                           return session->get_Property(Bstr(u"CallConnector"), &connector) == Platform::S_OK &&
                                  connector.Type() == Platform::VT_UNKNOWN && connector.Unknown() &&
                                  session->get_State(&state) == Platform::S_OK && state == idle &&
                                  session->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                                  available != Platform::VARIANT_FALSE;
                       });
            }, std::chrono::seconds(20)),
            "opening the IVR's sessions");
}

void OutboundCampaignFixture::UnloadAnnouncer() noexcept
{
    if (!parts_->announcer) return;
    parts_->announcer->Unload();
    // A session the IVR holds keeps the distributor; a session still on a call may refuse.
    Eventually([&] {
        for (const auto& session : AnnouncerSessions()) session->Close();
        return AnnouncerSessions().empty();
    });
    parts_->announcer = nullptr;
}

std::vector<ComPtr<KELvo::Acd::IACDAgentSession>> OutboundCampaignFixture::AnnouncerSessions()
{
    std::vector<ComPtr<KELvo::Acd::IACDAgentSession>> out;
    ComPtr<KELvo::Acd::IACDConnection> connection = Connection();
    ComPtr<KELvo::Acd::IACDSupervisorSession> supervisor;
    ComPtr<KELvo::Acd::IACDAgentSessionCollection> sessions;
    std::int32_t count = 0;
    if (!connection || Platform::FAILED(connection->OpenSupervisorSession(supervisor.Put())) ||
        Platform::FAILED(supervisor->get_AgentSessions(Bstr(KELvo::Announcer::kAnnouncerType), sessions.Put())) ||
        !sessions || Platform::FAILED(sessions->get_Count(&count)))
        return out;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::Acd::IACDAgentSession> session;
        if (Platform::SUCCEEDED(sessions->get_Item(i, session.Put())) && session) out.push_back(session);
    }
    return out;
}

void OutboundCampaignFixture::Route(const std::u16string& number) { center_->Pbx().RouteToTrunk(number); }

void OutboundCampaignFixture::Step(std::chrono::milliseconds step)
{
    far_->Pump();
    Clock().advance(step);
}

ComPtr<KELvo::Acd::IACDConnection> OutboundCampaignFixture::Connection()
{
    ComPtr<KELvo::Acd::IACDConnection> connection;
    if (auto unknown = center_->Distributor())
        unknown->QueryInterface(KELvo::Acd::IID_IACDConnection, connection.PutVoid());
    return connection;
}

std::vector<std::pair<std::string, std::string>> OutboundCampaignFixture::Attempts() const
{
    return parts_->attempts->Attempts();
}

std::string OutboundCampaignFixture::Log()
{
    std::string text = "\n--- dialler's runs\n";
    if (parts_->dial)
        for (const std::string& line : parts_->dial->Runs()) text += line + "\n";
    for (const std::string& line : parts_->attempts->Notes()) text += line + "\n";
    text += "--- called parties: " + std::to_string(far_ ? far_->Calls().size() : 0) + " calls\n";
    return text + "--- events\n" + EventsText(center_->Events());
}

} // namespace Testing
