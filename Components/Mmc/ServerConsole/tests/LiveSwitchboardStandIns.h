// Stand-ins of the virtual PBX, its lines and calls for the current calls' list: the lines
// and the PBX keep the sinks advised on their connection points and fire events into them,
// and the calls record what the console asks of them.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace KELvo::ServerConsole::Tests {

using namespace Platform;

// One connection point of one interface, recording the sinks advised on it.
class CLiveEventSource final : public ComObject<CLiveEventSource, IConnectionPointContainer, IConnectionPoint> {
public:
    explicit CLiveEventSource(const GUID& iid) : iid_(iid) {}
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        if (riid != iid_) return CONNECT_E_NOCONNECTION;
        AddRef();
        *point = this;
        return S_OK;
    }
    HRESULT GetConnectionInterface(IID* iid) override
    {
        *iid = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        AddRef();
        *container = this;
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (refuse) return E_ACCESSDENIED;
        *cookie = ++next_;
        sinks[*cookie] = ComPtr<IUnknown>(sink);
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override { return sinks.erase(cookie) ? S_OK : CONNECT_E_NOCONNECTION; }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    template <class I, class F>
    void Fire(F&& call)
    {
        for (auto& [cookie, sink] : std::map<DWORD, ComPtr<IUnknown>>(sinks)) {
            ComPtr<I> events;
            ASSERT_EQ(sink.As(&events), S_OK);
            call(events.Get());
        }
    }

    std::map<DWORD, ComPtr<IUnknown>> sinks;
    bool refuse = false;

private:
    GUID iid_;
    DWORD next_ = 0;
};

// A call: what the console asked of it.
class CLiveCall final : public ISwitchboardCallForwarder {
public:
    HRESULT Disconnect(CCR_DISCONNECT reason) override
    {
        asked.push_back(u"Disconnect " + Number(reason));
        return result;
    }
    HRESULT Hold(CCR_ONHOLD reason) override
    {
        asked.push_back(u"Hold " + Number(reason));
        return result;
    }
    HRESULT Unhold() override
    {
        asked.push_back(u"Unhold");
        return result;
    }
    HRESULT BlindTransfer(const Bstr& address, std::int32_t country) override
    {
        asked.push_back(u"BlindTransfer " + std::u16string(address.View()) + u" " + Number(country));
        if (FAILED(transferResult)) (void)SetErrorInfo(0, ComError(transferResult, u"The address is busy").Info().Get());
        return transferResult;
    }
    static std::u16string Number(long long n)
    {
        const std::string text = std::to_string(n);
        return std::u16string(text.begin(), text.end());
    }
    std::vector<std::u16string> asked;
    HRESULT result = S_OK;
    HRESULT transferResult = S_OK;
};

class CLiveLine final : public ISwitchboardLineForwarder {
public:
    CLiveLine(std::u16string name, SwitchboardLineKind kind) : name_(std::move(name)), kind_(kind) {}
    HRESULT get_Name(Bstr* name) override
    {
        *name = Bstr(name_);
        return S_OK;
    }
    HRESULT get_Kind(SwitchboardLineKind* kind) override
    {
        *kind = kind_;
        return S_OK;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IConnectionPointContainer) return events->QueryInterface(riid, ppv);
        return ISwitchboardLineForwarder::QueryInterface(riid, ppv);
    }
    ComPtr<CLiveEventSource> events = CLiveEventSource::Make(IidOf<ISwitchboardLinePrivateEventNotification>());

private:
    std::u16string name_;
    SwitchboardLineKind kind_;
};

inline ComPtr<CLiveLine> MakeLiveLine(std::u16string name, SwitchboardLineKind kind)
{
    return ComPtr<CLiveLine>(new CLiveLine(std::move(name), kind));
}

class CLiveLineEnum final : public ComObject<CLiveLineEnum, IEnumSwitchboardLine> {
public:
    explicit CLiveLineEnum(std::vector<ComPtr<CLiveLine>> lines) : lines_(std::move(lines)) {}
    HRESULT Next(std::uint32_t count, ISwitchboardLine** out, std::uint32_t* fetched) override
    {
        std::uint32_t n = 0;
        for (; n < count && at_ < lines_.size(); ++n, ++at_) {
            lines_[at_]->AddRef();
            out[n] = lines_[at_].Get();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        at_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSwitchboardLine**) override { return E_NOTIMPL; }

private:
    std::vector<ComPtr<CLiveLine>> lines_;
    std::size_t at_ = 0;
};

class CLivePbx final : public IVirtualPBXForwarder {
public:
    HRESULT EnumerateLines(IEnumSwitchboardLine** out) override
    {
        auto lines = CLiveLineEnum::Make(this->lines);
        *out = lines.Get();
        lines->AddRef();
        return S_OK;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IConnectionPointContainer) return events->QueryInterface(riid, ppv);
        return IVirtualPBXForwarder::QueryInterface(riid, ppv);
    }
    std::vector<ComPtr<CLiveLine>> lines;
    ComPtr<CLiveEventSource> events = CLiveEventSource::Make(IidOf<ISwitchboardEventNotification2>());
};

} // namespace KELvo::ServerConsole::Tests
