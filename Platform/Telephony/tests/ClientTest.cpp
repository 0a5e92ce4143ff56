// The client object model over the toy provider module: events in order and filtered,
// owner and monitor privileges, addresses made and removed, call control with Connect
// either way, deallocation, call information, and the state, cause and error tables.
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/Device.h"
#include "Platform/Telephony/Msp.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace Platform;
using namespace Platform::Telephony;

namespace {

// What a sink heard, as text: kind and the event's own values.
class CSink final : public ComObject<CSink, ITTAPIEventNotification> {
public:
    // Turns one event into one line of text, appends it to heard and counts it. Each branch
    // queries for the interface that goes with its kind and uses it unchecked, so kind and event
    // object have to match.
    HRESULT Event(TAPI_EVENT kind, IDispatch* event) override
    {
        std::string text;
        if (kind == TE_CALLSTATE) {
            ComPtr<ITCallStateEvent> e;
            event->QueryInterface(IID_ITCallStateEvent, e.PutVoid());
            CALL_STATE s;
            CALL_STATE_EVENT_CAUSE c;
            e->get_State(&s);
            e->get_Cause(&c);
            // Both values appear as enum numbers: state 0 is idle, 1 in progress, 2 connected, 3
            // disconnected, 4 offering and 5 hold. A busy disconnection thus reads "state 3 cause
            // 2".
            text = "state " + std::to_string(s) + " cause " + std::to_string(c);
            ComPtr<ITCallInfo> call;
            e->get_Call(call.Put());
            // This guard ends with the branch, before the lock is taken again below. A std::mutex
            // is not recursive, so still holding it there would hang the sink.
            std::lock_guard g(lock);
            lastCall = call;
        } else if (kind == TE_CALLNOTIFICATION) {
            ComPtr<ITCallNotificationEvent> e;
            event->QueryInterface(IID_ITCallNotificationEvent, e.PutVoid());
            CALL_NOTIFICATION_EVENT n;
            std::int32_t cb;
            e->get_Event(&n);
            e->get_CallbackInstance(&cb);
            // The callback value is part of the text, so a test can tell which registration
            // brought the call: "owner 42" comes from the one made with 42.
            text = std::string(n == CNE_OWNER ? "owner" : "monitor") + " " + std::to_string(cb);
            ComPtr<ITCallInfo> call;
            e->get_Call(call.Put());
            std::lock_guard g(lock);
            lastCall = call;
        } else if (kind == TE_TAPIOBJECT) {
            ComPtr<ITTAPIObjectEvent> e;
            event->QueryInterface(IID_ITTAPIObjectEvent, e.PutVoid());
            TAPIOBJECT_EVENT t;
            e->get_Event(&t);
            // Whatever is neither a creation nor a removal reads as closed, so other kinds of this
            // event would show under that text too.
            text = t == TE_ADDRESSCREATE ? "address created" : t == TE_ADDRESSREMOVE ? "address removed" : "address closed";
        } else if (kind == TE_ADDRESS) {
            ComPtr<ITAddressEvent> e;
            event->QueryInterface(IID_ITAddressEvent, e.PutVoid());
            ADDRESS_EVENT a;
            e->get_Event(&a);
            text = "address " + std::to_string(a);
        } else if (kind == TE_CALLMEDIA) {
            ComPtr<ITCallMediaEvent> e;
            event->QueryInterface(IID_ITCallMediaEvent, e.PutVoid());
            CALL_MEDIA_EVENT m;
            e->get_Event(&m);
            ComPtr<IUnknown> stream;
            e->get_Stream(stream.Put());
            // The stream is named only when the event has one. Media kinds appear by number: 0 is
            // a new stream, 4 an active and 5 an inactive one.
            text = "media " + std::to_string(m) + (stream ? " with stream" : "");
        } else if (kind == TE_CALLHUB) {
            ComPtr<ITCallHubEvent> e;
            event->QueryInterface(IID_ITCallHubEvent, e.PutVoid());
            CALLHUB_EVENT h;
            e->get_Event(&h);
            ComPtr<ITCallHub> hub;
            e->get_CallHub(hub.Put());
            // Indexed by the CALLHUB_EVENT value, 0 for join to 3 for idle. The order must follow
            // the enum, and a value above 3 would read past the array.
            static const char* const names[] = {"join", "leave", "new hub", "idle hub"};
            std::lock_guard g(lock);
            // Hubs are compared as COM objects, not by pointer value, because one object may
            // answer with different pointers for different interfaces.
            auto it = std::find_if(hubs.begin(), hubs.end(), [&](auto& known) { return IsSameObject(known.Get(), hub.Get()); });
            if (it == hubs.end())
                it = hubs.insert(hubs.end(), hub);
            // A hub's number is its place in hubs, which only grows: the first hub heard of stays
            // #0 after it goes idle and the next is #1. The kept reference also stops a new hub
            // from reusing the address of an old one.
            text = std::string(names[h]) + " #" + std::to_string(it - hubs.begin());
        } else if (kind == TE_GENERATEEVENT) {
            ComPtr<ITDigitGenerationEvent> e;
            event->QueryInterface(IID_ITDigitGenerationEvent, e.PutVoid());
            std::int32_t termination = 0, tick = 0;
            e->get_GenerationTermination(&termination);
            e->get_TickCount(&tick);
            text = "generated " + std::to_string(termination) + " at " + std::to_string(tick);
        } else if (kind == TE_DIGITEVENT) {
            ComPtr<ITDigitDetectionEvent> e;
            event->QueryInterface(IID_ITDigitDetectionEvent, e.PutVoid());
            std::uint8_t d;
            e->get_Digit(&d);
            text = std::string("digit ") + char(d);
        } else {
            // A kind without a branch is still recorded and counted, so an event that should have
            // been filtered out shows up in a test's comparison.
            text = "kind " + std::to_string(kind);
        }
        {
            std::lock_guard g(lock);
            heard.push_back(text);
        }
        // Counted after the text is stored: a test that waited for n events then finds at least n
        // entries in heard.
        count.Add();
        return S_OK;
    }
    // Returns a copy made under the lock, so a test can compare it while further events are still
    // being added.
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock);
        return heard;
    }
    // The call of the latest notification or state event. Wait for that event first, or this may
    // still be empty or an earlier call.
    ComPtr<ITCallInfo> LastCall()
    {
        std::lock_guard g(lock);
        return lastCall;
    }

    std::mutex lock;
    std::vector<std::string> heard;
    // A real reference: while it is set the client side still holds the call, so a test that
    // checks a call's release has to clear it.
    ComPtr<ITCallInfo> lastCall;
    std::vector<ComPtr<ITCallHub>> hubs; // in the order their first event came
    Testing::Counter count;
};

// Runs the client against the toy provider, with both ends in one process. Tests act on the
// provider directly through provider and check what reaches sink, or act through the client
// interfaces and check the result.
class ClientTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        DWORD id = 0;
        // The provider is added before the telephony object starts, so its two lines are there as
        // addresses when Initialize returns.
        ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &id), 0);
        ASSERT_EQ(CreateTapiObject(tapi.Put()), S_OK);
        ASSERT_EQ(tapi->Initialize(), S_OK);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(tapi->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_ITTAPIEventNotification, point.Put()), S_OK);
        DWORD cookie;
        // The sink is connected before a test makes its first call, so no event of the test is
        // missed.
        ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
        // RTLD_NOLOAD finds the module only if it is already loaded, so this must follow the start
        // of the client. It makes sure that the tests drive the same provider instance as the
        // client, not a second copy.
        void* module = dlopen(ProviderModulePath("ToyProvider.tsp").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        provider = reinterpret_cast<CServiceProvider* (*)()>(dlsym(module, "TSPI_providerObject"))();
        addLine = reinterpret_cast<int (*)()>(dlsym(module, "ToyProviderAddLine"));
        // Gives back only the reference that dlopen took. The two function results and addLine
        // stay usable because the client still has the module loaded.
        dlclose(module);
        IEnumAddress* e = nullptr;
        ASSERT_EQ(tapi->EnumerateAddresses(&e), S_OK);
        ITAddress* items[4] = {};
        std::uint32_t fetched = 0;
        e->Next(4, items, &fetched);
        e->Release();
        // Next has already given each pointer a reference. Attach takes that one over; adding
        // another would keep the address from ever being freed.
        for (std::uint32_t i = 0; i < fetched; ++i)
            addresses.push_back(ComPtr<ITAddress>::Attach(items[i]));
    }
    void TearDown() override
    {
        // The test's own references go before the shutdown.
        addresses.clear();
        // An assertion in SetUp may have ended it before the object was made, and GoogleTest runs
        // TearDown all the same.
        if (tapi)
            tapi->Shutdown();
    }
    // A call the provider offers on a line, with a call identifier when one is given.
    TspPtr<CTSPICallAppearance> Offer(DWORD line = 0, DWORD callId = 0)
    {
        auto call = provider->FindLine(line)->GetAddress(0)->CreateCallAppearance(LINECALLORIGIN_EXTERNAL, LINECALLREASON_DIRECT);
        // A call identifier of 0 means none, and such a call belongs to no hub.
        if (callId)
            call->SetCallId(callId);
        // Identifier and caller are set before the offering state, which is what announces the
        // call. A test that has heard the notification can then read them at once.
        call->SetCallerId(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, u"201", u"Ирина", LINEADDRESSTYPE_PHONENUMBER);
        call->SetCallState(LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE);
        return call;
    }
    // The number is a running total since the fixture started, not a count of further events: a
    // test waits for 3, then 5, then 8.
    bool Hears(int n) { return sink->count.WaitFor(n); }

    ComPtr<ITTAPI> tapi;
    ComPtr<CSink> sink = CSink::Make();
    CServiceProvider* provider = nullptr;
    int (*addLine)() = nullptr;
    std::vector<ComPtr<ITAddress>> addresses;
};

// The toy provider starts with two lines, and each shows up as one address. The first has the
// dialable address "1" and names the provider by its module file.
TEST_F(ClientTest, AddressesAreTheLinesOfTheProviders)
{
    ASSERT_EQ(addresses.size(), 2u);
    Bstr dialable, provider;
    addresses[0]->get_DialableAddress(&dialable);
    addresses[0]->get_ServiceProviderName(&provider);
    EXPECT_EQ(dialable.View(), u"1");
    EXPECT_EQ(provider.View(), u"ToyProvider.tsp");
}

// Six things happen on the line but four events arrive, and the final comparison shows both what
// was dropped and that the rest kept its order.
TEST_F(ClientTest, OfferedCallsAreReportedInOrderToTheOwnerThroughTheFilter)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_CALLSTATE);
    std::int32_t cookie;
    // Registered as monitor and as owner at once, yet the call is announced a single time, as
    // "owner 42".
    ASSERT_EQ(tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_TRUE, VARIANT_TRUE, TAPIMEDIATYPE_AUDIO, 42, &cookie), S_OK);
    auto call = Offer();
    provider->FindLine(0)->SendLineDevState(LINEDEVSTATE_RINGING); // filtered out
    call->SetCallState(LINECALLSTATE_ACCEPTED); // still offering for the client
    call->SetCallState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
    // The provider's busy mode becomes cause 2. The idle state after it adds no event, as the
    // client has already been told of a disconnection.
    call->SetCallState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
    call->SetCallState(LINECALLSTATE_IDLE);
    ASSERT_TRUE(Hears(4));
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"owner 42", "state 4 cause 0", "state 2 cause 0", "state 3 cause 2"}));
    // Idle and held by the client only: gone from the provider when the client lets go.
    auto handle = call->Handle();
    // With the test's reference gone, the one in the sink is what still holds the call, so the
    // provider must find it by its handle. The handle was read beforehand for this reason.
    call = nullptr;
    EXPECT_NE(provider->FindCall(handle), nullptr);
    {
        std::lock_guard g(sink->lock);
        sink->lastCall = nullptr;
    }
    // Polled, because the release reaches the provider some time after the client lets go and not
    // within the assignment above.
    EXPECT_TRUE(Testing::Eventually([&] { return provider->FindCall(handle) == nullptr; }));
}

// Covers both ends of the privilege scale: a monitor sees a call but cannot act on it, and a line
// without a registration does not hold on to its calls.
TEST_F(ClientTest, MonitorsCannotControlAndUnwatchedLinesDropTheirCalls)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_CALLSTATE);
    // Line 1 has no registration: its call is let go at once.
    auto other = provider->FindLine(1)->GetAddress(0)->CreateCallAppearance(LINECALLORIGIN_EXTERNAL, LINECALLREASON_DIRECT);
    EXPECT_EQ(provider->FindCall(other->Handle()), other); // line 1 is not open: nobody heard of it
    std::int32_t cookie;
    // Monitor yes, owner no: the flags are the second and third arguments, and 7 comes back in
    // "monitor 7".
    ASSERT_EQ(tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_TRUE, VARIANT_FALSE, 0, 7, &cookie), S_OK);
    Offer();
    ASSERT_TRUE(Hears(2));
    EXPECT_EQ(sink->Heard()[0], "monitor 7");
    ComPtr<ITBasicCallControl> control;
    // The control interface is there for a monitor as well. The privilege is checked by each
    // operation, not by the query.
    ASSERT_EQ(sink->LastCall()->QueryInterface(IID_ITBasicCallControl, control.PutVoid()), S_OK);
    EXPECT_EQ(control->Answer(), TAPI_E_NOTOWNER);
    EXPECT_EQ(control->Disconnect(DC_NORMAL), TAPI_E_NOTOWNER);
    EXPECT_EQ(tapi->UnregisterNotifications(cookie), S_OK);
    // A cookie is good for one removal; the second try is an invalid argument.
    EXPECT_EQ(tapi->UnregisterNotifications(cookie), E_INVALIDARG);
    // Open now, but nobody takes calls of line 0 any more.
    auto unheard = Offer();
    // The test still holds the call, so its disappearance from the provider's lookup shows that
    // the client gave it up.
    EXPECT_TRUE(Testing::Eventually([&] { return provider->FindCall(unheard->Handle()) == nullptr; }));
}

// Follows a call from offering over connected and hold to disconnected. The owner controls it, and
// each step is heard as one state event.
TEST_F(ClientTest, TheOwnerAnswersHoldsAndDropsACall)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_CALLSTATE);
    std::int32_t cookie;
    tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 1, &cookie);
    Offer();
    // The notification and the offering state. Both have to be in before LastCall is read.
    ASSERT_TRUE(Hears(2));
    auto info = sink->LastCall();
    ComPtr<ITBasicCallControl> control;
    ASSERT_EQ(info->QueryInterface(IID_ITBasicCallControl, control.PutVoid()), S_OK);
    Bstr name, number;
    EXPECT_EQ(info->get_CallInfoString(CIS_CALLERIDNAME, &name), S_OK);
    EXPECT_EQ(info->get_CallInfoString(CIS_CALLERIDNUMBER, &number), S_OK);
    EXPECT_EQ(name.View(), u"Ирина");
    EXPECT_EQ(number.View(), u"201");
    std::int32_t origin;
    EXPECT_EQ(info->get_CallInfoLong(CIL_ORIGIN, &origin), S_OK);
    EXPECT_EQ(DWORD(origin), LINECALLORIGIN_EXTERNAL);
    // A number's address type is the provider's word; a party it never named has none.
    for (auto [which, type] : {std::pair<CALLINFO_LONG, std::int32_t>{CIL_CALLERIDADDRESSTYPE, LINEADDRESSTYPE_PHONENUMBER},
                               std::pair<CALLINFO_LONG, std::int32_t>{CIL_CALLEDIDADDRESSTYPE, 0},
                               std::pair<CALLINFO_LONG, std::int32_t>{CIL_CONNECTEDIDADDRESSTYPE, 0}}) {
        // Starts at -1, so the expected 0 proves that the getter wrote a value.
        std::int32_t v = -1;
        EXPECT_EQ(info->get_CallInfoLong(which, &v), S_OK) << which;
        EXPECT_EQ(v, type) << which;
    }

    EXPECT_EQ(control->Answer(), S_OK);
    EXPECT_EQ(control->Hold(VARIANT_TRUE), S_OK);
    EXPECT_EQ(control->Disconnect(DC_NORMAL), S_OK);
    // The results above only say that the operations were accepted; the states are waited for. The
    // two earlier events and the three steps make five.
    ASSERT_TRUE(Hears(5));
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"owner 1", "state 4 cause 0", "state 2 cause 0", "state 5 cause 0",
                                                      "state 3 cause 1"}));
    CALL_STATE state;
    info->get_CallState(&state);
    EXPECT_EQ(state, CS_DISCONNECTED);
    // A disconnected call cannot be dropped again, and the refusal is about its state, not about
    // ownership.
    EXPECT_EQ(control->Disconnect(DC_NORMAL), TAPI_E_INVALCALLSTATE);
}

// The flag of Connect decides where a refused number shows: in the returned result, or in a later
// state event.
TEST_F(ClientTest, ConnectEitherWay)
{
    tapi->put_EventFilter(TE_CALLSTATE);
    ComPtr<IDispatch> made;
    // Creating a call places nothing yet: it is idle until Connect and has raised no event.
    ASSERT_EQ(addresses[0]->CreateCall(Bstr(u"200"), LINEADDRESSTYPE_PHONENUMBER, TAPIMEDIATYPE_AUDIO, made.Put()), S_OK);
    ComPtr<ITBasicCallControl> call;
    ComPtr<ITCallInfo> info;
    made->QueryInterface(IID_ITBasicCallControl, call.PutVoid());
    made->QueryInterface(IID_ITCallInfo, info.PutVoid());
    CALL_STATE state;
    info->get_CallState(&state);
    EXPECT_EQ(state, CS_IDLE);
    EXPECT_EQ(call->Connect(VARIANT_TRUE), S_OK);
    // Connect works once per call: it is in progress now, so the state no longer allows it.
    EXPECT_EQ(call->Connect(VARIANT_TRUE), TAPI_E_INVALCALLSTATE);
    ASSERT_TRUE(Hears(1));
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"state 1 cause 0"}));
    Bstr called;
    info->get_CallInfoString(CIS_CALLEDIDNUMBER, &called);
    EXPECT_EQ(called.View(), u"200");

    // Synchronously, a refused placement is the call's result.
    ComPtr<IDispatch> bad;
    addresses[0]->CreateCall(Bstr(u"bad"), LINEADDRESSTYPE_PHONENUMBER, TAPIMEDIATYPE_AUDIO, bad.Put());
    ComPtr<ITBasicCallControl> badCall;
    bad->QueryInterface(IID_ITBasicCallControl, badCall.PutVoid());
    // The toy provider refuses the number "bad", and the line error arrives as the matching
    // HRESULT.
    EXPECT_EQ(badCall->Connect(VARIANT_TRUE), TAPI_E_INVALADDRESS);

    // Asynchronously, it is the call's disconnection.
    ComPtr<IDispatch> late;
    addresses[0]->CreateCall(Bstr(u"bad"), LINEADDRESSTYPE_PHONENUMBER, TAPIMEDIATYPE_AUDIO, late.Put());
    ComPtr<ITBasicCallControl> lateCall;
    late->QueryInterface(IID_ITBasicCallControl, lateCall.PutVoid());
    // The same number succeeds here, since the result only says that the request was made.
    EXPECT_EQ(lateCall->Connect(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(Hears(2));
    // State 3 with cause 7 is a disconnection by failure. The cause is the general one, not the
    // bad address that the synchronous form reports.
    EXPECT_EQ(sink->Heard().back(), "state 3 cause 7");
}

// A switch may dial without telling of any progress yet: from Connect on the call is in
// progress all the same (idle would tell its holder that there is nothing to drop), and the
// progress the provider reports later is still an event.
TEST_F(ClientTest, AConnectedCallIsInProgressBeforeTheProviderReportsAnything)
{
    tapi->put_EventFilter(TE_CALLSTATE);
    for (VARIANT_BOOL sync : {VARIANT_TRUE, VARIANT_FALSE}) {
        SCOPED_TRACE(sync ? "synchronously" : "asynchronously");
        // The sink is shared by both passes, so each counts from what it has heard so far: 0 in
        // the first and 1 in the second.
        const std::size_t before = sink->Heard().size();
        ComPtr<IDispatch> made;
        ASSERT_EQ(addresses[1]->CreateCall(Bstr(u"quiet"), LINEADDRESSTYPE_PHONENUMBER, TAPIMEDIATYPE_AUDIO, made.Put()),
                  S_OK);
        ComPtr<ITBasicCallControl> call;
        ComPtr<ITCallInfo> info;
        made->QueryInterface(IID_ITBasicCallControl, call.PutVoid());
        made->QueryInterface(IID_ITCallInfo, info.PutVoid());
        ASSERT_EQ(call->Connect(sync), S_OK);
        CALL_STATE state = CS_IDLE;
        ASSERT_EQ(info->get_CallState(&state), S_OK);
        // The state is already in progress while the provider's own call is still idle, as the
        // search below shows.
        EXPECT_EQ(state, CS_INPROGRESS);
        // The provider's call: the one of this line that has not left idle (the earlier
        // ones went on to progress).
        TspPtr<CTSPICallAppearance> placed;
        for (auto& c : provider->FindLine(1)->GetAddress(0)->Calls())
            if (c->CallState() == LINECALLSTATE_IDLE)
                placed = c;
        ASSERT_TRUE(placed);
        // The early change of state raised no event of its own. The client learns of it from
        // get_CallState.
        EXPECT_EQ(sink->Heard().size(), before);
        placed->SetCallState(LINECALLSTATE_PROCEEDING, 0);
        // The provider's report is heard although the state it maps to is the one the call already
        // had.
        ASSERT_TRUE(Hears(static_cast<int>(before) + 1));
        EXPECT_EQ(sink->Heard().back(), "state 1 cause 0");
        ASSERT_EQ(info->get_CallState(&state), S_OK);
        EXPECT_EQ(state, CS_INPROGRESS);
    }
}

// Text goes in as a UTF-16 string and is stored as UTF-8 bytes. The 11 characters used here become
// 18 bytes, as the Cyrillic letters and the ë take two each, so a conversion that dropped or cut
// characters would show.
TEST_F(ClientTest, CallDataIsWrittenAndReadBackAsUtf8)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION);
    std::int32_t cookie;
    tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 0, &cookie);
    auto call = Offer();
    ASSERT_TRUE(Hears(1));
    auto info = sink->LastCall();
    EXPECT_EQ(info->put_CallInfoBuffer(CIB_CALLDATABUFFER, Variant(u"Привет, Zoë")), S_OK);
    std::string utf8 = "Привет, Zoë";
    EXPECT_EQ(call->CallData(), std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
    Variant back;
    ASSERT_EQ(info->get_CallInfoBuffer(CIB_CALLDATABUFFER, &back), S_OK);
    // Reading does not mirror writing: a string was put in, but an array of bytes comes out and
    // the client has to decode it.
    ASSERT_EQ(back.Type(), VT_ARRAY | VT_UI1);
    std::string read;
    for (const Variant& b : back.Array()->Elements())
        read.push_back(static_cast<char>(b.UI1()));
    EXPECT_EQ(read, utf8);
    // Not every buffer can be written; this one is refused even for the owner.
    EXPECT_EQ(info->put_CallInfoBuffer(CIB_USERUSERINFO, Variant(u"x")), TAPI_E_NOTSUPPORTED);
}

// Adds a third line, takes a line out of service and removes the added one, each heard as one
// event in that order.
TEST_F(ClientTest, AddressesMadeAndRemovedAtRunTime)
{
    tapi->put_EventFilter(TE_TAPIOBJECT | TE_ADDRESS);
    ASSERT_EQ(addLine(), 1);
    ASSERT_TRUE(Hears(1));
    IEnumAddress* e = nullptr;
    tapi->EnumerateAddresses(&e);
    ITAddress* items[4] = {};
    std::uint32_t fetched = 0;
    // Room for four with three expected, so an address too many would show in fetched. The
    // references received are released by hand.
    e->Next(4, items, &fetched);
    e->Release();
    EXPECT_EQ(fetched, 3u);
    for (std::uint32_t i = 0; i < fetched; ++i)
        items[i]->Release();
    std::int32_t cookie;
    tapi->RegisterCallNotifications(addresses[1].Get(), VARIANT_TRUE, VARIANT_FALSE, 0, 0, &cookie);
    // The new flags leave out the in-service one, and the address is therefore out of service. The
    // event itself reads only "address 0"; the state is asked for separately.
    provider->FindLine(1)->SetDevStatusFlags(LINEDEVSTATUSFLAGS_CONNECTED);
    ASSERT_TRUE(Hears(2));
    ADDRESS_STATE state;
    addresses[1]->get_State(&state);
    EXPECT_EQ(state, AS_OUTOFSERVICE);
    auto device = provider->Devices()[0];
    // Index 2 is the line added above, after the two the provider started with.
    device->RemoveLine(device->GetLineConnection(2).Get());
    ASSERT_TRUE(Hears(3));
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"address created", "address 0", "address removed"}));
}

// A line the provider closes is closed for the client too: its calls are not heard of
// until a registration opens the address again.
TEST_F(ClientTest, ALineTheProviderClosesIsOpenedAgainByTheNextRegistration)
{
    tapi->put_EventFilter(TE_TAPIOBJECT | TE_CALLNOTIFICATION);
    std::int32_t cookie;
    ASSERT_EQ(tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 3, &cookie), S_OK);
    auto line = provider->FindLine(0);
    line->Send(0, LINE_CLOSE, 0, 0, 0);
    ASSERT_TRUE(Hears(1));
    auto unheard = Offer();
    // The call offered in between must bring no event: the wait for two below would otherwise be
    // met by the wrong pair.
    EXPECT_TRUE(Testing::Eventually([&] { return !line->IsOpen(); }));
    ASSERT_EQ(tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 4, &cookie), S_OK);
    auto heard = Offer();
    ASSERT_TRUE(Hears(2));
    // Both registrations now cover the address, yet the call is announced once, with the 3 of the
    // older one and not the 4 of the newer.
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"address closed", "owner 3"}));
}

// Calls of one connection across lines share their call identifier: the client sees them
// in one hub, follows a call that moves to another identifier, and lets a hub go idle
// when its last call leaves.
TEST_F(ClientTest, CallsSharingACallIdentifierAreOneHub)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_CALLHUB);
    EXPECT_EQ(tapi->SetCallHubTracking(Variant(), VARIANT_TRUE), S_OK);
    for (auto& address : addresses) {
        std::int32_t cookie;
        ASSERT_EQ(tapi->RegisterCallNotifications(address.Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 0, &cookie), S_OK);
    }
    auto first = Offer(0, 7);
    ASSERT_TRUE(Hears(3));
    // Taken before the next offer, because LastCall moves on to the newer call.
    auto firstInfo = sink->LastCall();
    auto second = Offer(1, 7);
    ASSERT_TRUE(Hears(5));
    auto secondInfo = sink->LastCall();
    auto third = Offer(0, 9);
    ASSERT_TRUE(Hears(8));
    auto thirdInfo = sink->LastCall();
    auto lone = Offer(1); // no call identifier: in no hub
    ASSERT_TRUE(Hears(9));
    auto loneInfo = sink->LastCall();
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"owner 0", "new hub #0", "join #0", "owner 0", "join #0", "owner 0",
                                                      "new hub #1", "join #1", "owner 0"}));

    ComPtr<ITCallHub> hub, again;
    ASSERT_EQ(firstInfo->get_CallHub(hub.Put()), S_OK);
    ASSERT_EQ(secondInfo->get_CallHub(again.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(hub.Get(), again.Get()));
    ComPtr<ITCallHub> none;
    EXPECT_EQ(loneInfo->get_CallHub(none.Put()), TAPI_E_OPERATIONFAILED);
    // A failed request also leaves the pointer empty.
    EXPECT_FALSE(none);
    std::int32_t count = 0;
    EXPECT_EQ(hub->get_NumCalls(&count), S_OK);
    EXPECT_EQ(count, 2);
    CALLHUB_STATE state;
    EXPECT_EQ(hub->get_State(&state), S_OK);
    EXPECT_EQ(state, CHS_ACTIVE);
    EXPECT_EQ(hub->Clear(), E_NOTIMPL);

    // The calls in joining order, as an enumeration and as a collection counted from 1.
    ComPtr<IEnumCall> calls;
    ASSERT_EQ(hub->EnumerateCalls(calls.Put()), S_OK);
    ITCallInfo* items[3] = {};
    std::uint32_t fetched = 0;
    // Three were asked for and two exist, so Next hands over what it has and says S_FALSE.
    EXPECT_EQ(calls->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(IsSameObject(items[0], firstInfo.Get()));
    EXPECT_TRUE(IsSameObject(items[1], secondInfo.Get()));
    items[0]->Release();
    items[1]->Release();
    Variant listed;
    ASSERT_EQ(hub->get_Calls(&listed), S_OK);
    ASSERT_EQ(listed.Type(), VT_DISPATCH);
    ComPtr<ITCollection> collection;
    ASSERT_EQ(listed.Dispatch()->QueryInterface(IID_ITCollection, collection.PutVoid()), S_OK);
    collection->get_Count(&count);
    EXPECT_EQ(count, 2);
    Variant item;
    // 0 and 3 lie just outside the valid range of 1 to 2, and 2 is the second call to join.
    EXPECT_EQ(collection->get_Item(0, &item), E_INVALIDARG);
    EXPECT_EQ(collection->get_Item(3, &item), E_INVALIDARG);
    ASSERT_EQ(collection->get_Item(2, &item), S_OK);
    EXPECT_TRUE(IsSameObject(item.Dispatch(), secondInfo.Get()));

    // The third call joins the first two (a conference, say): its own hub goes idle.
    third->SetCallId(7);
    ASSERT_TRUE(Hears(12));
    hub->get_NumCalls(&count);
    EXPECT_EQ(count, 3);
    // Calls leave as they go idle; the hub with them.
    for (auto* call : {first.Get(), second.Get(), third.Get()})
        call->SetCallState(LINECALLSTATE_IDLE);
    // Three calls leave and one hub goes idle, which makes 12 + 4. The idle event follows the last
    // leave.
    ASSERT_TRUE(Hears(16));
    const auto heard = sink->Heard();
    // The first nine entries were compared above, so this starts after them.
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 9, heard.end()),
              (std::vector<std::string>{"leave #1", "idle hub #1", "join #0", "leave #0", "leave #0", "leave #0",
                                        "idle hub #0"}));
    hub->get_NumCalls(&count);
    EXPECT_EQ(count, 0);
    hub->get_State(&state);
    EXPECT_EQ(state, CHS_IDLE);
    // The client still holds the call, but with its hub left the request fails as for a call that
    // never had one.
    EXPECT_EQ(firstInfo->get_CallHub(again.Put()), TAPI_E_OPERATIONFAILED);
}

// A digit generation's end reaches the client as TE_GENERATEEVENT, done or cancelled as
// its request ended, with the provider's tick count.
TEST_F(ClientTest, TheEndOfADigitGenerationIsAGenerateEvent)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_GENERATEEVENT);
    std::int32_t cookie;
    tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 0, &cookie);
    auto call = Offer();
    ASSERT_TRUE(Hears(1));
    ComPtr<ITLegacyCallMediaControl> media;
    ASSERT_EQ(sink->LastCall()->QueryInterface(IID_ITLegacyCallMediaControl, media.PutVoid()), S_OK);
    auto line = provider->FindLine(0);
    const DWORD before = provider->GetTickCount();
    // One request ends well and one with an error, which the client hears as 1 for done and 2 for
    // cancelled.
    const LONG results[] = {0, static_cast<LONG>(LINEERR_OPERATIONFAILED)};
    for (LONG result : results) {
        ASSERT_EQ(media->GenerateDigits(Bstr(u"12#"), LINEDIGITMODE_DTMF), S_OK);
        // The toy provider leaves a generation started; it ends when the test says so.
        TspPtr<CTSPIRequest> request;
        // The request is looked up until it has started. Completing it needs the started request
        // itself, so the loop keeps the pointer it found.
        ASSERT_TRUE(Testing::Eventually([&] {
            request = line->FindRequest(REQUEST_GENERATEDIGITS, call.Get());
            return request && request->State() == STATE_STARTED;
        }));
        line->CompleteRequest(request.Get(), result);
    }
    ASSERT_TRUE(Hears(3));
    const DWORD after = provider->GetTickCount();
    auto heard = sink->Heard();
    ASSERT_EQ(heard.size(), 3u);
    // Entry 0 is the call notification. The index then happens to equal the termination expected
    // at that place, 1 for done and 2 for cancelled.
    for (std::size_t i = 1; i < 3; ++i) {
        const std::string prefix = "generated " + std::to_string(i) + " at ";
        ASSERT_EQ(heard[i].rfind(prefix, 0), 0u) << heard[i];
        // The event holds the tick as a signed number, so a large count is printed as negative.
        // Reading it as a long long and narrowing it to DWORD brings the original count back.
        const DWORD tick = static_cast<DWORD>(std::stoll(heard[i].substr(prefix.size())));
        // Checks in unsigned arithmetic that the tick lies between before and after, even when the
        // counter wraps. From 100 to 110, a tick of 105 gives 5 <= 10; 90 gives 20 and 115 wraps
        // to a huge number, and both fail.
        EXPECT_LE(after - tick, after - before) << "the tick of the generation's end";
    }
}

// The stub media stream provider: counts its calls, hands out the events a test queues.
struct IStubStreamControl : IUnknown {
    static constexpr GUID iid = MakeGuid("{4F1E6A7B-9C0D-4E2F-8A1B-3C5D7E9F0A12}");
    virtual HRESULT CallHandle(std::int32_t* handle) = 0;
};
constexpr GUID CLSID_StubMsp = MakeGuid("{7C0D3B52-3E7A-4C55-9A36-2B7E1F0C4D21}");

// Remembers the handle it was made for, which lets a test check that the MSP call belongs to the
// right call.
class CStubMspCall final : public ComObject<CStubMspCall, IStubStreamControl> {
public:
    explicit CStubMspCall(std::int32_t handle) : handle_(handle) {}
    HRESULT CallHandle(std::int32_t* handle) override
    {
        *handle = handle_;
        return S_OK;
    }

private:
    std::int32_t handle_;
};

class CStubMsp final : public ComObject<CStubMsp, ITMSPAddress> {
public:
    // Events nobody fetched still own a stream reference, which is released here; for fetched ones
    // it passed to the reader.
    ~CStubMsp() override
    {
        for (auto& e : queue_)
            if (e.MSP_CALL_EVENT_INFO.pStream)
                e.MSP_CALL_EVENT_INFO.pStream->Release();
    }
    HRESULT Initialize(IUnknown* event) override
    {
        // The client hands in its own event object, and the stub signals it when something is
        // queued. Emit needs this to have run, and Shutdown not yet.
        return event->QueryInterface(IID_ISynchronize, signal_.PutVoid());
    }
    HRESULT Shutdown() override
    {
        signal_ = nullptr;
        return S_OK;
    }
    HRESULT CreateMSPCall(std::int32_t hCall, std::uint32_t, std::uint32_t, IUnknown* outer, IUnknown** out) override
    {
        ++created;
        // Made as part of outer, the client's call, so that a query on the call can reach the
        // stub's interface. COM allows only IID_IUnknown to be asked for when an outer object is
        // given.
        return CStubMspCall::CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(out), hCall);
    }
    HRESULT ShutdownMSPCall(IUnknown*) override
    {
        ++shutDown;
        return S_OK;
    }
    // Hands out the oldest event, and S_FALSE when there is none. One signal may stand for several
    // events, so the reader has to go on until it gets S_FALSE.
    HRESULT GetEvent(std::uint32_t* size, std::uint8_t* buffer) override
    {
        std::lock_guard g(lock_);
        if (queue_.empty())
            return S_FALSE;
        if (*size < sizeof(MSP_EVENT_INFO)) {
            *size = sizeof(MSP_EVENT_INFO);
            // The event stays queued and the needed size is reported, so a second call with a
            // larger buffer gets the same event.
            return TAPI_E_NOTENOUGHMEMORY;
        }
        std::memcpy(buffer, &queue_.front(), sizeof(MSP_EVENT_INFO));
        // Removed without a release: the copy in the buffer carries the stream reference on to the
        // reader.
        queue_.erase(queue_.begin());
        *size = sizeof(MSP_EVENT_INFO);
        return S_OK;
    }
    // Queues events for a call and signals once for all of them.
    void Emit(std::int32_t hCall, std::initializer_list<MSP_CALL_EVENT> kinds, IUnknown* stream)
    {
        {
            std::lock_guard g(lock_);
            for (auto kind : kinds) {
                MSP_EVENT_INFO info{};
                info.dwSize = sizeof(info);
                info.Event = ME_CALL_EVENT;
                info.hCall = hCall;
                info.MSP_CALL_EVENT_INFO.Type = kind;
                info.MSP_CALL_EVENT_INFO.pStream = stream;
                // Each queued event owns a reference of its own, so three events for one stream
                // add three.
                if (stream)
                    stream->AddRef();
                queue_.push_back(info);
            }
        }
        // Signalled after the lock is released, so a reader woken by it does not run into the lock
        // in GetEvent.
        signal_->Signal();
    }

    // Atomic, because the client may make or shut down MSP calls on another thread while the test
    // reads the counts.
    std::atomic<int> created{0}, shutDown{0};

private:
    std::mutex lock_;
    std::vector<MSP_EVENT_INFO> queue_;
    ComPtr<ISynchronize> signal_;
};

// The stub's class is registered before the telephony object starts.
struct StubMspRegistration {
    StubMspRegistration()
    {
        CoRegisterClassObject(CLSID_StubMsp, MakeClassFactory(&CreatorOf<CStubMsp>, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    // As a member of the fixture this runs after TearDown, so the class stays registered until the
    // telephony object has shut down.
    ~StubMspRegistration() { CoRevokeClassObject(cookie); }
    DWORD cookie = 0;
};

class MspHostingTest : public ClientTest {
protected:
    // Members are constructed with the fixture, and GoogleTest calls SetUp only after that.
    // Registering in the test body would be too late, as the addresses exist by then.
    StubMspRegistration registration; // before the base's SetUp runs
};

// Checks the hosting of a media stream provider from three sides: the call exposes its MSP call's
// interface, the MSP call lives as long as the call, and queued events keep their order.
TEST_F(MspHostingTest, EveryCallHasOneMspCallAndMediaEventsComeInGetEventOrder)
{
    tapi->put_EventFilter(TE_CALLNOTIFICATION | TE_CALLMEDIA);
    // The address answers what its MSP answers.
    ComPtr<ITMSPAddress> viaAddress;
    ASSERT_EQ(addresses[0]->QueryInterface(IID_ITMSPAddress, viaAddress.PutVoid()), S_OK);
    // Valid because the address answers with the MSP's own interface pointer; a wrapper in between
    // would make this cast undefined. The reference in viaAddress keeps msp usable until the end
    // of the test.
    auto* msp = static_cast<CStubMsp*>(viaAddress.Get());
    std::int32_t cookie;
    tapi->RegisterCallNotifications(addresses[0].Get(), VARIANT_FALSE, VARIANT_TRUE, 0, 0, &cookie);
    auto offered = Offer();
    ASSERT_TRUE(Hears(1));
    auto info = sink->LastCall();
    ComPtr<IStubStreamControl> control;
    ASSERT_EQ(info->QueryInterface(IStubStreamControl::iid, control.PutVoid()), S_OK);
    std::int32_t handle = 0;
    control->CallHandle(&handle);
    // The MSP was given the handle under which the provider knows the call.
    EXPECT_EQ(DWORD(handle), offered->Handle());

    // A call the client makes has its MSP call too, shut down when the call goes.
    int before = msp->created;
    ComPtr<IDispatch> made;
    ASSERT_EQ(addresses[0]->CreateCall(Bstr(u"300"), LINEADDRESSTYPE_PHONENUMBER, TAPIMEDIATYPE_AUDIO, made.Put()), S_OK);
    EXPECT_EQ(msp->created, before + 1);

    // Any COM object does as the stream, since the sink only looks whether there is one.
    auto stream = CStubMspCall::Make(9);
    msp->Emit(handle, {CALL_NEW_STREAM, CALL_STREAM_ACTIVE, CALL_STREAM_INACTIVE}, stream.Get());
    // One notification and three media events. As Emit signals once, this also shows that the
    // client empties the queue on a single signal.
    ASSERT_TRUE(Hears(4));
    EXPECT_EQ(sink->Heard(), (std::vector<std::string>{"owner 0", "media 0 with stream", "media 4 with stream",
                                                      "media 5 with stream"}));
    int shut = msp->shutDown;
    made = nullptr;
    // Checked without waiting: dropping the last reference to the call shuts its MSP call down
    // before the assignment returns.
    EXPECT_EQ(msp->shutDown, shut + 1);
    viaAddress = nullptr;
}

// Each row gives a provider's state and mode and whether a disconnection was already reported,
// then the expected outcome. Several line states fold into one client state, and the mode matters
// for the cause of a disconnection. Idle appears twice: it counts as a normal disconnection if
// none was reported before, and otherwise as nothing new.
TEST(ClientTables, LineCallStatesAsTheClientSeesThem)
{
    struct Case {
        DWORD state, mode;
        bool reported;
        bool valid;
        CALL_STATE expected;
        CALL_STATE_EVENT_CAUSE cause;
    } cases[] = {
        {LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE, false, true, CS_OFFERING, CEC_NONE},
        {LINECALLSTATE_ACCEPTED, 0, false, true, CS_OFFERING, CEC_NONE},
        {LINECALLSTATE_DIALTONE, 0, false, true, CS_INPROGRESS, CEC_NONE},
        {LINECALLSTATE_DIALING, 0, false, true, CS_INPROGRESS, CEC_NONE},
        {LINECALLSTATE_PROCEEDING, 0, false, true, CS_INPROGRESS, CEC_NONE},
        {LINECALLSTATE_RINGBACK, 0, false, true, CS_INPROGRESS, CEC_NONE},
        {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, false, true, CS_CONNECTED, CEC_NONE},
        {LINECALLSTATE_CONFERENCED, 0, false, true, CS_CONNECTED, CEC_NONE},
        {LINECALLSTATE_ONHOLD, 0, false, true, CS_HOLD, CEC_NONE},
        {LINECALLSTATE_ONHOLDPENDCONF, 0, false, true, CS_HOLD, CEC_NONE},
        {LINECALLSTATE_ONHOLDPENDTRANSFER, 0, false, true, CS_HOLD, CEC_NONE},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, false, true, CS_DISCONNECTED, CEC_DISCONNECT_NORMAL},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, false, true, CS_DISCONNECTED, CEC_DISCONNECT_BUSY},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER, false, true, CS_DISCONNECTED, CEC_DISCONNECT_NOANSWER},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BADADDRESS, false, true, CS_DISCONNECTED, CEC_DISCONNECT_BADADDRESS},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_REJECT, false, true, CS_DISCONNECTED, CEC_DISCONNECT_REJECTED},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_CANCELLED, false, true, CS_DISCONNECTED, CEC_DISCONNECT_CANCELLED},
        {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_TEMPFAILURE, false, true, CS_DISCONNECTED, CEC_DISCONNECT_FAILED},
        {LINECALLSTATE_IDLE, 0, false, true, CS_DISCONNECTED, CEC_DISCONNECT_NORMAL},
        {LINECALLSTATE_IDLE, 0, true, false, CS_DISCONNECTED, CEC_NONE},
        {LINECALLSTATE_UNKNOWN, 0, false, false, CS_IDLE, CEC_NONE},
    };
    for (const auto& c : cases) {
        auto got = MapClientCallState(c.state, c.mode, c.reported);
        EXPECT_EQ(got.valid, c.valid) << c.state << "/" << c.mode;
        // State and cause mean something only in a valid result, so the values in the two invalid
        // rows are not compared.
        if (c.valid) {
            EXPECT_EQ(got.state, c.expected) << c.state << "/" << c.mode;
            EXPECT_EQ(got.cause, c.cause) << c.state << "/" << c.mode;
        }
    }
}

// Line errors map to their own HRESULT where there is one, and several share the general failure:
// OPERATIONFAILED and RESOURCEUNAVAIL both become TAPI_E_OPERATIONFAILED. A change that gives one
// of them its own code has to change this table too.
TEST(ClientTables, LineErrorsAsHresults)
{
    std::pair<DWORD, HRESULT> cases[] = {
        {0, S_OK},
        {LINEERR_NOMEM, TAPI_E_NOTENOUGHMEMORY},
        {LINEERR_OPERATIONUNAVAIL, TAPI_E_NOTSUPPORTED},
        {LINEERR_INVALADDRESS, TAPI_E_INVALADDRESS},
        {LINEERR_INVALCALLSTATE, TAPI_E_INVALCALLSTATE},
        {LINEERR_NOTOWNER, TAPI_E_NOTOWNER},
        {LINEERR_CALLUNAVAIL, TAPI_E_CALLUNAVAIL},
        {LINEERR_OPERATIONFAILED, TAPI_E_OPERATIONFAILED},
        {LINEERR_RESOURCEUNAVAIL, TAPI_E_OPERATIONFAILED},
    };
    for (auto [error, expected] : cases)
        EXPECT_EQ(HresultFromLineError(static_cast<LONG>(error)), expected) << std::hex << error;
}

} // namespace
