// The external line's calls: the channels' events (handled one at a time on the line's
// queue), the incoming call an offered channel becomes, the dial of a call another line
// offers, and what the line's calls tell it about their progress.
#include "Components/Switchboard/Engine/ExternalLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/CallHub.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include <cstdio>

namespace KELvo {

namespace {

using Platform::Bstr;

// Event log category passed with both engine events written below, the failed incoming call and
// the failed dial.
constexpr std::uint16_t kCategoryGeneral = 1;
// Compared with the full state value, substate included, so the steps of the in-progress group
// numbered below PROCEEDING do not join the channel to the call's group.
constexpr std::int32_t kFirstProgressJoining = CCR_STATE_PROCEEDING;

// Only failure codes throw. Success codes such as S_FALSE pass, so a caller to whom S_OK and
// S_FALSE differ must compare the result itself.
void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

std::string Hex(HRESULT hr, const char* format)
{
    // Sixteen bytes hold the longest text the callers ask for: "0x%08x" gives ten characters plus
    // the terminator, as in 0x8000FFFF for E_UNEXPECTED. The format must take exactly one unsigned
    // value.
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(hr));
    return text;
}

// The name of the user whose extension `number` is, as the locator knows her; null when no
// user has it (or the locator cannot say).
Bstr UserNameOfNumber(CVirtualPBX* engine, const Bstr& number)
{
    ComPtr<ILocationManager> locator = engine ? engine->LocationManager() : nullptr;
    ComPtr<ILmUserInfo> user;
    Bstr name;
    // Each step must return exactly S_OK, so S_FALSE counts as "not found" too. An empty display
    // name also ends as null, which lets the caller keep the name it already has.
    if (!locator || locator->get_OwnerInfoByNumber(number, user.Put()) != Platform::S_OK || !user ||
        user->get_DisplayName(&name) != Platform::S_OK || name.Empty())
        return Bstr();
    return name;
}

// The ID is the key under which events find their entry in the channel pool; a null resource
// throws instead of yielding 0.
std::uint32_t ChannelId(IResourceInfo* resource)
{
    if (!resource) ThrowComError(Platform::E_UNEXPECTED);
    Platform::ULONG id = 0;
    Check(resource->get_ID(&id));
    return id;
}

ComPtr<ISwitchboardCallInternal> InternalOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallInternal> internal;
    Check(call->QueryInterface(IID_ISwitchboardCallInternal, internal.PutVoid()));
    return internal;
}

// Plain joining of the texts: prefix "0" and number "5551234" give "05551234". An empty number
// would give the bare prefix, so callers test for that first.
Bstr Prefixed(const Bstr& prefix, const Bstr& number)
{
    return Bstr(std::u16string(prefix.View()) + std::u16string(number.View()));
}

} // namespace

// ---- Resource events ----

void CExternalLine::TakeEventRecord(const ResourceEventRecord& record)
{
    // The record is captured by value because the step runs later on the line's queue, when the
    // caller's reference may be gone.
    PostStep([record](CExternalLine& line) { line.Dispatch(record); });
}

// Picks the handler by the record's type. When the information request failed, the call goes on
// all the same, with the entry's identity fields left as they are.
void CExternalLine::Dispatch(const ResourceEventRecord& event)
{
    if (auto* state = ResourceRecordAs<CallChannelStateEvent>(event.record))
        StateStep(event.resource.Get(), state->State);
    else if (auto* info = ResourceRecordAs<CallChannelInfoEvent>(event.record))
        InformationStep(event.resource.Get(), *info);
    else if (ResourceRecordAs<CallChannelInfoFailedEvent>(event.record))
        AnswerOrIncomingCall(event.resource.Get());
    else
        // The lock events too: channels are locked synchronously by GetLock.
        ThrowComError(Platform::E_UNEXPECTED);
}

// Call and channel are copied out under the channel lock and used after it is released. The
// binding can change meanwhile, so the cases that unbind look the entry up again and compare its
// call with the copy.
void CExternalLine::StateStep(IResourceInfo* resource, CCR_STATE state)
{
    const std::uint32_t id = ChannelId(resource);
    ComPtr<ISwitchboardCallInternal> call;
    ComPtr<ICallChannel> channel;
    {
        std::lock_guard lock(channels_.Mutex());
        ChannelEntry* entry = channels_.Find(id);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        call = entry->call;
        channel = entry->channel;
    }
    // The mask drops the substate only for choosing the case. The full value is still needed
    // below, for the joining threshold, the peer's state and the disconnect reason.
    switch (state & CCR_STATE_STATE_GROUP_MASK) {
    case CCR_STATE_INPROGRESS_:
        if (!call) break;
        // The far end is reached from PROCEEDING on: its early media goes to the caller.
        if (state >= kFirstProgressJoining) Join(call.Get(), id);
        {
            // The call at the other end gets the full state, substate included, so it can follow
            // the trunk's progress.
            ComPtr<ISwitchboardCallInternal> peer;
            ComPtr<IUnknown> peerGuard;
            call->GetPeer(&peer, &peerGuard);
            if (peer) peer->PostSetState(state);
        }
        break;
    case CCR_STATE_OFFERED_: {
        // Counted before anything can refuse the call, so offers turned away for overload are
        // included.
        IncrementCounter(EngineCounter::IncomingChannelOffers);
        ComPtr<IIncomingCallChannel> incoming;
        Check(channel->QueryInterface(IID_IIncomingCallChannel, incoming.PutVoid()));
        // S_OK: the information (or its failure) follows as an event of its own.
        if (incoming->RequestCallInfo() == Platform::S_OK) break;
        // Reached on any result but S_OK, failures included: no information event is awaited then.
        // With auto answer the channel is only answered here, and the call is made when CONNECTED
        // arrives without one.
        if (autoAnswer_)
            Check(incoming->Answer());
        else
            IncomingCall(resource);
        break;
    }
    case CCR_STATE_CONNECTED_:
        if (call) {
            // Does nothing for an incoming call, which PlaceIncomingCall has already marked
            // joined. A dialled call is selected here if no progress state from PROCEEDING on did
            // it earlier.
            Join(call.Get(), id);
            call->Answer(); // an incoming call connected already when its target answered
        } else if (autoAnswer_) {
            IncomingCall(resource);
        }
        break;
    case CCR_STATE_ONHOLD_:
        break;
    case CCR_STATE_DISCONNECTED_:
        channel->Disconnect(CCR_DISCONNECT_NORMAL);
        if (call) {
            // The substate bits of a disconnected state carry the reason, which is passed on to
            // the call.
            call->Disconnect(static_cast<CCR_DISCONNECT>(state & CCR_STATE_SUBSTATE_MASK));
            // Declared before the lock guard, so it is destroyed after it: the reference to the
            // call is released once the channel lock is free. The same order is kept wherever an
            // entry is unbound.
            ComPtr<ISwitchboardCallInternal> unbound;
            std::lock_guard lock(channels_.Mutex());
            // Disconnecting the call may already have led to CallEnding and unbound the entry, or
            // another call may be bound by now; only the call read at the top is removed.
            if (ChannelEntry* entry = channels_.Find(id); entry && entry->call.Get() == call.Get())
                unbound = entry->Unbind();
        }
        break;
    case CCR_STATE_IDLE_: {
        if (call) call->Disconnect(CCR_DISCONNECT_NORMAL);
        ComPtr<ISwitchboardCallInternal> unbound;
        std::lock_guard lock(channels_.Mutex());
        if (ChannelEntry* entry = channels_.Find(id)) {
            if (call && entry->call.Get() == call.Get()) unbound = entry->Unbind();
            // The channel goes back to the pool here, on idle, and not on DISCONNECTED, which only
            // unbinds the call.
            channels_.Free(entry->channel.Get());
        }
        break;
    }
    default:
        ThrowComError(Platform::E_UNEXPECTED);
    }
}

// Puts the channel into its call's resource group once per binding. It may be called for several
// states in a row: the joined flag makes repeats harmless, and a channel rebound to another call
// in the meantime is left alone.
void CExternalLine::Join(ISwitchboardCallInternal* call, std::uint32_t id)
{
    std::lock_guard lock(channels_.Mutex());
    ChannelEntry* entry = channels_.Find(id);
    if (!entry || entry->joined || entry->call.Get() != call) return;
    ComPtr<IResourceGroup> group = call->GetResourceGroup();
    if (!group) return;
    Check(group->SelectSResource(entry->channel.Get()));
    // Set only after the selection succeeded. If there was no group yet or the selection threw, a
    // later state tries again.
    entry->joined = true;
}

void CExternalLine::InformationStep(IResourceInfo* resource, const CallChannelInfoEvent& info)
{
    const std::uint32_t id = ChannelId(resource);
    {
        std::lock_guard lock(channels_.Mutex());
        ChannelEntry* entry = channels_.Find(id);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        // The identity must be in the entry before the next step, because PlaceIncomingCall reads
        // it from there and not from the event. With auto answer that happens only after
        // CONNECTED.
        entry->callerId = info.bstrCallerID;
        entry->callerIdName = info.bstrCallerIDName;
        entry->calledId = info.bstrCalledID;
        entry->calledIdName = info.bstrCalledIDName;
    }
    AnswerOrIncomingCall(resource);
}

// With auto answer the call is made when the answered channel reports connected.
void CExternalLine::AnswerOrIncomingCall(IResourceInfo* resource)
{
    if (!autoAnswer_) return IncomingCall(resource);
    ComPtr<IIncomingCallChannel> incoming;
    Check(resource->QueryInterface(IID_IIncomingCallChannel, incoming.PutVoid()));
    Check(incoming->Answer());
}

void CExternalLine::IncomingCall(IResourceInfo* resource)
{
    const std::uint32_t id = ChannelId(resource);
    ComPtr<ICallChannel> channel;
    {
        std::lock_guard lock(channels_.Mutex());
        ChannelEntry* entry = channels_.Find(id);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        channel = entry->channel;
        // Taken under the same lock as the lookup, so no other thread can act on the entry between
        // the two.
        channels_.Take(channel.Get());
    }
    // One copy serves both the attempt and the failure event, so a reload in between cannot make
    // the event name an address that was not tried.
    const Bstr destination = Configuration().attendantAddress;
    try {
        PlaceIncomingCall(channel.Get(), id, destination);
    } catch (const ComError& e) {
        // An overload refusal writes no event, but the channel is still disconnected and the error
        // still passed on.
        if (e.Error() != SWITCHBOARD_E_OVERLOADING_DETECTED) {
            const Bstr description = e.Description();
            WriteEngineEvent(kCategoryGeneral, MSG_SWITCHBOARD_SPECIAL_CALL_ON_INBOUND_FAILED,
                             {NameCopy().Utf8(), destination.Utf8(), Hex(e.Error(), "0x%08x"), description.Utf8()});
        }
        channel->Disconnect(CCR_DISCONNECT_FAILED);
        throw;
    }
}

// Builds the pair of calls in one hub: the first stands for the outside caller and is bound to the
// channel, the second is offered to the line that the translated address leads to. The channel
// must already be taken by IncomingCall.
void CExternalLine::PlaceIncomingCall(ICallChannel* channel, std::uint32_t id, const Bstr& destination)
{
    CVirtualPBX* engine = CheckAttached();
    // Tested before the address is translated or a hub created, so a refused call costs little and
    // leaves nothing to undo.
    if (engine->IsOverloaded()) ThrowComErrorMessage(SWITCHBOARD_E_OVERLOADING_DETECTED);
    // Only the identity texts are copied, so translation, user lookup and call creation can run
    // without the channel lock.
    ChannelEntry copy;
    {
        std::lock_guard lock(channels_.Mutex());
        ChannelEntry* entry = channels_.Find(id);
        if (!entry) ThrowComError(Platform::E_UNEXPECTED);
        copy.callerId = entry->callerId;
        copy.callerIdName = entry->callerIdName;
        copy.calledId = entry->calledId;
        copy.calledIdName = entry->calledIdName;
    }
    // With ATF_Lock the translation brings a lock object along with the line and address; it must
    // be handed to that line's OfferCall below.
    Translation translation = Translate(destination, ATF_Lock);
    engine = CheckAttached();
    ComPtr<ISwitchboardCallHub> hub = CreateSwitchboardCallHub(engine);

    const Bstr prefix = Configuration().callerIdPrefix;
    std::int32_t callerFlag = 0;
    Bstr callerId(u"");
    // With prefix "0", caller "5551234" is shown as "05551234" and flagged as an external caller
    // ID. A caller without a number stays empty and unflagged, not shown as a lone "0".
    if (!copy.callerId.Empty()) {
        callerId = Prefixed(prefix, copy.callerId);
        callerFlag = _SwitchboardCallOrigin_ExternalCallerID;
    }
    // Without a called number the attendant address stands in, and without the prefix, since it is
    // an internal address.
    const Bstr calledId = copy.calledId.Empty() ? destination : Prefixed(prefix, copy.calledId);
    // A caller whose number, as the PBX shows it, is a user's extension (the user's own phone,
    // whose calls come in on the media service's trunk) is shown by the user's name, as her own
    // lines show her; the name her phone sends is only the phone's.
    if (!callerId.Empty())
        if (Bstr user = UserNameOfNumber(engine, callerId); !user.IsNull()) copy.callerIdName = user;

    SwitchboardCallInfo info{};
    info.lOrigin = SwitchboardCallOrigin_Outgoing | callerFlag;
    info.State = CCR_STATE_UNKNOWN;
    info.MediaType = SwitchboardMediaType_Audio;
    // This call represents the caller, so its own identity and the caller identity are the same.
    info.strThisID = callerId;
    info.strThisIDName = copy.callerIdName;
    info.strCallerID = callerId;
    info.strCallerIDName = copy.callerIdName;
    info.strCalledID = calledId;
    info.strCalledIDName = copy.calledIdName;
    ComPtr<ISwitchboardCall> call = CreateCall(hub.Get(), info);
    ComPtr<ISwitchboardCallInternal> internal = InternalOf(call.Get());
    try {
        {
            ComPtr<ISwitchboardCallInternal> previous;
            std::lock_guard lock(channels_.Mutex());
            if (ChannelEntry* entry = channels_.Find(id)) {
                previous = entry->Unbind();
                entry->call = internal;
                // Selected below: the connected state must not select it a second time.
                entry->joined = true;
            }
        }
        ComPtr<IResourceGroup> group = internal->GetResourceGroup();
        if (!group) ThrowComError(Platform::E_UNEXPECTED);
        // Selected before the offer, so the channel is already in the group if the target answers
        // at once.
        Check(group->SelectSResource(channel));

        SwitchboardCallInfo offered{};
        offered.lOrigin = SwitchboardCallOrigin_External | callerFlag;
        offered.State = CCR_STATE_UNKNOWN;
        offered.MediaType = SwitchboardMediaType_Audio;
        offered.strCallerID = callerId;
        offered.strCallerIDName = copy.callerIdName;
        offered.strCalledID = calledId;
        offered.strCalledIDName = copy.calledIdName;
        ComPtr<ISwitchboardCall> target;
        Check(translation.line->OfferCall(translation.lock.Get(), hub.Get(), &offered, translation.address,
                                          target.Put()));
    } catch (const ComError&) {
        // A call whose target was never reached would wait for nothing: it ends with the channel.
        call->Disconnect(CCR_DISCONNECT_FAILED);
        // Passed on to IncomingCall, which writes the event and disconnects the channel.
        throw;
    }
}

// ---- Outgoing calls ----

HRESULT CExternalLine::OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info, const Bstr& address,
                                 ISwitchboardCall** call)
{
    if (!call || !info) return Platform::E_POINTER;
    *call = nullptr;
    try {
        // Offers may arrive while the line is starting; they wait here, as the pool is taken
        // during the start.
        WaitUntilStarted();
        SwitchboardCallInfo record = *info;
        const bool blockCallerId = (record.lOrigin & kOriginBlockCallingID) != 0;
        // The blocking bit is removed before the call is created, so the call does not carry it.
        // It travels to Dial in the item instead.
        record.lOrigin &= ~kOriginBlockCallingID;
        // The call's own identity is the party it finally goes to: called "100" and redirected to
        // "200" gives "200". Without a redirection it is "100", and with neither it is empty
        // rather than null.
        if (!record.strRedirectionID.Empty()) {
            record.strThisID = record.strRedirectionID;
            record.strThisIDName = record.strRedirectionIDName;
        } else if (!record.strCalledID.Empty()) {
            record.strThisID = record.strCalledID;
            record.strThisIDName = record.strCalledIDName;
        } else {
            record.strThisID = Bstr(u"");
            record.strThisIDName = Bstr(u"");
        }
        record.State = CCR_STATE_OFFERED;
        ComPtr<ISwitchboardCallHub> hub;
        if (callHub) callHub->QueryInterface(IID_ISwitchboardCallHub, hub.PutVoid());
        ComPtr<ISwitchboardCall> created = CreateCall(hub.Get(), record);
        SwitchboardLineState state{};
        get_State(&state);
        // The caller gets S_FALSE and a null call here. FAILED() is false for that code, so it has
        // to be told apart from S_OK explicitly.
        if (state == SwitchboardLineState_OutOfOrder) {
            created->Disconnect(CCR_DISCONNECT_FAILED);
            return Platform::S_FALSE;
        }
        DialItem item;
        item.lock = lock;
        item.call = InternalOf(created.Get());
        item.address = address;
        item.countryCode = record.lCountryCode;
        item.mediaType = record.MediaType;
        item.calledIdName = record.strCalledIDName;
        // The number shown to the far end comes from the connected party's fields, not from the
        // caller's.
        item.callingId = record.strConnectedID;
        item.hasExternalCallerId = (record.lOrigin & _SwitchboardCallOrigin_ExternalCallerID) != 0;
        item.callingIdName = record.strConnectedIDName;
        item.blockCallerId = blockCallerId;
        // S_OK means the dial is queued, not that it succeeded. A later failure reaches the caller
        // only as a disconnect of the returned call.
        PostStep([item = std::move(item)](CExternalLine& line) mutable { line.Dial(item); });
        *call = created.Detach();
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

void CExternalLine::Dial(DialItem& item)
{
    ComPtr<IExternalLineLock> lock;
    ComPtr<IOutgoingCallChannel> channel;
    if (item.lock) item.lock->QueryInterface(IID_IExternalLineLock, lock.PutVoid());
    // The channel comes out of the lock object made for this call; without a lock, or with one of
    // another kind, it stays null and the call fails below.
    if (lock) lock->TakeChannel(channel.Put());
    if (!channel) {
        // Only a lock object of this line brings a channel to dial on.
        item.call->Disconnect(CCR_DISCONNECT_FAILED);
        ThrowComError(Platform::E_UNEXPECTED);
    }
    IncrementCounter(EngineCounter::OutboundDialAttempts);
    std::uint32_t id = 0;
    try {
        ComPtr<IResourceInfo> resource;
        Check(channel->QueryInterface(IID_IResourceInfo, resource.PutVoid()));
        id = ChannelId(resource.Get());
        {
            ComPtr<ISwitchboardCallInternal> previous;
            std::lock_guard guard(channels_.Mutex());
            ChannelEntry* entry = channels_.Find(id);
            if (!entry) ThrowComError(Platform::E_UNEXPECTED);
            previous = entry->Unbind();
            // Bound before MakeCall, so that the channel's state events for this dial find their
            // call in StateStep.
            entry->call = item.call;
        }
        Check(item.call->Accept());
        // A caller who withholds its identity sends none, not even the replacement.
        Bstr callingId = item.callingId;
        Bstr callingName = item.callingIdName;
        // Blocking wins over everything. Otherwise an external caller keeps its own number, and
        // any other gets the replacement if one is set: "21" with replacement "5550100" goes out
        // as "5550100", the name unchanged.
        if (item.blockCallerId) {
            callingId = Bstr(u"");
            callingName = Bstr(u"");
        } else if (!item.hasExternalCallerId) {
            const std::u16string& replacement = CheckAttached()->CallerIdReplacement();
            if (!replacement.empty()) callingId = Bstr(replacement);
        }
        const HRESULT hr = channel->MakeCall(item.address, static_cast<Platform::ULONG>(item.countryCode), callingId, callingName,
                                             item.blockCallerId ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE,
                                             nullptr);
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, channel.Get(), IID_IOutgoingCallChannel);
    } catch (const ComError& e) {
        ComPtr<ISwitchboardCallInternal> unbound;
        {
            std::lock_guard guard(channels_.Mutex());
            // A failed dial frees its channel directly instead of waiting for an idle event.
            if (channels_.FindByChannel(channel.Get())) channels_.Free(channel.Get());
        }
        // On by default: the event is left out only if the setting is 0. The channel ID in it is 0
        // when the failure came before the ID was read.
        if (ReadEngineSetting("ReportOutboundCallFailed", 1) != 0) {
            const Bstr description = e.Description();
            WriteEngineEvent(kCategoryGeneral, MSG_SWITCHBOARD_OUTBOUND_CALL_FAILED,
                             {NameCopy().Utf8(), item.address.Utf8(), std::to_string(id), Hex(e.Error(), "%08x"),
                              description.Utf8()});
        }
        // Made without the channel lock, since the ending call may come back through CallEnding,
        // which takes it. If that has unbound the entry, the search below finds nothing. The error
        // ends here and is not thrown on.
        item.call->Disconnect(CCR_DISCONNECT_FAILED);
        std::lock_guard guard(channels_.Mutex());
        if (ChannelEntry* entry = channels_.FindByCall(item.call.Get())) unbound = entry->Unbind();
    }
}

// ---- What the calls tell the line ----

void CExternalLine::CallEnding(ISwitchboardCallInternal* call)
{
    CLineBase::CallEnding(call);
    WaitUntilStarted();
    // The channel leaves the group before it is disconnected.
    if (ComPtr<IResourceGroup> group = call->GetResourceGroup()) group->SelectSResource(nullptr);
    ComPtr<ICallChannel> channel;
    ComPtr<ISwitchboardCallInternal> unbound;
    {
        std::lock_guard lock(channels_.Mutex());
        if (ChannelEntry* entry = channels_.FindByCall(call)) {
            channel = entry->channel;
            unbound = entry->Unbind();
        }
    }
    // No entry means the binding was already undone, for example by a DISCONNECTED event, and
    // there is no channel left to hang up.
    if (!channel) return;
    call->Disconnect(CCR_DISCONNECT_NORMAL);
    // The entry was unbound first, so a repeated notification finds no channel and stops above.
    // The channel is not freed here; its idle event does that.
    channel->Disconnect(CCR_DISCONNECT_NORMAL);
}

void CExternalLine::CallRingback(ISwitchboardCallInternal* call)
{
    // With auto answer the channel was answered before the call existed, so ringing has nothing
    // left to accept.
    if (autoAnswer_) return;
    ComPtr<ICallChannel> channel;
    {
        std::lock_guard lock(channels_.Mutex());
        if (ChannelEntry* entry = channels_.FindByCall(call)) channel = entry->channel;
    }
    // The channel may have gone while the target was ringing; the call then has no far end and is
    // ended.
    if (!channel) {
        call->Disconnect(CCR_DISCONNECT_NORMAL);
        return;
    }
    ComPtr<IIncomingCallChannel> incoming;
    Check(channel->QueryInterface(IID_IIncomingCallChannel, incoming.PutVoid()));
    Check(incoming->Accept());
}

void CExternalLine::CallConnected(ISwitchboardCallInternal* call)
{
    if (autoAnswer_) return;
    ComPtr<ICallChannel> channel;
    {
        std::lock_guard lock(channels_.Mutex());
        if (ChannelEntry* entry = channels_.FindByCall(call)) channel = entry->channel;
    }
    if (!channel) {
        call->Disconnect(CCR_DISCONNECT_NORMAL);
        return;
    }
    ComPtr<IIncomingCallChannel> incoming;
    Check(channel->QueryInterface(IID_IIncomingCallChannel, incoming.PutVoid()));
    // The channel then reports CONNECTED, and StateStep completes the exchange by calling Answer
    // on the call.
    Check(incoming->Answer());
}

// A trunk call whose far end hung up is over: nothing on this side would end it.
void CExternalLine::CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t)
{
    // The peer's reason is not used: the call ends as a normal disconnect whatever it was.
    call->Disconnect(CCR_DISCONNECT_NORMAL);
}

} // namespace KELvo
