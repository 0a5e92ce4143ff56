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
    counter_ = provider->Counter();
    kind_ = kind;
    alsoKind_ = alsoKind;
    if (!counter_)
        return;
    counter_->Count(ObjectKind::BaseObject, 1);
    counter_->Count(kind, 1);
    if (alsoKind != ObjectKind::BaseObject)
        counter_->Count(alsoKind, 1);
}

CTSPIBaseObject::~CTSPIBaseObject()
{
    if (!counter_)
        return;
    if (alsoKind_ != ObjectKind::BaseObject)
        counter_->Count(alsoKind_, -1);
    counter_->Count(kind_, -1);
    counter_->Count(ObjectKind::BaseObject, -1);
}

} // namespace Platform::Telephony
