// An event of the platform's kernel objects held by its owner, made with the error raised
// as the distributor raises errors: the machine-wide start-up event of the connection
// object and the unnamed events of the gate waiters.
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <string_view>

namespace KELvo::Acd {

class CKernelHandle {
public:
    // Creates the event (or opens the live one of that name); a failure leaves no event and
    // raises its HRESULT. `existed` tells whether a named one was there already.
    void CreateEventHandle(bool manualReset, bool initialState, std::string_view name = {},
                           bool* existed = nullptr);

    Platform::Sync::Event& Event() { return m_event; }
    void Set();
    void Reset();
    // Waits on the event at most timeoutMs on the clock; whether it was set.
    bool Wait(std::uint32_t timeoutMs, Platform::Sync::Clock& clock);

private:
    Platform::Sync::Event m_event;
};

} // namespace KELvo::Acd
