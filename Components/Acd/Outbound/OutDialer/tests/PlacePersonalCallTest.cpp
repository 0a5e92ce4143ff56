// The personal-call block over a request whose states the test raises while the block
// waits on the virtual clock: the branches of the states, the ten-second progress limit,
// the ring-back on the agent's call, direct dialling, the stop, and the autodialer control
// with which the scenario hands a failed number to automatic redialling.
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Testing/BlockHarness.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

#include <future>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace PS = Platform::PropertySet;
namespace Reg = Platform::Registry;
namespace Tel = Platform::Telephony;

// SetUp registers a class factory under this id, so whoever creates the class by id during a test
// gets the fixture's own CConnection.
constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

class CRequest;

// The parameters of a session to open: what is saved and what is only put.
class CParametersStandIn final
    : public Platform::ComObject<CParametersStandIn, Platform::DispatchImpl<Acd::IACDSessionCreationParameters>> {
public:
    // CConnection fills these three fields directly when it makes the object. The interface's
    // getters and setters for them answer E_NOTIMPL, and the tests read the fields instead.
    Bstr type, address;
    bool restorable = false;
    // SaveProperty fills the first map and put_Property the second, so a test can tell which way a
    // value was given: a new personal request has "DoNotWaitFreeLine" in put, while a redialled
    // one has it in saved.
    std::map<std::u16string, Variant> saved, put;
    HRESULT get_SessionID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_SessionID(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Type(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Type(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Address(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr&, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr& name, const Variant* value) override
    {
        put[std::u16string(name.View())] = *value;
        return Platform::S_OK;
    }
    HRESULT SaveProperty(const Bstr& name, const Variant& value) override
    {
        saved[std::u16string(name.View())] = value;
        return Platform::S_OK;
    }
    HRESULT get_PropertyNames(ACDPropType, Variant*) override { return Platform::E_NOTIMPL; }
};

// Stands in for the ACD connection: it numbers custom states, makes session parameters that the
// tests can look into, and answers an empty value for whatever property is asked of it.
class CConnection final : public Platform::ComObject<CConnection, Platform::DispatchImpl<IACDConnectionDefaults>> {
public:
    std::map<std::u16string, std::int32_t> states;
    HRESULT RegisterCustomState(const Bstr& name, ACDObjectsType, const Bstr&, std::int32_t* out) override
    {
        std::lock_guard g(lock);
        // The size is taken before the insertion, so the first name gets 100, the second 101 and
        // so on. A name registered again is not inserted, and the caller receives the id it
        // already had.
        auto [it, added] = states.emplace(std::u16string(name.View()), 100 + static_cast<std::int32_t>(states.size()));
        *out = it->second;
        return Platform::S_OK;
    }
    // The first argument is ignored. The caller receives a reference of its own: the ComPtr adds
    // one and Detach hands it over, while p drops its reference on return.
    HRESULT CreateSessionParameters(const Bstr&, const Bstr& type, const Bstr& address, Platform::VARIANT_BOOL restorable,
                                    Acd::IACDSessionCreationParameters** out) override
    {
        auto p = CParametersStandIn::Make();
        p->type = type;
        p->address = address;
        p->restorable = restorable != 0;
        *out = ComPtr<Acd::IACDSessionCreationParameters>(p.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Property(const Bstr&, Variant* out) override
    {
        *out = Variant();
        return Platform::S_OK;
    }
    // Guards the states map only.
    std::mutex lock;
};

// A personal request: its state, properties and address, its notifications' point, and
// what is asked of it noted.
class CRequest final
    : public Platform::ComObject<CRequest, Platform::DispatchImpl<IACDCustomerSessionDefaults>,
                                 Platform::Via<IACDSession, Platform::DispatchImpl<IACDCustomerSessionDefaults>>,
                                 IACDSessionManager> {
public:
    // A separate object with its own reference count and no way back to the request. A client that
    // holds only the connection point container therefore keeps this object alive, not the
    // request.
    class Points final : public Platform::ComObject<Points, Platform::ConnectionPointContainerImpl> {
    public:
        Points() { point = &AddConnectionPoint(Acd::IACDSessionNotification::iid); }
        Platform::ConnectionPoint* point = nullptr;
    };
    CRequest(std::shared_ptr<CNotes> notes, std::string name) : notes(std::move(notes)), name(std::move(name)) {}
    // A client may still hold Points after the request is gone, so the remaining sinks are dropped
    // here and do not stay advised on a dead request's point.
    ~CRequest() override { points->point->UnadviseAll(); }

    std::shared_ptr<CNotes> notes;
    std::string name;
    // A counted reference. For a request opened by CRequestQueue this makes a cycle, since the
    // queue keeps the request too; TearDown breaks it by clearing the queue's list.
    ComPtr<IACDQueue> queue;
    Bstr address = Bstr(u"5550100");
    // What get_State answers. Raise does not change it, so a test that needs the two to agree sets
    // this field itself.
    std::int32_t state = 0;
    // The properties that CRequestProperties reads out, all of them listed as persistent.
    std::map<std::u16string, Variant> persistent;
    ComPtr<Points> points = Points::Make();

    // Tells the subscribed sinks of a state without storing it. With no sink advised the state is
    // simply lost, which is why the tests call UntilSubscribed first.
    void Raise(std::int32_t s)
    {
        points->point->Fire<Acd::IACDSessionNotification>([&](Acd::IACDSessionNotification* sink) {
            return sink->OnStateChanged(s);
        });
    }
    // One while a run follows the request; back to zero shows that the run has unsubscribed.
    std::size_t Sinks() const { return points->point->Sinks().size(); }

    // The assignment is done first and the comma then yields S_OK as the result. The temporary
    // ComPtr adds the reference that Detach passes to the caller.
    HRESULT get_Queue(IACDQueue** out) override { return *out = ComPtr<IACDQueue>(queue).Detach(), Platform::S_OK; }
    HRESULT get_Address(Bstr* out) override { return *out = address, Platform::S_OK; }
    HRESULT get_SessionID(Bstr* out) override { return *out = Bstr::FromUtf8(name), Platform::S_OK; }
    HRESULT get_State(std::int32_t* out) override { return *out = state, Platform::S_OK; }
    // Notes the value as a boolean, for example "request DoNotWaitFreeLine=true". A value that
    // does not convert to a boolean is noted as false, so a "false" line alone does not prove that
    // a boolean was given.
    HRESULT put_Property(const Bstr& n, const Variant* v) override
    {
        Variant flag;
        const bool set = Platform::SUCCEEDED(Platform::ChangeType(flag, *v, Platform::VT_BOOL)) && flag.Bool();
        return notes->Note(name + " " + n.Utf8() + "=" + (set ? "true" : "false")), Platform::S_OK;
    }
    // Only noted: the request keeps its sinks and its properties.
    HRESULT Close() override { return notes->Note(name + " Close"), Platform::S_OK; }
    HRESULT get_Properties(IACDProperties** out) override;
    HRESULT SetSessionState(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL v) override
    {
        return notes->Note(name + std::string(" Available ") + (v ? "true" : "false")), Platform::S_OK;
    }
    HRESULT SetAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const Bstr&, const Variant&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Platform::E_NOTIMPL; }
    HRESULT Distribute(const Bstr&, IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

protected:
    // The container interface is not among the request's own bases, so it is answered from Points.
    // For other ids the out pointer is set to null, as COM demands of a failed query.
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer) return points->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
};

// Holds its request by a counted reference. The request keeps no pointer in return, since
// get_Properties makes a new object on each call, and so no cycle arises.
class CRequestProperties final : public Platform::ComObject<CRequestProperties, Platform::DispatchImpl<IACDPropertiesDefaults>> {
public:
    explicit CRequestProperties(ComPtr<CRequest> request) : request_(std::move(request)) {}
    // An unknown name gives S_OK and an empty value. The lookup also adds that name to the map, so
    // get_PropertyNames lists it from then on.
    HRESULT GetProperty(const Bstr& name, Variant* out) override
    {
        *out = request_->persistent[std::u16string(name.View())];
        return Platform::S_OK;
    }
    HRESULT get_PropertyNames(ACDPropType type, Variant* out) override
    {
        // Only the persistent kind can be listed; another kind is refused rather than answered
        // with an empty list.
        if (type != ACDPropType_Persistent) return Platform::E_INVALIDARG;
        Platform::SafeArray names(Platform::VT_VARIANT, static_cast<Platform::ULONG>(request_->persistent.size()));
        Platform::LONG i = 0;
        // The map is sorted, so the names come out in that order from index 0: with the fixture's
        // two properties, CustomerID is element 0 and PhoneNumber element 1.
        for (const auto& [name, value] : request_->persistent) names.Put({i++}, Variant(Bstr(name)));
        *out = Variant::FromArray(std::move(names));
        return Platform::S_OK;
    }

private:
    ComPtr<CRequest> request_;
};

// Defined outside the class because it needs the complete CRequestProperties, whose methods in
// turn need the complete CRequest.
inline HRESULT CRequest::get_Properties(IACDProperties** out)
{
    *out = ComPtr<IACDProperties>(CRequestProperties::Make(ComPtr<CRequest>(this)).Get()).Detach();
    return Platform::S_OK;
}

// A queue that opens requests from parameters and keeps them.
class CRequestQueue final : public Platform::ComObject<CRequestQueue, Platform::DispatchImpl<IACDQueueDefaults>> {
public:
    explicit CRequestQueue(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    // Runs parallel to parameters: both grow under one lock, so the same index in each belongs to
    // the same opening.
    std::vector<ComPtr<CRequest>> opened;
    std::vector<ComPtr<CParametersStandIn>> parameters;
    // The block's run opens requests while the test polls Opened, so both sides take this lock
    // around the two vectors.
    std::mutex lock;
    // The i-th request opened and its parameters; null while there is none.
    std::pair<ComPtr<CRequest>, ComPtr<CParametersStandIn>> Opened(std::size_t i)
    {
        std::lock_guard g(lock);
        if (i >= opened.size()) return {};
        return {opened[i], parameters[i]};
    }
    HRESULT get_Property(const Bstr&, Variant* out) override
    {
        *out = Variant();
        return Platform::S_OK;
    }
    HRESULT OpenCustomerSessionEx(Acd::IACDSessionCreationParameters* p, IACDCustomerSession** out) override
    {
        // The downcast holds only because the parameters come from
        // CConnection::CreateSessionParameters, which makes no other type.
        auto given = ComPtr<CParametersStandIn>(static_cast<CParametersStandIn*>(p));
        // The number in the name is the index in the list: the first request is "opened0", and its
        // notes start with that, apart from those of the fixture's own "request".
        auto request = CRequest::Make(notes, "opened" + std::to_string(opened.size()));
        request->queue = ComPtr<IACDQueue>(this);
        request->address = given->address;
        {
            std::lock_guard g(lock);
            opened.push_back(request);
            parameters.push_back(given);
        }
        // A restorable outbound request is noted as "Open Outbound 5550100 restorable"; without
        // the flag the last word is left out.
        notes->Note("Open " + given->type.Utf8() + " " + given->address.Utf8() + (given->restorable ? " restorable" : ""));
        *out = ComPtr<IACDCustomerSession>(static_cast<IACDCustomerSession*>(request.Get())).Detach();
        return Platform::S_OK;
    }
};

// Looks in the outbound states first and, when they answer zero for the name, in the request
// states. Use it only after SetUp has registered the outbound states on the connection.
std::int32_t State(const char16_t* name)
{
    std::int32_t id = OutboundStates().Id(name);
    return id ? id : RequestStates().Id(name);
}

// Sets up one agent's call, one customer's call on the same hub, a request and an agent session
// that share one queue, and the block under test. A typical case gives the parameters, starts the
// run, waits for its subscription, raises states and checks the branch returned.
class PlacePersonalCallTest : public ::Testing::CallControlTest {
protected:
    void SetUp() override
    {
        ::Testing::CallControlTest::SetUp();
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        // Must be set before the factory is registered, because the factory's lambda dereferences
        // it on each creation. Every creation gives this same connection, not a new one.
        Current() = connection;
        auto factory = Platform::MakeClassFactory(
            [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return Current()->QueryInterface(riid, ppv); },
            Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kAcdConnectionClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        OutboundStates().Register(connection.Get());
        block = std::make_unique<::Testing::BlockHarness<CPlacePersonalCall>>();
        ASSERT_EQ(block->loaded, Platform::S_OK);
        agentCall->SetHub(hub);
        // The run's own call is the agent's, so the customer's call is the other one the block can
        // find through the hub. Direct dialling depends on this.
        hub->SetCalls({ComPtr<ISwitchboardCall>(agentCall.Get()), ComPtr<ISwitchboardCall>(customerCall.Get())});
        run.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(agentCall.Get()));
        request->queue = ComPtr<IACDQueue>(queue.Get());
        // These two values must turn up again in the parameters of a redialled request.
        request->persistent[u"PhoneNumber"] = Variant(u"5550100");
        request->persistent[u"CustomerID"] = Variant(u"C-17");
        // The personal queue is also the request's queue, so new personal requests and redialled
        // ones both land in the same list.
        agentSession->agent->personalQueue = ComPtr<IACDQueue>(queue.Get());
        agentSession->takeResult = Platform::S_OK;
        run.Param(u"AgentSession", Variant(static_cast<Platform::IUnknown*>(static_cast<Acd::IACDAgentSession*>(agentSession.Get()))));
        // Each test starts from 1, whatever value an earlier one left in the registry.
        SetCloseOnCancel(1);
    }
    // Takes things down in the reverse sense of SetUp: the block goes while its class is still
    // registered, the class is revoked next, and the connection is let go last.
    void TearDown() override
    {
        hub->SetCalls({});
        {
            // The opened requests hold their queue.
            std::lock_guard g(queue->lock);
            queue->opened.clear();
        }
        block.reset();
        Platform::CoRevokeClassObject(cookie_);
        // The holder is static, so without this reset the connection would outlive its test.
        Current() = nullptr;
        ::Testing::CallControlTest::TearDown();
    }
    // Call it before Start, so that the run finds the value in place. A failed assertion here
    // leaves only this helper; the calling test goes on.
    void SetCloseOnCancel(std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
        ASSERT_EQ(key.SetDword("ClosePersonalRequestOnCancel", value), 0);
    }
    void GiveRequest(bool owner)
    {
        // More than one base of the request leads to IUnknown, so the inner cast chooses the path
        // and the outer one would be ambiguous without it.
        run.Param(u"CustomerSession", Variant(static_cast<Platform::IUnknown*>(static_cast<IACDCustomerSession*>(request.Get()))));
        run.Param(u"RequestOwner", Variant(owner));
    }
    std::future<HRESULT> Start() { return run.Start(block->Runner()); }
    // Waits until the run follows the request.
    void UntilSubscribed(CRequest& r)
    {
        // Exactly one sink is expected, so a run that left its subscription behind would spoil the
        // next wait on the same request.
        ASSERT_TRUE(::Testing::Eventually([&] { return r.Sinks() == 1; }));
    }
    // Reads the control from the run's output parameter. Null means the parameter is empty.
    // Otherwise the caller gets a further reference, which must be released as well as the
    // parameter before the control can go.
    ComPtr<IAutodialerControl> Control()
    {
        const Variant value = run.Get(u"AutodialerControl");
        if (value.IsEmpty()) return nullptr;
        Variant object;
        Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
        ComPtr<IAutodialerControl> control;
        Check(object.Unknown()->QueryInterface(IAutodialerControl::iid, control.PutVoid()));
        return control;
    }

    ComPtr<CConnection> connection = CConnection::Make();
    std::unique_ptr<::Testing::BlockHarness<CPlacePersonalCall>> block;
    ::Testing::Session run;
    ComPtr<::Testing::CFakeSwitchboardCall> agentCall = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardCall> customerCall = ::Testing::CFakeSwitchboardCall::Make(nullptr);
    ComPtr<::Testing::CFakeSwitchboardHub> hub = ::Testing::CFakeSwitchboardHub::Make();
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CRequestQueue> queue = CRequestQueue::Make(notes);
    ComPtr<CRequest> request = CRequest::Make(notes, "request");
    ComPtr<::Testing::StandInAgentSession> agentSession = ::Testing::StandInAgentSession::Make();

private:
    // The connection the class hands out while the case runs.
    static ComPtr<CConnection>& Current()
    {
        static ComPtr<CConnection> connection;
        return connection;
    }
    // Given by the class registration in SetUp and needed to revoke it in TearDown.
    Platform::DWORD cookie_ = 0;
};

TEST_F(PlacePersonalCallTest, FinalStatesGiveTheirBranches)
{
    // Dialling starts the ring-back on the agent's call; the final state ends it.
    struct Case {
        const char16_t* state;
        HRESULT branch;
        // The last value of "DoNotWaitFreeLine" noted on the request. Branches 1 to 4 end with it
        // false; 5, 6, 7 and 9 leave it true.
        const char* doNotWaitAfter;
    } cases[] = {
        {u"Busy", 1, "false"},          {u"No Answer", 2, "false"},        {u"No Free Lines", 3, "false"},
        {u"Outbound Dialing Failure", 4, "false"}, {u"Outbound Dialing Forbidden", 5, "true"},
        {u"Address Error", 6, "true"},  {u"Fax Tone Detected", 7, "true"}, {u"Disconnected", 7, "true"},
        {u"Ended", 9, "true"},
    };
    GiveRequest(false);
    for (const Case& c : cases) {
        // The check below looks at the last line noted, which must come from this case and not
        // from the one before.
        notes->Clear();
        auto done = Start();
        UntilSubscribed(*request);
        request->Raise(State(u"Dialing"));
        request->Raise(State(c.state));
        // Waits with a limit first, because get alone would block for good if the run did not end.
        ASSERT_EQ(done.wait_for(::Testing::kPatience), std::future_status::ready);
        EXPECT_EQ(done.get(), c.branch) << Bstr(c.state).Utf8();
        EXPECT_EQ(notes->Lines().back(), std::string("request DoNotWaitFreeLine=") + c.doNotWaitAfter)
            << Bstr(c.state).Utf8();
        // The next round needs this too: its UntilSubscribed would otherwise be satisfied by the
        // old sink before the new run listens.
        EXPECT_EQ(request->Sinks(), 0u);
        EXPECT_FALSE(Control() == nullptr) << "the control is handed out";
    }
    const auto tones = agentCall->Requests();
    // The agent's call collects its requests over the whole loop, so nine cases make nine tones
    // and nine stops. A row added to the table changes both numbers.
    EXPECT_EQ(std::count(tones.begin(), tones.end(), "Tone 2 0"), 9);
    EXPECT_EQ(std::count(tones.begin(), tones.end(), "StopTone"), 9);
}

TEST_F(PlacePersonalCallTest, ConnectedWinsOverALaterState)
{
    GiveRequest(false);
    auto done = Start();
    UntilSubscribed(*request);
    // The three states are raised without waiting in between. "Disconnected" alone gives branch 7,
    // so the result 0 shows that "Online" had already decided the run.
    request->Raise(State(u"Waiting"));
    request->Raise(State(u"Online"));
    request->Raise(State(u"Disconnected"));
    EXPECT_EQ(done.get(), 0);
    // A connected call has nothing to redial, so no control is handed out.
    EXPECT_TRUE(run.Get(u"AutodialerControl").IsEmpty());
}

TEST_F(PlacePersonalCallTest, NoProgressWithinTenSeconds)
{
    GiveRequest(true);
    auto done = Start();
    UntilSubscribed(*request);
    // Time is moved only after two further readings of the clock. Moved earlier, it could pass
    // before the run has begun to measure, and the limit would fall later than the test expects.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    clock.advance(std::chrono::milliseconds(9999));
    // Two readings after the advance show that the run has seen 9999 ms and is still waiting;
    // without them the check below could pass merely because the run had not looked yet.
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // 9999 + 1 makes exactly 10000 ms, which is already enough to end the wait with branch 8.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(done.get(), 8);
    // Cancelled: the owned request is not closed, and "DoNotWaitFreeLine" stays set.
    EXPECT_EQ(notes->Lines(), (std::vector<std::string>{"request DoNotWaitFreeLine=true"}));
    EXPECT_TRUE(run.Get(u"AutodialerControl").IsEmpty());
}

TEST_F(PlacePersonalCallTest, StopWhileWaiting)
{
    GiveRequest(false);
    auto done = Start();
    UntilSubscribed(*request);
    request->Raise(State(u"Dialing"));
    ASSERT_EQ(run.stop->Fire(), Platform::S_OK);
    // The stop gives the same branch as the "Ended" state.
    EXPECT_EQ(done.get(), 9);
}

TEST_F(PlacePersonalCallTest, AnOwnedFailedRequestGoesToRedialling)
{
    GiveRequest(true);
    // Raise leaves this field alone, so it is set by hand for whatever asks get_State.
    request->state = State(u"Busy");
    auto done = Start();
    UntilSubscribed(*request);
    // For an owned request "Distributed" brings the direct take: the request is made unavailable
    // for distribution and the agent session takes it, as the notes and reports below show.
    request->Raise(State(u"Distributed"));
    request->Raise(State(u"Busy"));
    EXPECT_EQ(done.get(), 1);
    EXPECT_TRUE(notes->Has("request Available false"));
    EXPECT_EQ(agentSession->Reports().back(), "Take request");

    ComPtr<IAutodialerControl> control = Control();
    ASSERT_TRUE(control);
    // Starting the control is what opens the new request; the run itself opened none, as the
    // absence of a second one confirms further down.
    ASSERT_EQ(control->Start(), Platform::S_OK);
    auto [opened, parameters] = queue->Opened(0);
    ASSERT_TRUE(opened);
    const auto& redial = *parameters;
    EXPECT_EQ(redial.type.Utf8(), "Outbound");
    EXPECT_EQ(redial.address.Utf8(), "5550100");
    EXPECT_TRUE(redial.restorable);
    EXPECT_EQ(redial.saved.at(u"PhoneNumber").Str().View(), u"5550100");
    EXPECT_EQ(redial.saved.at(u"CustomerID").Str().View(), u"C-17");
    // Saved as false, in line with the value that a "Busy" result leaves on the request.
    EXPECT_EQ(redial.saved.at(u"DoNotWaitFreeLine").Bool(), Platform::VARIANT_FALSE);
    const PS::Properties campaign = PS::LoadText(redial.saved.at(u"CampaignProperties").Str());
    EXPECT_FALSE(campaign.empty());
    EXPECT_TRUE(queue->Opened(1).first == nullptr);

    // The old request goes with the control; the new one stays.
    EXPECT_FALSE(notes->Has("request Close"));
    // Two references hold the control, one in the run's parameters and one in the local variable.
    // Both must go before it is destroyed and closes the old request; new parameters are then put
    // back for the run.
    run.params = nullptr;
    control = nullptr;
    run.params = CreateContextObject();
    EXPECT_TRUE(notes->Has("request Close"));
    EXPECT_FALSE(notes->Has("opened0 Close"));
}

TEST_F(PlacePersonalCallTest, RequestsThatAreNotOwned)
{
    // Given as not owned, or owned while ClosePersonalRequestOnCancel is 0: no direct take,
    // an empty control, and the request is never closed by it.
    struct Case {
        bool owner;
        std::uint32_t closeOnCancel;
    } cases[] = {{false, 1}, {true, 0}};
    // Both rows must behave alike. They share one request and one queue, so the settings are
    // written again and the notes cleared on each round.
    for (const Case& c : cases) {
        SetCloseOnCancel(c.closeOnCancel);
        GiveRequest(c.owner);
        notes->Clear();
        auto done = Start();
        UntilSubscribed(*request);
        request->Raise(State(u"Distributed"));
        request->Raise(State(u"No Answer"));
        EXPECT_EQ(done.get(), 2);
        EXPECT_FALSE(notes->Has("request Available false"));
        ComPtr<IAutodialerControl> control = Control();
        ASSERT_TRUE(control);
        // Start still succeeds on an empty control; the difference is that the queue stays without
        // a new request.
        EXPECT_EQ(control->Start(), Platform::S_OK);
        EXPECT_TRUE(queue->opened.empty());
        // Emptying the parameter and then the local variable releases the control, so the check
        // that follows covers its destruction as well.
        run.Param(u"AutodialerControl", Variant());
        control = nullptr;
        EXPECT_FALSE(notes->Has("request Close"));
    }
}

TEST_F(PlacePersonalCallTest, DirectDialling)
{
    GiveRequest(true);
    run.Param(u"DirectDialing", Variant(std::int32_t(1)));
    auto done = Start();
    UntilSubscribed(*request);
    request->Raise(State(u"Dialing"));
    // "Dialing" alone ends the run here, without the clock being moved, whereas in the other tests
    // the run waits on for a further state.
    EXPECT_EQ(done.get(), 8);
    // No ring-back; the customer's call of the agent's hub is disconnected.
    EXPECT_EQ(agentCall->Requests(), std::vector<std::string>{});
    EXPECT_EQ(customerCall->Requests(), (std::vector<std::string>{"Disconnect"}));
    ComPtr<IAutodialerControl> control = Control();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->Start(), Platform::S_OK);
    EXPECT_TRUE(queue->opened.empty()) << "the control was cancelled before it was handed out";
}

TEST_F(PlacePersonalCallTest, ANewPersonalRequestForTheNumber)
{
    // No CustomerSession is given, so the block opens a request for this number itself.
    run.Param(u"PhoneNumber", Variant(u"5550199"));
    auto done = Start();
    // Opened gives nulls until the request exists, so the sink count is read only after that
    // check. The lambda's names are local to it, hence the second lookup below.
    ASSERT_TRUE(::Testing::Eventually([&] {
        auto [made, parameters] = queue->Opened(0);
        return made && made->Sinks() == 1;
    }));
    auto [made, parameters] = queue->Opened(0);
    EXPECT_EQ(parameters->type.Utf8(), "Outbound");
    // Unlike a redialled request, this one is not restorable, and its "DoNotWaitFreeLine" is put
    // rather than saved.
    EXPECT_FALSE(parameters->restorable);
    EXPECT_EQ(parameters->saved.at(u"PhoneNumber").Str().View(), u"5550199");
    EXPECT_EQ(parameters->put.at(u"DoNotWaitFreeLine").Bool(), Platform::VARIANT_TRUE);
    // The request's own settings: progressive, no prefix, no multidial, the progress tone on.
    std::map<std::u16string, Variant> values;
    // The saved text is parsed back into named values. A name absent from it would read as an
    // empty value through the map's operator[].
    for (const auto& p : PS::LoadText(parameters->saved.at(u"CampaignProperties").Str())) values[p.name] = p.value;
    EXPECT_EQ(values[u"Prefix"].Str().View(), u"");
    EXPECT_EQ(values[u"DialingMode"].I4(), 0);
    EXPECT_NE(values[u"PlayCallProgressTone"].Bool(), 0);
    EXPECT_EQ(values[u"EnableMultidial"].Bool(), 0);
    // Ends the run, which would otherwise go on waiting on the virtual clock.
    made->Raise(State(u"Busy"));
    EXPECT_EQ(done.get(), 1);
}

TEST_F(PlacePersonalCallTest, TheAgentSessionIsRequired)
{
    // Replaces the agent session that SetUp gave with an empty value.
    run.Param(u"AgentSession", Variant());
    EXPECT_EQ(run.Run(block->Runner()), Platform::E_FAIL);
    // The text quotes the checked expression, so renaming that variable in the block changes the
    // description expected here.
    EXPECT_EQ(Description(), "Assertion failed - variantAgentSession.pdispVal");
}

} // namespace

} // namespace KELvo::Outbound::Tests
