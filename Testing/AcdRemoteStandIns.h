// Stand-ins of the remote accessor and the desktop facades' engine as the call distributor
// starts them: their class objects are registered in the process for the life of a
// CAcdRemoteStandIns, every Start is written down ("accessor Start 12331 2 Negotiate",
// "facade Start 12330"), and a test can make either Start, or the accessor's
// ConnectionMonitor, fail on cue.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/QueueEngine/RemoteAccessLink.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

struct AcdRemoteStandInState {
    std::mutex lock;
    std::vector<std::string> calls;
    // What the next Start returns, whichever object it is called on; the value stays until a test
    // sets another or a new CAcdRemoteStandIns resets it.
    Platform::HRESULT accessorStart = Platform::S_OK;
    Platform::HRESULT facadeStart = Platform::S_OK;
    bool monitorFails = false;

    static AcdRemoteStandInState& Get()
    {
        static AcdRemoteStandInState state;
        return state;
    }
    // Takes `lock` itself. The mutex is not recursive, so a caller already holding it would
    // deadlock.
    void Add(std::string call)
    {
        std::lock_guard g(lock);
        calls.push_back(std::move(call));
    }
};

// Gives the accessor a real object to hand out as its monitor; it has no connections to list.
class CStandInConnectionMonitor final
    : public Platform::ComObject<CStandInConnectionMonitor, Platform::DispatchImpl<KELvo::IKelvoConnectionMonitor>,
                                 Platform::Via<Platform::IDispatch, KELvo::IKelvoConnectionMonitor>> {
public:
    Platform::HRESULT get_Connections(KELvo::IKelvoConnectionInfoCollection**) override { return Platform::E_NOTIMPL; }
};

class CStandInRemoteAccessor final
    : public Platform::ComObject<CStandInRemoteAccessor, Platform::DispatchImpl<KELvo::IKelvoRemoteAccessor>,
                                 Platform::Via<Platform::IDispatch, KELvo::IKelvoRemoteAccessor>> {
public:
    // The monitor is made with the accessor, so repeated get_ConnectionMonitor calls on one
    // accessor return the same object.
    CStandInRemoteAccessor() : monitor_(CStandInConnectionMonitor::Make()) {}
    // The methods answering E_NOTIMPL write nothing down, so a call to one leaves no trace in
    // Calls().
    Platform::HRESULT Shutdown() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Start(std::int32_t port, std::int32_t threads, const Platform::Bstr& package) override
    {
        auto& state = AcdRemoteStandInState::Get();
        // Written down before the result is looked up, so a Start told to fail is listed too. Add
        // must also have let go of the lock before the guard below takes it.
        state.Add("accessor Start " + std::to_string(port) + " " + std::to_string(threads) + " " + package.Utf8());
        std::lock_guard g(state.lock);
        return state.accessorStart;
    }
    Platform::HRESULT get_ActiveConnections(std::int32_t*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT RegisterInstance(const Platform::Bstr&, KELvo::IKelvoRemoteObject*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT RegisterInstance2(const Platform::Bstr&, Platform::IDispatch*) override { return Platform::E_NOTIMPL; }
    // On failure the caller finds null in `*monitor`, not a stale pointer. On success Detach keeps
    // the temporary pointer from releasing the reference that the caller now owns.
    Platform::HRESULT get_ConnectionMonitor(KELvo::IKelvoConnectionMonitor** monitor) override
    {
        if (!monitor) return Platform::E_POINTER;
        *monitor = nullptr;
        auto& state = AcdRemoteStandInState::Get();
        {
            std::lock_guard g(state.lock);
            if (state.monitorFails) return Platform::E_UNEXPECTED;
        }
        *monitor = Platform::ComPtr<KELvo::IKelvoConnectionMonitor>(monitor_.Get()).Detach();
        return Platform::S_OK;
    }
    // Borrowed pointer, good only while this accessor lives.
    CStandInConnectionMonitor* Monitor() const { return monitor_.Get(); }

private:
    Platform::ComPtr<CStandInConnectionMonitor> monitor_;
};

class CStandInFacadeEngine final
    : public Platform::ComObject<CStandInFacadeEngine, Platform::DispatchImpl<KELvo::ICAFacadeEngine>,
                                 Platform::Via<Platform::IDispatch, KELvo::ICAFacadeEngine>> {
public:
    Platform::HRESULT Start(std::int32_t port) override
    {
        auto& state = AcdRemoteStandInState::Get();
        state.Add("facade Start " + std::to_string(port));
        // The lock is needed again here because a test may change the result from another thread.
        std::lock_guard g(state.lock);
        return state.facadeStart;
    }
    Platform::HRESULT Stop() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT IsRunning(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_ConnectionMonitor(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT RegisterInstance(const Platform::Bstr&, KELvo::IKelvoRemoteObject*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// Registers both classes for its life; a new one starts with no calls and no failures.
class CAcdRemoteStandIns {
public:
    // The state is reset before the classes are registered, so no activation through them sees an
    // earlier case's results. Two of these alive together share one state: making the second wipes
    // the calls of the first.
    CAcdRemoteStandIns()
    {
        auto& state = AcdRemoteStandInState::Get();
        {
            std::lock_guard g(state.lock);
            state.calls.clear();
            state.accessorStart = state.facadeStart = Platform::S_OK;
            state.monitorFails = false;
        }
        Register(KELvo::CLSID_RemoteAccessor, &Platform::CreatorOf<CStandInRemoteAccessor>, &accessorCookie_);
        Register(KELvo::CLSID_CAFacadeEngine, &Platform::CreatorOf<CStandInFacadeEngine>, &facadeCookie_);
    }
    // Revoking ends new activations only; objects already handed out live on by their own
    // references. After ReleaseAccessor the accessor's cookie is 0 and no longer names its old
    // registration.
    ~CAcdRemoteStandIns()
    {
        Platform::CoRevokeClassObject(accessorCookie_);
        Platform::CoRevokeClassObject(facadeCookie_);
    }
    // A copy would hold the same cookies and revoke them a second time.
    CAcdRemoteStandIns(const CAcdRemoteStandIns&) = delete;
    CAcdRemoteStandIns& operator=(const CAcdRemoteStandIns&) = delete;

    // Returns a copy made under the lock, so a test can walk it while another thread's Start adds
    // lines.
    std::vector<std::string> Calls() const
    {
        auto& state = AcdRemoteStandInState::Get();
        std::lock_guard g(state.lock);
        return state.calls;
    }
    // Holds for each later Start until set again; S_OK clears it. After FailFacadeStart(E_FAIL),
    // Start(12330) still adds "facade Start 12330" and then returns E_FAIL.
    void FailAccessorStart(Platform::HRESULT hr) { Set([&](AcdRemoteStandInState& s) { s.accessorStart = hr; }); }
    void FailFacadeStart(Platform::HRESULT hr) { Set([&](AcdRemoteStandInState& s) { s.facadeStart = hr; }); }
    void FailMonitor(bool fail) { Set([&](AcdRemoteStandInState& s) { s.monitorFails = fail; }); }
    // For a case that serves the real channel itself: the accessor's class is no longer
    // stood in for (the facade engine's stand-in stays).
    void ReleaseAccessor() { Platform::CoRevokeClassObject(std::exchange(accessorCookie_, 0)); }

private:
    // Runs `f` with the lock held, so `f` must not call Add or Calls.
    template <class F>
    static void Set(F&& f)
    {
        auto& state = AcdRemoteStandInState::Get();
        std::lock_guard g(state.lock);
        f(state);
    }
    // The registration keeps its own reference to the factory, so the local one may go at return.
    // REGCLS_MULTIPLEUSE lets one registration serve repeated activations.
    static void Register(const Platform::CLSID& clsid, Platform::CreatorFn create, Platform::DWORD* cookie)
    {
        auto factory = Platform::MakeClassFactory(create, Platform::FactoryKind::Normal);
        if (Platform::FAILED(Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                             Platform::REGCLS_MULTIPLEUSE, cookie)))
            throw std::runtime_error("registering a stand-in of the distributor's remote link");
    }

    // 0 stands for no registration, the value ReleaseAccessor puts back.
    Platform::DWORD accessorCookie_ = 0, facadeCookie_ = 0;
};

} // namespace Testing
