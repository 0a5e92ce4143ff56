// A virtual PBX with virtual lines, loaded in the test process on a virtual clock: the
// eight special lines the PBX needs and the test's own lines, each routed by its dialable
// address through one translator, hubs from a resource manager that mixes nothing, the
// user locator and the user properties held in memory. The test builds its lines, loads,
// and drives calls through the public interfaces; ServiceStandIn plays the service that
// subscribes to a line and answers, holds or hangs up on cue.
#pragma once
#include "Components/Switchboard/Engine/VirtualLine.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/SwitchboardScenario/ScenarioConfig.h"
#include "Testing/TempStateRoot.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/VirtualClock.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class SwitchboardScenario {
public:
    // Installs the virtual clock as the module's clock.
    SwitchboardScenario();
    // Unloads the PBX and every line, then gives the module its clock back.
    ~SwitchboardScenario();
    SwitchboardScenario(const SwitchboardScenario&) = delete;
    SwitchboardScenario& operator=(const SwitchboardScenario&) = delete;

    // A line of the test, loaded (not yet attached) and routed by its address.
    Platform::ComPtr<KELvo::CVirtualLine> AddLine(std::u16string name, std::u16string address, bool disabled = false);
    // Loads the PBX over every line; it attaches and starts them.
    void Load();
    // Unloads the PBX (it stops the lines) once.
    void Unload();

    KELvo::CVirtualPBX& Pbx() { return *pbx_; }
    VirtualClock& Clock() { return clock_; }
    CScenarioTranslator& Translator() { return *translator_; }
    Platform::IUnknown* Provider() { return static_cast<KELvo::IValue*>(provider_.Get()); }
    // The reader a line was loaded with, with values changed (for a hot restart).
    Platform::ComPtr<KELvo::IConfigObjectReader> LineReader(const std::u16string& name, const std::u16string& address,
                                                            bool disabled, Platform::IUnknown* provider = nullptr);

private:
    VirtualClock clock_;
    FakeLocator locator_;
    ScopedFakePropertyManager properties_;
    Platform::ComPtr<CScenarioTranslator> translator_ = CScenarioTranslator::Make();
    Platform::ComPtr<CScenarioProvider> provider_ = CScenarioProvider::Make();
    Platform::ComPtr<CScenarioResources> resources_ = CScenarioResources::Make();
    std::vector<Platform::ComPtr<KELvo::CVirtualLine>> lines_;
    Platform::ComPtr<KELvo::CVirtualPBX> pbx_;
    bool loaded_ = false;
};

// The service on a line: subscribes to both event sources and writes every event as a text
// ("OnCallStateChanged 0x40 0x...", "public OnShutdown"), keeping the calls it was told of.
class CServiceStandIn final
    : public Platform::ComObject<CServiceStandIn, KELvo::ISwitchboardLinePrivateEventNotification> {
public:
    // Subscribes to the line's public source and then its private one.
    void Subscribe(KELvo::ISwitchboardPrivateLine* line);
    void Unsubscribe();

    // Waits until n events arrived (or the patience ran out) and gives them all.
    std::vector<std::string> Wait(std::size_t n);
    // Waits until the events satisfy the test (or the patience ran out) and gives them.
    std::vector<std::string> WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done);
    std::vector<std::string> Events();
    void Clear();
    // The latest call the line reported created.
    Platform::ComPtr<KELvo::ISwitchboardCall> LastCall();

    Platform::HRESULT OnShutdown() override;
    Platform::HRESULT OnRingModeChanged(std::int32_t mode) override;
    Platform::HRESULT OnStateChanged(KELvo::SwitchboardLineState state) override;
    Platform::HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy) override;
    Platform::HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override;
    Platform::HRESULT OnInitSwitchboardLine(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                            Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnInitSwitchboardLinePrivate(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                                   Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnConfigurationChanged(const Platform::Bstr& name, const Platform::Bstr& address) override;
    Platform::HRESULT OnForwardInfoChanged(KELvo::ISwitchboardForwardInfo*) override;
    Platform::HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnCallCreated(KELvo::ISwitchboardCall* call, const KELvo::SwitchboardCallInfo* info) override;
    Platform::HRESULT OnCallDeleted(KELvo::ISwitchboardCall* call, KELvo::CCR_STATE state) override;
    Platform::HRESULT OnAppSpecificChanged(KELvo::ISwitchboardCall*, std::int32_t) override;
    Platform::HRESULT OnConnectedIDChanged(KELvo::ISwitchboardCall*, const Platform::Bstr& id,
                                           const Platform::Bstr& name) override;
    Platform::HRESULT OnCallStateChanged(KELvo::ISwitchboardCall*, KELvo::CCR_STATE state,
                                         std::int32_t operations) override;
    Platform::HRESULT OnCallHubChanged(KELvo::ISwitchboardCall*, KELvo::ISwitchboardCallHub*, std::int32_t,
                                       const Platform::Bstr& id, const Platform::Bstr& name) override;
    Platform::HRESULT OnIsMuteChanged(KELvo::ISwitchboardCall*, Platform::VARIANT_BOOL) override;
    Platform::HRESULT OnTreatmentChanged(KELvo::ISwitchboardCall*, KELvo::SwitchboardCallTreatment) override;
    Platform::HRESULT OnMonitorDigit(KELvo::ISwitchboardCall*, std::uint8_t, KELvo::SDT_MODE, std::int32_t) override;
    Platform::HRESULT OnMonitorCustomTone(KELvo::ISwitchboardCall*, std::int32_t, std::int32_t) override;
    Platform::HRESULT OnGenerateComplete(KELvo::ISwitchboardCall*, KELvo::CE_REASON, std::int32_t, std::int32_t) override;
    Platform::HRESULT OnMonitorMedia(KELvo::ISwitchboardCall*, KELvo::SwitchboardMediaType, std::int32_t) override;

private:
    // The public subscription: the same events, marked "public ".
    class CPublicSide;
    Platform::HRESULT Add(std::string event);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    Platform::ComPtr<KELvo::ISwitchboardCall> lastCall_;
    Platform::ComPtr<Platform::IConnectionPoint> publicPoint_, privatePoint_;
    Platform::ComPtr<Platform::IUnknown> publicSink_;
    Platform::DWORD publicCookie_ = 0, privateCookie_ = 0;
};

} // namespace Testing
