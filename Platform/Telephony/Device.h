// A provider's device: the lines and phones of one provider instance, the device lock
// (its object lock) and the interval timer that ticks every line and phone.
#pragma once
#include "Platform/Telephony/ServiceProvider.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Telephony {

class CTSPIDevice : public CTSPIBaseObject {
public:
    CTSPIDevice();

    // The initialisation hook: the base makes numLines lines (device identifiers from
    // lineBase, positions from 0, no creation item) and numPhones phones and initialises
    // them; true on success.
    virtual bool InitDevice(CServiceProvider* provider, DWORD providerId, DWORD lineBase, DWORD phoneBase,
                            DWORD numLines, DWORD numPhones);
    // The shutdown hook: the base removes and closes every line and phone and stops the timer.
    virtual void ShutdownDevice();

    DWORD ProviderId() const noexcept { return providerId_; }
    std::u16string SwitchName();
    void SetSwitchName(std::u16string name);

    // Ticks every line and phone every ms milliseconds on the provider's clock (0 stops).
    void SetIntervalTimer(DWORD ms);
    // One tick now (what the timer does), for the timer's own thread.
    void OnTimer();
    // For tests: waits (at most timeoutMs of real time) until no tick runs and none is due
    // at the clock's current time.
    bool WaitTimerIdle(DWORD timeoutMs = 10000);

    std::size_t LineCount();
    TspPtr<CTSPILineConnection> GetLineConnection(std::size_t index);
    std::vector<TspPtr<CTSPILineConnection>> Lines();
    std::size_t PhoneCount();
    TspPtr<CTSPIPhoneConnection> GetPhoneConnection(std::size_t index);

    // A line made at run time for a creation item (the provider's object it stands for):
    // made from the runtime class, initialised at the next position, added and announced
    // with LINE_CREATE. Null without the host's line-create callback.
    TspPtr<CTSPILineConnection> CreateLine(void* item);
    // A phone made at run time for a creation item (the provider's object it stands for):
    // made from the runtime class and initialised at the next position, its device
    // identifier following those the device was given at initialisation.
    TspPtr<CTSPIPhoneConnection> CreatePhone(void* item);
    // Removes a line: LINE_REMOVE is sent, the line is marked removed and left in the
    // device's list (never matched again by the kit's own lookups).
    void RemoveLine(CTSPILineConnection* line);

protected:
    ~CTSPIDevice() override;

private:
    friend class CServiceProvider;
    void Attach(CServiceProvider* provider);
    void StopTimer();

    DWORD providerId_ = 0;
    DWORD phoneBase_ = 0;
    std::u16string switchName_;
    std::vector<TspPtr<CTSPILineConnection>> lines_;
    std::vector<TspPtr<CTSPIPhoneConnection>> phones_;
    struct Timer;
    std::unique_ptr<Timer> timer_;
};

} // namespace Platform::Telephony
