// The service locator (class ServiceLocator), served by the manager process: one table
// from service name to the service's context, a property bag that every run of the service
// shares. A context is made on first demand (the Loom class ContextObject) and kept until
// it is removed or the locator goes.
//
// Every client on the machine shares one locator while any of them holds it; when the last
// one lets go, the table and its contexts go with it and the next client starts afresh. The
// class object below does that sharing, holding only a plain pointer to the instance it
// hands out, so an unused locator never keeps the manager process alive.
//
// Names are compared exactly (Queue and queue are two services); the table is ordered by
// UTF-16 code units, which is the order enumerators show.
//
// Locks: the class object's lock and each locator's object lock are never held together.
// The object lock is held while a missing context is created, so two clients asking for
// the same new service get the same context.
#pragma once
#include "Components/Loom/Loom.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <string>

namespace KELvo::Orb {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IDispatchEx;
using Platform::VARIANT_BOOL;

class CServiceLocatorFactory;

class CServiceLocator final
    : public Platform::ComObject<CServiceLocator, Platform::DispatchImpl<IServiceLocator>,
                                 Platform::Via<Platform::IDispatch, IServiceLocator>,
                                 Platform::DispatchImpl<IAccessLock>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // An instance with an empty table that the factory hands out.
    explicit CServiceLocator(CServiceLocatorFactory* factory);
    ~CServiceLocator() override;

    // IServiceLocator
    // Missing with bEnableCreate 0: E_INVALIDARG without error information.
    HRESULT FindServiceCtx(const Bstr& strServiceName, VARIANT_BOOL bEnableCreate, IDispatchEx** ppCtx) override;
    // S_FALSE when there was no such service.
    HRESULT RemoveServiceCtx(const Bstr& strServiceName) override;
    HRESULT get_Services(IServices** ppServices) override;
    // A snapshot of the table in its order.
    HRESULT EnumerateServices(IEnumServiceCtx** ppEnum) override;

    // FindServiceCtx with creation for each of the ulNum names in order, the i-th context
    // into parrEntries[i]. *pulNumFetched counts the contexts obtained; the first failure
    // ends the batch, leaving the failing name's entry null and later entries untouched.
    HRESULT CreateServiceContexts(std::uint32_t ulNum, const Bstr* names, IDispatchEx** parrEntries,
                                  std::uint32_t* pulNumFetched) override;

    // IAccessLock: the locator gives out no lock (E_NOTIMPL, a null pointer).
    HRESULT GetLock(Platform::IUnknown** ppLock) override;

    // ISupportErrorInfo: S_OK for IServiceLocator and IDispatch.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    CServiceLocatorFactory* const factory_; // outlives every instance it made
    std::mutex mutex_;                      // the object lock: the table
    std::map<std::u16string, ComPtr<IDispatchEx>> table_;
};

// The class object of ServiceLocator.
class CServiceLocatorFactory final : public Platform::ComObject<CServiceLocatorFactory, Platform::IClassFactory> {
public:
    static constexpr bool aggregatable = false;

    // The shared instance when one is alive, else a new one; aggregation is refused.
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override;
    HRESULT LockServer(int lock) override;

    // Called by a shared instance on its way out: clears the pointer if it still names it.
    void Forget(CServiceLocator* instance);

private:
    std::mutex mutex_;
    CServiceLocator* shared_ = nullptr; // no reference held
};

// The creator for the manager's object map: every creation goes through one class object,
// kept for the life of the process.
HRESULT CreateServiceLocator(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Orb
