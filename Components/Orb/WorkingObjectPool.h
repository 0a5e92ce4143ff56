// The pool wrapper of an active object whose class is in the category "KELvo Working
// Object Pools". The wrapper aggregates the class instance (a factory of working objects
// that also answers IActiveObject) and serves IWorkingObjectPool for it: Get2 hands out a
// working object, taken from the idle stack (most recently returned first) or made by the
// instance's IClassFactory. A working object that answers IObjectControl is activated when
// handed out and, when its client releases it, deactivated and offered back to the pool;
// the pool keeps it while idle² ≤ 9·busy + 4, pooling is enabled and the wrapper is not
// unloaded. After Unload, Get2 answers ORB_E_PROXY_DISCONNECTED and nothing is kept.
//
// Pooling is enabled by HKLM Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\ORB
// value WorkingObjectPoolEnabled (REG_DWORD, written as 1 when missing), read once by each
// new wrapper.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <string>

namespace KELvo::Orb {

using Platform::ComPtr;
using Platform::HRESULT;

// Whether a pool with `idle` idle objects (counting the one just returned) and `busy`
// handed-out ones keeps the returned object; unsigned 32-bit arithmetic.
bool KeepsReturnedObject(std::uint32_t idle, std::uint32_t busy);

// The setting, read as a new wrapper reads it (and written as 1 when missing).
bool ReadWorkingObjectPoolEnabled();

// A new wrapper around an instance of clsid, answering IActiveObject. Throws ComError:
// ORB_E_CREATE_FAILED with a warning event (ThrowCreateFailed) when the class cannot be
// created in process with an outer object; E_NOINTERFACE when it lacks IClassFactory or
// IActiveObject.
ComPtr<IActiveObject> CreateWorkingObjectPool(const Platform::CLSID& clsid);

// Get2 of any IWorkingObjectPool (an active proxy's and another process's too), for callers
// that count on an object when the pool answers success: E_FAIL when it hands out none.
HRESULT WorkingObjectPoolGet2(IWorkingObjectPool* pool, Platform::REFIID iid, void** ret);

// For tests: the wrapper's counts.
struct WorkingObjectPoolCounts {
    std::uint32_t busy = 0;
    std::uint32_t idle = 0;
};
HRESULT GetWorkingObjectPoolCounts(IWorkingObjectPool* pool, WorkingObjectPoolCounts* counts);

} // namespace KELvo::Orb
