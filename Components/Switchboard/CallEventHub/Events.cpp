/*
 * Breaks a telephony event into its call, hub and detail code, and writes entries to the event
 * log. PartsOf queries the interface that matches the event type, and a failed query or getter
 * ends it with an exception, so no half-filled parts are returned. The reporting functions share
 * one writer, which swallows exceptions raised while writing.
 */
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo {

namespace Log = Platform::EventLog;
namespace T = Platform::Telephony;

namespace {

template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}


// Serves the event types that carry nothing but a call; the others are written out in PartsOf
// because they also fill the hub or the extra code.
template <class I>
void TakeCall(Platform::IDispatch* event, EventParts& parts)
{
    auto typed = Query<I>(event);
    CheckComResult(typed->get_Call(parts.call.Put()));
}

} // namespace

EventParts PartsOf(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    EventParts parts;
    // A null event gives empty parts, not an error, so the caller must test the call before using
    // it.
    if (!event)
        return parts;
    switch (type) {
    case T::TE_CALLNOTIFICATION: TakeCall<T::ITCallNotificationEvent>(event, parts); break;
    case T::TE_CALLSTATE: {
        auto typed = Query<T::ITCallStateEvent>(event);
        CheckComResult(typed->get_Call(parts.call.Put()));
        T::CALL_STATE state = T::CS_IDLE;
        CheckComResult(typed->get_State(&state));
        // The meaning of extra depends on the event type, so it has to be read together with that
        // type.
        parts.extra = state;
        break;
    }
    case T::TE_CALLMEDIA: TakeCall<T::ITCallMediaEvent>(event, parts); break;
    case T::TE_CALLHUB: {
        auto typed = Query<T::ITCallHubEvent>(event);
        CheckComResult(typed->get_Call(parts.call.Put()));
        CheckComResult(typed->get_CallHub(parts.hub.Put()));
        break;
    }
    case T::TE_CALLINFOCHANGE: {
        auto typed = Query<T::ITCallInfoChangeEvent>(event);
        CheckComResult(typed->get_Call(parts.call.Put()));
        T::CALLINFOCHANGE_CAUSE cause{};
        CheckComResult(typed->get_Cause(&cause));
        parts.extra = cause;
        break;
    }
    case T::TE_DIGITEVENT: TakeCall<T::ITDigitDetectionEvent>(event, parts); break;
    case T::TE_GENERATEEVENT: TakeCall<T::ITDigitGenerationEvent>(event, parts); break;
    // Other event types yield empty parts without touching the event's interfaces.
    default: break;
    }
    return parts;
}


void ReportHandlerEvent(std::uint32_t id, std::uint16_t category, std::span<const std::string> inserts) noexcept
{
    try {
        Log::ReportEvent(kHandlerEventSource, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // The report is a courtesy: nothing the handler does waits on it.
    }
}

void ReportHandlerEvent1(std::uint32_t id, std::uint16_t category, const std::string& insert) noexcept
{
    // The span passed on does not own its strings, so the array has to live until the call
    // returns.
    const std::string inserts[] = {insert};
    ReportHandlerEvent(id, category, inserts);
}

void ReportHandlerEvent2(std::uint32_t id, std::uint16_t category, const std::string& first,
                         const std::string& second) noexcept
{
    const std::string inserts[] = {first, second};
    ReportHandlerEvent(id, category, inserts);
}

} // namespace KELvo
