/*
 * Supplies the delivery policy of the distributor's points and picks, among an owner's points, the
 * one that serves a requested interface.
 */
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

namespace KELvo::Acd {

DeliveryPointPolicy NotifyPolicy(std::size_t backlogLimit)
{
    DeliveryPointPolicy policy;
    policy.delivery.backlogLimit = backlogLimit;
    policy.delivery.otherFailure = OtherFailure::Ignore;
    policy.delivery.busyRetries = 0;
    policy.nullSink = Platform::E_POINTER;
    return policy;
}

Platform::HRESULT FindConnectionPointAmong(std::initializer_list<CDeliveryConnectionPoint*> points,
                                           Platform::REFIID riid, Platform::IConnectionPoint** point)
{
    if (!point)
        return Platform::E_POINTER;
    *point = nullptr;
    // The first match decides: its Find result is returned as it is, failure included, and later
    // candidates are not tried.
    for (CDeliveryConnectionPoint* candidate : points)
        if (candidate->Interface() == riid)
            return candidate->Find(riid, point);
    return Platform::CONNECT_E_NOCONNECTION;
}

} // namespace KELvo::Acd
