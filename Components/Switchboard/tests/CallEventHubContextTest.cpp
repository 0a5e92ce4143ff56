// A session's telephony context on calls of its own: the call stack, the data kept on calls
// and the digits saved there, the digits buffer and its one sink, the connection points and
// their order, suspension and its sinks, and the operations that only answer.
#include "CallEventHubContextStubs.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/TapiContext.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/TypeInfo.h"

namespace {

using namespace CallEventHubContextStubs;

class CallEventHubContextTest : public ContextClassesTest {
protected:
    ComPtr<ITAPIContext> NewContext(CDataCall* call, bool early = false)
    {
        ComPtr<Platform::IUnknown> added;
        EXPECT_EQ(table_->AddCallUse(call->Info(), added.Put()), Platform::S_OK);
        TapiContextCreation creation;
        creation.callUse = added.As<ICallUse>();
        creation.earlyDigitDetection = early;
        ComPtr<ITAPIContext> context;
        try {
            CreateTAPIContext(creation, Platform::IidOf<ITAPIContext>(), context.PutVoid());
        } catch (const Platform::ComError& e) {
            ADD_FAILURE() << e.what();
        }
        return context;
    }

    template <class I>
    static ComPtr<Platform::IConnectionPoint> Point(ITAPIContext* context)
    {
        ComPtr<Platform::IConnectionPointContainer> container = ComPtr<ITAPIContext>(context).As<Platform::IConnectionPointContainer>();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(Platform::IidOf<I>(), point.Put()), Platform::S_OK);
        return point;
    }

};

TEST_F(CallEventHubContextTest, TheCallStackKeepsTheOriginalCallAndPopsOnlyPushedOnes)
{
    auto a = CDataCall::Make();
    auto b = CDataCall::Make();
    auto context = NewContext(a.Get());
    ASSERT_TRUE(context);
    ComPtr<T::ITCallInfo> call;
    EXPECT_EQ(context->get_PopCall(call.Put()), Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - m_CallStack.size() > 1");
    EXPECT_FALSE(call);
    ASSERT_EQ(context->put_PushCall(b->Info()), Platform::S_OK);
    ASSERT_EQ(context->get_Call(call.Put()), Platform::S_OK);
    EXPECT_EQ(call.Get(), b->Info());
    ASSERT_EQ(context->get_OriginalCall(call.Put()), Platform::S_OK);
    EXPECT_EQ(call.Get(), a->Info());
    ASSERT_EQ(context->get_PopCall(call.Put()), Platform::S_OK);
    EXPECT_EQ(call.Get(), b->Info());
    EXPECT_EQ(context->get_PopCall(call.Put()), Platform::E_FAIL);
    ASSERT_EQ(context->get_Call(call.Put()), Platform::S_OK);
    EXPECT_EQ(call.Get(), a->Info());

    // The session context of any call comes from the call table, one per call.
    ComPtr<Platform::IDispatchEx> first, again, other;
    ASSERT_EQ(context->get_SessionContext(a->Info(), first.Put()), Platform::S_OK);
    ASSERT_EQ(context->get_SessionContext(a->Info(), again.Put()), Platform::S_OK);
    ASSERT_EQ(context->get_SessionContext(b->Info(), other.Put()), Platform::S_OK);
    EXPECT_EQ(first.Get(), again.Get());
    EXPECT_NE(first.Get(), other.Get());
    EXPECT_EQ(context->get_SessionContext(a->Info(), nullptr), Platform::E_INVALIDARG);
}

// Call data is UTF-8 text; a call without call data answers S_FALSE and a null text.
TEST_F(CallEventHubContextTest, CallDataIsTextAndSequenceNumbersComeFromTheRegistry)
{
    auto a = CDataCall::Make();
    auto b = CDataCall::Make();
    auto context = NewContext(a.Get());
    ASSERT_TRUE(context);
    const Bstr text(u"Grüße \u260E \U0001F600");
    ASSERT_EQ(context->put_CallData(nullptr, text), Platform::S_OK);
    EXPECT_EQ(a->Data(), "Grüße \xE2\x98\x8E \xF0\x9F\x98\x80");
    Bstr read;
    ASSERT_EQ(context->get_CallData(nullptr, &read), Platform::S_OK);
    EXPECT_EQ(read.View(), text.View());
    b->SetData("", false);
    EXPECT_EQ(context->get_CallData(b->Info(), &read), Platform::S_FALSE);
    EXPECT_TRUE(read.IsNull());
    EXPECT_EQ(context->get_CallData(nullptr, nullptr), Platform::E_INVALIDARG);

    CCallRegistryUse registry;
    registry->AddOrRefreshCall(a->Info(), false);
    std::int32_t number = -1, other = -1;
    ASSERT_EQ(context->get_CallSequenceNumber(nullptr, &number), Platform::S_OK);
    EXPECT_NE(number, 0);
    EXPECT_EQ(number, static_cast<std::int32_t>(registry->SequenceOf(a->Info())));
    ASSERT_EQ(context->get_CallSequenceNumber(b->Info(), &other), Platform::S_OK);
    EXPECT_EQ(other, 0); // unknown to the registry
    registry->OnCallDisconnected(a->Info());
}

struct RestoreCase {
    const char* name;
    std::string data;
    bool readable;
    std::string digits;
    HRESULT save; // what a save of the restored buffer answers
};

// Saved digits come back in a new context for the call; call data without the handler's
// node, or another client's text, or none at all, give an empty buffer and still a context.
TEST_F(CallEventHubContextTest, ANewContextRestoresTheDigitsSavedOnItsCall)
{
    const RestoreCase cases[] = {
        {"saved", "<xml><DomFactory><TEH><DigitsBuffer _s=\"123\"/></TEH></DomFactory></xml>", true, "123", Platform::S_OK},
        {"no node", "<xml><DomFactory><Other _i=\"1\"/></DomFactory></xml>", true, "", Platform::S_OK},
        {"empty", "", true, "", Platform::S_OK},
        {"foreign text", "caller=Ann;vip=1", true, "", Platform::E_FAIL},
        {"unreadable", "", false, "", T::TAPI_E_NOTSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = CDataCall::Make();
        call->SetData(c.data, c.readable);
        auto context = NewContext(call.Get());
        ASSERT_TRUE(context);
        unsigned char digit = 0;
        EXPECT_EQ(context->GetNextDigit(&digit), c.digits.empty() ? Platform::S_FALSE : Platform::S_OK);
        if (!c.digits.empty())
            EXPECT_EQ(digit, c.digits[0]);
        EXPECT_EQ(context->SaveDigitsBuffer(), c.save);
        if (c.save == Platform::S_OK)
            EXPECT_NE(call->Data().find("<TEH><DigitsBuffer _s=\"" + c.digits + "\"/></TEH>"), std::string::npos)
                << call->Data();
        else
            EXPECT_EQ(call->Data(), c.data);
    }

    // A save carries the digits to the next context of the call, beside the other values.
    auto call = CDataCall::Make();
    call->SetData("<xml><DomFactory><Other _i=\"1\"/></DomFactory></xml>");
    auto first = NewContext(call.Get());
    ASSERT_TRUE(first);
    for (unsigned char d : {'7', '#', '9'})
        ASSERT_EQ(first->PushDigitIntoBuffer(d), Platform::S_OK);
    ASSERT_EQ(first->SaveDigitsBuffer(), Platform::S_OK);
    EXPECT_EQ(call->Data(), "<xml><DomFactory><Other _i=\"1\"/><TEH><DigitsBuffer _s=\"9#7\"/></TEH></DomFactory></xml>");
    auto second = NewContext(call.Get());
    ASSERT_TRUE(second);
    ASSERT_EQ(second->SaveDigitsBuffer(), Platform::S_OK);
    EXPECT_EQ(call->Data(), "<xml><DomFactory><Other _i=\"1\"/><TEH><DigitsBuffer _s=\"9#7\"/></TEH></DomFactory></xml>");

    // Another client's text is left as it was.
    call->SetData("caller=Ann;vip=1");
    EXPECT_EQ(second->SaveDigitsBuffer(), Platform::E_FAIL);
    EXPECT_EQ(call->Data(), "caller=Ann;vip=1");
}

// The buffer: push goes first, the oldest digit is read without being taken, clearing
// empties it; the stored values are only kept.
TEST_F(CallEventHubContextTest, TheBufferAnswersTheOldestDigitAndKeepsWhatBlocksStore)
{
    auto call = CDataCall::Make();
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    unsigned char digit = 'x';
    EXPECT_EQ(context->GetNextDigit(&digit), Platform::S_FALSE);
    EXPECT_EQ(digit, 0);
    ASSERT_EQ(context->PushDigitIntoBuffer('5'), Platform::S_OK);
    ASSERT_EQ(context->PushDigitIntoBuffer('4'), Platform::S_OK);
    ASSERT_EQ(context->PushDigitIntoBuffer('9'), Platform::S_OK);
    for (int twice = 0; twice < 2; ++twice) {
        ASSERT_EQ(context->GetNextDigit(&digit), Platform::S_OK);
        EXPECT_EQ(digit, '9');
    }
    ASSERT_EQ(context->SaveDigitsBuffer(), Platform::S_OK);
    EXPECT_NE(call->Data().find("_s=\"945\""), std::string::npos);
    ASSERT_EQ(context->ClearDigitsBuffer(), Platform::S_OK);
    EXPECT_EQ(context->GetNextDigit(&digit), Platform::S_FALSE);

    Platform::VARIANT_BOOL enabled = Platform::VARIANT_FALSE;
    ASSERT_EQ(context->get_IsDigitsBufferEnabled(&enabled), Platform::S_OK);
    EXPECT_EQ(enabled, Platform::VARIANT_TRUE);
    ASSERT_EQ(context->put_IsDigitsBufferEnabled(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_EQ(context->get_IsDigitsBufferEnabled(&enabled), Platform::S_OK);
    EXPECT_EQ(enabled, Platform::VARIANT_FALSE);
    std::int32_t mode = -1;
    ASSERT_EQ(context->get_DetectDigitsMode(&mode), Platform::S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(call->detectMode, -1); // no early detection asked
    ASSERT_EQ(context->put_DetectDigitsMode(6), Platform::S_OK);
    ASSERT_EQ(context->get_DetectDigitsMode(&mode), Platform::S_OK);
    EXPECT_EQ(mode, 6);

    // Early detection turns DTMF detection on at once.
    auto early = CDataCall::Make();
    auto detecting = NewContext(early.Get(), true);
    ASSERT_TRUE(detecting);
    EXPECT_EQ(early->detectMode, static_cast<std::int32_t>(T::LINEDIGITMODE_DTMF));
    ASSERT_EQ(detecting->get_DetectDigitsMode(&mode), Platform::S_OK);
    EXPECT_EQ(mode, static_cast<std::int32_t>(T::LINEDIGITMODE_DTMF));
}

// Digits pressed before any sink wait in the buffer and go to the one sink in order; a sink
// that refuses a digit gives it back and is dropped, and the next sink gets it first.
TEST_F(CallEventHubContextTest, DigitsGoToTheOneSinkInOrderAndARefusedDigitGoesBack)
{
    auto call = CDataCall::Make();
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    auto notify = context.As<T::ITTAPIEventNotification>();
    ASSERT_TRUE(notify);
    for (unsigned char d : {'1', '2', '3'}) {
        auto event = CDigitEvent::Make(d, T::LINEDIGITMODE_DTMF);
        ASSERT_EQ(notify->Event(T::TE_DIGITEVENT, event.Get()), Platform::S_OK);
    }
    // Another mode is not taken.
    auto pulse = CDigitEvent::Make('8', 1);
    ASSERT_EQ(notify->Event(T::TE_DIGITEVENT, pulse.Get()), Platform::S_OK);
    unsigned char digit = 0;
    ASSERT_TRUE(Testing::Eventually([&] { return context->GetNextDigit(&digit) == Platform::S_OK; }));
    EXPECT_EQ(digit, '1');

    CJournal journal;
    auto point = Point<ITAPIDigitSink>(context.Get());
    Platform::IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), Platform::S_OK);
    EXPECT_EQ(iid, Platform::IidOf<ITAPIDigitSink>());
    auto refusing = CSink::Make(journal, "A", '2');
    Platform::DWORD cookie = 7;
    ASSERT_EQ(point->Advise(static_cast<ITAPIDigitSink*>(refusing.Get()), &cookie), Platform::S_OK);
    EXPECT_EQ(cookie, 0u); // the first cookie given
    ASSERT_TRUE(journal.WaitFor(2));
    auto taking = CSink::Make(journal, "B");
    Platform::DWORD second = 0;
    // The refusing sink is gone by now, so the point takes another.
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<Platform::IEnumConnections> list;
        point->EnumConnections(list.Put());
        Platform::CONNECTDATA item;
        Platform::ULONG fetched = 0;
        const bool none = list->Next(1, &item, &fetched) != Platform::S_OK;
        if (!none)
            item.pUnk->Release();
        return none;
    }));
    ASSERT_EQ(context->GetNextDigit(&digit), Platform::S_OK);
    EXPECT_EQ(digit, '2');
    ASSERT_EQ(point->Advise(static_cast<ITAPIDigitSink*>(taking.Get()), &second), Platform::S_OK);
    EXPECT_EQ(second, 1u);
    ASSERT_TRUE(journal.WaitFor(4));
    EXPECT_EQ(journal.Notes(), (std::vector<std::string>{"A digit 1", "A digit 2", "B digit 2", "B digit 3"}));
    EXPECT_EQ(context->GetNextDigit(&digit), Platform::S_FALSE);

    // One sink at most; a sink of another kind cannot connect; the old cookie is no longer
    // the point's, and the unused cookie value always unadvises.
    auto third = CSink::Make(journal, "C");
    EXPECT_EQ(point->Advise(static_cast<ITAPIDigitSink*>(third.Get()), &cookie), Platform::CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(cookie, 0xFFFFFFFFu);
    auto notADigitSink = Platform::MakeExpando();
    EXPECT_EQ(point->Advise(notADigitSink.Get(), &cookie), Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Unadvise(0), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0xFFFFFFFF), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(second), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(second), Platform::S_OK); // already gone: still the last cookie

    // A digit event after the sink is gone only fills the buffer.
    auto four = CDigitEvent::Make('4', T::LINEDIGITMODE_DTMF);
    ASSERT_EQ(notify->Event(T::TE_DIGITEVENT, four.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return context->GetNextDigit(&digit) == Platform::S_OK; }));
    EXPECT_EQ(digit, '4');
    EXPECT_EQ(journal.Notes().size(), 4u);
}

// The general points call their newest sink first and list their sinks by cookie; the
// container lists its four points in a fixed order.
TEST_F(CallEventHubContextTest, ThePointsCallTheNewestSinkFirstAndListByCookie)
{
    auto call = CDataCall::Make();
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    CJournal journal;
    auto a = CSink::Make(journal, "A");
    auto b = CSink::Make(journal, "B");
    auto events = Point<T::ITTAPIEventNotification>(context.Get());
    auto hub = Point<ICallHubEventNotification>(context.Get());
    Platform::DWORD ca = 0, cb = 0, hubCookie = 0;
    ASSERT_EQ(events->Advise(static_cast<ICallHubEventNotification*>(a.Get()), &ca), Platform::S_OK);
    ASSERT_EQ(events->Advise(static_cast<ICallHubEventNotification*>(b.Get()), &cb), Platform::S_OK);
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    ASSERT_EQ(hub->Advise(static_cast<ICallHubEventNotification*>(a.Get()), &hubCookie), Platform::S_OK);

    auto digit = CDigitEvent::Make('5', 1);
    ASSERT_EQ(context.As<T::ITTAPIEventNotification>()->Event(T::TE_DIGITEVENT, digit.Get()), Platform::S_OK);
    ASSERT_EQ(context.As<ITAPIContextControl>()->OnCallHubEvent(T::TE_CALLHUB, digit.Get()), Platform::S_OK);
    ASSERT_TRUE(journal.WaitFor(3));
    EXPECT_EQ(journal.Notes(), (std::vector<std::string>{"B event 32768", "A event 32768", "A event " + std::to_string(T::TE_CALLHUB)}));

    ComPtr<Platform::IEnumConnections> list;
    ASSERT_EQ(events->EnumConnections(list.Put()), Platform::S_OK);
    std::vector<Platform::DWORD> cookies;
    Platform::CONNECTDATA item;
    while (list->Next(1, &item, nullptr) == Platform::S_OK) {
        cookies.push_back(item.dwCookie);
        item.pUnk->Release();
    }
    EXPECT_EQ(cookies, (std::vector<Platform::DWORD>{ca, cb}));
    EXPECT_EQ(events->Unadvise(0), Platform::S_OK);
    EXPECT_EQ(events->Unadvise(99), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events->Unadvise(ca), Platform::S_OK);
    EXPECT_EQ(events->Unadvise(ca), Platform::CONNECT_E_NOCONNECTION);
    // A sink of another interface is refused with the query's error.
    auto expando = Platform::MakeExpando();
    Platform::DWORD none = 5;
    EXPECT_EQ(events->Advise(expando.Get(), &none), Platform::E_NOINTERFACE);
    EXPECT_EQ(none, 0u);

    auto container = context.As<Platform::IConnectionPointContainer>();
    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), Platform::S_OK);
    std::vector<Platform::IID> order;
    Platform::IConnectionPoint* p = nullptr;
    while (points->Next(1, &p, nullptr) == Platform::S_OK) {
        Platform::IID iid{};
        p->GetConnectionInterface(&iid);
        order.push_back(iid);
        p->Release();
    }
    EXPECT_EQ(order, (std::vector<Platform::IID>{Platform::IidOf<T::ITTAPIEventNotification>(),
                                                 Platform::IidOf<ICallHubEventNotification>(),
                                                 Platform::IidOf<ITAPIDigitSink>(),
                                                 Platform::IidOf<ITAPISessionStateNotification>()}));
    ComPtr<Platform::IConnectionPoint> unknown;
    EXPECT_EQ(container->FindConnectionPoint(Platform::IID_IDispatch, unknown.Put()), Platform::CONNECT_E_NOCONNECTION);
}

// Suspension is told once per change to each session-state sink, late sinks hear it in their
// Advise, and commands other than suspend and resume change nothing.
TEST_F(CallEventHubContextTest, SuspensionIsToldOncePerChangeAndToLateSinks)
{
    auto call = CDataCall::Make();
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    auto control = context.As<ITAPIContextControl>();
    CJournal journal;
    auto a = CSink::Make(journal, "A");
    auto b = CSink::Make(journal, "B");
    auto state = Point<ITAPISessionStateNotification>(context.Get());
    Platform::DWORD cookie = 0;
    ASSERT_EQ(state->Advise(static_cast<ITAPISessionStateNotification*>(a.Get()), &cookie), Platform::S_OK);
    const TAPI_SESSION_COMMAND commands[] = {TSC_RESUME, TSC_IGNORE, static_cast<TAPI_SESSION_COMMAND>(7),
                                             TSC_STOP, TSC_SUSPEND, TSC_SUSPEND};
    for (auto command : commands)
        ASSERT_EQ(control->OnSessionCommand(command), Platform::S_OK);
    ASSERT_TRUE(journal.WaitFor(1));
    ASSERT_EQ(state->Advise(static_cast<ITAPISessionStateNotification*>(b.Get()), &cookie), Platform::S_OK);
    EXPECT_EQ(journal.Notes(), (std::vector<std::string>{"A suspend", "B suspend late"}));
    ASSERT_EQ(control->OnSessionCommand(TSC_RESUME), Platform::S_OK);
    ASSERT_EQ(control->OnSessionCommand(TSC_RESUME), Platform::S_OK);
    ASSERT_EQ(control->OnSessionCommand(TSC_SUSPEND), Platform::S_OK);
    ASSERT_TRUE(journal.WaitFor(6));
    EXPECT_EQ(journal.Notes(), (std::vector<std::string>{"A suspend", "B suspend late", "B resume", "A resume",
                                                         "B suspend", "A suspend"}));
    ComPtr<Platform::IUnknown> peer;
    EXPECT_EQ(control->get_CallEntryPeer(peer.Put()), Platform::S_OK);
    EXPECT_FALSE(peer);
}

// What answers without a running telephony session behind it.
// A call without a stream to play into: the prompt is not played, and the caller hears so
// whether it waits (no finish event) or not (its finish event still fires, once).
TEST_F(CallEventHubContextTest, APlayWhoseStreamCannotBeSetUpFailsAndTheNextIsTakenAgain)
{
    auto call = CDataCall::Make(T::CS_CONNECTED);
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    Variant prompt{Bstr(u"greeting.wav")};
    const HRESULT waited = context->Play(&prompt, nullptr);
    EXPECT_TRUE(Platform::FAILED(waited)) << std::hex << waited;
    EXPECT_NE(Description().find("could not be set up"), std::string::npos) << Description();
    ComPtr<IEventObject> finish;
    ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), finish.PutVoid()), Platform::S_OK);
    EXPECT_TRUE(Platform::FAILED(context->Play(&prompt, finish.Get())));
    EXPECT_EQ(finish->Wait(10000), Platform::S_OK) << "the request still ends";
    EXPECT_EQ(context->CancelPlaying(Platform::VARIANT_TRUE), Platform::S_OK) << "nothing plays";
}

TEST_F(CallEventHubContextTest, TheAnsweringOperationsGiveTheirFixedResults)
{
    auto call = CDataCall::Make();
    auto context = NewContext(call.Get());
    ASSERT_TRUE(context);
    ComPtr<Platform::IUnknown> logging;
    EXPECT_EQ(context->get_LoggingSession(logging.Put()), Platform::E_NOTIMPL);
    EXPECT_FALSE(logging);
    ComPtr<ITAPILineAccess> access;
    EXPECT_EQ(context->get_TAPILineAccess(access.Put()), Platform::S_OK);
    EXPECT_FALSE(access); // made without a line
    EXPECT_EQ(context->get_TAPILineAccess(nullptr), Platform::E_POINTER);
    auto address = Platform::MakeExpando();
    EXPECT_EQ(context->get_TAPILineAccessEx(reinterpret_cast<T::ITAddress*>(address.Get()), access.Put()),
              Platform::E_FAIL);
    EXPECT_EQ(Description(), "Assertion failed - pSink");

    // Play: a wrong list type; null names only, with a finish event, end at once.
    Variant empty;
    EXPECT_EQ(context->Play(&empty, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(Description(), "Invalid format(type) of file list");
    ComPtr<IEventObject> finish;
    ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), finish.PutVoid()), Platform::S_OK);
    Variant nullName{Bstr()};
    ASSERT_EQ(context->Play(&nullName, finish.Get()), Platform::S_OK);
    Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
    ASSERT_EQ(finish->get_IsFired(&fired), Platform::S_OK);
    EXPECT_EQ(fired, Platform::VARIANT_TRUE);
    Platform::SafeArray names(Platform::VT_BSTR, 2);
    Variant list = Variant::FromArray(std::move(names));
    ComPtr<IEventObject> finish2;
    ASSERT_EQ(Loom::CreateEventObject(nullptr, Platform::IidOf<IEventObject>(), finish2.PutVoid()), Platform::S_OK);
    ASSERT_EQ(context->Play(&list, finish2.Get()), Platform::S_OK);
    ASSERT_EQ(finish2->get_IsFired(&fired), Platform::S_OK);
    EXPECT_EQ(fired, Platform::VARIANT_TRUE);
    EXPECT_EQ(context->CancelPlaying(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(context->CancelRecording(), Platform::S_OK);
    EXPECT_EQ(context->SetAudioDestination(nullptr), Platform::S_OK);

    // The class's description and its default source.
    auto info = context.As<Platform::IProvideClassInfo2>();
    ASSERT_TRUE(info);
    Platform::GUID guid{};
    ASSERT_EQ(info->GetGUID(Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), Platform::S_OK);
    EXPECT_EQ(guid, Platform::IidOf<T::ITTAPIEventNotification>());
    EXPECT_EQ(info->GetGUID(2, &guid), Platform::E_FAIL);
    auto errors = context.As<Platform::ISupportErrorInfo>();
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IidOf<ITAPIContext>()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IidOf<ITAPIContextControl>()), Platform::S_FALSE);
    EXPECT_EQ(context.As<ITAPIEnumerator>().Get(), static_cast<ITAPIEnumerator*>(context.Get()));

    // Late-bound callers find the members by their dispatch identifiers.
    auto dispatch = context.As<Platform::IDispatch>();
    const char16_t* names2[] = {u"ClearDigitsBuffer"};
    Platform::DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(Platform::GUID_NULL, names2, 1, 0, &id), Platform::S_OK);
    EXPECT_EQ(id, 0x6003000A);
}

} // namespace
