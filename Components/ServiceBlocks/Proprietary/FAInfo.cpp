// FAInfo: the user's calls around the session call, ordered as the telephony context
// numbered them, and what a call-feature menu may offer on them.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <vector>

namespace KELvo::CallTools {

namespace {

constexpr int kPartyAttempts = 50;
constexpr std::uint32_t kPartyRetryMs = 20;
constexpr std::int32_t kConferenceOrigin = 64;
// The recording call kept with a call while it is recorded.
constexpr char16_t kRecordingKey[] = u"{F6477794-D53B-44a2-A0C1-58C870E76828}";
constexpr char16_t kInterveneAnyCall[] = u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}";

enum EntryFlags : std::uint32_t {
    kOriginal = 1,
    kConferenceHost = 2,
    kConferenceMember = 4,
    kConsultative = 8,
    kHasConsultation = 16,
};

struct CallListEntry {
    ComPtr<Tel::ITCallInfo> call;
    std::int32_t id = 0;
    std::int32_t relatedId = 0;
    std::int32_t sequenceNumber = 0;
    std::uint32_t flags = 0;
};

std::vector<ComPtr<Tel::ITCallInfo>> Drain(Tel::IEnumCall* calls)
{
    std::vector<ComPtr<Tel::ITCallInfo>> all;
    for (;;) {
        ComPtr<Tel::ITCallInfo> call;
        Platform::ULONG fetched = 0;
        if (!calls || calls->Next(1, call.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        if (call) all.push_back(std::move(call));
    }
    return all;
}

bool IsLive(Tel::ITCallInfo* call)
{
    Tel::CALL_STATE state = Tel::CS_IDLE;
    Check(call->get_CallState(&state));
    return state != Tel::CS_IDLE && state != Tel::CS_DISCONNECTED;
}

Bstr LineName(Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    if (!address) ThrowComError(Platform::E_UNEXPECTED);
    Bstr name;
    Check(address->get_AddressName(&name));
    return name;
}

// The switchboard call behind a telephony call, or none when the call has no access to one.
ComPtr<ISwitchboardCall> SwitchboardCallOrNone(Tel::ITCallInfo* call)
{
    ComPtr<Msp::ISwitchboardCallAccess> access;
    if (!call || Platform::FAILED(call->QueryInterface(Msp::ISwitchboardCallAccess::iid, access.PutVoid())) || !access)
        return {};
    ComPtr<ISwitchboardCall> switchboardCall;
    Check(access->get_SwitchboardCall(switchboardCall.Put()));
    return switchboardCall;
}

bool OnServiceLine(ILocationManager* locator, Tel::ITCallInfo* call)
{
    ComPtr<ILmLineInfo> line;
    Check(locator->get_LineInfo(LineName(call), line.Put()));
    if (!line) ThrowComError(Platform::E_UNEXPECTED);
    LM_LINEKIND kind = LMLK_UNKNOWN;
    Check(line->get_Kind(&kind));
    return kind != LMLK_INTERNAL_LINE && kind != LMLK_EXTERNAL_LINE && kind != LMLK_RECORD_ASSISTANT_LINE &&
           kind != LMLK_PROXY_LINE;
}

Variant CallValue(const ComPtr<Tel::ITCallInfo>& call)
{
    return call ? Variant(static_cast<Platform::IDispatch*>(call.Get())) : Variant();
}

// The live calls on the party call's line that have a switchboard call, ascending by the
// context's sequence number, conference members of a listed host left out, consultation
// pairs marked.
std::vector<CallListEntry> BuildCalls(ITAPIContext* context, Tel::ITCallInfo* party, Tel::CALLINFO_LONG idItem)
{
    ComPtr<Tel::ITAddress> address;
    Check(party->get_Address(address.Put()));
    std::int32_t partyRelated = 0;
    Check(party->get_CallInfoLong(Tel::CIL_RELATEDCALLID, &partyRelated));
    ComPtr<Tel::IEnumCall> onAddress;
    Check(context->EnumerateCallsOnAddress(address.Get(), onAddress.Put()));
    std::vector<CallListEntry> calls;
    for (ComPtr<Tel::ITCallInfo>& x : Drain(onAddress.Get())) {
        if (!IsLive(x.Get()) || SameObject(x.Get(), party) || !SwitchboardCallOrNone(x.Get())) continue;
        CallListEntry entry;
        entry.call = x;
        Check(context->get_CallSequenceNumber(x.Get(), &entry.sequenceNumber));
        ComPtr<Tel::ITCallHub> hub;
        if (x->get_CallHub(hub.Put()) == Platform::S_OK && hub) {
            std::int32_t parties = 0;
            Check(hub->get_NumCalls(&parties));
            if (parties > 2) {
                std::int32_t origin = 0;
                Check(x->get_CallInfoLong(Tel::CIL_ORIGIN, &origin));
                entry.flags |= origin == kConferenceOrigin ? kConferenceHost : kConferenceMember;
            }
        }
        Check(x->get_CallInfoLong(idItem, &entry.id));
        Check(x->get_CallInfoLong(Tel::CIL_RELATEDCALLID, &entry.relatedId));
        if (entry.id == partyRelated) entry.flags |= kOriginal;
        // Before the first entry not numbered lower: of equal numbers, the later one first.
        auto at = std::lower_bound(calls.begin(), calls.end(), entry.sequenceNumber,
                                   [](const CallListEntry& e, std::int32_t n) { return e.sequenceNumber < n; });
        calls.insert(at, std::move(entry));
    }
    std::erase_if(calls, [&](const CallListEntry& e) {
        return (e.flags & kConferenceMember) && std::any_of(calls.begin(), calls.end(), [&](const CallListEntry& h) {
                   return (h.flags & kConferenceHost) && h.id == e.id;
               });
    });
    for (CallListEntry& p : calls) {
        if (p.relatedId == 0) continue;
        auto f = std::find_if(calls.begin(), calls.end(), [&](const CallListEntry& e) { return e.id == p.relatedId; });
        if (f == calls.end()) continue;
        p.flags |= kConsultative;
        f->flags |= kHasConsultation;
    }
    return calls;
}

} // namespace

std::int32_t CFAInfo::LoadConfig(IConfigObjectReader*)
{
    ComPtr<ILocationManager> made;
    const HRESULT hr = Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                                  IID_ILocationManager, made.PutVoid());
    if (Platform::FAILED(hr)) ThrowComError(hr);
    if (!made) ThrowComError(Platform::E_NOINTERFACE);
    locator = made;
    return 1;
}

std::int32_t CFAInfoRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ILocationManager* locator = TheBlock().locator.Get();
    const Tel::CALLINFO_LONG idItem = CallIdItem();
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> own = CurrentCall(context.Get());
    auto put = [&](const char16_t* name, const Variant& value) { PutByName(params, Bstr(name), value); };
    for (const char16_t* name :
         {u"SwapToConsult", u"SwapToOriginal", u"HaveNextCall", u"HavePrevCall", u"CanCreateConsultative",
          u"CanCompleteTransfer", u"CanCompleteConference", u"CanMakeCall", u"CanParkCall", u"CanHoldCall",
          u"CanDisconnectCall"})
        put(name, Variant(false));
    auto noBranch = [&] {
        put(u"FIReturnValue", Variant(std::int32_t{1}));
        return 1;
    };

    // The user's call paired with the session call may join the group a moment later.
    ComPtr<Tel::ITCallInfo> party;
    for (int attempt = 0; attempt < kPartyAttempts && !party; ++attempt) {
        if (attempt > 0) WaitForAnyEvent({}, kPartyRetryMs);
        ComPtr<Tel::IEnumCall> group;
        Check(context->EnumerateCalls(own.Get(), group.Put(), nullptr));
        for (ComPtr<Tel::ITCallInfo>& call : Drain(group.Get()))
            if (IsLive(call.Get()) && !SameObject(call.Get(), own.Get())) {
                party = call;
                break;
            }
    }
    if (!party) return noBranch();
    const Bstr partyLine = LineName(party.Get());

    std::vector<CallListEntry> calls = BuildCalls(context.Get(), party.Get(), idItem);
    if (calls.empty()) return noBranch();
    auto originalAt = std::find_if(calls.begin(), calls.end(), [](const CallListEntry& e) { return e.flags & kOriginal; });
    if (originalAt == calls.end()) {
        originalAt = calls.begin();
        originalAt->flags |= kOriginal;
    }
    const CallListEntry& o = *originalAt;
    ComPtr<Tel::ITCallInfo> original = o.call, main, consultation;
    if (o.flags & kHasConsultation) {
        main = o.call;
        auto c = std::find_if(calls.begin(), calls.end(), [&](const CallListEntry& e) { return e.relatedId == o.id; });
        if (c != calls.end()) consultation = c->call;
    } else if (o.flags & kConsultative) {
        auto m = std::find_if(calls.begin(), calls.end(), [&](const CallListEntry& e) { return e.id == o.relatedId; });
        if (m != calls.end()) main = m->call;
        consultation = o.call;
    } else {
        main = o.call;
    }
    auto pairedWithOriginal = [&](const CallListEntry& e) {
        return SameObject(e.call.Get(), main.Get()) || SameObject(e.call.Get(), consultation.Get());
    };
    ComPtr<Tel::ITCallInfo> previous, next;
    for (auto it = originalAt; it != calls.begin();)
        if (!pairedWithOriginal(*--it)) {
            previous = it->call;
            break;
        }
    for (auto it = originalAt + 1; it != calls.end(); ++it)
        if (!pairedWithOriginal(*it)) {
            next = it->call;
            break;
        }

    bool canStartRecording = false, canStopRecording = false;
    ComPtr<ISwitchboardCall> originalSwitchboard = SwitchboardCallOrNone(original.Get());
    if (originalSwitchboard) {
        ComPtr<ISwitchboardCall> recording;
        Check(originalSwitchboard->_GetCallToDisconnectOnIdle(Bstr(kRecordingKey), recording.Put()));
        canStopRecording = recording != nullptr;
        canStartRecording = !canStopRecording;
    }

    Bstr pam, dialAssistant, recordAssistant;
    bool mayIntervene = false;
    ComPtr<ILmUserInfo> user;
    const HRESULT owner = locator->get_OwnerInfo(partyLine, user.Put());
    if (Platform::SUCCEEDED(owner) && user) {
        Check(user->get_DialAssistant(&dialAssistant));
        if (owner == Platform::S_OK) {
            Platform::VARIANT_BOOL right = Platform::VARIANT_FALSE;
            Check(user->get_AccessRight(Bstr(kInterveneAnyCall), &right));
            mayIntervene = right != Platform::VARIANT_FALSE;
            Check(user->get_PersonalAttendantAdmin(&pam));
            ComPtr<IEnumLmLine> lines;
            Check(user->EnumerateVirtualLines(lines.Put()));
            for (;;) {
                ComPtr<ILmLineInfo> line;
                Platform::ULONG fetched = 0;
                if (!lines || lines->Next(1, line.Put(), &fetched) != Platform::S_OK || fetched == 0 || !line) break;
                LM_LINEKIND kind = LMLK_UNKNOWN;
                Check(line->get_Kind(&kind));
                if (kind != LMLK_RECORD_ASSISTANT_LINE) continue;
                Check(line->get_DialableNumber(&recordAssistant));
                break;
            }
        }
    }
    if (recordAssistant.View().empty()) canStartRecording = false;
    put(u"PartyName", Variant(partyLine));

    ComPtr<Tel::ITCallInfo> originalParty;
    {
        ComPtr<Tel::IEnumCall> group;
        std::int32_t count = 0;
        Check(context->EnumerateCalls(original.Get(), group.Put(), &count));
        if (count <= 2)
            for (ComPtr<Tel::ITCallInfo>& call : Drain(group.Get())) {
                if (SameObject(call.Get(), original.Get())) continue;
                Tel::CALL_STATE state = Tel::CS_IDLE;
                Check(call->get_CallState(&state));
                if (state != Tel::CS_HOLD) continue;
                originalParty = call;
                break;
            }
    }
    put(u"PartyCall", CallValue(party));
    put(u"OriginalCall", CallValue(original));
    put(u"ConsultativeCall", CallValue(consultation));
    put(u"MainCall", CallValue(main));
    put(u"OriginalCallParty", CallValue(originalParty));
    put(u"CanIntervent", Variant(originalParty != nullptr && mayIntervene));
    put(u"HaveOriginalCall", Variant(original != nullptr));

    put(u"SwapToConsult", Variant(false));
    put(u"SwapToOriginal", Variant(false));
    if (consultation) {
        const bool onMain = SameObject(original.Get(), main.Get());
        put(u"CoupledCall", CallValue(onMain ? consultation : main));
        put(onMain ? u"SwapToConsult" : u"SwapToOriginal", Variant(true));
    }

    bool serviceLine = false;
    {
        ComPtr<Tel::IEnumCall> group;
        Check(context->EnumerateCalls(original.Get(), group.Put(), nullptr));
        for (ComPtr<Tel::ITCallInfo>& call : Drain(group.Get()))
            if (IsLive(call.Get()) && OnServiceLine(locator, call.Get())) {
                serviceLine = true;
                break;
            }
    }
    // Each flag's conditions: a consultation call, a service-line call in the original
    // call's group, a dial assistant, an original call; Any: either.
    enum Cell { T, F, Any };
    const struct {
        const char16_t* flag;
        Cell cells[4];
    } capabilities[] = {
        {u"CanCreateConsultative", {F, F, T, T}}, {u"CanCompleteTransfer", {T, Any, Any, T}},
        {u"CanCompleteConference", {T, Any, Any, T}}, {u"CanMakeCall", {Any, F, T, Any}},
        {u"CanParkCall", {Any, Any, Any, T}}, {u"CanHoldCall", {Any, Any, Any, T}},
        {u"CanDisconnectCall", {Any, Any, Any, T}},
    };
    const bool conditions[4] = {consultation != nullptr, serviceLine, !dialAssistant.View().empty(), original != nullptr};
    for (const auto& row : capabilities) {
        bool granted = true;
        for (int i = 0; i < 4; ++i)
            if (row.cells[i] != Any && (row.cells[i] == T) != conditions[i]) granted = false;
        put(row.flag, Variant(granted));
    }

    put(u"NextCall", CallValue(next));
    put(u"HaveNextCall", Variant(next != nullptr));
    put(u"PrevCall", CallValue(previous));
    put(u"HavePrevCall", Variant(previous != nullptr));
    put(u"CanStartRecording", Variant(canStartRecording));
    put(u"CanStopRecording", Variant(canStopRecording));

    bool muted = false;
    if (originalSwitchboard) {
        Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
        Check(originalSwitchboard->get_IsMute(&mute));
        muted = mute != Platform::VARIANT_FALSE;
    }
    put(u"CanMuteCall", Variant(originalSwitchboard != nullptr && !muted));
    put(u"CanUnmuteCall", Variant(originalSwitchboard != nullptr && muted));

    put(u"CanLaunchPAAA", Variant(!pam.View().empty()));
    put(u"PAM", Variant(pam.IsNull() ? Bstr(u"") : pam));
    put(u"DA", Variant(dialAssistant.IsNull() ? Bstr(u"") : dialAssistant));
    put(u"RAPhoneNumber", Variant(recordAssistant.IsNull() ? Bstr(u"") : recordAssistant));
    put(u"FIReturnValue", Variant(std::int32_t{0}));
    return 0;
}

} // namespace KELvo::CallTools
