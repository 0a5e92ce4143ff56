/*
 * Turns a live call into the facts the routing rules are matched against and gives back the branch
 * they choose. RouteSessionCall reads the rules, takes the current call from the session's
 * telephony context and lets FindPeerCall look for the second object with the same call id.
 * GatherRoutingFacts then reads both objects, and the rules pick the transition. Single facts that
 * cannot be read are passed over, while errors in finding the peer are raised.
 */
#include "Components/ServiceBlocks/Greeter/Router.h"

namespace KELvo::Greeter {

namespace Tel = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using ServiceBlocks::Check;

namespace {

// The telephony address types as the routing model numbers them.
std::int32_t ModelAddressType(std::int32_t telephony)
{
    // Any other value, 0 included, becomes 2.
    switch (telephony) {
    case 0x1: return 3;  // phone number
    case 0x4: return 4;  // e-mail name
    case 0x10: return 5; // domain name
    case 0x8: return 6;  // IP address
    default: return 2;
    }
}

AA::CCallerID NumberOf(Tel::ITCallInfo* call, Tel::CALLINFO_LONG typeItem, Tel::CALLINFO_STRING numberItem)
{
    AA::CCallerID id;
    std::int32_t type = 0;
    Bstr number;
    // Both reads have to succeed; a type without a number is dropped, and the id stays at its
    // defaults.
    if (Platform::FAILED(call->get_CallInfoLong(typeItem, &type)) ||
        Platform::FAILED(call->get_CallInfoString(numberItem, &number)))
        return id;
    id.addressType = ModelAddressType(type);
    id.number = number.IsNull() ? std::u16string() : std::u16string(number.View());
    return id;
}

// A missing locator, an unknown number and a failed read all give false, so the caller then keeps
// the number as a real redirection.
bool IsDialAssistantLine(ILocationManager* locator, const std::u16string& number)
{
    if (!locator) return false;
    ComPtr<ILmLineInfo> line;
    if (Platform::FAILED(locator->get_LineInfoByNumber(Bstr(number), line.Put())) || !line) return false;
    LM_LINEKIND kind{};
    return Platform::SUCCEEDED(line->get_Kind(&kind)) && kind == LMLK_DIAL_ASSISTANT_LINE;
}

// Goes from the call object over the switchboard's call to its line; a step that fails, or a kind
// other than internal and external, adds no bit.
std::uint32_t LineKindBits(Tel::ITCallInfo* peer)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    if (Platform::FAILED(peer->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid())) ||
        !access)
        return 0;
    ComPtr<ISwitchboardCall> call;
    if (Platform::FAILED(access->get_SwitchboardCall(call.Put())) || !call) return 0;
    ComPtr<ISwitchboardLine> line;
    if (Platform::FAILED(call->get_Parent(line.Put())) || !line) return 0;
    SwitchboardLineKind kind{};
    if (Platform::FAILED(line->get_Kind(&kind))) return 0;
    if (kind == SwitchboardLineKind_Internal) return AA::kCallInternal;
    if (kind == SwitchboardLineKind_External) return AA::kCallExternal;
    return 0;
}

} // namespace

ComPtr<Tel::ITCallInfo> FindPeerCall(ITAPIContext* context, Tel::ITCallInfo* call)
{
    ComPtr<ITAPIEnumerator> enumerator;
    Check(context->QueryInterface(ITAPIEnumerator::iid, enumerator.PutVoid()));
    ComPtr<Tel::IEnumCall> calls;
    std::int32_t count = 0;
    Check(enumerator->EnumerateCalls(call, calls.Put(), &count));
    std::int32_t id = 0;
    Check(call->get_CallInfoLong(Tel::CIL_CALLID, &id));
    if (!calls) return nullptr;
    for (;;) {
        ComPtr<Tel::ITCallInfo> other;
        Platform::ULONG fetched = 0;
        // Next gives S_OK only for a full count, so the end of the list and a failure both end in
        // null.
        if (calls->Next(1, other.Put(), &fetched) != Platform::S_OK || fetched != 1 || !other) return nullptr;
        std::int32_t otherId = 0;
        Check(other->get_CallInfoLong(Tel::CIL_CALLID, &otherId));
        // The id alone is not enough, since the session's own object carries it as well.
        if (otherId == id && !ServiceBlocks::SameObject(other.Get(), call)) return other;
    }
}

AA::CRoutingCallData GatherRoutingFacts(Tel::ITCallInfo* call, Tel::ITCallInfo* peer, ILocationManager* locator,
                                        const AA::CSystemTime& now)
{
    AA::CRoutingCallData facts;
    // Leaves before filled is set, which happens only at the end, once the facts were gathered.
    if (!call || !peer) return facts;
    // Minutes since midnight: 14:30 gives 870.
    facts.minuteOfDay = now.wHour * 60 + now.wMinute;
    facts.dayOfWeek = now.wDayOfWeek;

    ComPtr<Tel::ITAddress> address;
    Bstr lineName;
    if (Platform::SUCCEEDED(peer->get_Address(address.Put())) && address &&
        Platform::SUCCEEDED(address->get_AddressName(&lineName)) && !lineName.IsNull())
        facts.lineName = std::u16string(lineName.View());

    facts.caller = NumberOf(call, Tel::CIL_CALLERIDADDRESSTYPE, Tel::CIS_CALLERIDNUMBER);
    facts.called = NumberOf(call, Tel::CIL_CALLEDIDADDRESSTYPE, Tel::CIS_CALLEDIDNUMBER);
    facts.redirecting = NumberOf(call, Tel::CIL_REDIRECTINGIDADDRESSTYPE, Tel::CIS_REDIRECTINGIDNUMBER);
    facts.redirection = NumberOf(call, Tel::CIL_REDIRECTIONIDADDRESSTYPE, Tel::CIS_REDIRECTIONIDNUMBER);
    facts.connected = NumberOf(call, Tel::CIL_CONNECTEDIDADDRESSTYPE, Tel::CIS_CONNECTEDIDNUMBER);
    // A call a dial assistant passed on counts as not redirected.
    if (!facts.redirecting.number.empty() && IsDialAssistantLine(locator, facts.redirecting.number))
        facts.redirecting.number.clear();

    std::uint32_t type = 0;
    // Tested after a dial assistant's number was cleared above, so such a call gets no transfer
    // bit.
    if (!facts.redirecting.number.empty()) type |= AA::kCallBlindTransfer;
    // Two calls in the hub do not make a conference; the bit needs at least three.
    ComPtr<Tel::ITCallHub> hub;
    std::int32_t inHub = 0;
    if (Platform::SUCCEEDED(call->get_CallHub(hub.Put())) && hub && Platform::SUCCEEDED(hub->get_NumCalls(&inHub)) &&
        inHub >= 3)
        type |= AA::kCallConference;
    std::int32_t related = 0;
    if (Platform::SUCCEEDED(peer->get_CallInfoLong(Tel::CIL_RELATEDCALLID, &related)) && related != 0)
        type |= AA::kCallConsultative;
    // Only an origin equal to outbound counts as outgoing; other origins that can be read count as
    // incoming, and a failed read sets neither bit.
    std::int32_t origin = 0;
    if (Platform::SUCCEEDED(call->get_CallInfoLong(Tel::CIL_ORIGIN, &origin)))
        type |= origin == static_cast<std::int32_t>(Tel::LINECALLORIGIN_OUTBOUND) ? AA::kCallOutgoing : AA::kCallIncoming;
    type |= LineKindBits(peer);
    facts.callType = type;
    facts.faxTone = false;
    facts.filled = true;
    return facts;
}

std::int32_t RouteSessionCall(std::u16string_view data, Platform::IDispatch* session, ILocationManager* locator)
{
    AA::CRouterData rules;
    CTextArchive archive(data);
    rules.Deserialize(archive);
    const ComPtr<ITAPIContext> context = ServiceBlocks::GetTAPIContext(session);
    const ComPtr<Tel::ITCallInfo> call = ServiceBlocks::CurrentCall(context.Get());
    const ComPtr<Tel::ITCallInfo> peer = FindPeerCall(context.Get(), call.Get());
    return rules.SelectTransition(GatherRoutingFacts(call.Get(), peer.Get(), locator, AA::RoutingLocalTime()));
}

} // namespace KELvo::Greeter
