// A class object that hands out one object made beforehand: for code that registers an
// object of its own process under a class identifier (a test fixture's stand-ins, a manager
// that code of its process reaches by its class).
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Object.h"

namespace Platform {

class CInstanceFactory final : public ComObject<CInstanceFactory, IClassFactory> {
public:
    explicit CInstanceFactory(ComPtr<IUnknown> instance) : instance_(std::move(instance)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return instance_->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(int) override { return S_OK; }

private:
    ComPtr<IUnknown> instance_;
};

} // namespace Platform
