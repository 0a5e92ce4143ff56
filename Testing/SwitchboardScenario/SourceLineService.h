// The telephony service on a special line (music, tones), a conference assistant line or a
// phone line's assistant line, as the scenarios need it: it answers every call its line
// accepts and ends the calls on cue, at once (a service that keeps failing) or when the test
// says (after the test moved the clock on: an assistant whose turn is over, a sound that
// played long enough). As a dial assistant it also collects the digits typed on its call
// and, at "#", transfers the call blind to the number collected.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class CSourceLineService final
    : public Platform::ComObject<CSourceLineService, KELvo::ISwitchboardLinePrivateEventNotification> {
public:
    enum class Mode {
        Answer,     // answers and keeps the call until EndCalls
        DropAtOnce, // answers and hangs up at once
        Dial,       // answers, monitors DTMF digits and transfers blind at "#"
    };

    // Subscribes to the line's private source.
    void Subscribe(KELvo::ISwitchboardPrivateLine* line);
    void Unsubscribe();
    void SetMode(Mode mode);

    // Hangs up every call it holds.
    void EndCalls();
    // The calls offered so far, and those the line has deleted.
    std::size_t Offered();
    std::size_t Deleted();
    // Wait (with the usual patience) until that many calls were offered or deleted in all.
    bool WaitOffered(std::size_t n);
    bool WaitDeleted(std::size_t n);
    // The calls it holds now, oldest first.
    std::vector<Platform::ComPtr<KELvo::ISwitchboardCall>> Current();

    Platform::HRESULT OnShutdown() override { return Platform::S_OK; }
    Platform::HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnStateChanged(KELvo::SwitchboardLineState) override { return Platform::S_OK; }
    Platform::HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnInitSwitchboardLine(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                            Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnInitSwitchboardLinePrivate(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                                   Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnConfigurationChanged(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnForwardInfoChanged(KELvo::ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    Platform::HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnCallCreated(KELvo::ISwitchboardCall* call, const KELvo::SwitchboardCallInfo* info) override;
    Platform::HRESULT OnCallDeleted(KELvo::ISwitchboardCall* call, KELvo::CCR_STATE state) override;
    Platform::HRESULT OnAppSpecificChanged(KELvo::ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnConnectedIDChanged(KELvo::ISwitchboardCall*, const Platform::Bstr&, const Platform::Bstr&) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnCallStateChanged(KELvo::ISwitchboardCall* call, KELvo::CCR_STATE state,
                                         std::int32_t operations) override;
    Platform::HRESULT OnCallHubChanged(KELvo::ISwitchboardCall*, KELvo::ISwitchboardCallHub*, std::int32_t,
                                       const Platform::Bstr&, const Platform::Bstr&) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnIsMuteChanged(KELvo::ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT OnTreatmentChanged(KELvo::ISwitchboardCall*, KELvo::SwitchboardCallTreatment) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnMonitorDigit(KELvo::ISwitchboardCall* call, std::uint8_t digit, KELvo::SDT_MODE,
                                     std::int32_t) override;
    // The number the dial assistant transferred its last call to (empty before).
    std::string Transferred();
    Platform::HRESULT OnMonitorCustomTone(KELvo::ISwitchboardCall*, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnGenerateComplete(KELvo::ISwitchboardCall*, KELvo::CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnMonitorMedia(KELvo::ISwitchboardCall*, KELvo::SwitchboardMediaType, std::int32_t) override
    {
        return Platform::S_OK;
    }

private:
    bool WaitCount(const std::size_t& count, std::size_t n);

    std::mutex lock_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Answer;
    std::size_t offered_ = 0, deleted_ = 0;
    std::string digits_, transferred_;
    std::vector<Platform::ComPtr<KELvo::ISwitchboardCall>> calls_;
    Platform::ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
