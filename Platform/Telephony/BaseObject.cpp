#include "Platform/Telephony/BaseObject.h"
#include "Platform/Telephony/ServiceProvider.h"

namespace Platform::Telephony {

ULONG CTSPIBaseObject::Release() noexcept
{
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0)
        delete this;
    return n;
}

void CTSPIBaseObject::Join(CServiceProvider* provider, ObjectKind kind, ObjectKind alsoKind)
{
    if (provider_ || !provider)
        return;
    provider_ = provider;
    kind_ = kind;
    alsoKind_ = alsoKind;
    provider->CountObject(ObjectKind::BaseObject, 1);
    provider->CountObject(kind, 1);
    if (alsoKind != ObjectKind::BaseObject)
        provider->CountObject(alsoKind, 1);
}

CTSPIBaseObject::~CTSPIBaseObject()
{
    if (!provider_)
        return;
    if (alsoKind_ != ObjectKind::BaseObject)
        provider_->CountObject(alsoKind_, -1);
    provider_->CountObject(kind_, -1);
    provider_->CountObject(ObjectKind::BaseObject, -1);
}

} // namespace Platform::Telephony
