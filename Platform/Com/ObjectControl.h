// The interface of objects that a pool activates, deactivates and may keep for reuse.
#pragma once
#include "Platform/Com/Unknown.h"

namespace Platform {

struct IObjectControl : IUnknown {
    static constexpr GUID iid = MakeGuid("{51372AEC-CAE7-11CF-BE81-00AA00A2FA25}");
    // Called before the object is handed to a client; a failure refuses the object.
    virtual HRESULT Activate() = 0;
    // Called when the client has released it.
    virtual void Deactivate() = 0;
    // Non-zero when the object may go back into the pool after Deactivate.
    virtual BOOL CanBePooled() = 0;
};
inline constexpr GUID IID_IObjectControl = IObjectControl::iid;

} // namespace Platform
