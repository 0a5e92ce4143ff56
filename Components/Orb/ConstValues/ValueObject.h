// The shape every value class shares: an active object whose IValue gives its value. Load
// reads the value once (the register flags are set before anything is read); a value
// object is never refreshed in place, so BeforeReload and Reload refuse; Unload and Ping
// always succeed and Unload keeps the value. No lock: Load completes before the manager
// hands the object out, and afterwards every member only reads.
#pragma once
#include "Components/Orb/ConstValues/ConstValues.h"
#include "Components/Orb/ConstValues/ConstValuesModule.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo::Values {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::REFIID;
using Platform::Variant;

// Impl provides:
//   static constexpr std::int32_t kRegisterFlags;   what Load returns
//   void LoadFrom(IConfigObjectReader* reader);     reads and stores the value, raising on failure
//   HRESULT get_Value(Variant*) and HRESULT GetInterface(REFIID, void**).
template <class Impl>
class CValueObject : public Platform::ComObject<Impl, Platform::DispatchImpl<IValue>, IActiveObject,
                                                Platform::Via<Platform::IDispatch, IValue>,
                                                Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override
    {
        if (!plRegisterFlags) return Platform::E_POINTER;
        *plRegisterFlags = Impl::kRegisterFlags;
        if (!pReader) return Platform::E_POINTER;
        return Platform::ComBoundary([&] { static_cast<Impl*>(this)->LoadFrom(pReader); });
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == Platform::IID_IDispatch || riid == IID_IActiveObject || riid == IID_IValue
                   ? Platform::S_OK
                   : Platform::S_FALSE;
    }

protected:
    CValueObject() : lock_(Module()) {}

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::Values
