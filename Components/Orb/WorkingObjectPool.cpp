#include "Components/Orb/WorkingObjectPool.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/OrbHost.h"
#include "Components/Orb/OrbModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"
#include "Platform/Registry/Key.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace KELvo::Orb {

namespace {

namespace Reg = Platform::Registry;
using Platform::IUnknown;
using Platform::REFIID;
using Platform::ULONG;

constexpr const char* kOrbSettings = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";

// One working object, aggregated inside; its client's last Release brings it back to the
// pool it was handed out from. Written without ComObject because its final release may
// keep it alive in the pool.
class CPooledWorkingObject final : public IPooledWorkingObject {
public:
    CPooledWorkingObject() : serverLock_(Module()) {}

    // Makes the working object inside, through the class instance's factory.
    void Init(Platform::IClassFactory* factory)
    {
        if (HRESULT hr = factory->CreateInstance(this, Platform::IID_IUnknown, inner_.PutVoid()); Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        Platform::IObjectControl* control = nullptr;
        if (Platform::SUCCEEDED(inner_->QueryInterface(Platform::IID_IObjectControl, reinterpret_cast<void**>(&control)))) {
            control_ = control;
            Release(); // held without a reference of its own: it lives as long as inner_
        }
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (riid == Platform::IID_IUnknown || riid == IPooledWorkingObject::iid) {
            *ppv = static_cast<IPooledWorkingObject*>(this);
            AddRef();
            return Platform::S_OK;
        }
        if (riid == Platform::IID_IObjectControl || !inner_) return Platform::E_NOINTERFACE;
        return inner_->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) FinalRelease();
        return n;
    }

    HRESULT AttachToPool(IWorkingObjectReturn* pPool) override
    {
        pool_ = pPool;
        return control_ ? control_->Activate() : Platform::S_OK;
    }

    // Whether the pool may keep it after its return: decided by the working object as it
    // was deactivated.
    bool MayBeKept() const { return mayBeKept_; }

private:
    ~CPooledWorkingObject() = default;

    void FinalRelease()
    {
        if (!pool_) {
            delete this;
            return;
        }
        // Every object handed out goes back through the pool, kept or not, so its count of
        // busy objects stays true.
        if (control_) {
            control_->Deactivate();
            mayBeKept_ = control_->CanBePooled() != 0;
        }
        ComPtr<IWorkingObjectReturn> pool = std::move(pool_);
        refs_.store(1, std::memory_order_relaxed); // alive while the pool decides
        pool->ReturnToPool(this);
        pool = nullptr;
        Release(); // the pool's stack holds it when kept; else this destroys it
    }

    Platform::ServerLock serverLock_;
    std::atomic<ULONG> refs_{0};
    ComPtr<IUnknown> inner_;                       // the working object's own IUnknown
    Platform::IObjectControl* control_ = nullptr; // not counted
    ComPtr<IWorkingObjectReturn> pool_;             // while handed out
    bool mayBeKept_ = false;
};

class CWorkingObjectPool final
    : public Platform::ComObject<CWorkingObjectPool, Platform::DispatchImpl<IWorkingObjectPool>, IActiveObject>,
      public IWorkingObjectReturn {
    using Base = Platform::ComObject<CWorkingObjectPool, Platform::DispatchImpl<IWorkingObjectPool>, IActiveObject>;

public:
    static constexpr bool aggregatable = false;

    CWorkingObjectPool() : serverLock_(Module()) {}

    ~CWorkingObjectPool() override
    {
        std::vector<ComPtr<CPooledWorkingObject>> idle;
        idle.swap(idle_);
        idle.clear();
        innerUnknown_ = nullptr;
    }

    void Init(const Platform::CLSID& clsid)
    {
        IUnknown* self = ControllingUnknown();
        if (HRESULT hr = Platform::CoCreateInstance(clsid, self, Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown,
                                                    innerUnknown_.PutVoid());
            Platform::FAILED(hr))
            ThrowCreateFailed(clsid, hr);
        enabled_ = ReadWorkingObjectPoolEnabled();
        // The inner object's interfaces count on us; they live as long as it does.
        HRESULT hr = innerUnknown_->QueryInterface(Platform::IID_IClassFactory, reinterpret_cast<void**>(&factory_));
        if (Platform::FAILED(hr)) ThrowComError(hr);
        self->Release();
        hr = innerUnknown_->QueryInterface(IActiveObject::iid, reinterpret_cast<void**>(&inner_));
        if (Platform::FAILED(hr)) ThrowComError(hr);
        self->Release();
    }

    // One IUnknown for both bases.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT Get(IUnknown** ret) override { return Get2(Platform::IID_IUnknown, reinterpret_cast<void**>(ret)); }

    HRESULT Get2(REFIID iid, void** ret) override
    {
        if (!ret) return Platform::E_POINTER;
        *ret = nullptr;
        ComPtr<CPooledWorkingObject> object;
        {
            std::lock_guard lock(mutex_);
            if (unloaded_) return static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED);
            if (!idle_.empty()) {
                object = std::move(idle_.back());
                idle_.pop_back();
                --idleCount_;
            }
        }
        return Platform::ComBoundary([&] {
            if (!object) {
                object = ComPtr<CPooledWorkingObject>(new CPooledWorkingObject);
                object->Init(factory_);
            }
            {
                std::lock_guard lock(mutex_);
                ++busy_;
            }
            if (HRESULT hr = object->AttachToPool(this); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            if (HRESULT hr = object->QueryInterface(iid, ret); Platform::FAILED(hr)) ThrowComError(hr);
            return Platform::S_OK;
        });
    }

    std::int32_t ReturnToPool(IPooledWorkingObject* pObject) override
    {
        auto* object = dynamic_cast<CPooledWorkingObject*>(pObject);
        std::lock_guard lock(mutex_);
        --busy_;
        ++idleCount_;
        if (object && object->MayBeKept() && KeepsReturnedObject(idleCount_, busy_) && !unloaded_ && enabled_) {
            idle_.emplace_back(object);
            return 1;
        }
        --idleCount_;
        return 0;
    }

    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override
    {
        return inner_->Load(pReader, plRegisterFlags);
    }
    HRESULT BeforeReload(IConfigObjectReader* pReader) override { return inner_->BeforeReload(pReader); }
    HRESULT Reload(IConfigObjectReader* pReader) override { return inner_->Reload(pReader); }
    HRESULT Ping() override { return inner_->Ping(); }
    HRESULT Unload() override
    {
        std::vector<ComPtr<CPooledWorkingObject>> idle;
        {
            std::lock_guard lock(mutex_);
            idle.swap(idle_);
            idleCount_ = 0;
            unloaded_ = true;
            idle.clear(); // the idle objects go under the lock, as nothing else can reach them
        }
        return inner_->Unload();
    }

    WorkingObjectPoolCounts Counts()
    {
        std::lock_guard lock(mutex_);
        return {busy_, idleCount_};
    }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid == Platform::IID_IClassFactory || !innerUnknown_) return Platform::E_NOINTERFACE;
        if (Platform::SUCCEEDED(innerUnknown_->QueryInterface(riid, ppv))) return Platform::S_OK;
        if (riid == Platform::IID_IDispatch)
            *ppv = static_cast<Platform::IDispatch*>(static_cast<IWorkingObjectPool*>(this));
        else if (riid == IWorkingObjectReturn::iid)
            *ppv = static_cast<IWorkingObjectReturn*>(this);
        else
            return Platform::E_NOINTERFACE;
        AddRef();
        return Platform::S_OK;
    }

private:
    Platform::ServerLock serverLock_;
    ComPtr<IUnknown> innerUnknown_;
    Platform::IClassFactory* factory_ = nullptr; // not counted: lives as long as the inner object
    IActiveObject* inner_ = nullptr;             // likewise
    std::mutex mutex_; // guards what follows; never held while a working object runs
    std::vector<ComPtr<CPooledWorkingObject>> idle_; // the most recently returned last
    std::uint32_t busy_ = 0;
    std::uint32_t idleCount_ = 0;
    bool enabled_ = true;
    bool unloaded_ = false;
};

} // namespace

bool KeepsReturnedObject(std::uint32_t idle, std::uint32_t busy)
{
    return idle * idle <= 9u * busy + 4u;
}

bool ReadWorkingObjectPoolEnabled()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOrbSettings, key) != 0) return true;
    std::uint32_t value = 1;
    if (key.QueryOrCreateDword("WorkingObjectPoolEnabled", 1, value) != 0) return true;
    return value != 0;
}

ComPtr<IActiveObject> CreateWorkingObjectPool(const Platform::CLSID& clsid)
{
    ComPtr<CWorkingObjectPool> pool = CWorkingObjectPool::Make();
    pool->Init(clsid);
    return ComPtr<IActiveObject>(pool.Get());
}

HRESULT WorkingObjectPoolGet2(IWorkingObjectPool* pool, Platform::REFIID iid, void** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    if (!pool) return Platform::E_POINTER;
    HRESULT hr = pool->Get2(iid, ret);
    if (Platform::SUCCEEDED(hr) && !*ret) return Platform::E_FAIL; // a pool that answers success with nothing
    return hr;
}

HRESULT GetWorkingObjectPoolCounts(IWorkingObjectPool* pool, WorkingObjectPoolCounts* counts)
{
    auto* own = dynamic_cast<CWorkingObjectPool*>(pool);
    if (!own || !counts) return Platform::E_INVALIDARG;
    *counts = own->Counts();
    return Platform::S_OK;
}

} // namespace KELvo::Orb
