/*
 * Both operations fetch the point for the interface through one shared helper and then make a
 * single call on it, and a failing result at either step leaves as a ComError. The point is held
 * only while the call runs, so the cookie is what a caller must keep to end the subscription.
 */
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

using Platform::ComPtr;

namespace {

ComPtr<Platform::IConnectionPoint> PointOf(Platform::IConnectionPointContainer* container, Platform::REFIID iid)
{
    if (!container)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - _pCPC");
    ComPtr<Platform::IConnectionPoint> point;
    CheckComResult(container->FindConnectionPoint(iid, point.Put()));
    return point;
}

} // namespace

Platform::DWORD AdviseConnectionPoint(Platform::IConnectionPointContainer* container, Platform::REFIID iid,
                                      Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPoint> point = PointOf(container, iid);
    // The sink is tested after the lookup, so a failing lookup is reported ahead of a null sink.
    if (!point || !sink)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - p && _pSink");
    Platform::DWORD cookie = 0;
    CheckComResult(point->Advise(sink, &cookie));
    return cookie;
}

void UnadviseConnectionPoint(Platform::IConnectionPointContainer* container, Platform::REFIID iid,
                             Platform::DWORD cookie)
{
    ComPtr<Platform::IConnectionPoint> point = PointOf(container, iid);
    if (!point)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - p");
    CheckComResult(point->Unadvise(cookie));
}

} // namespace KELvo
