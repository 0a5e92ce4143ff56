// The outbound active object as this module holds it: it makes the process's one
// do-not-call list manager when it loads and hands it out through its working-object pool,
// and zeroes the shared outbound counters. The dialling engine it runs is not here yet.
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Platform/Com/Dispatch.h"

namespace KELvo::Outbound {

namespace {

class COutDialer final
    : public Platform::ComObject<COutDialer, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::ISupportErrorInfo, Acd::IACDCustomerSessionConnectionNotification> {
public:
    static constexpr bool aggregatable = false;

    COutDialer() : lock_(BlockModule()) {}
    ~COutDialer() override { Withdraw(); }

    HRESULT Load(IConfigObjectReader*, std::int32_t*) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<ZEZOutboundDNCListManager> manager;
            Check(CreateDncListManager(manager.Put()));
            if (Platform::SUCCEEDED(counters_.Open())) counters_.Zero();
            std::lock_guard guard(mutex_);
            manager_ = manager;
            PublishDncListManager(manager.Get());
        });
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override
    {
        Withdraw();
        return Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Get(IUnknown** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::E_NOINTERFACE;
    }
    HRESULT Get2(REFIID riid, void** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        std::lock_guard guard(mutex_);
        if (riid != ZEZOutboundDNCListManager::iid || !manager_) return Platform::E_NOINTERFACE;
        return manager_->QueryInterface(riid, out);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IActiveObject::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT OnCustomerSessionCreated(Acd::IACDCustomerSession*) override { return Platform::S_OK; }

private:
    void Withdraw()
    {
        ComPtr<ZEZOutboundDNCListManager> released;
        std::lock_guard guard(mutex_);
        if (!manager_) return;
        released = std::move(manager_);
        PublishDncListManager(nullptr);
    }

    Platform::ServerLock lock_;
    std::mutex mutex_;
    ComPtr<ZEZOutboundDNCListManager> manager_;
    COutboundCounters counters_;
};

} // namespace

HRESULT CreateOutDialer(IUnknown* outer, REFIID riid, void** ppv)
{
    return COutDialer::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Outbound
