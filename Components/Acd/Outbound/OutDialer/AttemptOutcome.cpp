#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"

#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/DateTime.h"

namespace KELvo::Outbound {

using Platform::ComPtr;
using Platform::Variant;

namespace {

void NotAvailable(Acd::IACDSessionNotification* sink)
{
    if (!sink) return;
    Variant zero;
    zero.SetI2(0);
    CheckComResult(sink->OnActionResult(0, Bstr(u"SetAvailableForDistribution"), zero));
}

// The request ends with every attempt it made in its history, the last one too: the
// history is what the campaign reports of a request, ended or not.
void CloseWithHistory(Acd::IACDCustomerSession* session, AttemptHistory& history)
{
    history.SaveToSession(session);
    CheckComResult(session->Close());
}

} // namespace

void RescheduleAfterMinimalDelay(ZEZOutboundCampaignRequest* request, DATE now)
{
    CheckComResult(request->put_NextAttemptDate(now + static_cast<double>(RecallMinimalDelayTime()) / 86400.0));
}

void AttemptFinished(ZEZOutboundCampaignRequest* request, Acd::IACDCustomerSession* session,
                     Acd::IACDSessionNotification* sink, AttemptHistory& history, bool moveToNextPhone, DATE now)
{
    if (!request || !session) ThrowComError(Platform::E_POINTER);
    ComPtr<ZEZOutboundCampaignProperties> properties;
    if (Platform::FAILED(request->get_Properties(properties.Put())) || !properties) {
        NotAvailable(sink);
        RescheduleAfterMinimalDelay(request, now);
        return;
    }
    if (moveToNextPhone) {
        const std::int32_t start = history.current;
        do {
            history.NextPhone();
        } while (!history.CanDialCurrentPhone(properties.Get()) && history.current != start);
        if (!history.CanDialCurrentPhone(properties.Get())) {
            NotAvailable(sink);
            CloseWithHistory(session, history);
            return;
        }
        if (history.current > start) {
            history.SaveToSession(session);
            return;
        }
    }
    NotAvailable(sink);
    DATE next = 0;
    std::int32_t decrement = 0;
    if (!history.ComputeRedial(properties.Get(), now, next, decrement)) {
        CloseWithHistory(session, history);
        return;
    }
    history.SaveToSession(session);
    if (decrement != 0) {
        std::int32_t priority = 0;
        CheckComResult(session->get_RelativePriority(&priority));
        if (priority != 0) CheckComResult(session->put_RelativePriority(priority - 1));
    }
    if (next > 0) CheckComResult(request->put_NextAttemptDate(next));
    else RescheduleAfterMinimalDelay(request, now);
    CheckComResult(session->put_Unloadable(Platform::VARIANT_TRUE));
}

// The distributor's own local time: the request's next attempt date is compared with it.
DATE LocalNow() { return Acd::GetLocalDateTime(); }

} // namespace KELvo::Outbound
