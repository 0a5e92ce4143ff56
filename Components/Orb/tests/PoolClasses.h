// A class for the pool category and its working objects, for the cases of the pools and of
// the host: each case sets how the next working objects behave and reads what happened.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"

#include <atomic>

namespace KELvo::Orb::Tests {

using Platform::HRESULT;
using Platform::S_OK;

// How the working objects of the next pool behave.
struct WorkingObjectCounts {
    std::atomic<int> made{0}, destroyed{0}, activated{0}, deactivated{0}, innerUnloads{0};
};
inline WorkingObjectCounts g_counts;
inline bool g_withControl = true;
inline bool g_canBePooled = true;

class WorkingObject final : public Platform::ComObject<WorkingObject, IORBEventNotification, Platform::IObjectControl> {
public:
    WorkingObject() { ++g_counts.made; }
    ~WorkingObject() override { ++g_counts.destroyed; }
    HRESULT OnShutdown() override { return S_OK; }
    HRESULT Activate() override
    {
        ++g_counts.activated;
        return S_OK;
    }
    void Deactivate() override { ++g_counts.deactivated; }
    Platform::BOOL CanBePooled() override { return g_canBePooled; }

protected:
    HRESULT QueryMore(Platform::REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
};

// The same without IObjectControl.
class PlainWorkingObject final : public Platform::ComObject<PlainWorkingObject, IORBEventNotification> {
public:
    PlainWorkingObject() { ++g_counts.made; }
    ~PlainWorkingObject() override { ++g_counts.destroyed; }
    HRESULT OnShutdown() override { return S_OK; }
};

// The class in the pool category: an active object and a factory of working objects.
class PoolInner final : public Platform::ComObject<PoolInner, IActiveObject, Platform::IClassFactory> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t* flags) override
    {
        *flags = 1;
        return S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return S_OK; }
    HRESULT Unload() override
    {
        ++g_counts.innerUnloads;
        return S_OK;
    }
    HRESULT Ping() override { return S_OK; }
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
    {
        return g_withControl ? WorkingObject::CreateInstance(outer, riid, ppv)
                             : PlainWorkingObject::CreateInstance(outer, riid, ppv);
    }
    HRESULT LockServer(int) override { return S_OK; }
};

inline HRESULT CreatePoolInner(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return Platform::ComObject<PoolInner, IActiveObject, Platform::IClassFactory>::CreateInstance(outer, riid, ppv);
}

inline void ResetPoolClass()
{
    g_counts.made = g_counts.destroyed = g_counts.activated = g_counts.deactivated = g_counts.innerUnloads = 0;
    g_withControl = true;
    g_canBePooled = true;
}

} // namespace KELvo::Orb::Tests
