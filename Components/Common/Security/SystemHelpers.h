// Small system objects and SID helpers shared by the security library and the modules that
// carry it: an event holder, an apartment guard and SID conversions.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Security/Sid.h"
#include "Platform/Sync/KernelObjects.h"

#include <string_view>

namespace KELvo::Security {

using Platform::Security::Sid;

// Holds an event for its life. Creation failures raise HRESULT of the failure.
class CAutoEvent {
public:
    // An empty name makes an event of this process only.
    CAutoEvent(bool manualReset, bool initialState, std::string_view name = {});
    CAutoEvent(const CAutoEvent&) = delete;
    CAutoEvent& operator=(const CAutoEvent&) = delete;

    Platform::Sync::Event& Get() { return m_event; }
    // Signal and reset; a failure raises its HRESULT.
    void Set();
    void Reset();

private:
    Platform::Sync::Event m_event;
};

// Enters the multithreaded apartment for the guard's life. Only a successful entry is left
// again, so a guard on a thread already in another apartment leaves that one alone.
class CComInitGuard {
public:
    explicit CComInitGuard(Platform::DWORD concurrency = 0 /* COINIT_MULTITHREADED */);
    ~CComInitGuard();
    CComInitGuard(const CComInitGuard&) = delete;
    CComInitGuard& operator=(const CComInitGuard&) = delete;

    Platform::HRESULT Result() const { return m_hr; }

private:
    Platform::HRESULT m_hr;
};

// A copy of the SID (SIDs are values here; the function keeps the name the callers use).
Sid DuplicateSid(const Sid& sid);

// The SID's text form ("S-1-5-32-544") as a new string; *out is null first.
void ConvertSidToBstr(const Sid& sid, Platform::Bstr* out);

// True when the text is a SID in text form or a two-letter name of a well-known SID.
bool IsValidStringSid(std::u16string_view text);

} // namespace KELvo::Security
