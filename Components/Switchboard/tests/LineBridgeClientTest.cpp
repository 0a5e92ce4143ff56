// A telephony client over the LineBridge module over the scenario's engine, as the
// suite's own clients run it: the provider list names the module, the client's first
// telephony object loads it, and the module reaches the engine through the manager.
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MediaStream.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/ProviderList.h"
#include "Components/Switchboard/tests/EngineInternalTest.h"
#include "Components/Switchboard/tests/LineBridgeAddresses.h"
#include "Testing/SwitchboardScenario/StubPrivateLine.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/ErrorText.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/PlayQueue.h"
#include "Components/Switchboard/CallEventHub/Player.h"
#include "Components/Switchboard/CallEventHub/Recorder.h"
#include "Components/Switchboard/CallEventHub/SpeechReader.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Guid.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Speech.h"
#include "Platform/Media/Wave.h"
#include "Platform/Registry/RegApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <shared_mutex>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// A call-info buffer's bytes read as the UTF-16LE text they hold.
std::u16string TextOfBytes(const Variant& bytes)
{
    std::u16string text;
    const auto elements = bytes.Array()->Elements();
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2)
        text.push_back(static_cast<char16_t>(elements[i].UI1() | (elements[i + 1].UI1() << 8)));
    return text;
}

// The rows of the per-call event tables: a call notification and the call states with
// their causes (CALL_STATE, CALL_STATE_EVENT_CAUSE).
const std::string kNotified = "notified";
const std::string kOffering = "state 4 cause 0";
const std::string kInProgress = "state 1 cause 0";
const std::string kConnected = "state 2 cause 0";
const std::string kHeld = "state 5 cause 0";
const std::string kEnded = "state 3 cause 1";
const std::string kFailed = "state 3 cause 7";
// A call handed on by a blind transfer or a park ends disconnected as forwarded, a mode
// with no cause of its own in the client's table.
const std::string kHandedOn = "state 3 cause 7";

// The client's sink: the call states and address events it was told, and the last call.
class CStateSink final : public Platform::ComObject<CStateSink, T::ITTAPIEventNotification> {
public:
    Platform::HRESULT Event(T::TAPI_EVENT kind, Platform::IDispatch* event) override
    {
        // A stand-in telephony context hears every event first, as a context does.
        {
            // Held while the context runs, so that taking the stand-in away waits for it.
            std::shared_lock g(forwardLock_);
            if (forward_)
                forward_(kind, event);
        }
        ComPtr<T::ITCallInfo> call;
        std::string text;
        if (kind == T::TE_CALLNOTIFICATION) {
            ComPtr<T::ITCallNotificationEvent> e;
            event->QueryInterface(T::IID_ITCallNotificationEvent, e.PutVoid());
            e->get_Call(call.Put());
            text = "notified";
        } else if (kind == T::TE_CALLSTATE) {
            ComPtr<T::ITCallStateEvent> e;
            event->QueryInterface(T::IID_ITCallStateEvent, e.PutVoid());
            T::CALL_STATE state;
            T::CALL_STATE_EVENT_CAUSE cause;
            e->get_State(&state);
            e->get_Cause(&cause);
            e->get_Call(call.Put());
            text = "state " + std::to_string(state) + " cause " + std::to_string(cause);
        } else if (kind == T::TE_CALLMEDIA) {
            ComPtr<T::ITCallMediaEvent> e;
            event->QueryInterface(T::IID_ITCallMediaEvent, e.PutVoid());
            T::CALL_MEDIA_EVENT which;
            T::CALL_MEDIA_EVENT_CAUSE cause;
            Platform::HRESULT error = Platform::S_OK;
            e->get_Event(&which);
            e->get_Cause(&cause);
            e->get_Error(&error);
            e->get_Call(call.Put());
            char hr[16];
            std::snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(error));
            text = "media " + std::to_string(which) + " cause " + std::to_string(cause) + " " + hr;
        } else if (kind == T::TE_ADDRESS) {
            ComPtr<T::ITAddressEvent> e;
            event->QueryInterface(T::IID_ITAddressEvent, e.PutVoid());
            T::ADDRESS_EVENT which;
            e->get_Event(&which);
            ComPtr<T::ITAddress> address;
            e->get_Address(address.Put());
            Bstr name;
            address->get_AddressName(&name);
            text = "address " + std::to_string(which) + " " + name.Utf8();
        } else if (kind == T::TE_TAPIOBJECT) {
            ComPtr<T::ITTAPIObjectEvent> e;
            event->QueryInterface(T::IID_ITTAPIObjectEvent, e.PutVoid());
            T::TAPIOBJECT_EVENT which;
            e->get_Event(&which);
            text = which == T::TE_ADDRESSCREATE ? "address created" : "address removed";
        } else {
            return Platform::S_OK;
        }
        ComPtr<Platform::IUnknown> identity;
        if (call)
            call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
        {
            std::lock_guard g(lock_);
            heard_.push_back(text);
            byCall_.emplace_back(identity, text);
            last_ = call;
        }
        count_.Add();
        return Platform::S_OK;
    }
    void Forward(std::function<void(T::TAPI_EVENT, Platform::IDispatch*)> forward)
    {
        std::unique_lock g(forwardLock_);
        forward_ = std::move(forward);
    }
    bool Hears(int n) { return count_.WaitFor(n); }
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock_);
        return heard_;
    }
    // What the client was told of one call, in order.
    std::vector<std::string> HeardOf(T::ITCallInfo* call)
    {
        ComPtr<Platform::IUnknown> identity;
        call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
        std::lock_guard g(lock_);
        std::vector<std::string> heard;
        for (const auto& [who, text] : byCall_)
            if (who.Get() == identity.Get())
                heard.push_back(text);
        return heard;
    }
    ComPtr<T::ITCallInfo> Last()
    {
        std::lock_guard g(lock_);
        return last_;
    }
    void Forget()
    {
        std::lock_guard g(lock_);
        last_ = nullptr;
    }

private:
    std::mutex lock_;
    std::shared_mutex forwardLock_;
    std::function<void(T::TAPI_EVENT, Platform::IDispatch*)> forward_;
    std::vector<std::string> heard_;
    // Every event's call (its identity; null for events of no call), kept so that a call's
    // identity is not reused by another while the case runs.
    std::vector<std::pair<ComPtr<Platform::IUnknown>, std::string>> byCall_;
    ComPtr<T::ITCallInfo> last_;
    Testing::Counter count_;
};

// The client's side of a case: the module in the provider list, a telephony object with
// the sink advised for call notifications and call states.
struct Client {
    void Start()
    {
        Platform::DWORD id = 0;
        ASSERT_EQ(T::lineAddProvider("LineBridge.tsp", &id), 0);
        ASSERT_EQ(T::CreateTapiObject(tapi.Put()), Platform::S_OK);
        ASSERT_EQ(tapi->Initialize(), Platform::S_OK);
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(tapi->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(T::IID_ITTAPIEventNotification, point.Put()), Platform::S_OK);
        Platform::DWORD cookie;
        ASSERT_EQ(point->Advise(sink.Get(), &cookie), Platform::S_OK);
        tapi->put_EventFilter(T::TE_CALLNOTIFICATION | T::TE_CALLSTATE);
    }
    void Stop()
    {
        sink->Forget();
        if (tapi)
            tapi->Shutdown();
        tapi = nullptr;
    }
    ComPtr<T::ITAddress> Address(std::u16string_view name)
    {
        std::vector<Testing::LineBridge::NamedAddress> addresses;
        if (Testing::LineBridge::ListAddresses(tapi.Get(), addresses) != Platform::S_OK)
            return nullptr;
        ComPtr<T::ITAddress> found;
        for (auto& a : addresses)
            if (a.name == name)
                found = a.address;
        return found;
    }
    // The owner's registration for calls of the address.
    void Own(T::ITAddress* address)
    {
        std::int32_t registration;
        ASSERT_EQ(tapi->RegisterCallNotifications(address, Platform::VARIANT_FALSE, Platform::VARIANT_TRUE,
                                                  T::TAPIMEDIATYPE_AUDIO, 0, &registration),
                  Platform::S_OK);
    }

    ComPtr<T::ITTAPI> tapi;
    ComPtr<CStateSink> sink = CStateSink::Make();
};

class LineBridgeClientTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        c_ = scenario_->AddLine(u"C", u"303");
        scenario_->Load();
        client_.Start();
    }
    void TearDown() override
    {
        client_.Stop();
        a_ = nullptr;
        b_ = nullptr;
        c_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }
    ComPtr<T::ITAddress> Address(std::u16string_view name) { return client_.Address(name); }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_, c_;
    Client client_;
    // The engine calls of a line.
    static std::vector<ComPtr<ISwitchboardCall>> CallsOf(CVirtualLine* line)
    {
        std::vector<ComPtr<ISwitchboardCall>> calls;
        ComPtr<IEnumSwitchboardCall> e;
        if (line->EnumerateCalls(e.Put()) != Platform::S_OK)
            return calls;
        for (;;) {
            ComPtr<ISwitchboardCall> next;
            std::uint32_t fetched = 0;
            if (e->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched == 0)
                break;
            calls.push_back(next);
        }
        return calls;
    }
    static T::CALL_STATE StateOf(T::ITCallInfo* call)
    {
        T::CALL_STATE state = T::CS_IDLE;
        call->get_CallState(&state);
        return state;
    }
    // A call B places to A, offered to the client and answered by it.
    ComPtr<T::ITCallInfo> AnsweredCallFromB(ComPtr<ISwitchboardCall>& outgoing, int heard)
    {
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        EXPECT_TRUE(sink_->Hears(heard + 2));
        auto info = sink_->Last();
        ComPtr<T::ITBasicCallControl> control;
        if (!info || info->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid()) != Platform::S_OK)
            return nullptr;
        EXPECT_EQ(control->Answer(), Platform::S_OK);
        EXPECT_TRUE(sink_->Hears(heard + 3));
        return info;
    }
    ComPtr<CStateSink>& sink_ = client_.sink;

    // The events of each call come to its row of the table, in this order.
    void ExpectEventTable(const std::vector<std::pair<T::ITCallInfo*, std::vector<std::string>>>& table)
    {
        for (std::size_t row = 0; row < table.size(); ++row) {
            T::ITCallInfo* call = table[row].first;
            const auto& expected = table[row].second;
            std::vector<std::string> heard;
            if (!Testing::Eventually([&] { return (heard = sink_->HeardOf(call)) == expected; })) {
                std::string text;
                for (const auto& e : heard)
                    text += " [" + e + "]";
                ADD_FAILURE() << "row " << row << " heard:" << text;
            }
        }
    }
};

TEST_F(LineBridgeClientTest, AClientAnswersHoldsAndDropsACallOfAnEngineLine)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    Bstr dialable;
    address->get_DialableAddress(&dialable);
    EXPECT_EQ(dialable.View(), u"301");
    client_.Own(address.Get());

    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(2));
    EXPECT_EQ(sink_->Heard(), (std::vector<std::string>{"notified", "state 4 cause 0"}));
    auto info = sink_->Last();
    ASSERT_TRUE(info);

    // The call's information: caller, hub identifier as call ID, the engine call's GUID.
    Bstr caller;
    EXPECT_EQ(info->get_CallInfoString(T::CIS_CALLERIDNUMBER, &caller), Platform::S_OK);
    EXPECT_EQ(caller.View(), u"302");
    ComPtr<ISwitchboardPrivateLine> engineLine(a_.Get());
    ComPtr<IEnumSwitchboardCall> calls;
    ASSERT_EQ(a_->EnumerateCalls(calls.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> offered;
    std::uint32_t fetched = 0;
    ASSERT_EQ(calls->Next(1, offered.Put(), &fetched), Platform::S_OK);
    std::int32_t hub = 0, callId = 0;
    offered->get_CallHubID(&hub);
    EXPECT_EQ(info->get_CallInfoLong(T::CIL_CALLID, &callId), Platform::S_OK);
    EXPECT_EQ(callId, hub);
    Bstr guid;
    offered->get_Guid(&guid);
    Variant special;
    ASSERT_EQ(info->get_CallInfoBuffer(T::CIB_DEVSPECIFICBUFFER, &special), Platform::S_OK);
    EXPECT_EQ(TextOfBytes(special), guid.View());

    ComPtr<T::ITBasicCallControl> control;
    ASSERT_EQ(info->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid()), Platform::S_OK);
    EXPECT_EQ(control->Answer(), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(3));
    EXPECT_EQ(control->Hold(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(4));
    EXPECT_EQ(control->Hold(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(5));

    // Call data written by the client is the engine call's data, and reads back unchanged.
    EXPECT_EQ(info->put_CallInfoBuffer(T::CIB_CALLDATABUFFER, Variant(u"Ёлка, Zoë")), Platform::S_OK);
    Bstr data;
    offered->get_Data(&data);
    EXPECT_EQ(data.View(), u"Ёлка, Zoë");

    EXPECT_EQ(control->Disconnect(T::DC_NORMAL), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(6));
    EXPECT_EQ(sink_->Heard(), (std::vector<std::string>{"notified", "state 4 cause 0", "state 2 cause 0",
                                                       "state 5 cause 0", "state 2 cause 0", "state 3 cause 1"}));
    outgoing = nullptr;
    offered = nullptr;
}

// Do-not-disturb switched on an engine line, and forwarding set on a line that forwards
// (a stand-in: the engine's lines do not), reach the client as forwarding events of the
// lines' addresses.
TEST_F(LineBridgeClientTest, DoNotDisturbAndForwardingReachTheClientAsForwardingEvents)
{
    client_.tapi->put_EventFilter(T::TE_ADDRESS | T::TE_TAPIOBJECT);
    // The stand-in reaches the provider as the engine's notice of a line made at run time.
    ComPtr<Testing::CStubPrivateLine> other(new Testing::CStubPrivateLine(
        b_.Get(), u"Other", u"{0E5D2C41-8A7B-4F63-B1D9-2C6E4A8F7B13}", SwitchboardLineKind_Virtual));
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(scenario_->Pbx().QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()),
              Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardEventNotification2, point.Put()), Platform::S_OK);
    ComPtr<Platform::IEnumConnections> subscribers;
    ASSERT_EQ(point->EnumConnections(subscribers.Put()), Platform::S_OK);
    Platform::CONNECTDATA data;
    std::uint32_t fetched = 0;
    int told = 0;
    while (subscribers->Next(1, &data, &fetched) == Platform::S_OK && fetched == 1) {
        ComPtr<ISwitchboardEventNotification2> sink;
        if (Platform::SUCCEEDED(data.pUnk->QueryInterface(IID_ISwitchboardEventNotification2, sink.PutVoid()))) {
            ISwitchboardLine* made[] = {other.Get()};
            EXPECT_EQ(sink->OnLinesCreated(1, made), Platform::S_OK);
            ++told;
        }
        data.pUnk->Release();
    }
    ASSERT_EQ(told, 1) << "the provider's device is the engine's one subscriber";
    ASSERT_TRUE(sink_->Hears(1));
    EXPECT_EQ(sink_->Heard(), (std::vector<std::string>{"address created"}));
    auto forwarding = Address(u"Other");
    ASSERT_TRUE(forwarding);
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    // Owned: the lines are open for the client's events from now on.
    client_.Own(forwarding.Get());
    client_.Own(address.Get());

    auto heard = [&](const std::string& text) {
        return Testing::Eventually([&] {
            auto all = sink_->Heard();
            return std::find(all.begin(), all.end(), text) != all.end();
        });
    };
    SwitchboardForwardEntry busy{0x01, Bstr(u""), 0, Bstr(u"400")};
    ASSERT_EQ(other->put_ForwardInfo(Testing::CStubForwardInfo::Make(std::vector<SwitchboardForwardEntry>{busy}).Get()),
              Platform::S_OK);
    EXPECT_TRUE(heard("address 4 Other"));
    const std::size_t beforeDnd = sink_->Heard().size();
    ASSERT_EQ(a_->put_DoNotDisturb(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_TRUE(heard("address 4 A"));
    // A's forwarding events come from its do-not-disturb only; every address event is one.
    const auto all = sink_->Heard();
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_TRUE(all[i] == "address 4 Other" || all[i] == "address 4 A") << all[i];
        if (all[i] == "address 4 A")
            EXPECT_GE(i, beforeDnd);
    }
}

// A client hands an answered call on: blind, or through a consultation call it made
// (Transfer, then Finish as a transfer once the consultation call is answered).
TEST_F(LineBridgeClientTest, AClientTransfersCallsBlindAndThroughAConsultationCall)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    auto control = [](T::ITCallInfo* info) {
        ComPtr<T::ITBasicCallControl> c;
        info->QueryInterface(T::IID_ITBasicCallControl, c.PutVoid());
        return c;
    };

    ComPtr<ISwitchboardCall> first;
    auto blind = AnsweredCallFromB(first, 0);
    ASSERT_TRUE(blind);
    EXPECT_EQ(control(blind.Get())->BlindTransfer(Bstr(u"303")), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(c_.Get()).size() == 1; }));
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(blind.Get()) == T::CS_DISCONNECTED; }));
    for (auto& call : CallsOf(c_.Get()))
        call->Disconnect(CCR_DISCONNECT_NORMAL);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(c_.Get()).empty(); }));

    ComPtr<ISwitchboardCall> second;
    // The blind call's last event (disconnected) is in before the next call is counted.
    ASSERT_TRUE(Testing::Eventually([&] {
        auto all = sink_->Heard();
        return !all.empty() && all.back().rfind("state 3 ", 0) == 0;
    }));
    const int heard = static_cast<int>(sink_->Heard().size());
    auto held = AnsweredCallFromB(second, heard);
    ASSERT_TRUE(held);
    ComPtr<Platform::IDispatch> made;
    ASSERT_EQ(address->CreateCall(Bstr(u"303"), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, made.Put()),
              Platform::S_OK);
    ComPtr<T::ITCallInfo> consultation;
    ASSERT_EQ(made->QueryInterface(T::IID_ITCallInfo, consultation.PutVoid()), Platform::S_OK);
    EXPECT_EQ(control(consultation.Get())->Finish(T::FM_ASTRANSFER), T::TAPI_E_INVALCALLSTATE); // no transfer yet
    EXPECT_EQ(control(held.Get())->Transfer(control(consultation.Get()).Get(), Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(held.Get()) == T::CS_HOLD; }));
    ASSERT_TRUE(Testing::Eventually([&] { return CallsOf(c_.Get()).size() == 1; }));
    // C answers the consultation call.
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(c_.Get())[0]->Answer() == Platform::S_OK; }));
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(consultation.Get()) == T::CS_CONNECTED; }));
    // As a conference: refused, the other parties (B and C) being on other lines; the
    // transfer is still there to finish.
    EXPECT_EQ(control(consultation.Get())->Finish(T::FM_ASCONFERENCE), T::TAPI_E_OPERATIONFAILED);
    EXPECT_EQ(control(consultation.Get())->Finish(T::FINISH_MODE(7)), Platform::E_INVALIDARG);
    EXPECT_EQ(control(consultation.Get())->Finish(T::FM_ASTRANSFER), Platform::S_OK);
    // Handed over: A's two calls end, C's stays.
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(held.Get()) == T::CS_DISCONNECTED; }));
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(consultation.Get()) == T::CS_DISCONNECTED; }));
    EXPECT_EQ(CallsOf(c_.Get()).size(), 1u);
    for (auto& call : CallsOf(c_.Get()))
        call->Disconnect(CCR_DISCONNECT_NORMAL);

    // A consultation call that cannot be placed ends; the transfer request fails.
    ASSERT_TRUE(Testing::Eventually([&] {
        auto all = sink_->Heard();
        return std::count_if(all.begin(), all.end(), [](auto& e) { return e.rfind("state 3 ", 0) == 0; }) == 3;
    }));
    ComPtr<ISwitchboardCall> third;
    auto another = AnsweredCallFromB(third, static_cast<int>(sink_->Heard().size()));
    ASSERT_TRUE(another);
    ComPtr<Platform::IDispatch> nowhere;
    ASSERT_EQ(address->CreateCall(Bstr(u"9999"), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, nowhere.Put()),
              Platform::S_OK);
    ComPtr<T::ITCallInfo> failing;
    ASSERT_EQ(nowhere->QueryInterface(T::IID_ITCallInfo, failing.PutVoid()), Platform::S_OK);
    EXPECT_TRUE(Platform::FAILED(control(another.Get())->Transfer(control(failing.Get()).Get(), Platform::VARIANT_TRUE)));
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(failing.Get()) == T::CS_DISCONNECTED; }));
    // The call held for it stays held until the client drops it.
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(another.Get()) == T::CS_HOLD; }));
    control(another.Get())->Disconnect(T::DC_NORMAL);

    ExpectEventTable({
        {blind.Get(), {kNotified, kOffering, kConnected, kHandedOn}},
        {held.Get(), {kNotified, kOffering, kConnected, kHeld, kEnded}},
        {consultation.Get(), {kInProgress, kConnected, kEnded}},
        // A failed consultation leaves the call held for it on hold until it is dropped.
        {another.Get(), {kNotified, kOffering, kConnected, kHeld, kEnded}},
        {failing.Get(), {kInProgress, kFailed}},
    });
}

// A conference through the client. The provider conferences a call only with the call of
// the same line that shows its other party, so the client makes both ends of the
// conversation its own: it calls B and picks the ringing call up from B's address (the
// engine refuses a line's call to itself). Conference takes the answered end into a
// conference and places the consultation call, whose far end the client picks up and
// answers too. Finish as a conference then asks the engine to join them, which it refuses
// for virtual lines (two legs of line A would talk to each other): the client is told, and
// the calls stay as they were until they are dropped. The conference call the client object
// model made holds the engine call held for the conference; the client has no handle of it,
// so the model drops it once its last party has ended, and line A keeps no call.
TEST_F(LineBridgeClientTest, AClientSetsUpAConferenceWhoseFinishTheEngineRefusesForTwoLegsOfOneLine)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    auto control = [](T::ITCallInfo* info) {
        ComPtr<T::ITBasicCallControl> c;
        if (info)
            info->QueryInterface(T::IID_ITBasicCallControl, c.PutVoid());
        return c;
    };
    auto make = [&] {
        ComPtr<Platform::IDispatch> made;
        EXPECT_EQ(address->CreateCall(Bstr(u"302"), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, made.Put()),
                  Platform::S_OK);
        ComPtr<T::ITCallInfo> info;
        if (made)
            made->QueryInterface(T::IID_ITCallInfo, info.PutVoid());
        return info;
    };
    auto ringsAtB = [&] {
        return Testing::Eventually([&] {
            for (auto& call : CallsOf(b_.Get())) {
                CCR_STATE state{};
                if (call->get_State(&state) == Platform::S_OK && state == CCR_STATE_ACCEPTED)
                    return true;
            }
            return false;
        });
    };
    auto reaches = [&](T::ITCallInfo* call, T::CALL_STATE state) {
        return Testing::Eventually([&] { return StateOf(call) == state; });
    };
    // The far end of a call ringing at B, picked up onto A and answered.
    auto pickUp = [&] {
        auto picked = make();
        EXPECT_TRUE(ringsAtB());
        EXPECT_EQ(control(picked.Get())->Pickup(Bstr(u"")), Platform::S_OK);
        EXPECT_TRUE(reaches(picked.Get(), T::CS_OFFERING));
        EXPECT_EQ(control(picked.Get())->Answer(), Platform::S_OK);
        return picked;
    };

    auto out = make();
    ASSERT_EQ(control(out.Get())->Connect(Platform::VARIANT_TRUE), Platform::S_OK);
    auto in = pickUp();
    ASSERT_TRUE(reaches(out.Get(), T::CS_CONNECTED) && reaches(in.Get(), T::CS_CONNECTED));

    // The answered end goes into the conference (conferenced: still connected for the
    // client); the consultation call is placed and its far end picked up.
    const auto beforeConsultation = CallsOf(a_.Get());
    auto consultation = make();
    ASSERT_EQ(control(in.Get())->Conference(control(consultation.Get()).Get(), Platform::VARIANT_TRUE), Platform::S_OK);
    // The engine call placed for the consultation: the one call line A did not have before.
    ComPtr<ISwitchboardCall> consultationLeg;
    ASSERT_TRUE(Testing::Eventually([&] {
        for (auto& call : CallsOf(a_.Get()))
            if (std::none_of(beforeConsultation.begin(), beforeConsultation.end(),
                             [&](auto& known) { return known.Get() == call.Get(); }))
                consultationLeg = call;
        return consultationLeg.Get() != nullptr;
    }));
    auto joining = pickUp();
    ASSERT_TRUE(reaches(consultation.Get(), T::CS_CONNECTED));
    EXPECT_EQ(control(consultation.Get())->Finish(T::FM_ASTRANSFER), T::TAPI_E_INVALCALLSTATE) << "in a conference";
    EXPECT_EQ(control(consultation.Get())->Finish(T::FM_ASCONFERENCE), T::TAPI_E_OPERATIONFAILED);
    EXPECT_EQ(StateOf(consultation.Get()), T::CS_CONNECTED);
    EXPECT_EQ(StateOf(in.Get()), T::CS_CONNECTED);
    EXPECT_EQ(CallsOf(a_.Get()).size(), 4u) << "both conversations, the conferenced end held";
    // The consultation call's far end is on line A too, so the engine may tell it that
    // joining hung up before the client asks to drop it; the client then refuses to drop a
    // disconnected call, and closing a call only lets it go, so the engine call is ended
    // here the way the transfer case ends C's call.
    for (auto* call : {out.Get(), joining.Get()})
        control(call)->Disconnect(T::DC_NORMAL);
    if (const auto dropped = control(consultation.Get())->Disconnect(T::DC_NORMAL); dropped != Platform::S_OK) {
        EXPECT_EQ(dropped, T::TAPI_E_INVALCALLSTATE);
        EXPECT_EQ(StateOf(consultation.Get()), T::CS_DISCONNECTED) << "refused only once its far end has gone";
        consultationLeg->Disconnect(CCR_DISCONNECT_NORMAL);
    }
    control(in.Get())->Disconnect(T::DC_NORMAL);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(a_.Get()).empty(); })) << CallsOf(a_.Get()).size();

    ExpectEventTable({
        {out.Get(), {kInProgress, kConnected, kEnded}},
        {in.Get(), {kOffering, kConnected, kEnded}},
        {consultation.Get(), {kInProgress, kConnected, kEnded}},
        {joining.Get(), {kOffering, kConnected, kEnded}},
    });
}

// Two calls of one address: the active one held and the held one taken back in one
// request (a call that is not another call of the address is refused); a call parked and
// taken back by a call made for its park address.
TEST_F(LineBridgeClientTest, AClientSwapsHoldBetweenTwoCallsAndParksAndUnparksACall)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    auto control = [](T::ITCallInfo* info) {
        ComPtr<T::ITBasicCallControl> c;
        info->QueryInterface(T::IID_ITBasicCallControl, c.PutVoid());
        return c;
    };
    ComPtr<ISwitchboardCall> first, second;
    auto one = AnsweredCallFromB(first, 0);
    ASSERT_TRUE(one);
    ASSERT_EQ(control(one.Get())->Hold(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(sink_->Hears(4)); // notified, offering, connected, held
    auto two = AnsweredCallFromB(second, 4);
    ASSERT_TRUE(two);
    ASSERT_TRUE(Testing::Eventually([&] { return StateOf(two.Get()) == T::CS_CONNECTED; }));

    EXPECT_EQ(control(two.Get())->SwapHold(control(one.Get()).Get()), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually(
        [&] { return StateOf(one.Get()) == T::CS_CONNECTED && StateOf(two.Get()) == T::CS_HOLD; }));
    EXPECT_EQ(control(one.Get())->SwapHold(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(control(one.Get())->SwapHold(control(one.Get()).Get()), Platform::E_INVALIDARG);

    // A conference needs a consultation call that is not placed yet.
    EXPECT_EQ(control(one.Get())->Conference(control(two.Get()).Get(), Platform::VARIANT_TRUE), T::TAPI_E_INVALCALLSTATE);
    // One whose other party is on another line (B) is refused by the provider; the
    // consultation call is not placed and ends.
    ComPtr<Platform::IDispatch> toC;
    ASSERT_EQ(address->CreateCall(Bstr(u"303"), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, toC.Put()),
              Platform::S_OK);
    ComPtr<T::ITCallInfo> conferenced;
    ASSERT_EQ(toC->QueryInterface(T::IID_ITCallInfo, conferenced.PutVoid()), Platform::S_OK);
    EXPECT_EQ(control(one.Get())->Conference(control(conferenced.Get()).Get(), Platform::VARIANT_TRUE),
              T::TAPI_E_OPERATIONFAILED);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(conferenced.Get()) == T::CS_DISCONNECTED; }));
    EXPECT_EQ(control(conferenced.Get())->Finish(T::FM_ASCONFERENCE), T::TAPI_E_INVALCALLSTATE);
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(one.Get()) == T::CS_CONNECTED; }));

    // Parked, and taken back by a call made for the park address.
    Bstr parked;
    ASSERT_EQ(control(one.Get())->ParkIndirect(&parked), Platform::S_OK);
    EXPECT_FALSE(parked.Empty());
    ComPtr<Platform::IDispatch> made;
    ASSERT_EQ(address->CreateCall(parked, T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, made.Put()),
              Platform::S_OK);
    ComPtr<T::ITBasicCallControl> unparking;
    made->QueryInterface(T::IID_ITBasicCallControl, unparking.PutVoid());
    EXPECT_EQ(unparking->Unpark(), Platform::S_OK);
    ComPtr<T::ITCallInfo> unparked;
    made->QueryInterface(T::IID_ITCallInfo, unparked.PutVoid());
    std::int32_t reason = 0;
    EXPECT_TRUE(Testing::Eventually([&] {
        return unparked->get_CallInfoLong(T::CIL_REASON, &reason) == Platform::S_OK &&
               DWORD(reason) == T::LINECALLREASON_UNPARK;
    })) << reason;
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(unparked.Get()) == T::CS_OFFERING; }));
    for (auto* info : {two.Get(), unparked.Get()})
        control(info)->Disconnect(T::DC_NORMAL);

    ExpectEventTable({
        // The refused conference never held it; the park hands it on.
        {one.Get(), {kNotified, kOffering, kConnected, kHeld, kConnected, kHandedOn}},
        {two.Get(), {kNotified, kOffering, kConnected, kHeld, kEnded}},
        {conferenced.Get(), {kFailed}},
        // The engine offers the unparked call to the line.
        {unparked.Get(), {kOffering, kEnded}},
    });
}

// A client's own calls: dial tone first and the number dialled later; a call ringing at
// another line picked up; an unpark of an address where nothing is parked ends the call it
// was tried on.
TEST_F(LineBridgeClientTest, AClientDialsAfterDialTonePicksUpAndTriesAnUnpark)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    auto make = [&](const char16_t* destination) {
        ComPtr<Platform::IDispatch> made;
        EXPECT_EQ(address->CreateCall(Bstr(destination), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO,
                                      made.Put()),
                  Platform::S_OK);
        ComPtr<T::ITBasicCallControl> control;
        made->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid());
        return control;
    };

    auto dialled = make(u"");
    ASSERT_EQ(dialled->Connect(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_TRUE(CallsOf(b_.Get()).empty());
    ASSERT_EQ(dialled->Dial(Bstr(u"302")), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(b_.Get()).size() == 1; }));
    EXPECT_TRUE(Platform::FAILED(dialled->Dial(Bstr(u"302")))) << "the call is placed already";
    dialled->Disconnect(T::DC_NORMAL);
    // B's end of it goes when B hangs up too.
    for (auto& call : CallsOf(b_.Get()))
        call->Disconnect(CCR_DISCONNECT_NORMAL);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(b_.Get()).empty(); }));

    // C rings B; A picks the call up from B's address.
    ComPtr<ISwitchboardCall> ringing;
    ASSERT_EQ(c_->PlaceCall(Bstr(u"302"), nullptr, ringing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(b_.Get());
        CCR_STATE state{};
        return !calls.empty() && calls[0]->get_State(&state) == Platform::S_OK && state == CCR_STATE_ACCEPTED;
    }));
    auto picking = make(u"302");
    EXPECT_EQ(picking->Pickup(Bstr(u"")), Platform::S_OK);
    ComPtr<T::ITCallInfo> picked;
    picking->QueryInterface(T::IID_ITCallInfo, picked.PutVoid());
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(a_.Get()).size() == 1; }));
    EXPECT_EQ(picking->Pickup(Bstr(u"")), T::TAPI_E_INVALCALLSTATE); // placed already
    // Dropped once the client has seen it offered (a drop at once may overtake that state).
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(picked.Get()) == T::CS_OFFERING; }));
    picking->Disconnect(T::DC_NORMAL);

    // Nothing is parked at #77.
    auto unparking = make(u"#77");
    EXPECT_TRUE(Platform::FAILED(unparking->Unpark()));
    ComPtr<T::ITCallInfo> unparked;
    unparking->QueryInterface(T::IID_ITCallInfo, unparked.PutVoid());
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(unparked.Get()) == T::CS_DISCONNECTED; }));
    ringing = nullptr;

    ComPtr<T::ITCallInfo> dialledInfo;
    dialled->QueryInterface(T::IID_ITCallInfo, dialledInfo.PutVoid());
    ExpectEventTable({
        {dialledInfo.Get(), {kInProgress, kEnded}},
        // The engine offers the picked-up call to the line, as an unparked one.
        {picked.Get(), {kOffering, kEnded}},
        {unparked.Get(), {kFailed}},
    });
}

// A desk phone's call reaching a virtual line: 101 lifts its handset and dials 301 at the
// dial assistant, which hands the call on; the client owning 301 answers, holds and drops it.
// Lines A and B in one pickup group, C outside it.
class LineBridgeClientGroupTest : public LineBridgeClientTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        auto group = scenario_->AddPickupGroup();
        a_ = scenario_->AddLine(u"A", u"301", false, group.Get());
        b_ = scenario_->AddLine(u"B", u"302", false, group.Get());
        c_ = scenario_->AddLine(u"C", u"303");
        scenario_->Load();
        client_.Start();
    }
};

TEST_F(LineBridgeClientGroupTest, AClientPicksUpACallRingingOnAnotherLineOfItsGroup)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    auto make = [&] {
        ComPtr<Platform::IDispatch> made;
        EXPECT_EQ(address->CreateCall(Bstr(u""), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, made.Put()),
                  Platform::S_OK);
        ComPtr<T::ITBasicCallControl> control;
        made->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid());
        return control;
    };
    auto info = [](T::ITBasicCallControl* control) {
        ComPtr<T::ITCallInfo> call;
        control->QueryInterface(T::IID_ITCallInfo, call.PutVoid());
        return call;
    };

    // Nothing rings in the group.
    auto nothing = make();
    EXPECT_TRUE(Platform::FAILED(nothing->Pickup(Bstr(u""))));
    auto nothingInfo = info(nothing.Get());
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(nothingInfo.Get()) == T::CS_DISCONNECTED; }));

    // C rings B; A takes the call from the group.
    ComPtr<ISwitchboardCall> ringing;
    ASSERT_EQ(c_->PlaceCall(Bstr(u"302"), nullptr, ringing.Put()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto calls = CallsOf(b_.Get());
        CCR_STATE state{};
        return !calls.empty() && calls[0]->get_State(&state) == Platform::S_OK && state == CCR_STATE_ACCEPTED;
    }));
    // Seen ringing, it is in the group: the first pickup takes it.
    auto picking = make();
    ASSERT_EQ(picking->Pickup(Bstr(u"")), Platform::S_OK);
    auto picked = info(picking.Get());
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(a_.Get()).size() == 1; }));
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(picked.Get()) == T::CS_OFFERING; }));
    picking->Disconnect(T::DC_NORMAL);
    ringing = nullptr;

    ExpectEventTable({
        {nothingInfo.Get(), {kFailed}},
        // The engine offers the picked-up call to the line, as one picked up from an address.
        {picked.Get(), {kOffering, kEnded}},
    });
}

// The same with the media stream provider's classes registered in the process before the
// client starts, so that the client makes an MSP address for each line's address and an MSP
// call for each call, and hands their stream events on as TE_CALLMEDIA.
class LineBridgeClientMediaTest : public LineBridgeClientTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      Msp::CLSID_SwitchboardAddress,
                      Platform::MakeClassFactory(&Msp::CSwitchboardAddress::Create, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &addressClass_),
                  Platform::S_OK);
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      Msp::CLSID_SwitchboardStream,
                      Platform::MakeClassFactory(Platform::CreatorOf<Msp::CSwitchboardStream>, Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &streamClass_),
                  Platform::S_OK);
        LineBridgeClientTest::SetUp();
        client_.tapi->put_EventFilter(T::TE_CALLNOTIFICATION | T::TE_CALLSTATE | T::TE_CALLMEDIA);
    }
    void TearDown() override
    {
        LineBridgeClientTest::TearDown();
        Platform::CoRevokeClassObject(streamClass_);
        Platform::CoRevokeClassObject(addressClass_);
    }
    template <class Itf>
    static ComPtr<Itf> Of(Platform::IUnknown* object)
    {
        ComPtr<Itf> out;
        if (object) object->QueryInterface(Itf::iid, out.PutVoid());
        return out;
    }
    Platform::DWORD addressClass_ = 0;
    Platform::DWORD streamClass_ = 0;
};

TEST_F(LineBridgeClientMediaTest, ACallsCaptureStreamPlaysWhatTheClientWritesAndItsRenderStreamRecords)
{
    auto address = Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    // The address gives the engine line behind it.
    auto lineAccess = Of<Msp::ISwitchboardLineAccess>(address.Get());
    ASSERT_TRUE(lineAccess);
    ComPtr<ISwitchboardLine> line;
    ASSERT_EQ(lineAccess->get_SwitchboardLine(line.Put()), Platform::S_OK);
    EXPECT_EQ(line.Get(), static_cast<ISwitchboardLine*>(static_cast<ISwitchboardPrivateLine*>(a_.Get())));

    // A call from B, answered; the call gives the engine call behind it.
    ComPtr<ISwitchboardCall> outgoing;
    auto info = AnsweredCallFromB(outgoing, 0);
    ASSERT_TRUE(info);
    auto callAccess = Of<Msp::ISwitchboardCallAccess>(info.Get());
    ASSERT_TRUE(callAccess);
    ComPtr<ISwitchboardCall> engineCall;
    ASSERT_EQ(callAccess->get_SwitchboardCall(engineCall.Put()), Platform::S_OK);
    auto calls = CallsOf(a_.Get());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(engineCall.Get(), calls[0].Get());

    // The capture stream with a media streaming terminal of the address selected on it.
    auto control = Of<T::ITStreamControl>(info.Get());
    ASSERT_TRUE(control);
    ComPtr<T::IEnumStream> streams;
    ASSERT_EQ(control->EnumerateStreams(streams.Put()), Platform::S_OK);
    T::ITStream* first = nullptr;
    ASSERT_EQ(streams->Next(1, &first, nullptr), Platform::S_OK);
    auto capture = ComPtr<T::ITStream>::Attach(first);
    auto support = Of<T::ITTerminalSupport>(address.Get());
    ASSERT_TRUE(support);
    ComPtr<T::ITTerminal> terminal;
    ASSERT_EQ(support->CreateTerminal(Bstr(u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}"), T::TAPIMEDIATYPE_AUDIO,
                                      T::TD_CAPTURE, terminal.Put()),
              Platform::S_OK);
    ASSERT_EQ(capture->SelectTerminal(terminal.Get()), Platform::S_OK);
    const std::string active = "media 4 cause 3 00000000";
    const std::string inactive = "media 5 cause 3 00000000";
    ASSERT_TRUE(Testing::Eventually([&] {
        auto heard = sink_->HeardOf(info.Get());
        return std::find(heard.begin(), heard.end(), active) != heard.end();
    }));

    // The running capture stream is counted (the process's counter block is made under the state
    // root of the first case that uses it, so another process is not asked here).
    auto captureRunning = [] { return Msp::MspCounters()[static_cast<int>(Msp::MspCounter::CaptureRunning)]; };
    const std::uint32_t running = captureRunning();
    EXPECT_GE(running, 1u);

    // PCM written into the terminal's samples reaches the provider's player as written.
    auto media = Of<Platform::IMediaStream>(terminal.Get());
    ASSERT_TRUE(media);
    ComPtr<Platform::IStreamSample> sample;
    ASSERT_EQ(media->AllocateSample(0, sample.Put()), Platform::S_OK);
    auto memory = Of<Platform::IMemoryData>(sample.Get());
    std::vector<std::uint8_t> written;
    for (int round = 0; round < 2; ++round) {
        std::uint8_t* buffer = nullptr;
        ASSERT_EQ(memory->GetInfo(nullptr, &buffer, nullptr), Platform::S_OK);
        for (std::uint32_t i = 0; i < 160; ++i) buffer[i] = static_cast<std::uint8_t>(i * 3 + round);
        written.insert(written.end(), buffer, buffer + 160);
        ASSERT_EQ(memory->SetActual(160), Platform::S_OK);
        ASSERT_EQ(sample->Update(0, nullptr, nullptr, 0), Platform::S_OK);
    }
    ASSERT_EQ(capture->StopStream(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto heard = sink_->HeardOf(info.Get());
        return std::find(heard.begin(), heard.end(), inactive) != heard.end();
    }));
    EXPECT_EQ(captureRunning(), running - 1);
    std::vector<std::uint8_t> played;
    for (Platform::ULONG resource = 1; resource <= 200 && played.empty(); ++resource)
        scenario_->ProviderControl().PlayedAudio(resource, &played);
    EXPECT_EQ(played, written);
    ExpectEventTable({{info.Get(), {kNotified, kOffering, kConnected, active, inactive}}});
    ASSERT_EQ(capture->UnselectTerminal(terminal.Get()), Platform::S_OK);

    // The render stream: its terminal's samples carry what the provider's recorder records.
    const std::vector<std::uint8_t> signal = {9, 8, 7, 6, 5};
    for (Platform::ULONG resource = 1; resource <= 200; ++resource)
        scenario_->ProviderControl().SetRecorderSignal(resource, signal);
    T::ITStream* second = nullptr;
    ASSERT_EQ(streams->Next(1, &second, nullptr), Platform::S_OK);
    auto render = ComPtr<T::ITStream>::Attach(second);
    ComPtr<T::ITTerminal> renderTerminal;
    ASSERT_EQ(support->CreateTerminal(Bstr(u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}"), T::TAPIMEDIATYPE_AUDIO,
                                      T::TD_RENDER, renderTerminal.Put()),
              Platform::S_OK);
    auto renderMedia = Of<Platform::IMediaStream>(renderTerminal.Get());
    ComPtr<Platform::IStreamSample> recorded;
    ASSERT_EQ(renderMedia->AllocateSample(0, recorded.Put()), Platform::S_OK);
    ASSERT_EQ(render->SelectTerminal(renderTerminal.Get()), Platform::S_OK);
    ExpectEventTable({{info.Get(), {kNotified, kOffering, kConnected, active, inactive, active}}});
    ASSERT_EQ(recorded->Update(0, nullptr, nullptr, 0), Platform::S_OK);
    auto recordedMemory = Of<Platform::IMemoryData>(recorded.Get());
    std::uint32_t length = 0, valid = 0;
    std::uint8_t* bytes = nullptr;
    ASSERT_EQ(recordedMemory->GetInfo(&length, &bytes, &valid), Platform::S_OK);
    ASSERT_GT(valid, 0u);
    for (std::uint32_t i = 0; i < valid; ++i) EXPECT_EQ(bytes[i], signal[i % signal.size()]) << i;
    ASSERT_EQ(render->StopStream(), Platform::S_OK);
    ExpectEventTable({{info.Get(), {kNotified, kOffering, kConnected, active, inactive, active, inactive}}});
    ASSERT_EQ(render->UnselectTerminal(renderTerminal.Get()), Platform::S_OK);

    ComPtr<T::ITBasicCallControl> drop;
    ASSERT_EQ(info->QueryInterface(T::IID_ITBasicCallControl, drop.PutVoid()), Platform::S_OK);
    EXPECT_EQ(drop->Disconnect(T::DC_NORMAL), Platform::S_OK);
}

// A finish event that counts its firings.
class CFinishEvent final : public Platform::ComObject<CFinishEvent, Platform::DispatchImpl<IEventObject>,
                                                      Platform::Via<Platform::IDispatch, IEventObject>> {
public:
    Platform::HRESULT get_IsFired(Platform::VARIANT_BOOL* fired) override
    {
        *fired = fires > 0 ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    Platform::HRESULT Wait(std::int32_t) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT AddSynchronizeTo(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Fire() override
    {
        ++fires;
        return Platform::S_OK;
    }
    std::atomic<int> fires{0};
};

Platform::HRESULT RefuseCreation(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    *ppv = nullptr;
    return Platform::E_NOTIMPL;
}

// The player and the recorder of a telephony context on the provider's streams, with a
// stand-in context that hands them every event of its call.
class CallEventHubMediaTest : public LineBridgeClientMediaTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PromptVaultClass,
                      Platform::MakeClassFactory(&RefuseCreation, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &vaultClass_),
                  Platform::S_OK);
        LineBridgeClientMediaTest::SetUp();
        address_ = Address(u"A");
        ASSERT_TRUE(address_);
        client_.Own(address_.Get());
        call_ = AnsweredCallFromB(outgoing_, 0);
        ASSERT_TRUE(call_);
        owner_ = Platform::MakeManualResetEvent();
        // Made after the prompt store's class is registered: the player's cache needs it.
        player_ = std::make_unique<CPlayer>();
        recorder_ = std::make_unique<CRecorder>();
        player_->SetOwner(owner_.Get());
        recorder_->SetOwner(owner_.Get());
        ComPtr<Platform::IUnknown> identity;
        call_->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
        sink_->Forward([this, identity](T::TAPI_EVENT kind, Platform::IDispatch* event) {
            ComPtr<T::ITCallInfo> call;
            if (kind == T::TE_CALLSTATE) {
                ComPtr<T::ITCallStateEvent> e;
                event->QueryInterface(T::IID_ITCallStateEvent, e.PutVoid());
                if (e) e->get_Call(call.Put());
            } else if (kind == T::TE_CALLMEDIA) {
                ComPtr<T::ITCallMediaEvent> e;
                event->QueryInterface(T::IID_ITCallMediaEvent, e.PutVoid());
                if (e) e->get_Call(call.Put());
            }
            ComPtr<Platform::IUnknown> who;
            if (call) call->QueryInterface(Platform::IID_IUnknown, who.PutVoid());
            if (!who || who.Get() != identity.Get()) return;
            if (kind == T::TE_CALLMEDIA || kind == T::TE_CALLSTATE) {
                std::lock_guard g(heldLock_);
                if (kind == T::TE_CALLMEDIA ? holdMedia_ : holdStates_) {
                    heldEvents_.emplace_back(kind, event);
                    return;
                }
            }
            player_->OnTapiEvent(kind, event);
            recorder_->OnTapiEvent(kind, event);
            CountPassedOn(kind, event);
        });
    }
    void TearDown() override
    {
        sink_->Forward(nullptr);
        player_.reset();
        recorder_.reset();
        LineBridgeClientMediaTest::TearDown();
        Platform::CoRevokeClassObject(vaultClass_);
        if (speechClass_)
            Platform::CoRevokeClassObject(speechClass_);
        if (pluginClass_)
            Platform::CoRevokeClassObject(pluginClass_);
    }
    std::vector<std::uint8_t> Played()
    {
        std::vector<std::uint8_t> played;
        for (Platform::ULONG resource = 1; resource <= 200 && played.empty(); ++resource)
            scenario_->ProviderControl().PlayedAudio(resource, &played);
        return played;
    }
    void Hangup()
    {
        ComPtr<T::ITBasicCallControl> drop;
        ASSERT_EQ(call_->QueryInterface(T::IID_ITBasicCallControl, drop.PutVoid()), Platform::S_OK);
        EXPECT_EQ(drop->Disconnect(T::DC_NORMAL), Platform::S_OK);
    }
    void Hold(bool hold)
    {
        ComPtr<T::ITBasicCallControl> control;
        ASSERT_EQ(call_->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid()), Platform::S_OK);
        EXPECT_EQ(control->Hold(hold ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE), Platform::S_OK);
    }
    // While held back, the call's media events wait here instead of reaching the stand-in
    // context, so that a case can act before the stream is reported active.
    void HoldMediaEvents()
    {
        std::lock_guard g(heldLock_);
        holdMedia_ = true;
    }
    void ReleaseMediaEvents() { Release(T::TE_CALLMEDIA); }
    // The call's state events, held back in the same way: the provider shows the call's new
    // state before the stand-in context hears of it.
    void HoldStateEvents()
    {
        std::lock_guard g(heldLock_);
        holdStates_ = true;
    }
    void ReleaseStateEvents() { Release(T::TE_CALLSTATE); }
    // The events held back are passed on in their order, and before any that comes later:
    // those arriving meanwhile wait behind them, and the hold ends once none is left.
    void Release(T::TAPI_EVENT kind)
    {
        for (;;) {
            std::vector<std::pair<T::TAPI_EVENT, ComPtr<Platform::IDispatch>>> held;
            {
                std::lock_guard g(heldLock_);
                auto other = std::stable_partition(heldEvents_.begin(), heldEvents_.end(),
                                                   [&](const auto& e) { return e.first != kind; });
                held.assign(other, heldEvents_.end());
                heldEvents_.erase(other, heldEvents_.end());
                if (held.empty()) {
                    (kind == T::TE_CALLMEDIA ? holdMedia_ : holdStates_) = false;
                    return;
                }
            }
            for (auto& [which, event] : held) {
                player_->OnTapiEvent(which, event.Get());
                recorder_->OnTapiEvent(which, event.Get());
                CountPassedOn(which, event.Get());
            }
        }
    }
    // Stream-inactive events the stand-in context has passed on in full.
    void CountPassedOn(T::TAPI_EVENT kind, Platform::IDispatch* event)
    {
        ComPtr<T::ITCallMediaEvent> media;
        T::CALL_MEDIA_EVENT which{};
        if (kind == T::TE_CALLMEDIA && Platform::SUCCEEDED(event->QueryInterface(T::IID_ITCallMediaEvent, media.PutVoid())) &&
            Platform::SUCCEEDED(media->get_Event(&which)) && which == T::CME_STREAM_INACTIVE)
            ++inactivesPassedOn_;
    }
    std::atomic<int> inactivesPassedOn_{0};
    std::size_t HeldMediaEvents()
    {
        std::lock_guard g(heldLock_);
        return std::size_t(std::count_if(heldEvents_.begin(), heldEvents_.end(),
                                         [](const auto& e) { return e.first == T::TE_CALLMEDIA; }));
    }
    // The provider's recorder gives this pattern of 16-bit samples on every resource.
    void RecordPattern()
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(kPattern.data());
        for (Platform::ULONG resource = 1; resource <= 200; ++resource)
            scenario_->ProviderControl().SetRecorderSignal(resource,
                                                           std::vector<std::uint8_t>(p, p + kPattern.size() * 2));
    }
    // The samples sox reads from a recording, or nothing when it cannot read it.
    std::vector<std::int16_t> SoxSamples(const std::filesystem::path& file)
    {
        const auto raw = files_.Path() / "out.raw";
        Testing::ProgramRun run =
            Testing::RunProgram("sox", {file.string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", raw.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> got(bytes.size() / 2);
        std::memcpy(got.data(), bytes.data(), got.size() * 2);
        return got;
    }
    static std::uintmax_t SizeOf(const std::filesystem::path& file)
    {
        std::error_code error;
        auto size = std::filesystem::file_size(file, error);
        return error ? 0 : size;
    }
    // A player plug-in for items of the scheme, made by `create`; revoked with the fixture.
    void RegisterPlugin(const char16_t* scheme, const Platform::CLSID& clsid,
                        Platform::HRESULT (*create)(Platform::IUnknown*, Platform::REFIID, void**))
    {
        ASSERT_EQ(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &pluginClass_),
                  Platform::S_OK);
        namespace R = Platform::Registry;
        R::HKEY key = nullptr;
        ASSERT_EQ(R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, kPlayerPluginsKey, 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                                     R::KEY_READ | R::KEY_WRITE, nullptr, &key, nullptr),
                  0);
        const std::u16string text = Platform::GuidToString16(clsid);
        ASSERT_EQ(R::RegSetValueExW(key, scheme, 0, R::REG_SZ, reinterpret_cast<const R::BYTE*>(text.c_str()),
                                    Platform::DWORD((text.size() + 1) * 2)),
                  0);
        R::RegCloseKey(key);
    }
    static inline const std::vector<std::int16_t> kPattern = {1000, -2000, 3000, -4000, 5000, -6000, 7000, -8000};

    Testing::TempDirectory files_;
    Platform::DWORD vaultClass_ = 0;
    Platform::DWORD speechClass_ = 0;
    Platform::DWORD pluginClass_ = 0;
    ComPtr<T::ITAddress> address_;
    ComPtr<ISwitchboardCall> outgoing_;
    ComPtr<T::ITCallInfo> call_;
    ComPtr<Platform::ISynchronize> owner_;
    // The stand-in context's members, made after the call and gone before the fixture.
    std::unique_ptr<CPlayer> player_;
    std::unique_ptr<CRecorder> recorder_;
    std::mutex heldLock_;
    bool holdMedia_ = false;
    bool holdStates_ = false;
    std::vector<std::pair<T::TAPI_EVENT, ComPtr<Platform::IDispatch>>> heldEvents_;
};

TEST_F(CallEventHubMediaTest, ThePlayerPlaysItsQueueIntoTheCallAndFiresItsFinishOnce)
{
    std::vector<std::int16_t> tone(6000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::sin(double(i) * 0.3));
    std::string error;
    const auto file = files_.Path() / "tone.wav", mulaw = files_.Path() / "mulaw.wav",
               stereo = files_.Path() / "stereo.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error));
    for (auto [out, options] : {std::pair{mulaw, std::vector<std::string>{"-e", "u-law"}},
                                std::pair{stereo, std::vector<std::string>{"-r", "44100", "-c", "2"}}}) {
        std::vector<std::string> args{file.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(out.string());
        Testing::ProgramRun run = Testing::RunProgram("sox", args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  CLSID_TTSProxyClass, Platform::MakeClassFactory(&CreateTTSProxy, Platform::FactoryKind::Normal).Get(),
                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &speechClass_),
              Platform::S_OK);
    auto queue = CreatePlayQueue();
    for (const std::string& item : {std::string("mr://not/here"), file.string(), mulaw.string(), std::string("other://x"),
                                    stereo.string(), std::string("tts://en/Hello.")})
        ASSERT_EQ(queue->Add(Bstr::FromUtf8(item)), Platform::S_OK);
    auto finish = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), finish.Get(), queue.Get(), 0), Platform::S_OK);
    EXPECT_TRUE(player_->IsBusy());
    // Busy: a second request is refused.
    auto second = CreatePlayQueue();
    EXPECT_EQ(player_->Start(call_.Get(), finish.Get(), second.Get(), 0), static_cast<Platform::HRESULT>(0x80040400u));
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0; }));
    ASSERT_TRUE(Testing::Eventually([&] { return !player_->IsBusy() && player_->StreamState() == 0; }));
    EXPECT_EQ(finish->fires.load(), 1);

    // The provider played the wave file as it is, the mu-law file decoded, the stereo file
    // at 8 kHz and then the speech, one after the other; the items nothing plays were skipped.
    std::vector<std::uint8_t> played = Played();
    std::vector<std::int16_t> got(played.size() / 2);
    std::memcpy(got.data(), played.data(), got.size() * 2);
    ASSERT_GT(got.size(), 3 * tone.size() + 2000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        ASSERT_EQ(got[i], tone[i]) << i;
    // The mu-law file (sox's coding) and the resampled stereo file, each near the tone.
    for (std::size_t segment : {1, 2}) {
        double noise = 0, signal = 0;
        for (std::size_t i = 100; i + 100 < tone.size(); ++i) {
            double d = double(got[segment * tone.size() + i]) - tone[i];
            noise += d * d;
            signal += double(tone[i]) * tone[i];
        }
        EXPECT_GT(10 * std::log10(signal / noise), 30.0) << segment;
    }
    // The speech, not silence, and as long as the engine's own 8 kHz speech of the same text
    // in the same voice (the engine's filters carry state from one text to the next, so the
    // samples themselves differ a little).
    std::vector<std::int16_t> spoken;
    std::promise<void> spokenAll;
    Platform::Media::SpeechEngine::Speak(
        Platform::Media::SpeechEngine::Find("en"), "Hello.",
        [&](std::span<const std::int16_t> piece) { spoken.insert(spoken.end(), piece.begin(), piece.end()); },
        [&](bool) { spokenAll.set_value(); });
    ASSERT_EQ(spokenAll.get_future().wait_for(Testing::kPatience), std::future_status::ready);
    const std::size_t speechSamples = got.size() - 3 * tone.size();
    EXPECT_NEAR(double(speechSamples), double(spoken.size()), 0.05 * double(spoken.size()));
    double speech = 0;
    for (std::size_t i = 3 * tone.size(); i < got.size(); ++i)
        speech += double(got[i]) * got[i];
    EXPECT_GT(std::sqrt(speech / double(speechSamples)), 300.0);

    // Hung up: the player ends disconnected and refuses new requests.
    Hangup();
    ASSERT_TRUE(Testing::Eventually([&] { return player_->PlayerState() == 5; }));
    auto third = CreatePlayQueue();
    EXPECT_EQ(player_->Start(call_.Get(), finish.Get(), third.Get(), 0), static_cast<Platform::HRESULT>(0x80040401u));
    EXPECT_EQ(finish->fires.load(), 1);
}

TEST_F(CallEventHubMediaTest, AnEmptyQueueEndsWithoutDataAndAStopEndsALongPlay)
{
    // Nothing to play: the request ends at once, its finish fired, nothing sent.
    auto empty = CreatePlayQueue();
    auto first = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), first.Get(), empty.Get(), 0), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return first->fires > 0 && player_->StreamState() == 0; }));
    EXPECT_TRUE(Played().empty());

    // A minute of audio stopped once it plays: the request ends early, fired once. The
    // provider holds its reports back until the stop, so that the minute cannot have played
    // out before it.
    std::vector<std::int16_t> minute(8000 * 60, 1000);
    std::string error;
    const auto file = files_.Path() / "minute.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(minute, Platform::Media::WaveEncoding::Pcm16), error));
    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr::FromUtf8(file.string())), Platform::S_OK);
    auto second = CFinishEvent::Make();
    ISoftwareProviderControl::FilterBehaviour withhold;
    withhold.withhold = true;
    for (Platform::ULONG resource = 1; resource <= 200; ++resource)
        scenario_->ProviderControl().SetFilterBehaviour(resource, withhold);
    ASSERT_EQ(player_->Start(call_.Get(), second.Get(), queue.Get(), 0), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return !Played().empty(); }));
    EXPECT_EQ(player_->Stop(), Platform::S_OK);
    for (Platform::ULONG resource = 1; resource <= 200; ++resource)
        scenario_->ProviderControl().SetFilterBehaviour(resource, {});
    ASSERT_TRUE(Testing::Eventually([&] { return second->fires > 0 && player_->StreamState() == 0; }));
    EXPECT_FALSE(player_->IsBusy());
    EXPECT_LT(Played().size(), minute.size() * 2);
    EXPECT_EQ(first->fires.load(), 1);
    EXPECT_EQ(second->fires.load(), 1);
    Hangup();
}

// Signal-to-noise ratio in dB of `got` against the looped `signal` it was recorded from,
// at the offset into the loop where they agree best (the recording starts wherever the
// provider's recorder had got to), leaving a 320-sample block out at each end: the coder's
// first block starts from silence and the last is padded with it.
double LoopedSnr(const std::vector<std::int16_t>& signal, const std::vector<std::int16_t>& got)
{
    const std::size_t loop = signal.size(), from = 320, to = got.size() - 320;
    auto noiseAt = [&](std::size_t offset, std::size_t end) {
        double noise = 0;
        for (std::size_t i = from; i < end; ++i) {
            const double d = double(got[i]) - signal[(offset + i) % loop];
            noise += d * d;
        }
        return noise;
    };
    std::size_t best = 0;
    double least = noiseAt(0, from + 1600);
    for (std::size_t offset = 1; offset < loop; ++offset)
        if (double n = noiseAt(offset, from + 1600); n < least)
            least = n, best = offset;
    double power = 0;
    for (std::size_t i = from; i < to; ++i)
        power += double(signal[(best + i) % loop]) * signal[(best + i) % loop];
    return 10 * std::log10(power / noiseAt(best, to));
}

TEST_F(CallEventHubMediaTest, TheRecorderWritesWhatTheCallCarriesInEachFormat)
{
    // What the provider's recorder gives: a pattern of 16-bit samples, or for GSM 6.10,
    // which codes speech and not a pattern at half the sample rate, a second of two tones
    // swelling three times, looped.
    std::vector<std::int16_t> pattern = {1000, -2000, 3000, -4000, 5000, -6000, 7000, -8000};
    std::vector<std::int16_t> tones(8000);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        const double t = double(i) / 8000, swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
        tones[i] = std::int16_t(12000 * swell *
                                (0.6 * std::sin(2 * std::numbers::pi * 440 * t) + 0.4 * std::sin(2 * std::numbers::pi * 1230 * t)));
    }
    for (std::int32_t code : {-1, 0, 1, 2, 7, -2}) {
        SCOPED_TRACE(code);
        const auto& signal = code == 2 ? tones : pattern;
        const auto* p = reinterpret_cast<const std::uint8_t*>(signal.data());
        for (Platform::ULONG resource = 1; resource <= 200; ++resource)
            scenario_->ProviderControl().SetRecorderSignal(resource, std::vector<std::uint8_t>(p, p + signal.size() * 2));
        const auto file = files_.Path() / ("rec" + std::to_string(code + 10) + ".wav");
        auto finish = CFinishEvent::Make();
        ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
        ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(file.string()), 0, code, finish.Get()), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
        ASSERT_TRUE(Testing::Eventually([&] { return std::filesystem::file_size(file) > 2000; }));
        ASSERT_EQ(recorder_->Cancel(), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
        EXPECT_EQ(finish->fires.load(), 1);
        // sox reads every file back as the pattern (through the law for the laws).
        const auto raw = files_.Path() / "out.raw";
        Testing::ProgramRun run =
            Testing::RunProgram("sox", {file.string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", raw.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> got(bytes.size() / 2);
        std::memcpy(got.data(), bytes.data(), got.size() * 2);
        ASSERT_GT(got.size(), 800u);
        if (code == 2) {
            // GSM 6.10 full rate is a lossy vocoder: its segmental SNR on tones is a few dB to
            // about 10 dB per segment, and sox's decoding of our file comes to about 18 dB over
            // these steady tones. 12 dB leaves room for another cut of the loop and still fails
            // a file whose blocks are framed wrongly: the halves of a 65-byte block swapped
            // decode to about -1 dB, a second frame at the 33-byte offset of plain GSM to -16 dB.
            ASSERT_GT(got.size(), 320u + 1600u + 320u);
            EXPECT_GT(LoopedSnr(tones, got), 12.0);
            continue;
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::int16_t want = pattern[i % pattern.size()];
            if (code == 1)
                want = Platform::Media::UlawToLinear(Platform::Media::LinearToUlaw(want));
            else if (code != -1)
                want = Platform::Media::AlawToLinear(Platform::Media::LinearToAlaw(want));
            ASSERT_EQ(got[i], want) << i;
        }
    }
    Hangup();
}

// A player plug-in whose reader gives 3000 samples of a ramp and then fails.
class CBreakingReader final : public Platform::ComObject<CBreakingReader, IAudioReader> {
public:
    Platform::HRESULT Open(const Bstr&, const std::uint8_t*, std::uint32_t) override { return Platform::S_OK; }
    Platform::HRESULT Read(std::uint32_t max, std::uint8_t* buffer, std::uint32_t* read) override
    {
        *read = 0;
        if (given_)
            return Platform::E_FAIL;
        const std::uint32_t n = std::min<std::uint32_t>(max / 2, kSamples);
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto value = static_cast<std::int16_t>(Sample(i));
            std::memcpy(buffer + 2 * i, &value, 2);
        }
        given_ = true;
        *read = n * 2;
        return Platform::S_OK;
    }
    Platform::HRESULT Close() override { return Platform::S_OK; }
    Platform::HRESULT OnBlockQueued() override { return Platform::S_OK; }

    static constexpr std::uint32_t kSamples = 3000;
    static int Sample(std::uint32_t i) { return int(i % 500) * 20 - 5000; }

private:
    bool given_ = false;
};

Platform::HRESULT CreateBreakingReader(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CBreakingReader::CreateInstance(outer, riid, ppv);
}

TEST_F(CallEventHubMediaTest, AReaderThatFailsIsFollowedByTheNextWithoutAGap)
{
    ASSERT_NO_FATAL_FAILURE(
        RegisterPlugin(u"broken", Platform::MakeGuid("{0F3B6C2A-5D41-4C8E-9A7B-2E6D1F0C3B95}"), &CreateBreakingReader));
    std::vector<std::int16_t> tone(6000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::sin(double(i) * 0.3));
    std::string error;
    const auto file = files_.Path() / "tone.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error));

    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr(u"broken://half")), Platform::S_OK);
    ASSERT_EQ(queue->Add(Bstr::FromUtf8(file.string())), Platform::S_OK);
    auto finish = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), finish.Get(), queue.Get(), 0), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && player_->StreamState() == 0; }));
    EXPECT_EQ(finish->fires.load(), 1);

    // The ramp, then at once the tone: nothing lost, nothing put between.
    std::vector<std::uint8_t> played = Played();
    std::vector<std::int16_t> got(played.size() / 2);
    std::memcpy(got.data(), played.data(), got.size() * 2);
    ASSERT_EQ(got.size(), CBreakingReader::kSamples + tone.size());
    for (std::uint32_t i = 0; i < CBreakingReader::kSamples; ++i)
        ASSERT_EQ(got[i], CBreakingReader::Sample(i)) << i;
    for (std::size_t i = 0; i < tone.size(); ++i)
        ASSERT_EQ(got[CBreakingReader::kSamples + i], tone[i]) << i;
    Hangup();
}

// A plug-in reader that never ends: every read gives a full block of one value, counted.
class CEndlessReader final : public Platform::ComObject<CEndlessReader, IAudioReader> {
public:
    Platform::HRESULT Open(const Bstr&, const std::uint8_t*, std::uint32_t) override { return Platform::S_OK; }
    Platform::HRESULT Read(std::uint32_t max, std::uint8_t* buffer, std::uint32_t* read) override
    {
        const std::int16_t value = 1000;
        for (std::uint32_t i = 0; i + 1 < max; i += 2)
            std::memcpy(buffer + i, &value, 2);
        *read = max & ~1u;
        ++reads;
        return Platform::S_OK;
    }
    Platform::HRESULT Close() override { return Platform::S_OK; }
    Platform::HRESULT OnBlockQueued() override { return Platform::S_OK; }
    static inline std::atomic<int> reads{0};
};

Platform::HRESULT CreateEndlessReader(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CEndlessReader::CreateInstance(outer, riid, ppv);
}

// How many threads sleep on the clock now.
int Sleepers(Testing::VirtualClock& clock)
{
    int n = 0;
    while (clock.waitForSleepers(n + 1, std::chrono::milliseconds(0)))
        ++n;
    return n;
}

// The provider's player keeps every block it is given: the stream loop waits for the first
// of them in steps of 500 ms. A stop is seen at the end of the step under way, without the
// block having come back: when the provider lets its blocks go, no further block is read.
TEST_F(CallEventHubMediaTest, AStopIsSeenWithinOneWaitWhileTheBlocksAreStillOut)
{
    ASSERT_NO_FATAL_FAILURE(
        RegisterPlugin(u"endless", Platform::MakeGuid("{7C1E5B90-3A2D-4F6B-8E49-D05A6C2B1F73}"), &CreateEndlessReader));
    CEndlessReader::reads = 0;
    ISoftwareProviderControl::FilterBehaviour withhold;
    withhold.withhold = true;
    for (Platform::ULONG resource = 1; resource <= 200; ++resource)
        scenario_->ProviderControl().SetFilterBehaviour(resource, withhold);
    auto& clock = scenario_->Clock();
    const int idle = Sleepers(clock);

    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr(u"endless://tone")), Platform::S_OK);
    auto finish = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), finish.Get(), queue.Get(), 0), Platform::S_OK);
    // Five blocks of 8192 bytes out, the loop asleep on the first.
    ASSERT_TRUE(Testing::Eventually([&] { return Played().size() == 5 * 8192; }));
    ASSERT_TRUE(clock.waitForSleepers(idle + 1));
    EXPECT_EQ(CEndlessReader::reads.load(), 5);

    ASSERT_EQ(player_->Stop(), Platform::S_OK);
    EXPECT_EQ(player_->StreamState(), 6);
    // The provider's stop waits for its player's blocks as well.
    ASSERT_TRUE(clock.waitForSleepers(idle + 2));
    const int asleep = Sleepers(clock);
    const std::uint64_t begun = clock.sleepsBegun();
    clock.advance(std::chrono::milliseconds(500));
    // Every sleeper has looked at the new time and slept again: the loop has left its wait.
    clock.waitForSleepsBegun(begun + std::uint64_t(asleep));

    for (Platform::ULONG resource = 1; resource <= 200; ++resource)
        scenario_->ProviderControl().SetFilterBehaviour(resource, {});
    ASSERT_TRUE(Testing::Eventually(
        [&] { return finish->fires > 0 && player_->StreamState() == 0 && player_->PlayerState() == 0; }));
    EXPECT_EQ(finish->fires.load(), 1);
    EXPECT_EQ(CEndlessReader::reads.load(), 5) << "a block was read after the stop";
    EXPECT_EQ(Played().size(), 5u * 8192u);
    Hangup();
}

TEST_F(CallEventHubMediaTest, ACancelBeforeTheStreamIsActiveEndsTheRequest)
{
    // The recorder: cancelled while its terminal waits for the stream, it finishes at once,
    // fires its finish and makes no file; the stream's late news changes nothing.
    RecordPattern();
    HoldMediaEvents();
    const auto never = files_.Path() / "never.wav";
    auto recorded = CFinishEvent::Make();
    ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
    ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(never.string()), 0, -1, recorded.Get()), Platform::S_OK);
    EXPECT_EQ(recorder_->State(), CRecorder::STARTED);
    ASSERT_EQ(recorder_->Cancel(), Platform::S_OK);
    EXPECT_EQ(recorder_->State(), CRecorder::IDLE);
    ASSERT_TRUE(Testing::Eventually([&] { return recorded->fires > 0; }));
    ReleaseMediaEvents();
    EXPECT_EQ(recorder_->State(), CRecorder::IDLE);
    EXPECT_EQ(recorder_->Cancel(), Platform::E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(never));
    EXPECT_EQ(recorded->fires.load(), 1);

    // The player: stopped while its stream is being set up, it stops the stream as soon as
    // that becomes active; the request ends with its finish, nothing played.
    std::vector<std::int16_t> second(8000, 1000);
    std::string error;
    const auto file = files_.Path() / "second.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(second, Platform::Media::WaveEncoding::Pcm16), error));
    HoldMediaEvents();
    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr::FromUtf8(file.string())), Platform::S_OK);
    auto played = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), played.Get(), queue.Get(), 0), Platform::S_OK);
    EXPECT_EQ(player_->StreamState(), 1);
    ASSERT_EQ(player_->Stop(), Platform::S_OK);
    EXPECT_EQ(player_->PlayerState(), 2);
    EXPECT_EQ(player_->StreamState(), 2);
    EXPECT_FALSE(player_->IsBusy());
    ReleaseMediaEvents();
    ASSERT_TRUE(Testing::Eventually(
        [&] { return played->fires > 0 && player_->StreamState() == 0 && player_->PlayerState() == 0; }));
    EXPECT_EQ(played->fires.load(), 1);
    EXPECT_TRUE(Played().empty());
    Hangup();
}

// The recorder's calls in each of its states: what each answers and the state it leaves.
// Where a state must last while it is looked at, the call's media events wait; after each
// cell the recorder is brought back to idle and the stream it used has reported inactive.
// Each recording is cancelled as soon as it captures, so that a capture thread still ending
// meets the next recording on the same stream. The provider stand-in never takes a recorder
// resource back, so a scenario serves at most eight recordings: the table runs in parts.
class CallEventHubRecorderStatesTest : public CallEventHubMediaTest {
protected:
    enum Call { SET_CALL, START, CANCEL, PAUSE };
    struct Cell {
        int state;
        Call call;
        Platform::HRESULT result;
        int next;
    };
    void Run(std::initializer_list<Cell> cells);
};

void CallEventHubRecorderStatesTest::Run(std::initializer_list<Cell> cells)
{
    RecordPattern();
    using R = CRecorder;
    const char* names[] = {"SetCall", "Start", "Cancel", "Pause"};
    const Platform::HRESULT ok = Platform::S_OK;
    int n = 0;
    for (const auto& cell : cells) {
        SCOPED_TRACE(std::string(names[cell.call]) + " in state " + std::to_string(cell.state));
        const auto file = files_.Path() / ("cell" + std::to_string(n++) + ".wav");
        const std::u16string name = Platform::Utf8ToUtf16(file.string());
        auto finish = CFinishEvent::Make();
        int starts = 0;
        bool worked = cell.state >= R::WORKING;
        const int inactives = inactivesPassedOn_;
        auto start = [&] {
            const Platform::HRESULT hr = recorder_->Start(name, 0, -1, finish.Get());
            starts += hr == Platform::S_OK;
            return hr;
        };
        // To the state.
        if (cell.state != R::WORKING && cell.state != R::STOPPING)
            HoldMediaEvents();
        if (cell.state != R::IDLE)
            ASSERT_EQ(recorder_->SetCall(call_.Get()), ok);
        if (cell.state >= R::STARTED)
            ASSERT_EQ(start(), ok);
        if (cell.state >= R::WORKING) {
            ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == R::WORKING; }));
            HoldMediaEvents();
        }
        if (cell.state == R::STOPPING)
            ASSERT_EQ(recorder_->Cancel(), ok);
        ASSERT_EQ(recorder_->State(), cell.state);

        Platform::HRESULT hr = ok;
        switch (cell.call) {
        case SET_CALL: hr = recorder_->SetCall(call_.Get()); break;
        case START: hr = start(); break;
        case CANCEL: hr = recorder_->Cancel(); break;
        case PAUSE:
            hr = recorder_->Pause();
            if (hr != ok)
                EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_spStream && m_state == WORKING");
            break;
        }
        EXPECT_EQ(hr, cell.result);
        EXPECT_EQ(recorder_->State(), cell.next);
        EXPECT_EQ(recorder_->IsBusy(), cell.next != R::IDLE);

        // Back to idle through a recording that runs and is cancelled: its stream reports
        // inactive once, and nothing of it is left to arrive in the next cell.
        ReleaseMediaEvents();
        if (recorder_->State() == R::CALL_SET)
            ASSERT_EQ(start(), ok);
        if (recorder_->State() != R::IDLE) {
            ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() != R::STARTED; }));
            if (recorder_->State() == R::WORKING) {
                worked = true;
                ASSERT_EQ(recorder_->Cancel(), ok);
            }
        }
        ASSERT_TRUE(Testing::Eventually(
            [&] { return recorder_->State() == R::IDLE && (!worked || inactivesPassedOn_ > inactives); }));
        const int fired = starts > 0 ? 1 : 0;
        ASSERT_TRUE(Testing::Eventually([&] { return finish->fires == fired; }));
        EXPECT_EQ(finish->fires.load(), fired);
    }
    Hangup();
}

using Recorder = CRecorder;
constexpr Platform::HRESULT kOk = Platform::S_OK, kFail = Platform::E_FAIL;

TEST_F(CallEventHubRecorderStatesTest, IdleAndWithItsCallSet)
{
    Run({
        {Recorder::IDLE, SET_CALL, kOk, Recorder::CALL_SET},
        {Recorder::IDLE, START, kFail, Recorder::IDLE},
        {Recorder::IDLE, CANCEL, kFail, Recorder::IDLE},
        {Recorder::IDLE, PAUSE, kFail, Recorder::IDLE},
        {Recorder::CALL_SET, SET_CALL, kOk, Recorder::CALL_SET},
        {Recorder::CALL_SET, START, kOk, Recorder::STARTED},
        {Recorder::CALL_SET, CANCEL, kFail, Recorder::CALL_SET},
        {Recorder::CALL_SET, PAUSE, kFail, Recorder::CALL_SET},
    });
}

TEST_F(CallEventHubRecorderStatesTest, StartedAndWaitingForTheStream)
{
    Run({
        {Recorder::STARTED, SET_CALL, kFail, Recorder::STARTED},
        {Recorder::STARTED, START, kFail, Recorder::STARTED},
        {Recorder::STARTED, PAUSE, kFail, Recorder::STARTED},
        // Last: a selection ended before its stream became active may still be reported.
        {Recorder::STARTED, CANCEL, kOk, Recorder::IDLE},
    });
}

TEST_F(CallEventHubRecorderStatesTest, Recording)
{
    Run({
        {Recorder::WORKING, SET_CALL, kFail, Recorder::WORKING},
        {Recorder::WORKING, START, kFail, Recorder::WORKING},
        {Recorder::WORKING, PAUSE, kOk, Recorder::WORKING},
        {Recorder::WORKING, CANCEL, kOk, Recorder::STOPPING},
    });
}

TEST_F(CallEventHubRecorderStatesTest, StoppingUntilTheStreamIsInactive)
{
    Run({
        {Recorder::STOPPING, SET_CALL, kFail, Recorder::STOPPING},
        {Recorder::STOPPING, START, kFail, Recorder::STOPPING},
        {Recorder::STOPPING, CANCEL, kFail, Recorder::STOPPING},
        {Recorder::STOPPING, PAUSE, kFail, Recorder::STOPPING},
    });
}

TEST_F(CallEventHubMediaTest, AHeldRecordingGoesOnIntoTheSameFileWithItsTimeLimitStartedAgain)
{
    RecordPattern();
    auto& clock = scenario_->Clock();
    const auto file = files_.Path() / "held.wav";
    auto finish = CFinishEvent::Make();
    ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
    ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(file.string()), 10, -1, finish.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > 2000; }));
    clock.advance(std::chrono::seconds(6));

    // Held: the segment ends, nothing fires, the file stays open.
    Hold(true);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::CALL_SET; }));
    EXPECT_TRUE(recorder_->IsBusy());
    const auto held = SizeOf(file);
    // The time a hold lasts does not count: the limit was not left running.
    clock.advance(std::chrono::seconds(6));
    EXPECT_EQ(recorder_->State(), CRecorder::CALL_SET);

    // Retrieved: a new segment into the same file, with the full limit again.
    Hold(false);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > held + 2000; }));
    clock.advance(std::chrono::seconds(6));
    EXPECT_EQ(recorder_->State(), CRecorder::WORKING);
    EXPECT_EQ(finish->fires.load(), 0);
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(finish->fires.load(), 1);

    // One file holding both segments, every sample the call's.
    const auto got = SoxSamples(file);
    ASSERT_GT(got.size() * 2, held + 2000);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NE(std::find(kPattern.begin(), kPattern.end(), got[i]), kPattern.end()) << i;
    Hangup();
}

// A stream's report made up by a case, naming one of the call's real streams.
class CMediaReport final : public Platform::ComObject<CMediaReport, Platform::DispatchImpl<T::ITCallMediaEvent>,
                                                      Platform::Via<Platform::IDispatch, T::ITCallMediaEvent>> {
public:
    CMediaReport(T::ITCallInfo* call, T::CALL_MEDIA_EVENT kind, Platform::IUnknown* stream)
        : call_(call), kind_(kind), stream_(stream) {}
    Platform::HRESULT get_Call(T::ITCallInfo** out) override { return Give(call_, out); }
    Platform::HRESULT get_Event(T::CALL_MEDIA_EVENT* out) override
    {
        *out = kind_;
        return Platform::S_OK;
    }
    Platform::HRESULT get_Error(Platform::HRESULT* out) override
    {
        *out = Platform::S_OK;
        return Platform::S_OK;
    }
    Platform::HRESULT get_Terminal(Platform::IUnknown** out) override
    {
        *out = nullptr;
        return Platform::S_OK;
    }
    Platform::HRESULT get_Stream(Platform::IUnknown** out) override { return Give(stream_, out); }
    Platform::HRESULT get_Cause(T::CALL_MEDIA_EVENT_CAUSE* out) override
    {
        *out = T::CMC_LOCAL_REQUEST;
        return Platform::S_OK;
    }

private:
    template <class Itf>
    static Platform::HRESULT Give(const ComPtr<Itf>& held, Itf** out)
    {
        *out = held.Get();
        if (*out)
            (*out)->AddRef();
        return Platform::S_OK;
    }
    ComPtr<T::ITCallInfo> call_;
    T::CALL_MEDIA_EVENT kind_;
    ComPtr<Platform::IUnknown> stream_;
};

// The provider stops a held call's stream from its own threads, so the recorder may hear
// of the stopped stream before it hears of the hold. These cases report the render stream
// stopped to the recorder alone, while it still runs, and the hold after it.
class CallEventHubRecorderStopTest : public CallEventHubMediaTest {
protected:
    ComPtr<Platform::IUnknown> RenderStream()
    {
        auto control = Of<T::ITStreamControl>(call_.Get());
        ComPtr<T::IEnumStream> streams;
        if (!control || Platform::FAILED(control->EnumerateStreams(streams.Put())))
            return {};
        T::ITStream* raw = nullptr;
        while (streams->Next(1, &raw, nullptr) == Platform::S_OK) {
            auto stream = ComPtr<T::ITStream>::Attach(raw);
            T::TERMINAL_DIRECTION direction{};
            if (Platform::SUCCEEDED(stream->get_Direction(&direction)) && direction == T::TD_RENDER)
                return Of<Platform::IUnknown>(stream.Get());
        }
        return {};
    }
    // Reports the render stream stopped, on a thread of its own: false when the report did not
    // return in time (the recorder waited in it), after the module clock has let it go.
    bool ReportRenderStopped()
    {
        auto stream = RenderStream();
        EXPECT_TRUE(stream);
        auto event = CMediaReport::Make(call_.Get(), T::CME_STREAM_INACTIVE, stream.Get());
        auto report = std::async(std::launch::async, [&] {
            recorder_->OnTapiEvent(T::TE_CALLMEDIA, static_cast<T::ITCallMediaEvent*>(event.Get()));
        });
        if (report.wait_for(Testing::kPatience) == std::future_status::ready)
            return true;
        scenario_->Clock().advance(std::chrono::milliseconds(300));
        report.wait();
        return false;
    }
    T::CALL_STATE CallState()
    {
        T::CALL_STATE state{};
        call_->get_CallState(&state);
        return state;
    }
    // Starts a recording of the call and waits until it is written.
    void Record(const std::filesystem::path& file, std::int32_t limit, IEventObject* finish)
    {
        RecordPattern();
        ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
        ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(file.string()), limit, -1, finish), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
        ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > 2000; }));
    }
};

TEST_F(CallEventHubRecorderStopTest, AHoldReportedAfterItsStreamStoppedStillHoldsTheRecording)
{
    auto& clock = scenario_->Clock();
    const auto file = files_.Path() / "held.wav";
    auto finish = CFinishEvent::Make();
    Record(file, 10, finish.Get());
    clock.advance(std::chrono::seconds(6));

    // The stream stops first: the recorder settles without keeping the reporting thread.
    const int inactives = inactivesPassedOn_;
    EXPECT_TRUE(ReportRenderStopped()) << "the stopped stream's report waited on the module clock";
    EXPECT_EQ(recorder_->State(), CRecorder::STOPPING);
    // The capture thread stops the stream as well; that report changes nothing.
    ASSERT_TRUE(Testing::Eventually([&] { return inactivesPassedOn_ > inactives; }));
    EXPECT_EQ(recorder_->State(), CRecorder::STOPPING);

    // The hold reported next keeps the recording: no finish, the file stays open.
    Hold(true);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::CALL_SET; }));
    EXPECT_EQ(finish->fires.load(), 0);
    const auto held = SizeOf(file);
    clock.advance(std::chrono::seconds(6));
    EXPECT_EQ(recorder_->State(), CRecorder::CALL_SET);
    EXPECT_EQ(finish->fires.load(), 0);

    // Retrieved: the same file grows, with the full limit again.
    Hold(false);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > held + 2000; }));
    clock.advance(std::chrono::seconds(6));
    EXPECT_EQ(recorder_->State(), CRecorder::WORKING);
    EXPECT_EQ(finish->fires.load(), 0);
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(finish->fires.load(), 1);
    const auto got = SoxSamples(file);
    ASSERT_GT(got.size() * 2, held + 2000);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NE(std::find(kPattern.begin(), kPattern.end(), got[i]), kPattern.end()) << i;
    Hangup();
}

// The stream's own report of the stop its capture thread asked for comes after the hold and
// the retrieval, once the retrieval has selected the same stream for the next segment: it is
// the old segment's, and the new one goes on.
TEST_F(CallEventHubRecorderStopTest, ALateStopReportOfTheHeldSegmentLeavesTheRetrievedOneAlone)
{
    const auto file = files_.Path() / "late.wav";
    auto finish = CFinishEvent::Make();
    Record(file, 0, finish.Get());

    HoldMediaEvents();
    ASSERT_TRUE(ReportRenderStopped());
    ASSERT_TRUE(Testing::Eventually([&] { return HeldMediaEvents() == 1; })) << "the capture thread stops the stream";
    Hold(true);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::CALL_SET; }));
    const auto held = SizeOf(file);
    Hold(false);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::STARTED; }));

    ReleaseMediaEvents();
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() != CRecorder::STARTED; }));
    EXPECT_EQ(recorder_->State(), CRecorder::WORKING);
    EXPECT_EQ(finish->fires.load(), 0);
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > held + 2000; }));
    ASSERT_EQ(recorder_->Cancel(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(finish->fires.load(), 1);
    Hangup();
}

// The settle lasts 300 ms of the module clock. A call the provider already shows held at its
// end keeps the recording even though the hold's report is late; otherwise it ends there.
TEST_F(CallEventHubRecorderStopTest, AStoppedStreamSettlesAndEndsTheRecordingUnlessTheCallIsHeld)
{
    auto& clock = scenario_->Clock();
    const auto file = files_.Path() / "settled.wav";
    auto finish = CFinishEvent::Make();
    Record(file, 0, finish.Get());

    ASSERT_TRUE(ReportRenderStopped());
    HoldStateEvents();
    Hold(true);
    ASSERT_TRUE(Testing::Eventually([&] { return CallState() == T::CS_HOLD; }));
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(recorder_->State(), CRecorder::STOPPING);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::CALL_SET; }));
    ReleaseStateEvents();
    EXPECT_EQ(recorder_->State(), CRecorder::CALL_SET);
    EXPECT_EQ(finish->fires.load(), 0);
    const auto held = SizeOf(file);

    Hold(false);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > held + 2000; }));

    // Stopped with no hold: the recording ends when the settle does, its finish fired once.
    ASSERT_TRUE(ReportRenderStopped());
    EXPECT_EQ(recorder_->State(), CRecorder::STOPPING);
    EXPECT_EQ(finish->fires.load(), 0);
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(finish->fires.load(), 1);
    const auto got = SoxSamples(file);
    ASSERT_GT(got.size() * 2, held + 2000);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NE(std::find(kPattern.begin(), kPattern.end(), got[i]), kPattern.end()) << i;
    Hangup();
}

// Playing and recording at once: each hears the other's stream come and go and takes no
// notice; a recording without a time limit runs until it is cancelled.
TEST_F(CallEventHubMediaTest, ThePlayerAndTheRecorderIgnoreEachOthersStreamAndNoLimitArmsNoTimer)
{
    RecordPattern();
    const auto recording = files_.Path() / "both.wav";
    auto recorded = CFinishEvent::Make();
    ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
    ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(recording.string()), 0, -1, recorded.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    EXPECT_EQ(player_->StreamState(), 0) << "the render stream's events mean nothing to the player";

    std::vector<std::int16_t> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(6000 * std::sin(double(i) * 0.2));
    std::string error;
    const auto file = files_.Path() / "tone.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error));
    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr::FromUtf8(file.string())), Platform::S_OK);
    auto played = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), played.Get(), queue.Get(), 0), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return played->fires > 0 && player_->StreamState() == 0; }));
    EXPECT_EQ(played->fires.load(), 1);
    std::vector<std::uint8_t> bytes = Played();
    ASSERT_EQ(bytes.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), tone.data(), bytes.size()), 0);

    // The capture stream went active and inactive: the recorder still records. A minute and
    // more passes on the module clock: no limit, no timer.
    EXPECT_EQ(recorder_->State(), CRecorder::WORKING);
    scenario_->Clock().advance(std::chrono::seconds(90));
    EXPECT_EQ(recorder_->State(), CRecorder::WORKING);
    EXPECT_EQ(recorded->fires.load(), 0);
    ASSERT_EQ(recorder_->Cancel(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return recorded->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(recorded->fires.load(), 1);
    Hangup();
}

TEST_F(CallEventHubMediaTest, AHangUpDuringAHoldClosesTheRecordingAndFiresItsFinishOnce)
{
    RecordPattern();
    const auto file = files_.Path() / "dropped.wav";
    auto finish = CFinishEvent::Make();
    ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
    ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(file.string()), 0, 1, finish.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));
    ASSERT_TRUE(Testing::Eventually([&] { return SizeOf(file) > 1000; }));
    Hold(true);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::CALL_SET; }));
    EXPECT_EQ(finish->fires.load(), 0);
    Hangup();
    ASSERT_TRUE(Testing::Eventually([&] { return finish->fires > 0 && recorder_->State() == CRecorder::IDLE; }));
    EXPECT_EQ(finish->fires.load(), 1);
    const auto got = SoxSamples(file);
    ASSERT_GT(got.size(), 800u);
    std::vector<std::int16_t> coded;
    for (std::int16_t p : kPattern)
        coded.push_back(Platform::Media::UlawToLinear(Platform::Media::LinearToUlaw(p)));
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NE(std::find(coded.begin(), coded.end(), got[i]), coded.end()) << i << " " << got[i];
}

// Hung up in the middle of playing and recording: each request ends with its finish fired
// once, the player refuses what follows and the recording is a complete file.
TEST_F(CallEventHubMediaTest, AHangUpWhilePlayingAndRecordingEndsBothOnce)
{
    RecordPattern();
    const auto recording = files_.Path() / "cut.wav";
    auto recorded = CFinishEvent::Make();
    ASSERT_EQ(recorder_->SetCall(call_.Get()), Platform::S_OK);
    ASSERT_EQ(recorder_->Start(Platform::Utf8ToUtf16(recording.string()), 0, 0, recorded.Get()), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_->State() == CRecorder::WORKING; }));

    std::vector<std::int16_t> minute(8000 * 60, 1000);
    std::string error;
    const auto file = files_.Path() / "minute.wav";
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(minute, Platform::Media::WaveEncoding::Pcm16), error));
    auto queue = CreatePlayQueue();
    ASSERT_EQ(queue->Add(Bstr::FromUtf8(file.string())), Platform::S_OK);
    auto played = CFinishEvent::Make();
    ASSERT_EQ(player_->Start(call_.Get(), played.Get(), queue.Get(), 0), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return !Played().empty() && SizeOf(recording) > 2000; }));

    Hangup();
    ASSERT_TRUE(Testing::Eventually([&] {
        return played->fires > 0 && recorded->fires > 0 && player_->PlayerState() == 5 && player_->StreamState() == 0 &&
               recorder_->State() == CRecorder::IDLE;
    }));
    EXPECT_EQ(played->fires.load(), 1);
    EXPECT_EQ(recorded->fires.load(), 1);
    auto again = CreatePlayQueue();
    EXPECT_EQ(player_->Start(call_.Get(), played.Get(), again.Get(), 0), static_cast<Platform::HRESULT>(0x80040401u));
    // A-law, every sample the call's.
    const auto got = SoxSamples(recording);
    ASSERT_GT(got.size(), 1000u);
    std::vector<std::int16_t> coded;
    for (std::int16_t p : kPattern)
        coded.push_back(Platform::Media::AlawToLinear(Platform::Media::LinearToAlaw(p)));
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NE(std::find(coded.begin(), coded.end(), got[i]), coded.end()) << i << " " << got[i];
}

class LineBridgePhoneCallTest : public Testing::Internal::InternalLineFixture {
protected:
    void AddLines() override
    {
        phone_ = AddPhone(u"Phone101", u"101");
        caller_ = scenario_->AddLine(u"A", u"301");
        dialAssistant_ = AddAssistant(u"DialAssistant", u"800", Testing::CSourceLineService::Mode::Dial);
    }
    void SetUp() override
    {
        Testing::Internal::InternalLineFixture::SetUp();
        client_.Start();
    }
    void TearDown() override
    {
        client_.Stop();
        Testing::Internal::InternalLineFixture::TearDown();
    }
    Client client_;
};

TEST_F(LineBridgePhoneCallTest, APhonesCallToAVirtualLineIsAnsweredHeldAndDroppedByTheClient)
{
    auto address = client_.Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());

    ComPtr<Testing::CServiceStandIn> own = Listen(phone_.Get());
    Hook(phone_.Get(), true);
    ASSERT_TRUE(dialAssistant_->WaitOffered(1));
    own->WaitUntil([](const auto& e) {
        for (const auto& x : e)
            if (x.rfind("OnCallStateChanged 0x40 ", 0) == 0)
                return true;
        return false;
    });
    SettleAll();
    ASSERT_TRUE(scenario_->TypeDigits("301#")) << "the dial assistant monitors no digits";
    auto& sink = *client_.sink;
    ASSERT_TRUE(sink.Hears(2));
    EXPECT_EQ(sink.Heard(), (std::vector<std::string>{"notified", "state 4 cause 0"}));
    auto info = sink.Last();
    ASSERT_TRUE(info);

    ComPtr<IEnumSwitchboardCall> calls;
    ASSERT_EQ(caller_->EnumerateCalls(calls.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> offered;
    std::uint32_t fetched = 0;
    ASSERT_EQ(calls->Next(1, offered.Put(), &fetched), Platform::S_OK);
    std::int32_t hub = 0;
    offered->get_CallHubID(&hub);
    Bstr guid;
    offered->get_Guid(&guid);

    // The call's information as the client reads it.
    struct Long {
        T::CALLINFO_LONG which;
        std::int32_t value;
    };
    for (const auto& [which, value] : std::initializer_list<Long>{
             {T::CIL_ORIGIN, std::int32_t(T::LINECALLORIGIN_INTERNAL)},
             {T::CIL_REASON, std::int32_t(T::LINECALLREASON_TRANSFER)},
             {T::CIL_CALLID, hub},
             // Every party is a dial-plan number, the missing connected party included.
             {T::CIL_CALLERIDADDRESSTYPE, T::LINEADDRESSTYPE_PHONENUMBER},
             {T::CIL_CALLEDIDADDRESSTYPE, T::LINEADDRESSTYPE_PHONENUMBER},
             {T::CIL_CONNECTEDIDADDRESSTYPE, T::LINEADDRESSTYPE_PHONENUMBER},
             {T::CIL_REDIRECTIONIDADDRESSTYPE, T::LINEADDRESSTYPE_PHONENUMBER},
             {T::CIL_REDIRECTINGIDADDRESSTYPE, T::LINEADDRESSTYPE_PHONENUMBER}}) {
        std::int32_t v = -1;
        EXPECT_EQ(info->get_CallInfoLong(which, &v), Platform::S_OK) << which;
        EXPECT_EQ(v, value) << which;
    }
    // The identities are the engine call's parties: the phone called the dial assistant,
    // which handed the call on to 301.
    struct Text {
        T::CALLINFO_STRING which;
        SwitchboardPartyType party;
        bool name;
        std::u16string value;
    };
    for (const auto& [which, party, name, value] : std::initializer_list<Text>{
             {T::CIS_CALLERIDNUMBER, SwitchboardPartyType_Caller, false, u"101"},
             {T::CIS_CALLERIDNAME, SwitchboardPartyType_Caller, true, u""},
             {T::CIS_CALLEDIDNUMBER, SwitchboardPartyType_Called, false, u"800"},
             {T::CIS_REDIRECTIONIDNUMBER, SwitchboardPartyType_Redirection, false, u"301"},
             {T::CIS_REDIRECTINGIDNUMBER, SwitchboardPartyType_Redirecting, false, u"800"}}) {
        Bstr v, engine;
        EXPECT_EQ(info->get_CallInfoString(which, &v), Platform::S_OK) << which;
        if (name)
            offered->get_PartyIDName(party, &engine);
        else
            offered->get_PartyID(party, &engine);
        EXPECT_EQ(v.View(), engine.View()) << which;
        EXPECT_EQ(v.View(), value) << which;
    }
    Variant special;
    ASSERT_EQ(info->get_CallInfoBuffer(T::CIB_DEVSPECIFICBUFFER, &special), Platform::S_OK);
    EXPECT_EQ(TextOfBytes(special), guid.View());

    ComPtr<T::ITBasicCallControl> control;
    ASSERT_EQ(info->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid()), Platform::S_OK);
    EXPECT_EQ(control->Answer(), Platform::S_OK);
    ASSERT_TRUE(sink.Hears(3));
    EXPECT_EQ(control->Hold(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(sink.Hears(4));
    EXPECT_EQ(control->Hold(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(sink.Hears(5));
    EXPECT_EQ(control->Disconnect(T::DC_NORMAL), Platform::S_OK);
    ASSERT_TRUE(sink.Hears(6));
    // Offering, connected, held, connected, disconnected (normal).
    EXPECT_EQ(sink.Heard(), (std::vector<std::string>{"notified", "state 4 cause 0", "state 2 cause 0",
                                                      "state 5 cause 0", "state 2 cause 0", "state 3 cause 1"}));
    offered = nullptr;
    info = nullptr;
    control = nullptr;
}

// The client places a call from a virtual line's address to a desk phone: the engine call
// carries the provider's creator text and is the client's call (no second telephony call
// comes of the engine's notices), the phone rings and, answered, both ends are connected.
TEST_F(LineBridgePhoneCallTest, AClientsCallFromAVirtualLineRingsADeskPhoneThatAnswersIt)
{
    auto address = client_.Address(u"A");
    ASSERT_TRUE(address);
    client_.Own(address.Get());
    const std::size_t before = RequestCount();
    ComPtr<Platform::IDispatch> made;
    ASSERT_EQ(address->CreateCall(Bstr(u"101"), T::LINEADDRESSTYPE_PHONENUMBER, T::TAPIMEDIATYPE_AUDIO, made.Put()),
              Platform::S_OK);
    ComPtr<T::ITBasicCallControl> control;
    ComPtr<T::ITCallInfo> info;
    made->QueryInterface(T::IID_ITBasicCallControl, control.PutVoid());
    made->QueryInterface(T::IID_ITCallInfo, info.PutVoid());
    ASSERT_EQ(control->Connect(Platform::VARIANT_TRUE), Platform::S_OK);
    // Placed: in progress from now on, whether or not the engine has told of any progress yet.
    T::CALL_STATE placing = T::CS_IDLE;
    ASSERT_EQ(info->get_CallState(&placing), Platform::S_OK);
    EXPECT_EQ(placing, T::CS_INPROGRESS);
    EXPECT_TRUE(Testing::Eventually([&] { return !RequestsSince(before).empty(); })) << "the phone is not rung";

    ComPtr<IEnumSwitchboardCall> calls;
    ASSERT_EQ(caller_->EnumerateCalls(calls.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCall> placed;
    std::uint32_t fetched = 0;
    ASSERT_EQ(calls->Next(1, placed.Put(), &fetched), Platform::S_OK);
    Bstr creator;
    placed->get_CreatorGuid(&creator);
    EXPECT_EQ(creator.View().substr(0, 36), u"1D1693B2-9043-4c92-9870-5676D9E61F0C");

    Hook(phone_.Get(), true);
    EXPECT_TRUE(Testing::Eventually([&] {
        T::CALL_STATE state = T::CS_IDLE;
        info->get_CallState(&state);
        return state == T::CS_CONNECTED;
    }));
    CCR_STATE engineState{};
    EXPECT_TRUE(Testing::Eventually(
        [&] { return placed->get_State(&engineState) == Platform::S_OK && engineState == CCR_STATE_CONNECTED; }));
    const auto heard = client_.sink->Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), std::string("notified")), 0) << "a second telephony call";
    EXPECT_EQ(control->Disconnect(T::DC_NORMAL), Platform::S_OK);
    Hook(phone_.Get(), false);
    placed = nullptr;
}

} // namespace
