/*
 * Runs an outbound campaign inside one process, from the distributor's queues through the dialler
 * and the PBX to the called parties and the agents who pick up. A request's call passes from the
 * dialler into CDialBlock, on to the place-call block, then to a connection wait from CWaitPool,
 * which runs CAttemptScenario and so the connection action. These blocks run on other threads than
 * the test's, so their notes are kept under locks and read as copies. Agents and the IVR are set
 * up before Start, then the test moves the virtual clock in steps. Close takes the parts down in a
 * fixed order, also after a constructor that failed halfway.
 */
#include "Testing/OutboundCampaignFixture.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Acd/Common/DncManagerLookup.h"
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
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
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
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/PropertySet/PropertySetText.h"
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
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace Testing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using KELvo::Outbound::ZEZOutboundCampaign;
using KELvo::Outbound::ZEZOutboundCampaignRequest;
using KELvo::Outbound::ZEZOutboundDNCList;
using KELvo::Outbound::ZEZOutboundDNCListManager;
using KELvo::Outbound::ZEZOutboundRequestCollection;

namespace {

constexpr Platform::CLSID kAccountBookClass = Platform::MakeGuid("{C197E4D3-FCDA-4FDE-8D12-9BFEB0065945}");
constexpr const char16_t* kSystemUserSid = u"S-1-5-21-1000-2000-3000-1001";

// Gives eight upper-case digits without a prefix, so S_FALSE reads "00000001" and E_FAIL
// "80004005". The cast to unsigned keeps a negative failure code in the form %X expects; eight
// digits and the terminator fit the 16 characters.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// Throws instead of using a test assertion, so a failed step leaves the constructor or Start at
// once. The text is a phrase naming the step, to which " failed" is added: "loading the place-call
// block" becomes "loading the place-call block failed".
void Require(bool done, const std::string& what)
{
    if (!done) throw std::runtime_error(what + " failed");
}

// Wraps one object in a pool, the form in which the blocks here take other blocks from their
// configuration. The inner cast names the interface whose IUnknown goes into the variant.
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
    // Here and in the getters below, the comma expression fills the out value first and then
    // yields S_OK as the result. The id and the display name are both the account name FindObject
    // looks for; the SID is a value of its own.
    HRESULT get_ID(Bstr* id) override { return *id = Bstr(u"CallCenterSystemUser"), Platform::S_OK; }
    HRESULT get_SID(Bstr* sid) override { return *sid = Bstr(kSystemUserSid), Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* name) override { return *name = Bstr(u"CallCenterSystemUser"), Platform::S_OK; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Description(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Description(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetInfo() override { return Platform::E_NOTIMPL; }
};

// Holds no state: opening, connecting and closing succeed without doing anything, and FindObject
// works in whatever order they are called. That is why the class factory can make a new directory
// for each creation.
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
    // An object that isn't there is S_FALSE with a null out pointer, which still passes SUCCEEDED,
    // so a caller has to compare with S_OK or look at the pointer. Type, id kind and name must all
    // match: the right name asked for as a group, or by another kind of id, is not found either.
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

// The outbound connection wait's scenario: the connection action with the detection given
// (off unless told), a block of its own for every run, as the manager hands out one working
// object per session, then, on its first branch, a wait for the session's stop. Notes the
// number, the attempt's result and the action's branch of every run once its connection
// action has returned (an answered call handed over).
class CAttemptScenario final : public Platform::ComObject<CAttemptScenario, KELvo::IServiceBlock> {
public:
    // The detection is fixed for the scenario's life, so the constructor of the fixture replaces
    // the whole object when a case brings settings of its own.
    explicit CAttemptScenario(CampaignDetection detection = {}) : detection_(detection) {}
    // Reads the number and the result state from the session, runs a fresh connection action with
    // the detection values, and notes the outcome. If reading the session or loading the action
    // fails, no attempt is noted and the failure is returned. Once the action has returned, the
    // attempt is noted whatever its code. With the action returning 1, for example, Branches gets
    // the number with 1 and Run returns S_OK without waiting for the stop.
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx*,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        std::pair<std::string, std::string> attempt;
        const HRESULT hr = Platform::ComBoundary([&] {
            // The number and the state are read before the action runs, so the noted state is the
            // one the connection wait left in the session and not something the action may set
            // later.
            attempt.first = Bstr(GetByName(session, Bstr(u"DialingPhoneNumber")).Str()).Utf8();
            Variant state;
            // The session may hold the state as another variant type. Converting it first makes
            // the I4 read on the next line valid, and a value that can't be converted ends the run
            // here.
            Check(Platform::ChangeType(state, GetByName(session, Bstr(u"OutboundCallResultState")), Platform::VT_I4));
            attempt.second = Bstr(KELvo::Outbound::OutboundStateName(state.I4())).Utf8();
            ComPtr<Platform::IDispatchEx> detection = CreateContextObject();
            PutByName(detection.Get(), Bstr(u"DetectFax"), Variant().SetBool(detection_.fax));
            PutByName(detection.Get(), Bstr(u"DetectAnsweringMachine"), Variant().SetBool(detection_.answeringMachine));
            PutByName(detection.Get(), Bstr(u"FaxDetectionTimeout"), Variant(detection_.faxTimeout));
            PutByName(detection.Get(), Bstr(u"AnsweringMachineDetectionTimeout"),
                      Variant(detection_.answeringMachineTimeout));
            PutByName(detection.Get(), Bstr(u"MaxSpeechDuration"), Variant(detection_.maxSpeech));
            PutByName(detection.Get(), Bstr(u"MinSpeechDuration"), Variant(detection_.minSpeech));
            PutByName(detection.Get(), Bstr(u"MaxSpeechPause"), Variant(detection_.maxPause));
            // A variant that holds a null object: both block properties are present in the
            // action's configuration, with no block behind them.
            const Variant none(static_cast<Platform::IUnknown*>(nullptr));
            // The harness is local to the run, so the action and its configuration stay loaded
            // until the wait for the stop at the end of this lambda has returned.
            BlockHarness<KELvo::Outbound::COutboundConnectionAction> action(
                std::map<std::u16string, Variant>{{u"BeforeConnectionServiceBlock", none}, {u"InitVoxcoreBlock", none}});
            Check(action.loaded);
            const HRESULT ran = action.Runner()->Run(service, session, detection.Get(), stop);
            Note(attempt.first + " connection action " + Hex(ran));
            {
                // One lock covers both lists, so entry n of Attempts and entry n of Branches
                // belong to the same run. The scope ends before the wait for the stop: holding the
                // lock through it would block the test's thread in Attempts for as long as the
                // call lasts. Note takes the same non-recursive mutex, so it is called outside
                // this scope.
                std::lock_guard guard(lock_);
                attempts_.push_back(attempt);
                branches_.emplace_back(attempt.first, ran);
            }
            Check(ran);
            // Answered and handed over: the call monitor has the customer, and the dialler's leg
            // stays in her call until the agent's leg takes its place. The session's end would
            // hang the leg up, and the customer with it, so the scenario holds on until the
            // session stops (the leg gone, or the handler shutting down).
            if (ran == 0 && stop) stop->Wait(-1);
        });
        // Other success codes become S_OK, so the action's branch is not passed on as this block's
        // result; Branches is where it can be read.
        return Platform::SUCCEEDED(hr) ? Platform::S_OK : hr;
    }
    // Returns a copy made under the lock, which stays valid while further runs add to the list.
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
    std::vector<std::pair<std::string, std::int32_t>> Branches() const
    {
        std::lock_guard guard(lock_);
        return branches_;
    }

private:
    void Note(std::string line)
    {
        std::lock_guard guard(lock_);
        notes_.push_back(std::move(line));
    }

    // Const after construction, so runs on several threads read it without the lock.
    const CampaignDetection detection_;
    // Mutable because the const readers lock it too. It guards the three lists below.
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> attempts_;
    // The number with the action's result code: 0 is its first branch, a negative value a failure.
    std::vector<std::pair<std::string, std::int32_t>> branches_;
    std::vector<std::string> notes_;
};

// Lines noted from any thread.
class WaitNotes {
public:
    // Lines stand in the order in which threads got the lock, so lines of calls running at the
    // same time may alternate.
    void Add(std::string line)
    {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// One outbound connection wait, noted with its number, its result and its call's state at its
// end (for a failure's message).
class CNotedWait final : public Platform::ComObject<CNotedWait, KELvo::IServiceBlock> {
public:
    CNotedWait(ComPtr<KELvo::IServiceBlock> wait, std::function<void(std::string)> note)
        : wait_(std::move(wait)), note_(std::move(note))
    {
    }
    // Passes the run through to the wrapped wait and returns its result unchanged. The notes
    // around it are best effort: the results of both reading steps are dropped, so a session
    // without a number gives "?" and one without a call gives the state -1, and neither alters the
    // outcome.
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx* params,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        std::string number = "?";
        // Read before the wait runs, so the note has the number even if the session can't be read
        // afterwards.
        Platform::ComBoundary([&] { number = Bstr(GetByName(session, Bstr(u"DialingPhoneNumber")).Str()).Utf8(); });
        const HRESULT hr = wait_->Run(service, session, params, stop);
        std::int32_t state = -1;
        // Asked after the wait has returned. The state keeps its -1 if the context, its call or
        // the call's state can't be had, which sets it apart from the states the call itself
        // reports.
        Platform::ComBoundary([&] {
            auto context = GetTAPIContext(session);
            ComPtr<Platform::Telephony::ITCallInfo> call;
            Platform::Telephony::CALL_STATE now{};
            if (context && Platform::SUCCEEDED(context->get_Call(call.Put())) && call &&
                Platform::SUCCEEDED(call->get_CallState(&now)))
                state = static_cast<std::int32_t>(now);
        });
        note_("wait " + number + " " + Hex(hr) + " call state " + std::to_string(state));
        return hr;
    }

private:
    ComPtr<KELvo::IServiceBlock> wait_;
    std::function<void(std::string)> note_;
};

// The place-call block's scenario: the outbound connection wait, a block of its own for every
// placed call.
class CWaitPool final : public Platform::ComObject<CWaitPool, Platform::DispatchImpl<KELvo::IWorkingObjectPool>> {
public:
    CWaitPool(Variant scenario, std::shared_ptr<WaitNotes> notes) : scenario_(std::move(scenario)), notes_(std::move(notes))
    {
    }
    HRESULT Get(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    // Serves IServiceBlock and refuses other interfaces. Each request builds a new harness with
    // its own connection wait, so calls in progress at once share no block state. The lock is held
    // from the push to the last use of back(), otherwise a second caller could push in between and
    // this one would hand out the wrong block. A harness that failed to load returns its load
    // error.
    HRESULT Get2(Platform::REFIID riid, void** out) override
    {
        if (riid != KELvo::IServiceBlock::iid) return Platform::E_NOINTERFACE;
        std::lock_guard guard(lock_);
        blocks_.push_back(std::make_unique<BlockHarness<KELvo::Outbound::CWaitForOutboundConnection>>(
            std::map<std::u16string, Variant>{{u"ScenarioServiceBlock", scenario_}}));
        if (Platform::FAILED(blocks_.back()->loaded)) return blocks_.back()->loaded;
        ComPtr<KELvo::IServiceBlock> run(blocks_.back()->Runner());
        // The lambda holds its own shared pointer to the notes, so a wait that outlives this pool
        // still has a list to write to.
        auto noted = CNotedWait::Make(std::move(run), [notes = notes_](std::string line) { notes->Add(std::move(line)); });
        *out = ComPtr<KELvo::IServiceBlock>(noted.Get()).Detach();
        return Platform::S_OK;
    }

private:
    // Given to each connection wait as its scenario. It is one pool over the fixture's single
    // CAttemptScenario, which is how the attempts of separate calls come together in one list.
    Variant scenario_;
    std::shared_ptr<WaitNotes> notes_;
    std::mutex lock_;
    // Kept until the pool goes, as the blocks handed out are loaded in these harnesses. They are
    // held by pointer so that growth of the vector doesn't move a harness whose block is running.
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
    // Takes the customer's number from the distribution and runs the place-call block with it. Two
    // results can end the run: a failure while preparing, caught by the boundary, or the
    // place-call block's own result, which counts only if the preparation succeeded. A call that
    // went through leaves "dial 9600000001" and later "ended 00000000"; without a usable
    // distribution there is no "dial" line, just "ended 80070057".
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx* params,
                KELvo::IEventObject* stop) override
    {
        using namespace KELvo::ServiceBlocks;
        HRESULT result = Platform::S_OK;
        const HRESULT hr = Platform::ComBoundary([&] {
            // The variant is kept as it came, because the place-call block gets this same value
            // further down. The typed interface queried from it serves only to find the customer
            // here.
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
            // A parameter object of its own, so the dialler's params are left as they were handed
            // in.
            ComPtr<Platform::IDispatchEx> placeParams = CreateContextObject();
            PutByName(placeParams.Get(), Bstr(u"DestinationAddress"), number);
            PutByName(placeParams.Get(), Bstr(u"LineName"), Variant(Bstr(OutboundCampaignFixture::kDialerLine)));
            PutByName(placeParams.Get(), Bstr(u"Distribution"), given);
            {
                std::lock_guard guard(lock_);
                // Noted before the call is placed, so Dialled shows a number while its call is
                // still going on. The lock is released before the block runs, since a run may last
                // as long as the call.
                runs_.push_back("dial " + Bstr(number.Str()).Utf8());
            }
            result = place_->Run(service, session, placeParams.Get(), stop);
        });
        // Outside the boundary, so a run that threw gets its "ended" line too. That line has no
        // number: with several runs at once, it can't be matched to its "dial" line by position.
        std::lock_guard guard(lock_);
        runs_.push_back("ended " + Hex(Platform::FAILED(hr) ? hr : result));
        return Platform::FAILED(hr) ? hr : result;
    }

private:
    // Not owned. The block belongs to the harness in Parts::place, which Close destroys after the
    // dialler has been unloaded and released.
    KELvo::IServiceBlock* place_;
    mutable std::mutex lock_;
    std::vector<std::string> runs_;
};

} // namespace

// What the constructor and Start make beyond the call center itself. Close releases the dependent
// parts by hand, in an order that the reverse of their declaration here would not give, so a new
// part needs its place in Close as well.
struct OutboundCampaignFixture::Parts {
    // One per class registered with COM, added straight after its registration, so that Close also
    // revokes it when a later step of the constructor throws.
    std::vector<Platform::DWORD> cookies;
    // Set as the process-wide service manager by address. Close takes it out again before Parts is
    // destroyed.
    KELvo::Outbound::Testing::CServicesStandIn services;
    ComPtr<CAttemptScenario> attempts = CAttemptScenario::Make();
    // What the connection waits noted (the pool itself goes with the dialler).
    std::shared_ptr<WaitNotes> waits = std::make_shared<WaitNotes>();
    // Null until Start. It owns the block that the dial block below points to.
    std::unique_ptr<BlockHarness<KELvo::Outbound::CPlaceCall>> place;
    ComPtr<CDialBlock> dial;
    ComPtr<KELvo::IActiveObject> dialer;
    // The requests' next attempts, and the distributor's local time, on the PBX's clock.
    std::unique_ptr<KELvo::Acd::CTimerManager> timers;
    // A use of the shared engine that is counted like the distributor's own. It lets Start attach
    // the timers before the call center starts, and it must be given up before Close can see the
    // use count reach zero.
    std::optional<KELvo::Acd::SharedInstanceUse<KELvo::Acd::CEngineCore>> engine;
    // The outbound IVR, when the case uses it: its channels, the object, the server's up event.
    std::uint32_t announcerChannels = 0;
    ComPtr<KELvo::IActiveObject> announcer;
    // Keeps a handle to the named event open: the name exists as long as some handle to it does.
    Platform::Sync::Event serverUp;
    // When a paced step may come (StepAndSettle).
    std::chrono::steady_clock::time_point nextStep{};
};

// No SIP settings: the trunk is a scenario line, and the called parties behind it are simulated
// from the seed and the odds.
OutboundCampaignFixture::OutboundCampaignFixture(const OutboundCampaignModules& modules, std::uint32_t seed,
                                                 CalledPartyOdds odds)
    : OutboundCampaignFixture(modules, seed, odds, nullptr)
{
}

// The seed 0 and the default odds go unused here, because with SIP settings no CalledParties
// object is made.
OutboundCampaignFixture::OutboundCampaignFixture(const OutboundCampaignModules& modules, const CampaignOverSip& sip)
    : OutboundCampaignFixture(modules, 0, {}, &sip)
{
}

// Does what must be in place before the call center starts: registry value, database schema, lines
// and the dialler line's service, then the COM classes and the process-wide hooks. Starting is
// left to Start, so a test can still add agents and the IVR in between.
OutboundCampaignFixture::OutboundCampaignFixture(const OutboundCampaignModules& modules, std::uint32_t seed,
                                                 CalledPartyOdds odds, const CampaignOverSip* sip)
    : parts_(std::make_unique<Parts>())
{
    // Outside the try block: if this throws, nothing process-wide has been set here yet, and the
    // members already made clean up after themselves.
    center_ = std::make_unique<CallCenterFixture>(modules.center);
    try {
        // Replaced now because Start builds the connection waits' scenario pool from this object;
        // a later change would not reach them.
        if (sip) parts_->attempts = CAttemptScenario::Make(sip->detection);
        SwitchboardScenario& pbx = center_->Pbx();
        // Campaigns are stopped queues: the distributor keeps their requests loaded.
        namespace Reg = Platform::Registry;
        // Written before the engine is made in Start. The registry calls return 0 on success,
        // hence the comparison with 0 instead of S_OK.
        Reg::Key acd;
        Require(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, acd) == 0 &&
                    acd.SetDword("LoadStoppedQueues", 1) == 0,
                "keeping stopped queues loaded");
        // The same file in the state directory that OpenRequests, EndedRequests and EndedAttempts
        // open later; a change of the path has to be made in all of them.
        KELvo::Outbound::InstallOutboundSchema("sqlite:" + (Platform::StateDir() / "acd.db").string());
        center_->PublishAddressTranslator();
        if (sip) {
            // The media-server provider's hubs serve the PBX, its recorders the dialler's calls.
            center_->UseMediaServerHubs();
            for (const auto& [name, address] : sip->trunks) center_->AddSipTrunk(name, address, u"Sip" + name);
        } else {
            // The locator's entry and the PBX's trunk carry the same name, kTrunkLine.
            // TrunkPartyNumber relies on it, as it picks out the customer's call by the name of
            // its line.
            KELvo::LmLineInfo trunk{};
            trunk.Kind = KELvo::LMLK_EXTERNAL_LINE;
            trunk.strLineId = Bstr(kTrunkLine);
            pbx.Locator().AddLine(trunk);
            pbx.AddTrunk(kTrunkLine, kTrunkAddress, kDialerAddress);
        }
        // CDialBlock names this line, kDialerLine, as the one to place its calls on, so the name
        // entered here and the one passed there must stay the same.
        KELvo::LmLineInfo dialer{};
        dialer.Kind = KELvo::LMLK_IVR_LINE;
        dialer.strLineId = Bstr(kDialerLine);
        dialer.strDialableNumber = Bstr(kDialerAddress);
        pbx.Locator().AddLine(dialer);
        if (sip)
            center_->AddMediaServerLine(kDialerLine, kDialerAddress);
        else
            pbx.AddLine(kDialerLine, kDialerAddress);
        // The dialler's line serves every call placed on it once connected (another module placed
        // it). Its service leaves the call alone and only waits until the call is gone: a
        // service that ended earlier would hang the call up, perhaps before the agent had it.
        ComPtr<KELvo::IConfigObject> root, idle;
        // The chain stops at the first step that fails, and the commit comes last, so a service
        // with a property missing is not committed. The timeout of -1 is the wait without end that
        // the line's service needs.
        Require(pbx.Connection().get_RootObject(root.Put()) == Platform::S_OK &&
                    root->CreateObject(Bstr(u"DialerLineService"), Bstr(u"Item"), Bstr(), idle.Put()) ==
                        Platform::S_OK &&
                    idle->put_Property(Bstr(u"__ProgID"), Variant(Bstr(u"KELvo.ServiceBlock.Wait.1"))) ==
                        Platform::S_OK &&
                    idle->put_Property(Bstr(u"Timeout"), Variant(std::int32_t{-1})) == Platform::S_OK &&
                    pbx.Connection().CommitTransaction() == Platform::S_OK,
                "storing the dialler's line service");
        pbx.AddHandlerLine(kDialerLine, idle);

        // Each class is registered for multiple use: one factory serves creation after creation
        // until Close revokes its cookie.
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
                            // The object made here is a temporary. The reference QueryInterface
                            // adds for the caller is what keeps it alive after this line.
                            return CUserDirectory::Make()->QueryInterface(riid, ppv);
                        },
                        Platform::FactoryKind::Normal)
                        .Get(),
                    Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie) == Platform::S_OK,
                "serving the user directory");
        parts_->cookies.push_back(cookie);
        // Comes after the directory is registered, and again in Close, so that a system user's SID
        // is not carried over from one fixture to the next.
        KELvo::Outbound::ResetSystemUserSid();
        KELvo::Outbound::SetServerServiceManager(&parts_->services);
        // With SIP settings this pointer stays null. Step and Log test for that.
        if (!sip) far_ = std::make_unique<CalledParties>(pbx, seed, odds);
    } catch (...) {
        // The destructor doesn't run for an object whose constructor threw, so the registrations
        // and process-wide settings made so far are undone here before the exception goes on.
        Close();
        throw;
    }
}

OutboundCampaignFixture::~OutboundCampaignFixture() { Close(); }

// Runs from the destructor and from the constructor's catch block, so each part may be absent: the
// dialler, the IVR, the engine and the call center are tested first, and resetting an empty
// pointer does nothing.
void OutboundCampaignFixture::Close() noexcept
{
    // The dialler's subscriptions may still be heard on the distributor's threads after its
    // unload: it is let go once the distributor has gone.
    if (parts_->dialer) parts_->dialer->Unload();
    // Has to come while center_ still exists, because closing the IVR's sessions goes through the
    // distributor's connection.
    UnloadAnnouncer();
    planner_ = nullptr;
    parts_->dialer = nullptr;
    // The distributor lets go of its engine once no request is open.
    if (center_ && parts_->engine) {
        ComPtr<KELvo::Acd::IACDConnection> connection = Connection();
        ComPtr<KELvo::Acd::IACDSupervisorSession> supervisor;
        ComPtr<KELvo::Acd::IACDQueueCollection> queues;
        std::int32_t count = 0;
        // No test steps the clock any more at this point. A call to the distributor that waits for
        // a thread asleep on the virtual clock could otherwise wait for good.
        WithTheClockMoving([&] {
            if (connection && Platform::SUCCEEDED(connection->OpenSupervisorSession(supervisor.Put())) &&
                Platform::SUCCEEDED(supervisor->get_Queues(queues.Put())) && Platform::SUCCEEDED(queues->get_Count(&count)))
                for (std::int32_t i = 0; i < count; ++i) {
                    ComPtr<KELvo::Acd::IACDQueue> queue;
                    if (Platform::SUCCEEDED(queues->get_Item(i, queue.Put()))) queue->ClearRequests();
                }
        });
    }
    // The timers go before the clock they run on; the distributor arms its own from here.
    if (parts_->engine) (*parts_->engine)->Requests().timers = nullptr;
    // Gives up the fixture's use of the engine before the timers are destroyed, its pointer to
    // them having just been cleared. The distributor may hold the engine further, until center_
    // goes.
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

// Call it once, after the agents were added and UseAnnouncer was called. The engine gets its
// timers and the virtual date before the distributor starts, so its dates come from one clock from
// the outset. The IVR comes before the dialler, so its sessions are idle and available by the time
// the dialler is loaded. A step that fails throws, and the destructor then closes what had been
// made.
void OutboundCampaignFixture::Start()
{
    // A request given a next attempt date waits in the distributor until then by the PBX's
    // clock, the dialler's and the campaign's dates read from the same clock. (The engine is
    // made here, after the agents were added: it reads them as it starts.)
    parts_->timers = std::make_unique<KELvo::Acd::CTimerManager>(center_->Pbx().Clock());
    parts_->engine.emplace();
    (*parts_->engine)->Requests().timers = parts_->timers.get();
    // Read before the date source is replaced, since the new source counts on from this value. It
    // belongs with the clock reading taken just after it.
    const Platform::DATE origin = KELvo::Acd::GetLocalDateTime();
    VirtualClock& clock = center_->Pbx().Clock();
    const auto start = clock.now();
    // A DATE counts days, so the seconds gone by on the virtual clock are divided by 86400: twelve
    // hours of steps, 43200 seconds, add 0.5 to the origin. The clock is captured by reference and
    // belongs to the PBX.
    KELvo::Acd::SetLocalDateSource([&clock, origin, start] {
        return origin + std::chrono::duration<double>(clock.now() - start).count() / 86400.0;
    });
    center_->Start();
    if (parts_->announcerChannels) LoadAnnouncer();
    SwitchboardScenario& pbx = center_->Pbx();
    // Two pools in a row: the place-call block takes a new connection wait from CWaitPool for a
    // call, and each of these waits gets the same pool over parts_->attempts.
    const Variant waits(static_cast<Platform::IDispatch*>(
        CWaitPool::Make(PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->attempts.Get())), parts_->waits).Get()));
    // The place-call block checks the number with the PBX's translator tree as the suite's
    // services find it; the PBX dials it through the scenario's routes.
    ComPtr<KELvo::IWorkingObjectPool> plan;
    // The display name is resolved through the scenario PBX's own object manager. A success code
    // without an object is treated as a failure too.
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
    // The dialler's whole configuration: the block to run for a session and the session type. The
    // service block is a pool over the one CDialBlock, so runs in parallel share that object and
    // its list.
    auto reader = CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{
        {u"ServiceBlock", PoolOf(static_cast<KELvo::IServiceBlock*>(parts_->dial.Get()))}, {u"SessionType", Variant(u"Outbound")}});
    std::int32_t flags = 0;
    Require(dialer->Load(static_cast<KELvo::IConfigObjectReader*>(reader.Get()), &flags) == Platform::S_OK,
            "loading the outbound session handler");
    // Stored after Load has succeeded, so that Close doesn't unload a dialler that was not loaded.
    parts_->dialer = dialer;
    planner_ = KELvo::Outbound::Planner::CCampaignManager::Make();
}

// Call it before Start, which loads the IVR if the channel count is not 0. Here the count is noted
// and the IVR's user entered, because the engine reads the users as it starts and the IVR's agent
// logs in under this name.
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

// The channel count and the event must exist before the IVR is loaded. It then waits in real time
// for the first poll and the sessions, so when Start goes on, the IVR can take calls.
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
    // Loaded without a configuration reader; the channel count comes from the registry value
    // written above.
    Require(announcer->Load(nullptr, &flags) == Platform::S_OK, "loading the outbound IVR");
    parts_->announcer = announcer;
    // Its first poll makes the agent and opens the sessions; each gets its connector on a pool
    // thread, and is then idle and available.
    const auto& object = *static_cast<KELvo::Announcer::CAnnouncerAO*>(announcer.Get());
    // The poll is timed by the virtual clock, so moving it by one interval makes the first poll
    // due. The poll itself runs on another thread, hence the wait on the next line.
    Clock().advance(std::chrono::milliseconds(KELvo::Announcer::kPollingInterval));
    Require(Eventually([&] { return object.PollsFinished() > 0; }), "the IVR's first poll");
    const std::int32_t idle = KELvo::Acd::StateDisplayNames().AgentSession(u"Idle");
    Require(Eventually([&] {
                const auto sessions = AnnouncerSessions();
                // The count is compared first, because all_of is true for an empty list. With 4
                // channels and 3 sessions open the condition is false and the wait goes on; with 4
                // open, each must also hold a connector object, be idle and be available.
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

// Does nothing if the IVR was not loaded, so Close can call it in every case.
void OutboundCampaignFixture::UnloadAnnouncer() noexcept
{
    if (!parts_->announcer) return;
    parts_->announcer->Unload();
    // A session the IVR holds keeps the distributor; a session still on a call may refuse.
    Eventually([&] {
        // The list is read anew and each session left in it is closed again in every round, with
        // the result of Close ignored. A session that refuses at first is thus tried until it goes
        // or the time runs out.
        for (const auto& session : AnnouncerSessions()) session->Close();
        return AnnouncerSessions().empty();
    });
    parts_->announcer = nullptr;
}

// Returns an empty list if any step up to the count fails, so empty can mean "no sessions" or "no
// answer". The waits that use it therefore ask repeatedly. A session that can't be fetched is left
// out.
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

// The called parties are pumped before the clock moves, so they act on what has happened up to now
// before time goes on.
void OutboundCampaignFixture::Step(std::chrono::milliseconds step)
{
    if (far_) far_->Pump();
    Clock().advance(step);
}

// Null if there is no distributor or it lacks the interface; the callers in this fixture test for
// that.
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

std::vector<std::pair<std::string, std::int32_t>> OutboundCampaignFixture::ConnectionBranches() const
{
    return parts_->attempts->Branches();
}

// Filters the dial block's notes: "dial 9600000001" gives "9600000001", the first five characters
// being dropped, and "ended" lines are left out. A number dialled twice is listed twice, in the
// order of dialling. Empty before Start.
std::vector<std::string> OutboundCampaignFixture::Dialled() const
{
    std::vector<std::string> numbers;
    if (parts_->dial)
        for (const std::string& run : parts_->dial->Runs())
            if (run.starts_with("dial ")) numbers.push_back(run.substr(5));
    return numbers;
}

// Made for a failure's message: first the dialler's runs, then the connection actions and the
// waits, then the called parties and the events. Parts that don't exist yet are left out, so it
// can be called at any stage.
std::string OutboundCampaignFixture::Log()
{
    std::string text = "\n--- dialler's runs\n";
    if (parts_->dial)
        for (const std::string& line : parts_->dial->Runs()) text += line + "\n";
    for (const std::string& line : parts_->attempts->Notes()) text += line + "\n";
    for (const std::string& line : parts_->waits->Lines()) text += line + "\n";
    text += "--- called parties: " + std::to_string(far_ ? far_->Calls().size() : 0) + " calls\n";
    // What the trunk was asked for the channels of the calls still up.
    if (far_)
        for (const auto& call : far_->Calls()) {
            if (call.ended) continue;
            text += "trunk requests of channel " + std::to_string(call.channel) + ":";
            // Goes through the trunk's requests from the beginning for each call that is still up.
            // The channel is read as a number and not searched for as text, so a request for
            // channel 13 is not taken for one of channel 1. Requests that don't begin with a word
            // and a number are skipped.
            for (const std::string& request : center_->Pbx().ProviderControl().RequestsSince(0)) {
                std::istringstream in(request);
                std::string verb;
                Platform::ULONG channel = 0;
                if (in >> verb >> channel && channel == call.channel) text += " [" + request + "]";
            }
            text += "\n";
        }
    return text + "--- events\n" + EventsText(center_->Events());
}

// Throws if the dialler's list manager can't be found or a step fails. The numbers go in by
// batches of 10000, joined by semicolons: 25000 numbers make three calls, of 10000, 10000 and
// 5000. With no numbers the list is added and left empty.
Platform::ComPtr<ZEZOutboundDNCList> OutboundCampaignFixture::AddDncList(const std::u16string& id,
                                                                        const std::u16string& name,
                                                                        const std::vector<std::string>& numbers)
{
    constexpr std::size_t kBatch = 10000;
    ComPtr<ZEZOutboundDNCListManager> manager = KELvo::Outbound::FindDncListManager();
    Require(manager != nullptr, "finding the dialler's do-not-call lists");
    ComPtr<ZEZOutboundDNCList> list;
    const HRESULT added = manager->AddList(Bstr(name), Bstr(id), list.Put());
    Require(added == Platform::S_OK && list, "adding a do-not-call list (" + Hex(added) + ")");
    for (std::size_t at = 0; at < numbers.size(); at += kBatch) {
        std::string batch;
        for (std::size_t i = at; i < std::min(numbers.size(), at + kBatch); ++i) {
            if (i != at) batch += ';';
            batch += numbers[i];
        }
        const HRESULT modified = list->Modify(Bstr::FromUtf8(batch), Bstr(u""));
        Require(modified == Platform::S_OK, "filling a do-not-call list (" + Hex(modified) + ")");
    }
    return list;
}

// Returns a plain pointer that holds no reference: use it while the dialler is loaded and don't
// keep it past Close. Null before Start, or if the dialler has no pacing interface.
KELvo::Outbound::CPredictivePacer* OutboundCampaignFixture::Pacer()
{
    ComPtr<KELvo::Outbound::IOutDialerPacing> pacing;
    if (!parts_->dialer ||
        Platform::FAILED(parts_->dialer->QueryInterface(KELvo::Outbound::IOutDialerPacing::iid, pacing.PutVoid())))
        return nullptr;
    return pacing->Pacer();
}

// Opens the agent's phone session, waits up to 20 seconds of real time for it to become available,
// then puts the agent into the state the queue names as its available one. Null means that some
// step failed.
ComPtr<KELvo::Acd::IACDAgentSession> OutboundCampaignFixture::OpenReadyDesk(const std::string& login,
                                                                             const std::u16string& queueId)
{
    ComPtr<KELvo::Acd::IACDConnection> connection = Connection();
    ComPtr<KELvo::Acd::IACDAgent> agent;
    ComPtr<KELvo::Acd::IACDAgentSession> desk;
    if (!connection || connection->GetAgentByLoginName(Bstr::FromUtf8(login), agent.Put()) != Platform::S_OK || !agent ||
        agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()) != Platform::S_OK || !desk)
        return nullptr;
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ComPtr<KELvo::Acd::IACDQueue> queue;
    std::int32_t ready = 0;
    if (!Eventually([&] {
            return desk->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20)) ||
        connection->GetQueueByID(Bstr(queueId), queue.Put()) != Platform::S_OK || !queue ||
        queue->get_AgentAvailableStatus(&ready) != Platform::S_OK || agent->put_State(ready) != Platform::S_OK) {
        // The session is already open here. Left open, it would hold the distributor's engine,
        // which Close expects to be released.
        desk->Close();
        return nullptr;
    }
    return desk;
}

// Close is refused while the desk is still busy, so it is tried, then the clock is moved a little
// and it is tried again. The 240 steps of 250 milliseconds come to one minute of virtual time;
// each try waits up to 200 milliseconds of real time. False means the desk is still open.
bool OutboundCampaignFixture::CloseAfterTheCall(KELvo::Acd::IACDAgentSession* desk)
{
    for (int step = 0; step < 240; ++step) {
        if (Eventually([&] { return desk->Close() == Platform::S_OK; }, std::chrono::milliseconds(200))) return true;
        Step(std::chrono::milliseconds(250));
    }
    return false;
}

// Counts in the database, not through the distributor: a request is open while its SessionEnd is
// null. An error gives -1, so a caller waiting for 0 doesn't take a failed read for a finished
// campaign.
std::int64_t OutboundCampaignFixture::OpenRequests(const std::string& campaignId)
{
    try {
        Platform::Db::Connection db("sqlite:" + (Platform::StateDir() / "acd.db").string());
        auto rows = db.Query("SELECT COUNT(*) FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NULL",
                             {Platform::Db::Value(campaignId)});
        return rows.Empty() ? -1 : rows[0][0].AsInt64();
    } catch (const std::exception&) {
        return -1;
    }
}

// A set, so a number with two ended requests stands in it once. Errors give no sign of their own:
// an empty result can also mean that the database could not be read.
std::set<std::string> OutboundCampaignFixture::EndedRequests(const std::string& campaignId)
{
    std::set<std::string> out;
    try {
        Platform::Db::Connection db("sqlite:" + (Platform::StateDir() / "acd.db").string());
        for (const auto& row : db.Query("SELECT Address FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NOT NULL",
                                        {Platform::Db::Value(campaignId)}))
            if (!row[0].IsNull()) out.insert(row[0].AsText());
    } catch (const std::exception&) {
    }
    return out;
}

// Maps the number of each ended request to the text of its AttemptsData property.
std::map<std::string, std::string> OutboundCampaignFixture::EndedAttempts(const std::string& campaignId)
{
    std::map<std::string, std::string> out;
    try {
        Platform::Db::Connection db("sqlite:" + (Platform::StateDir() / "acd.db").string());
        for (const auto& row :
             db.Query("SELECT Address, Properties FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NOT NULL",
                      {Platform::Db::Value(campaignId)})) {
            if (row[0].IsNull()) continue;
            // Indexing creates the entry at once, so a request without properties, or without
            // attempts among them, is present with an empty text. If a number has several ended
            // requests, a later row that has attempts overwrites the earlier text.
            std::string& attempts = out[row[0].AsText()];
            if (row[1].IsNull()) continue;
            for (const auto& property : Platform::PropertySet::LoadText(Bstr::FromUtf8(row[1].AsText())))
                if (property.name == u"AttemptsData" && property.value.Type() == Platform::VT_BSTR)
                    attempts = property.value.Str().Utf8();
        }
    } catch (const std::exception&) {
    }
    return out;
}

// The campaign must not be null. Returns an empty map if the list can't be read or has no
// requests; an item that is not a campaign request is skipped. For two requests with one number,
// the later item stays.
std::map<std::string, ComPtr<ZEZOutboundCampaignRequest>> OutboundCampaignFixture::RequestsByNumber(
    ZEZOutboundCampaign* campaign)
{
    std::map<std::string, ComPtr<ZEZOutboundCampaignRequest>> out;
    ComPtr<ZEZOutboundRequestCollection> requests;
    std::int32_t count = 0;
    if (campaign->get_Requests(requests.Put()) != Platform::S_OK || requests->get_Count(&count) != Platform::S_OK ||
        count == 0)
        return out;
    Variant items;
    if (requests->GetItems(0, count, &items) != Platform::S_OK || !items.IsArray()) return out;
    for (const Variant& item : items.Array()->Elements()) {
        ComPtr<ZEZOutboundCampaignRequest> request;
        if (item.Type() != Platform::VT_DISPATCH || !item.Dispatch() ||
            item.Dispatch()->QueryInterface(ZEZOutboundCampaignRequest::iid, request.PutVoid()) != Platform::S_OK)
            continue;
        Bstr number;
        if (request->get_PhoneNumber(&number) == Platform::S_OK) out[number.Utf8()] = request;
    }
    return out;
}

// The same arguments give the same numbers with the same standard library, so a run can be
// repeated from its seed. Requests lie from 9600000000 to 9699999999 and the list's other numbers
// from 2000000000 to 8999999999, so a filler can't hit a request by chance and listedRequests is
// exact. As there are 100 million request numbers to draw from, a greater count would keep the
// first loop going for good.
OutboundCampaignFixture::CampaignNumbers OutboundCampaignFixture::DrawCampaignNumbers(std::uint64_t seed,
                                                                                      std::size_t requests,
                                                                                      std::size_t listedEvery,
                                                                                      std::size_t listSize)
{
    CampaignNumbers out;
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> digits(0, 99999999);
    // Numbers drawn so far, for the requests and the fillers alike; one that comes up again is
    // drawn anew.
    std::unordered_set<std::uint64_t> taken;
    while (out.requests.size() < requests)
        if (const std::uint64_t n = 9600000000ULL + digits(random); taken.insert(n).second)
            out.requests.push_back(std::to_string(n));
    out.list.reserve(listSize);
    // Lists every listedEvery-th request until the list is full: with 25 requests and a step of
    // 10, those at index 9 and 19. A step of 0 makes the subtraction wrap round to the largest
    // size, the loop is not entered and no request is listed.
    for (std::size_t i = listedEvery - 1; i < requests && out.list.size() < listSize; i += listedEvery) {
        out.list.push_back(out.requests[i]);
        out.listedRequests.insert(out.requests[i]);
    }
    std::uniform_int_distribution<std::uint64_t> others(2000000000ULL, 8999999999ULL);
    while (out.list.size() < listSize)
        if (const std::uint64_t n = others(random); taken.insert(n).second) out.list.push_back(std::to_string(n));
    // Without this the listed requests would all stand at the front of the list, before the
    // fillers.
    std::shuffle(out.list.begin(), out.list.end(), random);
    return out;
}

// Runs the call on this thread while another moves the virtual clock, for calls that may wait on a
// thread asleep on that clock.
void OutboundCampaignFixture::WithTheClockMoving(const std::function<void()>& call)
{
    std::atomic<bool> calling{true};
    // Moves the clock by 10 milliseconds, and only when it has found a sleeper, so virtual time
    // doesn't run on while nobody waits for it. The short wait also lets the loop see the flag
    // soon after the call has ended.
    std::thread mover([&] {
        while (calling.load())
            if (Clock().waitForSleepers(1, std::chrono::milliseconds(1))) Clock().advance(std::chrono::milliseconds(10));
    });
    // Stops the mover even if the call throws; destroying a thread that can still be joined would
    // end the process. The flag is cleared before the join, as otherwise the loop would not end
    // and the join would not return.
    struct Join {
        std::atomic<bool>& calling;
        std::thread& mover;
        ~Join()
        {
            calling = false;
            mover.join();
        }
    } join{calling, mover};
    call();
}

// One step of the clock, followed by a wait until the threads it woke have had their turn. The
// pace sets the least real time between steps; 0 turns pacing off.
void OutboundCampaignFixture::StepAndSettle(std::chrono::milliseconds step, std::chrono::milliseconds pace)
{
    if (pace.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now < parts_->nextStep) std::this_thread::sleep_until(parts_->nextStep);
        // A caller that comes late is not made to catch up. With a pace of 10 and the next step
        // due at 100, a call at 94 sleeps until 100 and sets 110; a call at 130 goes ahead and
        // sets 140.
        parts_->nextStep = std::max(now, parts_->nextStep) + pace;
    }
    VirtualClock& clock = Clock();
    // Read before the step. A thread that wakes and goes back to sleep quickly would otherwise be
    // counted already, and the wait below would look for one sleep too many.
    const std::uint64_t before = clock.sleepsBegun();
    Step(step);
    // A new sleep shows that a thread has done its work for this step and waits for the clock
    // again. If none begins, the step goes on after a second of real time.
    clock.waitForSleepsBegun(before + 1, std::chrono::seconds(1));
    // The pacer's thread does not sleep on the clock: it reads it between slices of real
    // time and would see a move slices later, by when the clock has stepped past its due
    // iteration. That iteration runs before the next step (for a little real time at most:
    // a dial may wait for a thread that sleeps on the clock).
    if (KELvo::Outbound::CPredictivePacer* pacer = Pacer()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (pacer->OwesIteration() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    far_->Pump();
}

// Both times are measured on the virtual clock: talk from the look that first saw the call
// connected, patience from lifting the handset.
AnsweringAgents::AnsweringAgents(OutboundCampaignFixture& fixture, std::vector<ComPtr<KELvo::CInternalLine>> phones,
                                 std::chrono::milliseconds talk, std::chrono::milliseconds patience)
    : fixture_(fixture), talk_(talk), patience_(patience)
{
    for (auto& phone : phones) agents_.push_back(Agent{std::move(phone)});
}

namespace {

bool RingsNow(KELvo::CInternalLine* phone)
{
    // A phone whose ring mode can't be read counts as not ringing, so the agent leaves it alone.
    std::int32_t mode = 0;
    return phone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
}

// Counts the phone's calls, and whether one of them is connected.
bool HasConnectedCall(KELvo::CInternalLine* phone, std::int32_t& count)
{
    // The count covers all of the phone's calls, also when the loop stops early at a connected
    // one. AllIdle uses only the count, Look only the result.
    ComPtr<KELvo::ISwitchboardCalls> calls;
    count = 0;
    if (phone->get_Calls(calls.Put()) != Platform::S_OK || calls->get_Count(&count) != Platform::S_OK) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::ISwitchboardCall> call;
        KELvo::CCR_STATE state{};
        if (calls->get_Item(i, call.Put()) == Platform::S_OK && call->get_State(&state) == Platform::S_OK &&
            state == KELvo::CCR_STATE_CONNECTED)
            return true;
    }
    return false;
}

// The number dialled by the call on the trunk in the hub of the phone's connected call.
std::u16string TrunkPartyNumber(KELvo::CInternalLine* phone)
{
    // Goes from the phone's calls to their hubs and looks there for a party on the trunk line. A
    // call without a hub is passed over. The result is empty if no such party is found, as before
    // the customer's call has joined the hub; Look then asks again.
    ComPtr<KELvo::ISwitchboardCalls> calls;
    std::int32_t count = 0;
    if (phone->get_Calls(calls.Put()) != Platform::S_OK || calls->get_Count(&count) != Platform::S_OK) return {};
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::ISwitchboardCall> call;
        ComPtr<KELvo::ISwitchboardCallHub> hub;
        ComPtr<KELvo::ISwitchboardCalls> parties;
        std::int32_t partyCount = 0;
        if (calls->get_Item(i, call.Put()) != Platform::S_OK || call->get_CallHub(hub.Put()) != Platform::S_OK || !hub ||
            hub->get_Calls(parties.Put()) != Platform::S_OK || parties->get_Count(&partyCount) != Platform::S_OK)
            continue;
        for (std::int32_t k = 0; k < partyCount; ++k) {
            ComPtr<KELvo::ISwitchboardCall> party;
            ComPtr<KELvo::ISwitchboardLine> line;
            Bstr name, number;
            if (parties->get_Item(k, party.Put()) == Platform::S_OK && party->get_Parent(line.Put()) == Platform::S_OK &&
                line && line->get_Name(&name) == Platform::S_OK &&
                name.View() == OutboundCampaignFixture::kTrunkLine &&
                party->get_PartyID(KELvo::SwitchboardPartyType_Called, &number) == Platform::S_OK && !number.IsNull())
                return std::u16string(number.View());
        }
    }
    return {};
}

} // namespace

// Tells the PBX of the handset and starts the agent's next phase: the time is taken for the
// patience, and connected is cleared for the call to come. If the PBX refuses, the test is marked
// as failed, but the agent's state changes all the same.
void AnsweringAgents::Hook(Agent& agent, bool offHook)
{
    SwitchboardScenario& pbx = fixture_.Center().Pbx();
    const HRESULT hr = pbx.ProviderControl().RaiseHookState(pbx.StationOf(agent.phone.Get()), offHook);
    if (hr != Platform::S_OK) ADD_FAILURE() << "an agent's hook state: " << Hex(hr);
    agent.offHook = offHook;
    agent.since = fixture_.Clock().now();
    agent.connected = false;
}

// One pass over the agents, to be made after each step of the clock. An agent with the handset
// down waits for a ring; with it up, she waits for a connection until her patience ends, or talks
// until the time is up or the call is gone. Changes are seen at a look, so times are as fine as
// the steps between looks.
void AnsweringAgents::Look()
{
    const auto now = fixture_.Clock().now();
    for (Agent& agent : agents_) {
        std::int32_t calls = 0;
        const bool connected = HasConnectedCall(agent.phone.Get(), calls);
        if (!agent.offHook) {
            // A ring seen at two looks in a row: the offer is made and watched by then.
            const bool rings = RingsNow(agent.phone.Get());
            // The first look that sees a ring sets rang, the second lifts the handset. The next
            // line then clears rang, as the handset is up, so the following call needs two looks
            // again. A ring that has stopped by the second look starts the count over.
            if (rings && agent.rang) Hook(agent, true);
            agent.rang = rings && !agent.offHook;
            continue;
        }
        if (connected && !agent.connected) {
            agent.connected = true;
            agent.connectedAt = now;
            ++figures_.answered;
            // The index the entry is about to get. An index stays right when the vector grows,
            // where a pointer to the entry would not.
            agent.connection = connections_.size();
            connections_.push_back({TrunkPartyNumber(agent.phone.Get()), now});
        } else if (connected && agent.connected && connections_[agent.connection].number.empty()) {
            // The customer's call joins her hub once the hand-over is done.
            connections_[agent.connection].number = TrunkPartyNumber(agent.phone.Get());
        }
        // Covers both ends of a conversation: the other side gone, or the agent's time used up.
        // With a talk time of 30 seconds and a connection seen at 10, a look at 40 adds 30 seconds
        // and puts the handset down. Time spent waiting for the connection is not counted.
        if (agent.connected && (!connected || now - agent.connectedAt >= talk_)) {
            figures_.talking += std::chrono::duration_cast<std::chrono::milliseconds>(now - agent.connectedAt);
            Hook(agent, false);
        } else if (!agent.connected && now - agent.since >= patience_) {
            // The handset was lifted but no call was connected in time. Putting it down frees the
            // agent for the next ring, and neither answered nor talking changes.
            Hook(agent, false);
        }
    }
}

// figures_ takes in a conversation when it ends, so those still going on are added here up to now.
// That happens in a copy, so asking several times doesn't count them twice.
AnsweringAgents::Figures AnsweringAgents::Totals() const
{
    Figures f = figures_;
    const auto now = fixture_.Clock().now();
    for (const Agent& agent : agents_)
        if (agent.offHook && agent.connected)
            f.talking += std::chrono::duration_cast<std::chrono::milliseconds>(now - agent.connectedAt);
    return f;
}

// Handset down and no call on the phone, whatever the call's state: a phone that is still ringing
// is not idle.
bool AnsweringAgents::AllIdle() const
{
    for (const Agent& agent : agents_) {
        std::int32_t calls = 0;
        HasConnectedCall(agent.phone.Get(), calls);
        if (agent.offHook || calls != 0) return false;
    }
    return true;
}

} // namespace Testing
