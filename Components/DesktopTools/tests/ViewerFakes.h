// Engine objects the viewer's window cases set up as a fault needs: a call, a hub and a
// calls collection answering from what the test gives them and recording each engine call
// made of them, and a line that passes to a real line what the test leaves alone. Each
// fake raises its events through a connection point of its own, as the engine's objects do.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::SwitchboardViewer::Tests {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::S_OK;

// A connection point for one event interface.
class CEventSource final : public Platform::ComObject<CEventSource, Platform::ConnectionPointContainerImpl> {
public:
    explicit CEventSource(const Platform::IID& iid) : point(&AddConnectionPoint(iid)) {}
    Platform::ConnectionPoint* point;
};

// The fakes answer IConnectionPointContainer with their event source.
template <class Forwarder, class Itf>
class CWithEvents : public Forwarder {
public:
    explicit CWithEvents(const Platform::IID& events, Itf* target = nullptr)
        : Forwarder(target, Platform::E_NOTIMPL), events_(CEventSource::Make(events))
    {
    }
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (riid == Platform::IConnectionPointContainer::iid) return events_->QueryInterface(riid, ppv);
        return Forwarder::QueryInterface(riid, ppv);
    }
    // Calls f(sink) for every subscriber.
    template <class Sink, class F>
    void Raise(F&& f)
    {
        (void)events_->point->template Fire<Sink>([&](Sink* sink) { return f(sink); });
    }
    std::size_t Subscribers() const { return events_->point->Sinks().size(); }

private:
    Platform::ComPtr<CEventSource> events_;
};

// A collection of the engine's objects holding what the test puts in it.
template <class Forwarder, class Item>
class CFakeCollection final : public Forwarder {
public:
    std::vector<Platform::ComPtr<Item>> items;
    HRESULT get_Count(std::int32_t* count) override
    {
        *count = static_cast<std::int32_t>(items.size());
        return S_OK;
    }
    HRESULT get_Item(std::int32_t index, Item** item) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return Platform::E_INVALIDARG;
        *item = Platform::ComPtr<Item>(items[static_cast<std::size_t>(index)]).Detach();
        return S_OK;
    }
};
using CFakeLines = CFakeCollection<ISwitchboardLinesForwarder, ISwitchboardLine>;
using CFakeCalls = CFakeCollection<ISwitchboardCallsForwarder, ISwitchboardCall>;

// A virtual PBX whose lines the test chooses; the rest is the real engine's.
class CFakePbx final : public CWithEvents<IVirtualPBXForwarder, IVirtualPBX> {
public:
    explicit CFakePbx(IVirtualPBX* real) : CWithEvents(ISwitchboardEventNotification::iid, real) {}
    Platform::ComPtr<CFakeLines> lines{new CFakeLines};
    HRESULT get_Lines(ISwitchboardLines** out) override
    {
        *out = Platform::ComPtr<ISwitchboardLines>(lines).Detach();
        return S_OK;
    }
};

// A call: its record as the test sets it, the engine calls made of it in order ("Hold 0",
// "BlindTransfer 7200 0"), and a result per operation (success unless set).
class CFakeCall final : public CWithEvents<ISwitchboardCallForwarder, ISwitchboardCall> {
public:
    explicit CFakeCall(std::u16string guid) : CWithEvents(ISwitchboardCallResourceEventNotification::iid)
    {
        info.strGuid = Bstr(guid);
        info.State = static_cast<CCR_STATE>(64);
        info.MediaType = SwitchboardMediaType_Audio;
    }
    SwitchboardCallInfo info;
    HRESULT infoResult = S_OK;
    std::map<std::string, HRESULT> results;
    std::vector<std::string> made;
    Platform::ComPtr<ISwitchboardCallHub> hub;
    Platform::ComPtr<ISwitchboardLine> line;
    std::u16string data;
    std::u16string parkAddress = u"*71";

    HRESULT get_Guid(Bstr* guid) override
    {
        *guid = info.strGuid;
        return S_OK;
    }
    int infoReads = 0;
    HRESULT get_Info(SwitchboardCallInfo* out) override
    {
        ++infoReads;
        if (Platform::FAILED(infoResult)) return infoResult;
        *out = info;
        out->pCallHub = hub;
        out->pParent = line;
        return S_OK;
    }
    HRESULT get_State(CCR_STATE* state) override
    {
        *state = info.State;
        return S_OK;
    }
    HRESULT get_IsMute(Platform::VARIANT_BOOL* mute) override
    {
        *mute = info.bMute;
        return S_OK;
    }
    HRESULT get_Parent(ISwitchboardLine** parent) override
    {
        *parent = Platform::ComPtr<ISwitchboardLine>(line).Detach();
        return S_OK;
    }
    HRESULT get_CallHub(ISwitchboardCallHub** out) override
    {
        *out = Platform::ComPtr<ISwitchboardCallHub>(hub).Detach();
        return S_OK;
    }
    HRESULT get_RelatedCall(ISwitchboardCall** related) override
    {
        *related = Platform::ComPtr<ISwitchboardCall>(info.pRelatedCall).Detach();
        return S_OK;
    }
    HRESULT get_Data(Bstr* out) override
    {
        *out = Bstr(data);
        return Made("get_Data");
    }
    HRESULT put_Data(const Bstr& text) override
    {
        data = std::u16string(text.View());
        return Made("put_Data");
    }
    HRESULT Accept() override { return Made("Accept"); }
    HRESULT Answer() override { return Made("Answer"); }
    HRESULT Disconnect(CCR_DISCONNECT reason) override { return Made("Disconnect", {Number(reason)}); }
    HRESULT Hold(CCR_ONHOLD reason) override
    {
        const HRESULT hr = Made("Hold", {Number(reason)});
        if (Platform::SUCCEEDED(hr)) info.State = static_cast<CCR_STATE>(128);
        return hr;
    }
    HRESULT Unhold() override { return Made("Unhold"); }
    HRESULT BlindTransfer(const Bstr& destination, std::int32_t country) override
    {
        return Made("BlindTransfer", {destination.Utf8(), Number(country)});
    }
    HRESULT NoHoldConference2(const Bstr& destination, ISwitchboardPlaceCallParameters* params, ISwitchboardCall**) override
    {
        return Made("NoHoldConference2", {destination.Utf8(), params ? "params" : "null"});
    }
    HRESULT CompleteTransfer(ISwitchboardCall* consult) override { return Made("CompleteTransfer", {Guid(consult)}); }
    HRESULT CompleteConference(ISwitchboardCall* consult) override { return Made("CompleteConference", {Guid(consult)}); }
    HRESULT Park(Bstr* address) override
    {
        *address = Bstr(parkAddress);
        return Made("Park");
    }
    HRESULT Secure() override { return Made("Secure"); }
    HRESULT put_Treatment(SwitchboardCallTreatment treatment) override { return Made("put_Treatment", {Number(treatment)}); }
    HRESULT GenerateStandardTone(std::int32_t cookie, SGN_STDTONE tone, std::int32_t duration) override
    {
        return Made("GenerateStandardTone", {Number(cookie), Number(tone), Number(duration)});
    }
    HRESULT GenerateDigits(std::int32_t cookie, const Bstr& digits, std::int32_t tone, std::int32_t space, SGN_MODE mode) override
    {
        return Made("GenerateDigits", {Number(cookie), "'" + digits.Utf8() + "'", Number(tone), Number(space), Number(mode)});
    }
    HRESULT MonitorDigits(std::int32_t modes) override { return Made("MonitorDigits", {Number(modes)}); }
    HRESULT Mute(Platform::VARIANT_BOOL value) override { return Made("Mute", {value ? "true" : "false"}); }

    // The calls made since the last look.
    std::vector<std::string> Take() { return std::exchange(made, {}); }

private:
    static std::string Number(std::int64_t value) { return std::to_string(value); }
    static std::string Guid(ISwitchboardCall* call)
    {
        Bstr guid;
        if (call) (void)call->get_Guid(&guid);
        return guid.Utf8();
    }
    HRESULT Made(const std::string& name, const std::vector<std::string>& args = {})
    {
        std::string entry = name;
        for (const std::string& arg : args) entry += " " + arg;
        made.push_back(entry);
        const auto result = results.find(name);
        return result == results.end() ? S_OK : result->second;
    }
};

class CFakeHub final : public CWithEvents<ISwitchboardCallHubForwarder, ISwitchboardCallHub> {
public:
    explicit CFakeHub(std::u16string guid) : CWithEvents(ISwitchboardCallHubEventNotification::iid), guid(std::move(guid)) {}
    std::u16string guid;
    std::int32_t id = 17;
    std::u16string data;
    Platform::ComPtr<CFakeCalls> calls{new CFakeCalls};
    int idReads = 0;

    HRESULT get_Guid(Bstr* out) override
    {
        *out = Bstr(guid);
        return S_OK;
    }
    HRESULT get_ID(std::int32_t* out) override
    {
        ++idReads;
        *out = id;
        return S_OK;
    }
    HRESULT get_Calls(ISwitchboardCalls** out) override
    {
        *out = Platform::ComPtr<ISwitchboardCalls>(calls).Detach();
        return S_OK;
    }
    HRESULT get_Data(Bstr* out) override
    {
        *out = Bstr(data);
        return S_OK;
    }
    HRESULT put_Data(const Bstr& text) override
    {
        data = std::u16string(text.View());
        return S_OK;
    }
};

// A real line with the parts a case sets answered by the fake: its busy and ring state, its
// calls, the results of its operations; do-not-disturb writes are counted and passed on.
class CFakeLine final : public CWithEvents<ISwitchboardPrivateLineForwarder, ISwitchboardPrivateLine> {
public:
    explicit CFakeLine(ISwitchboardPrivateLine* real) : CWithEvents(ISwitchboardLinePrivateEventNotification::iid, real) {}
    std::optional<bool> busy;
    std::optional<std::int32_t> ringMode;
    Platform::ComPtr<CFakeCalls> calls; // null: the real line's
    std::map<std::string, HRESULT> results;
    int dndWrites = 0;
    int mwWrites = 0;
    // What PlaceCall2 was given.
    std::vector<std::u16string> destinations;
    std::vector<Platform::ComPtr<ISwitchboardPlaceCallParameters>> placed;

    HRESULT get_IsBusy(Platform::VARIANT_BOOL* out) override
    {
        if (!busy) return ISwitchboardPrivateLineForwarder::get_IsBusy(out);
        *out = *busy ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_RingMode(std::int32_t* out) override
    {
        if (!ringMode) return ISwitchboardPrivateLineForwarder::get_RingMode(out);
        *out = *ringMode;
        return S_OK;
    }
    HRESULT get_Calls(ISwitchboardCalls** out) override
    {
        if (!calls) return ISwitchboardPrivateLineForwarder::get_Calls(out);
        *out = Platform::ComPtr<ISwitchboardCalls>(calls).Detach();
        return S_OK;
    }
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL value) override
    {
        ++dndWrites;
        return ISwitchboardPrivateLineForwarder::put_DoNotDisturb(value);
    }
    HRESULT put_MessageWaiting(Platform::VARIANT_BOOL value) override
    {
        ++mwWrites;
        return ISwitchboardPrivateLineForwarder::put_MessageWaiting(value);
    }
    HRESULT PlaceCall2(const Bstr& destination, ISwitchboardPlaceCallParameters* params, ISwitchboardCall** call) override
    {
        destinations.emplace_back(destination.View());
        placed.emplace_back(params);
        if (const auto r = results.find("PlaceCall2"); r != results.end()) return r->second;
        return ISwitchboardPrivateLineForwarder::PlaceCall2(destination, params, call);
    }
    HRESULT PickupCallFromAddress(const Bstr& destination, const Bstr& creator, ISwitchboardCall** call) override
    {
        if (const auto r = results.find("PickupCallFromAddress"); r != results.end()) return r->second;
        return ISwitchboardPrivateLineForwarder::PickupCallFromAddress(destination, creator, call);
    }
    HRESULT PickupCallFromGroup(const Bstr& group, const Bstr& creator, ISwitchboardCall** call) override
    {
        if (const auto r = results.find("PickupCallFromGroup"); r != results.end()) return r->second;
        return ISwitchboardPrivateLineForwarder::PickupCallFromGroup(group, creator, call);
    }
    HRESULT UnparkCall(const Bstr& destination, const Bstr& creator, ISwitchboardCall** call) override
    {
        if (const auto r = results.find("UnparkCall"); r != results.end()) return r->second;
        return ISwitchboardPrivateLineForwarder::UnparkCall(destination, creator, call);
    }
};

} // namespace KELvo::SwitchboardViewer::Tests
