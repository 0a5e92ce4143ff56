// Stand-ins for the neighbours of the telephony event handler that are not built yet or
// not under test: the call logger (a recorder of every notification it is given, in
// order) with the "Logger" pool that hands it out, a service block's pool that the line
// configurations name, and a configuration reader that answers as the active object
// manager's reader does (a missing property fails with 0x80040202 unless it is optional,
// a value of another type with 0x80040203).
#pragma once
#include <algorithm>
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

// Every notification as "<operation> <n>", n numbering the calls in the order first seen.
class CRecordingCallLogger final : public Platform::ComObject<CRecordingCallLogger, KELvo::ICallLogger> {
public:
    Platform::HRESULT OnAddCall(Platform::Telephony::ITCallInfo* call) override { return Note("add", call); }
    Platform::HRESULT OnRemoveCall(Platform::Telephony::ITCallInfo* call) override { return Note("remove", call); }
    Platform::HRESULT OnCallStateChanged(Platform::Telephony::ITCallInfo* call) override
    {
        Platform::Telephony::CALL_STATE state{};
        if (call && call->get_CallState(&state) == Platform::S_OK) {
            std::lock_guard g(lock_);
            states_.push_back(state);
        }
        return Note("state", call);
    }
    Platform::HRESULT OnCallInfoChanged(Platform::Telephony::ITCallInfo* call) override { return Note("info", call); }

    std::vector<std::string> Notes()
    {
        std::lock_guard g(lock_);
        return notes_;
    }
    // Waits (up to the patience of a test, on the machine's clock) for n notes.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] { return notes_.size() >= n; });
    }

    // Waits (as WaitFor) until a call was read in the state when its state changed.
    bool WaitForState(Platform::Telephony::CALL_STATE state)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] {
            return std::find(states_.begin(), states_.end(), state) != states_.end();
        });
    }

private:
    Platform::HRESULT Note(const char* what, Platform::Telephony::ITCallInfo* call)
    {
        Platform::ComPtr<Platform::IUnknown> identity;
        if (call)
            call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
        std::lock_guard g(lock_);
        std::size_t n = 0;
        for (; n < calls_.size() && calls_[n].Get() != identity.Get(); ++n) {
        }
        if (n == calls_.size())
            calls_.push_back(identity);
        notes_.push_back(std::string(what) + " " + std::to_string(n + 1));
        changed_.notify_all();
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Platform::ComPtr<Platform::IUnknown>> calls_; // kept, so identities stay unique
    std::vector<std::string> notes_;
    std::vector<Platform::Telephony::CALL_STATE> states_;
};

// A pool whose working object is the one object it was given ("Logger", a service block).
// It is an active object too, so that the active object manager can load it from a stored
// configuration (through a class object handing out this one instance).
class CObjectPool final
    : public Platform::ComObject<CObjectPool, Platform::DispatchImpl<KELvo::IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, KELvo::IWorkingObjectPool>, KELvo::IActiveObject> {
public:
    explicit CObjectPool(Platform::ComPtr<Platform::IUnknown> object = nullptr) : object_(std::move(object)) {}
    Platform::HRESULT Load(KELvo::IConfigObjectReader*, std::int32_t* flags) override
    {
        if (flags)
            *flags = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT BeforeReload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    Platform::HRESULT Reload(KELvo::IConfigObjectReader*) override { return Platform::S_OK; }
    Platform::HRESULT Unload() override { return Platform::S_OK; }
    Platform::HRESULT Ping() override { return Platform::S_OK; }
    Platform::HRESULT Get(Platform::IUnknown** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = Platform::ComPtr<Platform::IUnknown>(object_).Detach();
        return object_ ? Platform::S_OK : Platform::E_FAIL;
    }
    Platform::HRESULT Get2(const Platform::IID& iid, void** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = nullptr;
        return object_ ? object_->QueryInterface(iid, ret) : Platform::E_NOINTERFACE;
    }

private:
    Platform::ComPtr<Platform::IUnknown> object_;
};

// The manager's reader over named values: a missing property answers S_OK with an empty
// value under flag 2, else 0x80040202 naming it; a value is changed to the required type
// (0x80040203 when it cannot be).
class CConfigReaderStandIn final
    : public Platform::ComObject<CConfigReaderStandIn, Platform::DispatchImpl<KELvo::IConfigObjectReader>,
                                 Platform::Via<Platform::IDispatch, KELvo::IConfigObjectReader>,
                                 Platform::ISupportErrorInfo> {
public:
    explicit CConfigReaderStandIn(std::map<std::u16string, Platform::Variant> values) : values_(std::move(values)) {}
    Platform::HRESULT get_ConfigObject(KELvo::IConfigObject** out) override
    {
        if (out)
            *out = nullptr;
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetPropertyValue(const Platform::Bstr& key, std::int32_t type, std::int32_t flags,
                                       Platform::Variant* ret) override
    {
        ret->Clear();
        auto found = values_.find(std::u16string(key.View()));
        if (found == values_.end()) {
            if (flags & 2)
                return Platform::S_FALSE;
            return Fail(0x80040202, "Property not found: " + key.Utf8());
        }
        if (found->second.Type() == type) {
            *ret = found->second;
            return Platform::S_OK;
        }
        if (Platform::FAILED(Platform::ChangeType(*ret, found->second, static_cast<Platform::VARTYPE>(type))))
            return Fail(0x80040203, "Property has a wrong type: " + key.Utf8());
        return Platform::S_OK;
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<KELvo::IConfigObjectReader>() ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    Platform::HRESULT Fail(std::uint32_t code, const std::string& text)
    {
        auto info = Platform::MakeErrorInfo(Platform::Bstr::FromUtf8(text));
        Platform::SetErrorInfo(0, info.Get());
        return static_cast<Platform::HRESULT>(code);
    }
    std::map<std::u16string, Platform::Variant> values_;
};

} // namespace Testing
