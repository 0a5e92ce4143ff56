// The sessions of one line, at most one per call (keyed by the call's identity): for each,
// its stop event, its telephony context's event sink, the line's use of the call and the
// line's event filter. The table hands each event of a session's call hub to the context and
// to the filter, and carries out what the filter answers. Calls the line placed itself are
// kept apart: the line starts no session of its own for them.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace KELvo {

class CSessionTable {
public:
    // Calls the filter's Initialize before the entry goes in (its failure is raised and
    // nothing is added). False, with the event logged, when the call has a session already.
    bool Add(std::uintptr_t call, Platform::Telephony::ITTAPIEventNotification* contextSink, ITAPIContext* context,
             IEventObject* stopEvent, Platform::IUnknown* callUse, ITAPIEventNotificationFilter* filter);
    // Hands the event to the session's context and filter; errors end the delivery quietly.
    void DispatchEvent(std::uintptr_t call, Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event) noexcept;
    Platform::ComPtr<Platform::Telephony::ITTAPIEventNotification> FindContextSink(std::uintptr_t call);
    // The session's context (as its ITAPIContext), or null; raises when the context does not
    // answer that interface.
    Platform::ComPtr<Platform::IUnknown> FindSession(std::uintptr_t call);
    bool CanStartSession(std::uintptr_t call);
    void MarkStarted(std::uintptr_t call);
    void MarkPlaced(std::uintptr_t call);
    // Whether a session of the table runs on the call the telephony layer numbers so
    // (CIL_CALLID), now or when the session began (a call that has left its hub reads 0), or
    // one of the last sessions to end ran on it; a session whose call cannot be read is
    // passed over.
    bool RunsOrRanOnCallId(std::int32_t id);
    // Shuts the filter down and erases the entry, then tells its context that the session has
    // ended (ITAPIContextSessionEnd, when the context answers it); its stop event is handed
    // out (null when the call had no session).
    Platform::ComPtr<IEventObject> Remove(std::uintptr_t call);
    // The call has ended: it is no longer a placed call, and its session (which stays in the
    // table until its run ends) is stopped and its filter shut down.
    void OnCallGone(std::uintptr_t call);
    // Stops every session (filter shut down, stop event fired), in call order; with empty set
    // the table is emptied too.
    void StopAll(bool empty);
    bool Empty();

private:
    struct Entry {
        Platform::ComPtr<IEventObject> stopEvent;
        Platform::ComPtr<Platform::Telephony::ITTAPIEventNotification> contextSink;
        Platform::ComPtr<ICallUse> callUse;
        Platform::ComPtr<ITAPIEventNotificationFilter> filter;
        std::int32_t callId = 0; // the call's number when the session began
        bool started = false;
    };

    std::mutex lock_;
    std::map<std::uintptr_t, Entry> entries_;
    std::set<std::uintptr_t> placed_;
    std::deque<std::int32_t> endedCallIds_; // of the last sessions to end, oldest first
};

} // namespace KELvo
