// What an object tells a scripting host about using each of its interfaces with callers
// and data it does not trust. Nothing on this platform asks; objects whose contract
// includes the interface answer it as written.
#pragma once
#include "Platform/Com/ComPtr.h"

#include <atomic>

namespace Platform {

inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
    static constexpr GUID iid = MakeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

// The usual answer: the same supported options for every interface the object answers
// (through its QueryInterface, so an aggregated object asks its outer one), and one set of
// enabled options kept for all of them.
template <class Derived, DWORD Supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>
class ObjectSafetyImpl : public IObjectSafety {
public:
    HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) override
    {
        if (!supported || !enabled) return E_POINTER;
        ComPtr<IUnknown> answered;
        if (const HRESULT hr = static_cast<Derived*>(this)->QueryInterface(riid, answered.PutVoid()); FAILED(hr)) {
            *supported = 0;
            *enabled = 0;
            return hr;
        }
        *supported = Supported;
        *enabled = current_.load();
        return S_OK;
    }
    HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) override
    {
        ComPtr<IUnknown> answered;
        if (FAILED(static_cast<Derived*>(this)->QueryInterface(riid, answered.PutVoid()))) return E_NOINTERFACE;
        if (mask & ~Supported) return E_FAIL;
        DWORD now = current_.load();
        while (!current_.compare_exchange_weak(now, (now & ~mask) | (mask & enabled))) {
        }
        return S_OK;
    }

private:
    std::atomic<DWORD> current_{0};
};

} // namespace Platform
