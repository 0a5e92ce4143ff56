#include "Components/Switchboard/CallEventHub/SessionTable.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/TapiContext.h"

#include <algorithm>
#include <vector>

namespace KELvo {

using Platform::ComPtr;
namespace T = Platform::Telephony;

namespace {

constexpr std::uint32_t kEventSessionRunning = 0x80040208;
constexpr std::uint16_t kCategoryGeneral = 1;

// The address name of the call behind a use, for the log; empty when it cannot be read.
std::string AddressNameOf(ICallUse* use)
{
    ComPtr<T::ITCallInfo> call;
    ComPtr<T::ITAddress> address;
    Platform::Bstr name;
    if (!use || Platform::FAILED(use->get_Call(call.Put())) || !call ||
        Platform::FAILED(call->get_Address(address.Put())) || !address ||
        Platform::FAILED(address->get_AddressName(&name)))
        return {};
    return name.Utf8();
}

// How many ended sessions' calls are remembered: a call placed for a session can be
// heard of after the session has ended, and many sessions of a line may end meanwhile.
constexpr std::size_t kEndedCallIdsKept = 64;

// The telephony layer's number of the call (CIL_CALLID); 0 when it cannot be read.
std::int32_t CallIdOf(ICallUse* use)
{
    ComPtr<T::ITCallInfo> call;
    std::int32_t number = 0;
    if (!use || Platform::FAILED(use->get_Call(call.Put())) || !call ||
        call->get_CallInfoLong(T::CIL_CALLID, &number) != Platform::S_OK)
        return 0;
    return number;
}

} // namespace

bool CSessionTable::Add(std::uintptr_t call, T::ITTAPIEventNotification* contextSink, ITAPIContext* context,
                        IEventObject* stopEvent, Platform::IUnknown* callUse, ITAPIEventNotificationFilter* filter)
{
    ComPtr<ICallUse> use;
    if (callUse)
        CheckComResult(callUse->QueryInterface(Platform::IidOf<ICallUse>(), use.PutVoid()));
    const std::int32_t callId = CallIdOf(use.Get());
    std::lock_guard g(lock_);
    if (auto found = entries_.find(call); found != entries_.end()) {
        ReportHandlerEvent1(kEventSessionRunning, kCategoryGeneral, AddressNameOf(found->second.callUse.Get()));
        return false;
    }
    if (filter)
        CheckComResult(filter->Initialize(context, stopEvent));
    Entry entry;
    entry.stopEvent = ComPtr<IEventObject>(stopEvent);
    entry.contextSink = ComPtr<T::ITTAPIEventNotification>(contextSink);
    entry.callUse = std::move(use);
    entry.filter = ComPtr<ITAPIEventNotificationFilter>(filter);
    entry.callId = callId;
    entries_.emplace(call, std::move(entry));
    return true;
}

void CSessionTable::DispatchEvent(std::uintptr_t call, T::TAPI_EVENT type, Platform::IDispatch* event) noexcept
{
    try {
        Entry entry;
        {
            std::lock_guard g(lock_);
            auto found = entries_.find(call);
            if (found == entries_.end())
                return;
            entry = found->second;
        }
        ComPtr<ITAPIContextControl> control;
        if (!entry.contextSink ||
            Platform::FAILED(entry.contextSink->QueryInterface(Platform::IidOf<ITAPIContextControl>(), control.PutVoid())) ||
            !control)
            return;
        control->OnCallHubEvent(type, event);
        if (!entry.filter)
            return;
        TAPI_SESSION_COMMAND command = TSC_IGNORE;
        // What the filter returns is not looked at: only its command counts.
        (void)entry.filter->OnTAPIEvent(type, event, &command);
        switch (command) {
        case TSC_SUSPEND:
        case TSC_RESUME:
            control->OnSessionCommand(command);
            break;
        case TSC_STOP:
            if (entry.stopEvent)
                CheckComResult(entry.stopEvent->Fire());
            break;
        default:
            break; // ignored, unknown and negative answers change nothing
        }
    } catch (...) {
        // The delivery ends here; the session goes on.
    }
}

ComPtr<T::ITTAPIEventNotification> CSessionTable::FindContextSink(std::uintptr_t call)
{
    std::lock_guard g(lock_);
    auto found = entries_.find(call);
    return found == entries_.end() ? nullptr : found->second.contextSink;
}

ComPtr<Platform::IUnknown> CSessionTable::FindSession(std::uintptr_t call)
{
    ComPtr<T::ITTAPIEventNotification> sink = FindContextSink(call);
    ComPtr<Platform::IUnknown> context;
    if (sink)
        CheckComResult(sink->QueryInterface(Platform::IidOf<ITAPIContext>(), context.PutVoid()));
    return context;
}

bool CSessionTable::CanStartSession(std::uintptr_t call)
{
    std::lock_guard g(lock_);
    if (placed_.count(call))
        return false;
    auto found = entries_.find(call);
    if (found == entries_.end())
        return true;
    return !found->second.stopEvent && !found->second.started;
}

void CSessionTable::MarkStarted(std::uintptr_t call)
{
    std::lock_guard g(lock_);
    if (auto found = entries_.find(call); found != entries_.end())
        found->second.started = true;
}

void CSessionTable::MarkPlaced(std::uintptr_t call)
{
    std::lock_guard g(lock_);
    placed_.insert(call);
}

bool CSessionTable::RunsOrRanOnCallId(std::int32_t id)
{
    std::vector<ComPtr<ICallUse>> uses;
    {
        std::lock_guard g(lock_);
        if (id != 0 && std::find(endedCallIds_.begin(), endedCallIds_.end(), id) != endedCallIds_.end())
            return true;
        for (auto& [key, entry] : entries_) {
            if (id != 0 && entry.callId == id)
                return true;
            if (entry.callUse)
                uses.push_back(entry.callUse);
        }
    }
    // The calls are asked outside the lock: their providers may call back into the line.
    for (auto& use : uses)
        if (const std::int32_t number = CallIdOf(use.Get()); number != 0 && number == id)
            return true;
    return false;
}

ComPtr<IEventObject> CSessionTable::Remove(std::uintptr_t call)
{
    Entry entry;
    {
        std::lock_guard g(lock_);
        auto found = entries_.find(call);
        if (found == entries_.end())
            return nullptr;
        if (found->second.filter)
            found->second.filter->Shutdown();
        entry = std::move(found->second);
        entries_.erase(found);
        if (entry.callId != 0) {
            endedCallIds_.push_back(entry.callId);
            if (endedCallIds_.size() > kEndedCallIdsKept)
                endedCallIds_.pop_front();
        }
    }
    // No event of the call reaches the context from here: what it still plays or records on
    // the call ends now. The context and the call use are let go outside the lock.
    ComPtr<ITAPIContextSessionEnd> context;
    if (entry.contextSink &&
        Platform::SUCCEEDED(entry.contextSink->QueryInterface(Platform::IidOf<ITAPIContextSessionEnd>(), context.PutVoid())) &&
        context)
        context->OnSessionEnded();
    return std::move(entry.stopEvent);
}

void CSessionTable::OnCallGone(std::uintptr_t call)
{
    Entry entry;
    {
        std::lock_guard g(lock_);
        placed_.erase(call);
        auto found = entries_.find(call);
        if (found == entries_.end())
            return;
        entry = found->second;
    }
    if (entry.stopEvent)
        entry.stopEvent->Fire();
    if (entry.filter)
        entry.filter->Shutdown();
}

void CSessionTable::StopAll(bool empty)
{
    std::vector<Entry> stopped;
    {
        std::lock_guard g(lock_);
        for (auto& [key, entry] : entries_)
            stopped.push_back(entry);
        if (empty)
            entries_.clear();
    }
    for (auto& entry : stopped) {
        if (entry.filter)
            entry.filter->Shutdown();
        if (entry.stopEvent)
            entry.stopEvent->Fire();
    }
}

bool CSessionTable::Empty()
{
    std::lock_guard g(lock_);
    return entries_.empty();
}

} // namespace KELvo
