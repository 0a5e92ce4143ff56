/*
 * Tests COM identity by comparing IID_IUnknown answers, since interface pointers to one object may
 * differ; failed queries count as different.
 */
#include "Platform/Com/Object.h"

namespace Platform {

bool IsSameObject(IUnknown* a, IUnknown* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    if (FAILED(a->QueryInterface(IID_IUnknown, ua.PutVoid())) ||
        FAILED(b->QueryInterface(IID_IUnknown, ub.PutVoid())))
        return false;
    return ua == ub;
}

} // namespace Platform
