#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Testing/Wait.h"

#include "Platform/Com/Enum.h"

#include <cstdio>
#include <stdexcept>

namespace Testing {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

const char16_t* const kSpecialProperties[] = {
    u"MusicLine",   u"MusicLine2",   u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
    u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine", u"ParkLine",
};

std::u16string LineGuid(std::size_t n)
{
    char text[48];
    std::snprintf(text, sizeof text, "{5CE7A210-0000-4000-8000-%012zX}", n);
    return Platform::Utf8ToUtf16(text);
}

Variant Object(Platform::IUnknown* p) { return Variant(p); }

void Require(HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) throw std::runtime_error(std::string(what) + " failed");
}

// The PBX's Lines: a value collection of the lines' pools.
class CLineList final : public Platform::ComObject<CLineList, Platform::DispatchImpl<IValue>,
                                                   Platform::DispatchImpl<IValueCollection>> {
public:
    explicit CLineList(std::vector<Variant> lines) : lines_(std::move(lines)) {}
    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT get_Item(std::int32_t, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        *pVal = static_cast<std::int32_t>(lines_.size());
        return Platform::S_OK;
    }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** ppEnum) override
    {
        *ppEnum = Platform::MakeEnumVariant(lines_).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Variant> lines_;
};

std::string Hex(std::int64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

SwitchboardScenario::SwitchboardScenario()
{
    SetModuleClock(&clock_);
    pbx_ = CVirtualPBX::Make();
    for (std::size_t i = 0; i < std::size(kSpecialProperties); ++i)
        AddLine(kSpecialProperties[i], u"9" + Platform::Utf8ToUtf16(std::to_string(i)));
}

SwitchboardScenario::~SwitchboardScenario()
{
    Unload();
    for (auto& line : lines_) line->Unload();
    lines_.clear();
    pbx_ = nullptr;
    SetModuleClock(nullptr);
}

ComPtr<IConfigObjectReader> SwitchboardScenario::LineReader(const std::u16string& name, const std::u16string& address,
                                                           bool disabled, Platform::IUnknown* provider)
{
    std::map<std::u16string, Variant> values;
    values[u"Name"] = Variant(Bstr(name));
    values[u"DialableAddress"] = Variant(Bstr(address));
    values[u"AddressTranslator"] = Object(static_cast<IValue*>(translator_.Get()));
    values[u"Provider"] = Object(provider ? provider : Provider());
    values[u"Disabled"] = Variant(disabled);
    std::size_t index = 0;
    for (; index < lines_.size(); ++index) {
        Bstr existing;
        lines_[index]->get_Name(&existing);
        if (existing == Bstr(name)) break;
    }
    return ComPtr<IConfigObjectReader>(CScenarioReader::Make(LineGuid(index), std::move(values)).Get());
}

ComPtr<CVirtualLine> SwitchboardScenario::AddLine(std::u16string name, std::u16string address, bool disabled)
{
    ComPtr<CVirtualLine> line(new CVirtualLine());
    ComPtr<IConfigObjectReader> reader = LineReader(name, address, disabled);
    std::int32_t flags = 0;
    Require(line->Load(reader.Get(), &flags), "loading a line");
    lines_.push_back(line);
    translator_->Route(address, ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(line.Get())));
    return line;
}

void SwitchboardScenario::Load()
{
    std::vector<Variant> pools;
    for (const auto& line : lines_) pools.push_back(Object(static_cast<IWorkingObjectPool*>(line.Get())));
    std::map<std::u16string, Variant> values;
    values[u"ResourceManager"] = Object(static_cast<ISwitchboardResources*>(resources_.Get()));
    values[u"Lines"] = Object(static_cast<IValue*>(CLineList::Make(std::move(pools)).Get()));
    for (std::size_t i = 0; i < std::size(kSpecialProperties); ++i)
        values[kSpecialProperties[i]] = Object(static_cast<IWorkingObjectPool*>(lines_[i].Get()));
    ComPtr<CScenarioReader> reader = CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-FFFFFFFFFFFF}", std::move(values));
    std::int32_t flags = 0;
    Require(pbx_->Load(reader.Get(), &flags), "loading the virtual PBX");
    loaded_ = true;
}

void SwitchboardScenario::Unload()
{
    if (!loaded_) return;
    loaded_ = false;
    pbx_->Unload();
}

// ---- The service stand-in ----

class CServiceStandIn::CPublicSide final
    : public Platform::ComObject<CPublicSide, ISwitchboardLineEventNotification> {
public:
    explicit CPublicSide(CServiceStandIn* owner) : owner_(owner) {}
    HRESULT OnShutdown() override { return owner_->Add("public OnShutdown"); }
    HRESULT OnRingModeChanged(std::int32_t m) override { return owner_->Add("public OnRingModeChanged " + std::to_string(m)); }
    HRESULT OnStateChanged(SwitchboardLineState s) override { return owner_->Add("public OnStateChanged " + std::to_string(s)); }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL b) override { return owner_->Add("public OnIsBusyChanged " + std::to_string(b != 0)); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL b) override
    {
        return owner_->Add("public OnDoNotDisturbChanged " + std::to_string(b != 0));
    }
    HRESULT OnInitSwitchboardLine(std::int32_t ring, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                  Platform::VARIANT_BOOL dnd) override
    {
        return owner_->Add("public OnInitSwitchboardLine " + std::to_string(ring) + " " + std::to_string(state) + " " +
                           std::to_string(busy != 0) + " " + std::to_string(dnd != 0));
    }

private:
    CServiceStandIn* owner_; // the owner holds this side while subscribed
};

void CServiceStandIn::Subscribe(ISwitchboardPrivateLine* line)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    Require(line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), "connection points");
    Require(container->FindConnectionPoint(IID_ISwitchboardLineEventNotification, publicPoint_.Put()), "public source");
    Require(container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, privatePoint_.Put()),
            "private source");
    publicSink_ = ComPtr<Platform::IUnknown>(static_cast<ISwitchboardLineEventNotification*>(CPublicSide::Make(this).Get()));
    Require(publicPoint_->Advise(publicSink_.Get(), &publicCookie_), "public advise");
    Require(privatePoint_->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(this), &privateCookie_),
            "private advise");
}

void CServiceStandIn::Unsubscribe()
{
    if (publicPoint_) publicPoint_->Unadvise(publicCookie_);
    if (privatePoint_) privatePoint_->Unadvise(privateCookie_);
    publicPoint_ = nullptr;
    privatePoint_ = nullptr;
    publicSink_ = nullptr;
    std::lock_guard lock(lock_);
    lastCall_ = nullptr;
}

std::vector<std::string> CServiceStandIn::Wait(std::size_t n)
{
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
    return events_;
}

std::vector<std::string> CServiceStandIn::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done)
{
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, kPatience, [&] { return done(events_); });
    return events_;
}

std::vector<std::string> CServiceStandIn::Events()
{
    std::lock_guard lock(lock_);
    return events_;
}

void CServiceStandIn::Clear()
{
    std::lock_guard lock(lock_);
    events_.clear();
}

ComPtr<ISwitchboardCall> CServiceStandIn::LastCall()
{
    std::lock_guard lock(lock_);
    return lastCall_;
}

HRESULT CServiceStandIn::Add(std::string event)
{
    std::lock_guard lock(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
    return Platform::S_OK;
}

HRESULT CServiceStandIn::OnShutdown() { return Add("OnShutdown"); }
HRESULT CServiceStandIn::OnRingModeChanged(std::int32_t m) { return Add("OnRingModeChanged " + std::to_string(m)); }
HRESULT CServiceStandIn::OnStateChanged(SwitchboardLineState s) { return Add("OnStateChanged " + std::to_string(s)); }
HRESULT CServiceStandIn::OnIsBusyChanged(Platform::VARIANT_BOOL b) { return Add("OnIsBusyChanged " + std::to_string(b != 0)); }
HRESULT CServiceStandIn::OnDoNotDisturbChanged(Platform::VARIANT_BOOL b)
{
    return Add("OnDoNotDisturbChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnInitSwitchboardLine(std::int32_t ring, SwitchboardLineState state,
                                               Platform::VARIANT_BOOL busy, Platform::VARIANT_BOOL dnd)
{
    return Add("OnInitSwitchboardLine " + std::to_string(ring) + " " + std::to_string(state) + " " +
               std::to_string(busy != 0) + " " + std::to_string(dnd != 0));
}
HRESULT CServiceStandIn::OnInitSwitchboardLinePrivate(std::int32_t ring, SwitchboardLineState state,
                                                      Platform::VARIANT_BOOL busy, Platform::VARIANT_BOOL dnd,
                                                      Platform::VARIANT_BOOL waiting)
{
    return Add("OnInitSwitchboardLinePrivate " + std::to_string(ring) + " " + std::to_string(state) + " " +
               std::to_string(busy != 0) + " " + std::to_string(dnd != 0) + " " + std::to_string(waiting != 0));
}
HRESULT CServiceStandIn::OnConfigurationChanged(const Bstr& name, const Bstr& address)
{
    return Add("OnConfigurationChanged " + name.Utf8() + " " + address.Utf8());
}
HRESULT CServiceStandIn::OnForwardInfoChanged(ISwitchboardForwardInfo*) { return Add("OnForwardInfoChanged"); }
HRESULT CServiceStandIn::OnMessageWaitingChanged(Platform::VARIANT_BOOL b)
{
    return Add("OnMessageWaitingChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    {
        std::lock_guard lock(lock_);
        lastCall_ = call;
    }
    return Add("OnCallCreated " + Hex(info->State) + " " + Hex(info->lOrigin));
}
HRESULT CServiceStandIn::OnCallDeleted(ISwitchboardCall*, CCR_STATE state) { return Add("OnCallDeleted " + Hex(state)); }
HRESULT CServiceStandIn::OnAppSpecificChanged(ISwitchboardCall*, std::int32_t v)
{
    return Add("OnAppSpecificChanged " + std::to_string(v));
}
HRESULT CServiceStandIn::OnConnectedIDChanged(ISwitchboardCall*, const Bstr& id, const Bstr& name)
{
    return Add("OnConnectedIDChanged " + id.Utf8() + " " + name.Utf8());
}
HRESULT CServiceStandIn::OnCallStateChanged(ISwitchboardCall*, CCR_STATE state, std::int32_t operations)
{
    return Add("OnCallStateChanged " + Hex(state) + " " + Hex(operations));
}
HRESULT CServiceStandIn::OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr& id,
                                          const Bstr& name)
{
    return Add("OnCallHubChanged " + id.Utf8() + " " + name.Utf8());
}
HRESULT CServiceStandIn::OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL b)
{
    return Add("OnIsMuteChanged " + std::to_string(b != 0));
}
HRESULT CServiceStandIn::OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment t)
{
    return Add("OnTreatmentChanged " + std::to_string(t));
}
HRESULT CServiceStandIn::OnMonitorDigit(ISwitchboardCall*, std::uint8_t d, SDT_MODE, std::int32_t)
{
    return Add(std::string("OnMonitorDigit ") + static_cast<char>(d));
}
HRESULT CServiceStandIn::OnMonitorCustomTone(ISwitchboardCall*, std::int32_t c, std::int32_t)
{
    return Add("OnMonitorCustomTone " + std::to_string(c));
}
HRESULT CServiceStandIn::OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t c, std::int32_t)
{
    return Add("OnGenerateComplete " + std::to_string(c));
}
HRESULT CServiceStandIn::OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType m, std::int32_t)
{
    return Add("OnMonitorMedia " + std::to_string(m));
}

} // namespace Testing
