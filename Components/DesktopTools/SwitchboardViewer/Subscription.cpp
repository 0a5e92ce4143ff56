/*
 * Holds one connection-point subscription as three values: the container, the interface id and the
 * cookie, where a non-null container_ means subscribed.
 */
#include "Components/DesktopTools/SwitchboardViewer/Subscription.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"

namespace KELvo::SwitchboardViewer {

void CSubscription::Start(Platform::IUnknown* source, const Platform::IID& iid, Platform::IUnknown* sink)
{
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    CheckComResult(source->QueryInterface(Platform::IConnectionPointContainer::iid, container.PutVoid()));
    // Advise comes before any member is set, so a throw leaves container_ empty and End has
    // nothing to undo.
    cookie_ = AdviseConnectionPoint(container.Get(), iid, sink);
    container_ = std::move(container);
    iid_ = iid;
}

void CSubscription::End() noexcept
{
    // Emptying container_ first makes a second End, or one without Start, return at the next line.
    Platform::ComPtr<Platform::IConnectionPointContainer> container = std::move(container_);
    if (!container) return;
    try {
        UnadviseConnectionPoint(container.Get(), iid_, cookie_);
    } catch (const Platform::ComError&) {
        // An object that has gone keeps no subscription.
    }
    cookie_ = 0;
}

} // namespace KELvo::SwitchboardViewer
