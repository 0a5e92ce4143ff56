// A client's sink for one of the call-center facade's event dispinterfaces: it writes down
// what each call carries, as the case's own Read makes of it, and lets the case wait for a
// number of calls.
//
//     class CSink final : public PortalEventRecorder<CSink, std::string> {
//     public:
//         static const Platform::IID& EventsIid() { return Portal::DIID_DAlertEvents; }
//         static std::string Read(Platform::DISPID id, Platform::DISPPARAMS* params);
//     };
#pragma once
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <mutex>
#include <utility>
#include <vector>

namespace KELvo::Acd::Tests {

template <class Derived, class Entry>
class PortalEventRecorder : public Platform::ComObject<Derived, Platform::IDispatch> {
public:
    Platform::HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                                    Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID, Platform::WORD,
                             Platform::DISPPARAMS* params, Platform::Variant*, Platform::EXCEPINFO*,
                             Platform::UINT*) override
    {
        Entry entry = Derived::Read(id, params);
        std::lock_guard g(lock_);
        entries_.push_back(std::move(entry));
        return Platform::S_OK;
    }

    std::vector<Entry> Entries()
    {
        std::lock_guard g(lock_);
        return entries_;
    }
    std::size_t Count()
    {
        std::lock_guard g(lock_);
        return entries_.size();
    }
    bool WaitFor(std::size_t n)
    {
        return Testing::Eventually([&] { return Count() >= n; });
    }

protected:
    Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid != Derived::EventsIid()) return Platform::E_NOINTERFACE;
        this->AddRef();
        *ppv = static_cast<Platform::IDispatch*>(this);
        return Platform::S_OK;
    }

private:
    std::mutex lock_;
    std::vector<Entry> entries_;
};

} // namespace KELvo::Acd::Tests
