// An engine line as a stand-in presents it, for the cases the engine has no line for:
// every member reaches the real line except its name and identifier (so it is a line of
// its own), its kind (the test chooses one, also one the engine does not have), and its
// forwarding, which the engine's lines do not offer: the stand-in keeps what is written
// and tells its subscribers, as a line that forwards would. A subscriber of the stand-in
// is subscribed to the real line too, so it also hears the real line's own events
// (do-not-disturb, message waiting, calls).
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <vector>

namespace Testing {

// A forwarding list as the engine's interface carries it: its entries in order.
class CStubForwardInfo final
    : public Platform::ComObject<CStubForwardInfo, Platform::DispatchImpl<KELvo::ISwitchboardForwardInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::ISwitchboardForwardInfo>>> {
public:
    explicit CStubForwardInfo(std::vector<KELvo::SwitchboardForwardEntry> entries = {}) : entries_(std::move(entries)) {}
    Platform::HRESULT get_Count(std::int32_t* count) override
    {
        if (!count)
            return Platform::E_POINTER;
        std::lock_guard g(lock_);
        *count = static_cast<std::int32_t>(entries_.size());
        return Platform::S_OK;
    }
    Platform::HRESULT Append(const KELvo::SwitchboardForwardEntry* entry) override
    {
        if (!entry)
            return Platform::E_POINTER;
        std::lock_guard g(lock_);
        entries_.push_back(*entry);
        return Platform::S_OK;
    }
    Platform::HRESULT Get(std::uint32_t wanted, KELvo::SwitchboardForwardEntry* out, std::uint32_t* fetched) override
    {
        if (!out || !fetched)
            return Platform::E_POINTER;
        std::lock_guard g(lock_);
        std::uint32_t n = 0;
        for (; n < wanted && n < entries_.size(); ++n)
            out[n] = entries_[n];
        *fetched = n;
        return Platform::S_OK;
    }
    std::vector<KELvo::SwitchboardForwardEntry> Entries()
    {
        std::lock_guard g(lock_);
        return entries_;
    }

private:
    std::mutex lock_;
    std::vector<KELvo::SwitchboardForwardEntry> entries_;
};

class CStubPrivateLine final : public KELvo::ISwitchboardPrivateLineForwarder,
                               public Platform::IConnectionPointContainer,
                               public Platform::IConnectionPoint {
public:
    // The capabilities' operations gain ForwardInfo (the engine's lines do not have it).
    CStubPrivateLine(KELvo::ISwitchboardPrivateLine* real, std::u16string name, std::u16string guid, KELvo::SwitchboardLineKind kind)
        : KELvo::ISwitchboardPrivateLineForwarder(real), real_(real), name_(std::move(name)), guid_(std::move(guid)), kind_(kind)
    {
    }

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv)
            return Platform::E_POINTER;
        if (riid == Platform::IID_IConnectionPointContainer) {
            *ppv = static_cast<Platform::IConnectionPointContainer*>(this);
            AddRef();
            return Platform::S_OK;
        }
        return KELvo::ISwitchboardPrivateLineForwarder::QueryInterface(riid, ppv);
    }
    Platform::ULONG AddRef() override { return KELvo::ISwitchboardPrivateLineForwarder::AddRef(); }
    Platform::ULONG Release() override { return KELvo::ISwitchboardPrivateLineForwarder::Release(); }

    Platform::HRESULT get_Name(Platform::Bstr* name) override
    {
        if (!name)
            return Platform::E_POINTER;
        *name = Platform::Bstr(name_);
        return Platform::S_OK;
    }
    Platform::HRESULT get_Guid(Platform::Bstr* guid) override
    {
        if (!guid)
            return Platform::E_POINTER;
        *guid = Platform::Bstr(guid_);
        return Platform::S_OK;
    }
    Platform::HRESULT get_Kind(KELvo::SwitchboardLineKind* kind) override
    {
        if (!kind)
            return Platform::E_POINTER;
        *kind = kind_;
        return Platform::S_OK;
    }
    Platform::HRESULT get_Capabilities(KELvo::SwitchboardLineCapabilities* caps) override
    {
        Platform::HRESULT hr = real_->get_Capabilities(caps);
        if (Platform::SUCCEEDED(hr))
            caps->lOperations |= KELvo::SwitchboardLineOperation_ForwardInfo;
        return hr;
    }
    Platform::HRESULT CreateForwardInfo(KELvo::ISwitchboardForwardInfo** info) override
    {
        if (!info)
            return Platform::E_POINTER;
        *info = CStubForwardInfo::Make().Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT get_ForwardInfo(KELvo::ISwitchboardForwardInfo** info) override
    {
        if (!info)
            return Platform::E_POINTER;
        std::lock_guard g(lock_);
        *info = forward_ ? Platform::ComPtr<KELvo::ISwitchboardForwardInfo>(forward_).Detach() : CStubForwardInfo::Make().Detach();
        return Platform::S_OK;
    }
    // Kept as given, and told to every subscriber (outside the lock, as the engine raises).
    Platform::HRESULT put_ForwardInfo(KELvo::ISwitchboardForwardInfo* info) override
    {
        std::vector<Platform::ComPtr<KELvo::ISwitchboardLinePrivateEventNotification>> sinks;
        {
            std::lock_guard g(lock_);
            forward_ = info;
            for (auto& [cookie, s] : sinks_)
                sinks.push_back(s.sink);
        }
        for (auto& sink : sinks)
            sink->OnForwardInfoChanged(info);
        return Platform::S_OK;
    }
    Platform::ComPtr<KELvo::ISwitchboardForwardInfo> Forwarding()
    {
        std::lock_guard g(lock_);
        return forward_;
    }

    // IConnectionPointContainer: the one point of the line's private events.
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override
    {
        if (!point)
            return Platform::E_POINTER;
        *point = nullptr;
        if (riid != KELvo::IID_ISwitchboardLinePrivateEventNotification)
            return Platform::CONNECT_E_NOCONNECTION;
        *point = this;
        AddRef();
        return Platform::S_OK;
    }
    // IConnectionPoint
    Platform::HRESULT GetConnectionInterface(Platform::IID* iid) override
    {
        if (!iid)
            return Platform::E_POINTER;
        *iid = KELvo::IID_ISwitchboardLinePrivateEventNotification;
        return Platform::S_OK;
    }
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** container) override
    {
        if (!container)
            return Platform::E_POINTER;
        *container = this;
        AddRef();
        return Platform::S_OK;
    }
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
    {
        if (!sink || !cookie)
            return Platform::E_POINTER;
        Subscriber s;
        if (Platform::FAILED(sink->QueryInterface(KELvo::IID_ISwitchboardLinePrivateEventNotification, s.sink.PutVoid())))
            return Platform::CONNECT_E_CANNOTCONNECT;
        auto realPoint = RealPoint();
        if (!realPoint)
            return Platform::E_FAIL;
        if (Platform::HRESULT hr = realPoint->Advise(sink, &s.realCookie); Platform::FAILED(hr))
            return hr;
        std::lock_guard g(lock_);
        *cookie = nextCookie_++;
        sinks_[*cookie] = std::move(s);
        return Platform::S_OK;
    }
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override
    {
        Subscriber s;
        {
            std::lock_guard g(lock_);
            auto it = sinks_.find(cookie);
            if (it == sinks_.end())
                return Platform::CONNECT_E_NOCONNECTION;
            s = std::move(it->second);
            sinks_.erase(it);
        }
        if (auto realPoint = RealPoint())
            realPoint->Unadvise(s.realCookie);
        return Platform::S_OK;
    }
    Platform::HRESULT EnumConnections(Platform::IEnumConnections**) override { return Platform::E_NOTIMPL; }

private:
    struct Subscriber {
        Platform::ComPtr<KELvo::ISwitchboardLinePrivateEventNotification> sink;
        Platform::DWORD realCookie = 0;
    };

    Platform::ComPtr<Platform::IConnectionPoint> RealPoint()
    {
        Platform::ComPtr<Platform::IConnectionPointContainer> container;
        Platform::ComPtr<Platform::IConnectionPoint> point;
        if (Platform::SUCCEEDED(real_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())))
            container->FindConnectionPoint(KELvo::IID_ISwitchboardLinePrivateEventNotification, point.Put());
        return point;
    }

    Platform::ComPtr<KELvo::ISwitchboardPrivateLine> real_;
    const std::u16string name_, guid_;
    const KELvo::SwitchboardLineKind kind_;
    std::mutex lock_;
    Platform::ComPtr<KELvo::ISwitchboardForwardInfo> forward_;
    std::map<Platform::DWORD, Subscriber> sinks_;
    Platform::DWORD nextCookie_ = 1;
};

} // namespace Testing
