/*
 * Builds a chain of service blocks for outbound calls and records what passes through it. A
 * request reaches the dial block, which takes the number from the distribution's customer session
 * and runs the place-call block; that one draws a fresh connection wait from a pool, and the
 * wait's scenario notes the attempt and runs the connection action. The recording blocks guard
 * their lists with locks, so a test can read them while calls are in progress. Load needs the
 * constructor's registrations and builds the chain from the innermost block outwards; Unload takes
 * the handler down before the place-call block it dials through.
 */
#include "Components/Acd/AgentDesk/tests/DeskDialler.h"

#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerObject.h"
#include "Components/Acd/Outbound/OutDialer/OutboundConnectionAction.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PlaceCall.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/OutboundStandIns.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace KELvo::Acd::Desk::Tests {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The text names the step in progress: "loading the place-call block" becomes "loading the
// place-call block failed".
void Require(bool done, const std::string& what)
{
    if (!done) throw std::runtime_error(what + " failed");
}

// Wraps one existing object as a working object pool, the form in which the block settings here
// take their collaborators. The pool is a temporary, so the returned variant is what keeps it
// alive; the casts select the IUnknown of its pool interface.
Variant PoolOf(Platform::IUnknown* object)
{
    return Variant(static_cast<Platform::IUnknown*>(static_cast<KELvo::IWorkingObjectPool*>(
        ::Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(object)).Get())));
}

// The connection wait's scenario: the connection action with detection off, a block of its
// own for every run. Notes the number and the attempt's result of every run.
class CAttemptScenario final : public Platform::ComObject<CAttemptScenario, KELvo::IServiceBlock> {
public:
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx*,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        // The calls inside report failure by throwing; the boundary turns that into the HRESULT
        // the caller receives.
        return Platform::ComBoundary([&] {
            std::pair<std::string, std::string> attempt;
            attempt.first = Bstr(GetByName(session, Bstr(u"DialingPhoneNumber")).Str()).Utf8();
            Variant state;
            // Converted first, because I4() reads the value as a 32-bit integer whatever type the
            // session held it in.
            Check(Platform::ChangeType(state, GetByName(session, Bstr(u"OutboundCallResultState")), Platform::VT_I4));
            attempt.second = Bstr(KELvo::Outbound::OutboundStateName(state.I4())).Utf8();
            {
                // Noted before the action runs, so the attempt is listed even when connecting it
                // fails. The lock covers just the append, never the action's run, which would
                // otherwise block Attempts() for as long as the call lasts.
                std::lock_guard guard(lock_);
                attempts_.push_back(attempt);
            }
            ComPtr<Platform::IDispatchEx> detection = CreateContextObject();
            PutByName(detection.Get(), Bstr(u"DetectFax"), Variant().SetBool(false));
            PutByName(detection.Get(), Bstr(u"DetectAnsweringMachine"), Variant().SetBool(false));
            // A typed null: both block settings are present but name no block.
            const Variant none(static_cast<Platform::IUnknown*>(nullptr));
            ::Testing::BlockHarness<KELvo::Outbound::COutboundConnectionAction> action(
                std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
            Check(action.loaded);
            const HRESULT ran = action.Runner()->Run(service, session, detection.Get(), stop);
            char text[16];
            // Eight hexadecimal digits and the terminator take 9 of the 16 characters: S_OK gives
            // "00000000", E_INVALIDARG "80070057".
            std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(ran));
            std::string line = std::string("connection action ") + text;
            if (Platform::FAILED(ran)) {
                ComPtr<Platform::IErrorInfo> info;
                Bstr description;
                // GetErrorInfo hands over the thread's error object and clears it, so it is read
                // straight after the failed run. It answers S_FALSE when there is none, which is
                // why the test is for S_OK rather than for success.
                if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info && info->GetDescription(&description) == Platform::S_OK)
                    line += " " + description.Utf8();
            }
            {
                std::lock_guard guard(lock_);
                actions_.push_back(line);
            }
            // Comes last, so a failure is already in the list when it goes back to the connection
            // wait.
            Check(ran);
        });
    }
    std::vector<std::string> Actions() const
    {
        std::lock_guard guard(lock_);
        return actions_;
    }
    std::vector<std::pair<std::string, std::string>> Attempts() const
    {
        std::lock_guard guard(lock_);
        return attempts_;
    }

private:
    // Mutable so that the const readers can take it; they return copies, which later runs do not
    // change.
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> attempts_;
    std::vector<std::string> actions_;
};

// The place-call block's scenario: the connection wait, a block of its own for every call.
class CWaitPool final : public Platform::ComObject<CWaitPool, Platform::DispatchImpl<KELvo::IWorkingObjectPool>> {
public:
    explicit CWaitPool(Variant scenario) : scenario_(std::move(scenario)) {}
    // Blocks are handed out through Get2 only.
    HRESULT Get(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Get2(Platform::REFIID riid, void** out) override
    {
        if (riid != KELvo::IServiceBlock::iid) return Platform::E_NOINTERFACE;
        std::lock_guard guard(lock_);
        // A new block for each request, kept until the pool itself goes, since nothing tells the
        // pool when a run has ended. The lock is held to the end because back() must still mean
        // the block just added.
        blocks_.push_back(std::make_unique<::Testing::BlockHarness<KELvo::Outbound::CWaitForOutboundConnection>>(
            std::map<std::u16string, Variant>{{u"ScenarioServiceBlock", scenario_}}));
        if (Platform::FAILED(blocks_.back()->loaded)) return blocks_.back()->loaded;
        // The local takes a reference and Detach passes it to the caller.
        ComPtr<KELvo::IServiceBlock> run(blocks_.back()->Runner());
        *out = run.Detach();
        return Platform::S_OK;
    }

private:
    Variant scenario_;
    std::mutex lock_;
    std::vector<std::unique_ptr<::Testing::BlockHarness<KELvo::Outbound::CWaitForOutboundConnection>>> blocks_;
};

// The handler's configured block: the request's number dialled on the dialler's line by the
// place-call block with the distribution the handler hands over. Notes every run and its
// result.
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
        // Two results are kept apart: hr tells of a failure before the place-call block was
        // reached, result of what that block returned, which is not thrown.
        HRESULT result = Platform::S_OK;
        const HRESULT hr = Platform::ComBoundary([&] {
            const Variant given = GetByName(params, Bstr(u"Distribution"));
            ComPtr<IACDDistribution> distribution;
            // Anything but a non-null dispatch object leaves the distribution empty, and the check
            // below then ends the run with E_INVALIDARG.
            if (given.Type() == Platform::VT_DISPATCH && given.Dispatch())
                given.Dispatch()->QueryInterface(IACDDistribution::iid, distribution.PutVoid());
            if (!distribution) ThrowComError(Platform::E_INVALIDARG);
            ComPtr<IACDCustomerSession> customer;
            Check(distribution->get_CustomerSession(customer.Put()));
            Variant number;
            Check(customer->get_Property(Bstr(u"PhoneNumber"), &number));
            // The data the connection action hands the agent's desktop with the call.
            if (GetByName(session, Bstr(u"ApplicationData")).IsEmpty())
                PutByName(session, Bstr(u"ApplicationData"), Variant(Bstr(u"")));
            // A context of its own, so the handler's parameters stay as they were; the
            // distribution goes on as the variant received.
            ComPtr<Platform::IDispatchEx> placeParams = CreateContextObject();
            PutByName(placeParams.Get(), Bstr(u"DestinationAddress"), number);
            PutByName(placeParams.Get(), Bstr(u"LineName"), Variant(Bstr(DeskDialler::kLine)));
            PutByName(placeParams.Get(), Bstr(u"Distribution"), given);
            Note("dial " + Bstr(number.Str()).Utf8());
            result = place_->Run(service, session, placeParams.Get(), stop);
        });
        char text[16];
        // The earlier failure wins. A request without a distribution gives just "ended 80070057",
        // with no "dial" line before it; a call placed successfully to 5550123 gives "dial
        // 5550123", then "ended 00000000".
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(Platform::FAILED(hr) ? hr : result));
        Note(std::string("ended ") + text);
        return Platform::FAILED(hr) ? hr : result;
    }

private:
    void Note(std::string line)
    {
        std::lock_guard guard(lock_);
        runs_.push_back(std::move(line));
    }
    // Held without a reference: the harness in Parts owns the block, so the handler must be
    // unloaded before that harness is reset.
    KELvo::IServiceBlock* place_;
    mutable std::mutex lock_;
    std::vector<std::string> runs_;
};

} // namespace

struct DeskDialler::Parts {
    std::vector<Platform::DWORD> cookies;
    // Its address is given to the outbound module, so it has to stay in place until the destructor
    // has withdrawn it.
    KELvo::Outbound::Testing::CServicesStandIn services;
    // Made with Parts rather than in Load, so Runs() and Attempts() can be called at any time and
    // are empty at first.
    ComPtr<CAttemptScenario> attempts = CAttemptScenario::Make();
    std::unique_ptr<::Testing::BlockHarness<KELvo::Outbound::CPlaceCall>> place;
    ComPtr<CDialBlock> dial;
    ComPtr<KELvo::IActiveObject> dialer;
};

DeskDialler::DeskDialler(const std::string& databaseConnectString) : parts_(std::make_unique<Parts>())
{
    KELvo::Outbound::InstallOutboundSchema(databaseConnectString);
    Platform::DWORD cookie = 0;
    // Registered here so that the locator can already be created when the call center starts.
    Require(Platform::CoRegisterClassObject(
                KELvo::CLSID_ServiceLocator,
                Platform::MakeClassFactory(&KELvo::Orb::CreateServiceLocator, Platform::FactoryKind::Normal).Get(),
                Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
            "serving the service locator");
    // Only a successful registration gets here, so the destructor revokes just what was
    // registered.
    parts_->cookies.push_back(cookie);
    KELvo::Outbound::ResetSystemUserSid();
    KELvo::Outbound::SetServerServiceManager(&parts_->services);
}

void DeskDialler::Unload()
{
    // The handler goes first because its runs pass through the dial block into the place-call
    // block. Its pointer is kept, so the destructor's call to Unload reaches it once more.
    if (parts_->dialer) parts_->dialer->Unload();
    // The place-call block holds the handler, whose module goes with the call center.
    parts_->place.reset();
}

DeskDialler::~DeskDialler()
{
    // Covers a test that ended early, for instance by an exception, without unloading.
    Unload();
    // The handler's subscriptions may still be heard on the distributor's threads after its
    // unload: it is let go once the distributor has gone.
    parts_->dialer = nullptr;
    // Released after the handler, whose configuration refers to it.
    parts_->dial = nullptr;
    // Withdrawn while Parts still exists, as the pointer set in the constructor leads into it.
    KELvo::Outbound::SetServerServiceManager(nullptr);
    KELvo::Outbound::ResetSystemUserSid();
    for (Platform::DWORD cookie : parts_->cookies)
        if (cookie) Platform::CoRevokeClassObject(cookie);
}

void DeskDialler::Load(Platform::IUnknown* callEventHub, Platform::IUnknown* objectManager)
{
    ComPtr<KELvo::IActiveObjectManager> manager;
    ComPtr<KELvo::IWorkingObjectPool> plan;
    // The conditions stop at the first failure, so a null object manager is never dereferenced and
    // the display name is bound only with a manager in hand. The last one also rejects a binding
    // that succeeds without giving an object.
    Require(objectManager &&
                objectManager->QueryInterface(KELvo::IID_IActiveObjectManager, manager.PutVoid()) == Platform::S_OK &&
                KELvo::Orb::BindOrbDisplayName(manager.Get(), u"KELvo.ORB:Switchboard/AddressTranslator",
                                               KELvo::IWorkingObjectPool::iid, plan.PutVoid()) == Platform::S_OK &&
                plan,
            "finding the address translator");
    // Innermost link: the attempt scenario sits in a pool, which every connection wait made by the
    // wait pool receives as its scenario.
    const Variant waits(static_cast<Platform::IDispatch*>(
        CWaitPool::Make(PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->attempts.Get()))).Get()));
    parts_->place = std::make_unique<::Testing::BlockHarness<KELvo::Outbound::CPlaceCall>>(std::map<std::u16string, Variant>{
        {u"ServiceBlock", waits}, {u"CallEventHub", PoolOf(callEventHub)}, {u"AddressTranslator", Variant(static_cast<Platform::IUnknown*>(plan.Get()))}});
    // Checked before Runner() is used below, since the dial block keeps that pointer for all its
    // runs.
    Require(Platform::SUCCEEDED(parts_->place->loaded), "loading the place-call block");
    parts_->dial = CDialBlock::Make(parts_->place->Runner());
    ComPtr<KELvo::IActiveObject> dialer;
    Require(KELvo::Outbound::CreateOutDialer(nullptr, KELvo::IActiveObject::iid, dialer.PutVoid()) == Platform::S_OK,
            "creating the outbound session handler");
    auto reader = ::Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{
        {u"ServiceBlock", PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->dial.Get()))},
        {u"SessionType", Variant(u"Outbound")}});
    // Load requires somewhere to put its flags; the value is not used.
    std::int32_t flags = 0;
    // Compared with S_OK, so other success codes such as S_FALSE count as failure too.
    Require(dialer->Load(static_cast<KELvo::IConfigObjectReader*>(reader.Get()), &flags) == Platform::S_OK,
            "loading the outbound session handler");
    // Stored only once loaded, so Unload never meets a handler whose loading failed.
    parts_->dialer = dialer;
}

std::u16string DeskDialler::PreviewSettings()
{
    KELvo::Acd::CCampaignSettings settings;
    // The text keeps the dialling mode; the preview flag of older texts is only read.
    settings.dialingMode = 1;
    // Sets every outcome's rule to one attempt; the settings not assigned here keep their
    // defaults.
    for (KELvo::Acd::CRedialRule& rule : settings.redial) rule.attempts = 1;
    return std::u16string(KELvo::Acd::FormatCampaignSettings(settings).View());
}

std::vector<std::string> DeskDialler::Runs() const
{
    // The dial block does not exist until Load has run; before that its part of the list is empty.
    std::vector<std::string> runs = parts_->dial ? parts_->dial->Runs() : std::vector<std::string>{};
    // Actions() returns a copy, so moving its lines out leaves the scenario's own list whole. They
    // follow all of the dial block's lines instead of being merged by time: two calls give both
    // "dial" and "ended" pairs first, then both action lines.
    for (std::string& line : parts_->attempts->Actions()) runs.push_back(std::move(line));
    return runs;
}

// Remains readable after Unload, since the scenario lives as long as this object.
std::vector<std::pair<std::string, std::string>> DeskDialler::Attempts() const { return parts_->attempts->Attempts(); }

} // namespace KELvo::Acd::Desk::Tests
