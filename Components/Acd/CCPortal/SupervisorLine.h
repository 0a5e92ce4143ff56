// A supervisor's hand on an agent's call, from the supervisor's own phone on the virtual
// PBX: intercept takes the customer's call to the supervisor's line, barge-in conferences
// the supervisor's line into the agent's call, and spy adds it muted, as a listener the PBX
// drops when the agent's call goes idle. Each control is bound to the line of the
// supervisor's current phone set and watches it: calls it made there are taken off hold
// until they are connected, and barge-in calls are kept unmuted.
//
// Only opaque here: the PBX's and the locator's type libraries repeat names the
// distributor's headers define.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

namespace KELvo::Acd::Portal {

struct ISupervisorLine : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{57750435-0FB6-410B-919C-C0D1E5DE6E13}");
    // lineName: the agent's line on the PBX; callID: the Guid of the agent's call. Each
    // answers S_OK or the first failing step's HRESULT with error information.
    virtual Platform::HRESULT Intercept(const Platform::Bstr& lineName, const Platform::Bstr& callID) = 0;
    virtual Platform::HRESULT BargeIn(const Platform::Bstr& lineName, const Platform::Bstr& callID) = 0;
    virtual Platform::HRESULT Spy(const Platform::Bstr& lineName, const Platform::Bstr& callID) = 0;

protected:
    ~ISupervisorLine() = default;
};

// The control of the supervisor with the logon name, bound to the line of the user's current
// phone set: raises 0x80040DE1 without a locator or PBX in the facade environment,
// "Assertion failed - spUser" for an unknown user, E_INVALIDARG without a current phone set,
// and the line's resolution errors.
Platform::ComPtr<ISupervisorLine> CreateSupervisorLineControl(const Platform::Bstr& identity);

} // namespace KELvo::Acd::Portal
