// The manual-reset event object: a synchronisation object that stays signalled once
// signalled until it is reset, waited on alone (ISynchronize::Wait) or together with
// others (ISynchronizeContainer::WaitMultiple). Free-threaded; waits end by signal or
// time-out, so no waiter hangs forever unless it asks for INFINITE.
#pragma once
#include "Platform/Com/ComPtr.h"

namespace Platform {

constexpr DWORD INFINITE = 0xFFFFFFFF;
// Flags of the waits.
constexpr DWORD COWAIT_WAITALL = 0x1; // WaitMultiple: every object, not any one of them

struct ISynchronize : IUnknown {
    static constexpr GUID iid = MakeGuid("{00000030-0000-0000-C000-000000000046}");
    // S_OK once signalled; RPC_S_CALLPENDING when the time (milliseconds, INFINITE for
    // none) ran out first.
    virtual HRESULT Wait(DWORD dwFlags, DWORD dwMilliseconds) = 0;
    virtual HRESULT Signal() = 0;
    virtual HRESULT Reset() = 0;
};
inline constexpr GUID IID_ISynchronize = ISynchronize::iid;

struct ISynchronizeContainer : IUnknown {
    static constexpr GUID iid = MakeGuid("{00000033-0000-0000-C000-000000000046}");
    // Adds a manual-reset event object (made by this object model; others: E_INVALIDARG).
    virtual HRESULT AddSynchronize(ISynchronize* pSync) = 0;
    // Waits for any (COWAIT_WAITALL: every) object added; S_OK with the signalled object
    // (for WAITALL the first one) in *ppSync, RPC_S_CALLPENDING on time-out, RPC_E_NO_SYNC
    // when nothing was added.
    virtual HRESULT WaitMultiple(DWORD dwFlags, DWORD dwTimeOut, ISynchronize** ppSync) = 0;
};
inline constexpr GUID IID_ISynchronizeContainer = ISynchronizeContainer::iid;

inline constexpr CLSID CLSID_ManualResetEvent = MakeGuid("{0000032C-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_SynchronizeContainer = MakeGuid("{0000032D-0000-0000-C000-000000000046}");

// Class factory bodies of the two classes (not aggregatable). A new event is not
// signalled.
HRESULT CreateManualResetEvent(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSynchronizeContainer(IUnknown* outer, REFIID riid, void** ppv);

ComPtr<ISynchronize> MakeManualResetEvent();
ComPtr<ISynchronizeContainer> MakeSynchronizeContainer();

} // namespace Platform
