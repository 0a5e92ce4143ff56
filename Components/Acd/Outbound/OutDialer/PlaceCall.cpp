/*
 * Dials an outbound request's number and starts a new session on the call it places. Execute reads
 * the dial record, asks the address translator whether the trustee may dial the destination, and
 * while the lines are busy repeats the question until the check time is used up or the stop fires.
 * It then fills a fresh session and parameter set, passes the distribution on in them and connects
 * the call. A number that cannot be dialled ends as a state on the request and the result 1. The
 * stop callback and the wait share stopped_.
 */
#include "Components/Acd/Outbound/OutDialer/PlaceCall.h"

#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"

#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"
#include "Components/Acd/Outbound/OutDialer/SingleAttemptSession.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::Variant;
namespace Sync = Platform::Sync;

constexpr HRESULT kDialModifierNotSupported = static_cast<HRESULT>(0x8004000A);
constexpr HRESULT kInvalidAddress = static_cast<HRESULT>(0x8004000C);
// A check period of 0 would never add up to the check time.
constexpr std::uint32_t kShortestCheckPeriod = 100;

std::int32_t State(std::u16string_view name) { return OutboundStates().Id(name); }

// A missing parameter is refused with E_INVALIDARG, while one of another type is converted: a
// number 5550100 arrives as the text "5550100".
Bstr RequiredText(Platform::IDispatch* params, const char16_t* name)
{
    Variant value;
    Check(FetchParam(params, name, value));
    if (value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
    Variant text;
    Check(Platform::ChangeType(text, value, Platform::VT_BSTR));
    return text.Str();
}

Bstr OptionalText(Platform::IDispatch* params, const char16_t* name)
{
    Bstr text;
    Check(ReadWideParam(params, name, text));
    return text;
}

// The session-context member; empty when it was never set.
Variant Member(IDispatchEx* session, const char16_t* name) { return GetByName(session, Bstr(name)); }

bool IsObject(const Variant& value)
{
    Variant object;
    return Platform::SUCCEEDED(Platform::ChangeType(object, value, Platform::VT_UNKNOWN)) && object.Unknown();
}

// The field ends the address when it is empty or holds the separator.
bool Appends(const Bstr& field)
{
    const std::u16string_view v = field.View();
    return !v.empty() && v.find(u'=') == std::u16string_view::npos;
}

} // namespace

// The fields are told apart by position alone, so the loop stops at the first one it cannot append
// instead of skipping it. With destination 100, caller number 200, no caller name and called name
// Ann the result is 100=200; appending Ann would put it in the caller name's place.
Bstr ComposeDialAddress(const Bstr& destination, const Bstr& callerNumber, const Bstr& callerName,
                        const Bstr& calledName)
{
    std::u16string address(destination.View());
    for (const Bstr* field : {&callerNumber, &callerName, &calledName}) {
        if (!Appends(*field)) break;
        address += u'=';
        address += field->View();
    }
    return Bstr(address);
}

// The block does not load without its locator; the translator and call hub pools are tested for
// null in Execute, just before their use.
std::int32_t CPlaceCall::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"ServiceBlock", 0, scenario);
    ReadObject(reader, u"CallEventHub", 0, callEventHub);
    ReadObject(reader, u"AddressTranslator", 0, addressTranslator);
    ComPtr<ILocationManagerLocalFactory> factory;
    Check(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                     ILocationManagerLocalFactory::iid, factory.PutVoid()));
    Check(factory->get_Locus(locator.Put()));
    // The counters are a statistic: a block that cannot open them still dials.
    static_cast<void>(counters.Open());
    return 1;
}

CPlaceCallRun::CPlaceCallRun(CPlaceCall* block) : CWorkingObject(block)
{
    Check(Sync::Event::Create(true, false, {}, stopped_));
}

HRESULT CPlaceCallRun::OnEvent(Platform::VARIANT_BOOL)
{
    stopped_.Set();
    return Platform::S_OK;
}

// Returns 0 once Connect has accepted the call, and 1 when the request was given a state that says
// why it was not dialled.
std::int32_t CPlaceCallRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    if (!params || !session) ThrowComError(Platform::E_POINTER);
    CPlaceCall& block = TheBlock();
    const bool closeOnCancel = block.settings.ClosePersonalRequestOnCancel() != 0;

    // The dial record.
    const Bstr destination = RequiredText(params, u"DestinationAddress");
    const Bstr lineName = RequiredText(params, u"LineName");
    Variant distributionValue;
    Check(FetchParam(params, u"Distribution", distributionValue));
    ComPtr<Acd::IACDDistribution> distribution = AsObject<Acd::IACDDistribution>(distributionValue);
    // The distribution is taken out of the caller's parameters here, because it goes on to those
    // of the new session; left in place, it would stay referenced from both.
    PutByName(params, Bstr(u"Distribution"), Variant());
    const Bstr callerNumber = OptionalText(params, u"CallerID");
    const Bstr callerName = OptionalText(params, u"CallerIDName");
    const Bstr calledName = OptionalText(params, u"CalledIDName");
    Variant multidialValue;
    Check(FetchParam(params, u"MultidialSession", multidialValue));

    ComPtr<Acd::IACDAgentSession> agentSession;
    Check(distribution->get_AgentSession(agentSession.Put()));
    ComPtr<Acd::IACDCustomerSession> customer;
    Check(distribution->get_CustomerSession(customer.Put()));
    if (!agentSession || !customer) ThrowComError(Platform::E_POINTER);
    ComPtr<Acd::IACDAgent> agent;
    Check(agentSession->get_AgentInfo(agent.Put()));
    ComPtr<Acd::IACDQueue> queue;
    Check(customer->get_Queue(queue.Put()));
    if (!agent || !queue) ThrowComError(Platform::E_POINTER);
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    Check(queue->get_Personal(&personal));
    // The trustee whose dialling rights apply is the one the number was checked against
    // when the request was stored: the agent's user for a personal queue, else the system user.
    Bstr trustee;
    if (personal) {
        Bstr agentId;
        Check(agent->get_AgentID(&agentId));
        ComPtr<ILmUserInfo> user;
        // A lookup that fails or finds nobody is not an error: the trustee stays empty and the
        // translator is asked with it like that.
        if (block.locator && Platform::SUCCEEDED(block.locator->get_UserInfoByLogonName(agentId, user.Put())) && user)
            Check(user->get_UserId(&trustee));
    } else {
        trustee = SystemUserSid();
    }

    std::int32_t connectionType = 0;
    {
        const Variant type = Member(session, u"AgentConnectionType");
        if (!type.IsEmpty()) {
            Variant converted;
            Check(Platform::ChangeType(converted, type, Platform::VT_I4));
            connectionType = converted.I4();
        }
    }
    bool doNotWait = false;
    {
        Variant value;
        // An absent property means false, so the request waits for a line. CPlacePersonalCallRun
        // stores true on the request for the agent's own attempt, and false for a redial.
        Check(customer->get_Property(Bstr(u"DoNotWaitFreeLine"), &value));
        if (!value.IsEmpty()) {
            Variant converted;
            Check(Platform::ChangeType(converted, value, Platform::VT_BOOL));
            doNotWait = converted.Bool() != 0;
        }
    }
    auto monitor = AsObject<Acd::IACDSessionHandlerNotification>(Member(session, u"OutboundCallMonitor"));
    auto request = AsObject<ZEZOutboundCampaignRequest>(Member(session, u"OutboundRequest"));
    Variant applicationData;
    {
        const Variant value = Member(session, u"ApplicationData");
        if (value.IsEmpty()) ThrowComError(Platform::E_INVALIDARG);
        Check(Platform::ChangeType(applicationData, value, Platform::VT_BSTR));
    }
    ComPtr<IMultidialSession> multidial;
    // The state changes in the loop below go through this object, whether the caller supplied it
    // or a single-attempt one is made here.
    if (!multidialValue.IsEmpty()) multidial = AsObject<IMultidialSession>(multidialValue);
    else multidial = CreateSingleAttemptSession(distribution, request, monitor, closeOnCancel);
    Variant monitoringCall;
    {
        const Variant value = Member(session, u"MonitoringCall");
        if (IsObject(value)) Check(Platform::ChangeType(monitoringCall, value, Platform::VT_DISPATCH));
    }

    // The dialling rights before every retry; the wait for a free line is bounded and ends
    // with the session's stop.
    const std::uint32_t checkTime = block.settings.NoFreeLinesCheckTime();
    // With a check time of 1000 and a period of 300 the waits end at 300, 600, 900 and 1200, since
    // the time is compared before each wait; the total can thus exceed the check time by less than
    // one period. A check time of 0 gives a single check without waiting.
    const std::uint32_t period = std::max(block.settings.NoFreeLinesCheckPeriod(), kShortestCheckPeriod);
    Subscription stopSink;
    // The order matters: the reset clears a stop left from an earlier run, the subscription
    // follows, and the fired flag is read last. A stop that fired before the subscription is
    // caught by the flag, a later one by OnEvent; a reset after subscribing could erase it.
    stopped_.Reset();
    if (stop) {
        stopSink.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        if (Platform::SUCCEEDED(stop->get_IsFired(&fired)) && fired) stopped_.Set();
    }
    std::uint64_t waited = 0;
    for (;;) {
        if (!block.addressTranslator) ThrowComError(Platform::E_POINTER);
        ComPtr<ISwitchboardAddressTranslator2> translator;
        Check(block.addressTranslator->Get2(ISwitchboardAddressTranslator2::iid, translator.PutVoid()));
        _SV_RESULT result = static_cast<_SV_RESULT>(0);
        // A failure of the check itself is treated as an invalid number, so the request ends in
        // Address Error instead of an exception.
        if (Platform::FAILED(translator->IsSequenceValid(trustee, destination, &result))) result = SVR_E_INVALID_SEQUENCE;
        // The result is read as flags, and the first match decides: an invalid number wins over a
        // forbidden one, and both win over busy lines, so a number that may not be dialled is
        // refused without waiting.
        if (result & SVR_E_INVALID_SEQUENCE) {
            Check(multidial->ChangeRequestState(State(u"Address Error")));
            Check(customer->Close());
            return 1;
        }
        if (result & SVR_E_FORBIDDEN_SEQUENCE) {
            Check(multidial->ChangeRequestState(State(u"Outbound Dialing Forbidden")));
            Check(customer->Close());
            return 1;
        }
        if (!(result & SVR_S_LINES_ARE_BUSY)) break;
        // A timeout leads to another check of rights and lines. With DoNotWaitFreeLine set, the
        // time used up or the stop set, control falls through to No Free Lines.
        if (!doNotWait && waited < checkTime &&
            Sync::Wait(stopped_, period, KELvo::ModuleClock()) == Sync::WAIT_TIMEOUT) {
            waited += period;
            continue;
        }
        block.counters.Increment(kNoFreeLineCounter);
        Check(multidial->ChangeRequestState(State(u"No Free Lines")));
        // Unlike the two refusals above, this path leaves the request open and marks it
        // unloadable.
        Check(customer->put_Unloadable(Platform::VARIANT_TRUE));
        return 1;
    }
    // From here on the stop of the current session no longer reaches this run; the placed call
    // gets newStop as its own.
    stopSink.Unadvise();

    // The new session on the placed call.
    ComPtr<IDispatchEx> newSession = CreateContextObject();
    ComPtr<IDispatchEx> newParams = CreateContextObject();
    ComPtr<IEventObject> newStop = CreateEventObject();
    ComPtr<IEventObject> disconnectionCause = CreateEventObject();
    {
        Variant causeEvent;
        Check(Platform::ChangeType(causeEvent, Variant(static_cast<Platform::IUnknown*>(disconnectionCause.Get())),
                                   Platform::VT_DISPATCH));
        PutByName(newSession.Get(), Bstr(u"DisconnectionCauseEvent"), causeEvent);
    }
    PutByName(newSession.Get(), Bstr(u"OutboundRequest"), Variant(static_cast<Platform::IDispatch*>(request.Get())));
    PutByName(newSession.Get(), Bstr(u"OutboundCallMonitor"), Variant(static_cast<Platform::IUnknown*>(monitor.Get())));
    PutByName(newSession.Get(), Bstr(u"AgentConnectionType"), Variant(connectionType));
    PutByName(newSession.Get(), Bstr(u"ApplicationData"), applicationData);
    PutByName(newSession.Get(), Bstr(u"MultidialSession"), Variant(static_cast<Platform::IDispatch*>(multidial.Get())));
    PutByName(newSession.Get(), Bstr(u"DialingPhoneNumber"), Variant(destination));
    PutByName(newSession.Get(), Bstr(u"MonitoringCall"), monitoringCall);
    // A predictive attempt stays counted for as long as the placed call's context lives: an
    // answered call waits there for its agent, and its end tells the pacer whether it got one.
    if (ComPtr<Platform::IUnknown> attempt = PredictiveAttemptToken(distribution.Get()))
        PutByName(newSession.Get(), Bstr(kPredictiveAttemptMember), Variant(attempt.Get()));
    PutByName(newParams.Get(), Bstr(u"Distribution"), Variant(static_cast<Platform::IDispatch*>(distribution.Get())));
    distribution = nullptr;

    const Bstr address = ComposeDialAddress(destination, callerNumber, callerName, calledName);
    if (!block.callEventHub) ThrowComError(Platform::E_POINTER);
    ComPtr<ITAPILineAccessProvider> lines;
    Check(block.callEventHub->Get2(ITAPILineAccessProvider::iid, lines.PutVoid()));
    ComPtr<ITAPILineAccess> line;
    Check(lines->GetLineAccess(lineName, line.Put()));
    if (!line) ThrowComError(Platform::E_POINTER);
    ComPtr<Platform::Telephony::ITBasicCallControl> call;
    Check(line->PlaceCall(address, block.scenario.Get(), service, newSession.Get(), newParams.Get(), newStop.Get(),
                          call.Put()));
    if (!call) ThrowComError(Platform::E_POINTER);
    // Counted before Connect, so a call that Connect refuses is included.
    block.counters.Increment(kPlacedCallsCounter);

    // With VARIANT_FALSE Connect works asynchronously: success means that dialling has begun, not
    // that someone answered.
    const HRESULT connected = call->Connect(Platform::VARIANT_FALSE);
    if (connected == kDialModifierNotSupported || connected == kInvalidAddress) {
        // The request ends as it does for an invalid sequence, but here the state is set on the
        // customer session directly.
        Check(customer->put_State(State(u"Address Error")));
        Check(customer->Close());
        return 1;
    }
    Check(connected);
    return 0;
}

} // namespace KELvo::Outbound
