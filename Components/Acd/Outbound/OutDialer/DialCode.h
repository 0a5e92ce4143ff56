// The dialling code a dial control shows the agent's desktop through its
// IOutboundDialEvents subscribers: every change goes to each of them, and a subscriber that
// comes later first hears the code it missed with the seconds it has lasted. Used under the
// control's lock, the one its connection point was made with.
#pragma once
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

#include <chrono>
#include <cstdint>

namespace KELvo::Outbound {

class CDialCode {
public:
    static constexpr std::int32_t kDialing = 5;
    static constexpr std::int32_t kDialingFlag = 0x80000; // the call can be cancelled

    explicit CDialCode(CDeliveryConnectionPoint& events) : events_(events)
    {
        events_.SetAdviseHook([this](Platform::DWORD cookie) {
            if (!set_) return;
            const std::int32_t code = code_;
            const auto seconds = static_cast<std::int32_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - changed_).count());
            events_.RaiseTo(cookie, [code, seconds](Platform::IUnknown* sink) {
                return static_cast<Acd::IOutboundDialEvents*>(sink)->OnStateChanged(code, seconds, FlagsOf(code));
            });
        });
    }
    CDialCode(const CDialCode&) = delete;
    CDialCode& operator=(const CDialCode&) = delete;

    // Tells every subscriber when the code changes; the same code again tells nobody.
    void Set(std::int32_t code)
    {
        if (set_ && code_ == code) return;
        code_ = code;
        set_ = true;
        changed_ = std::chrono::steady_clock::now();
        events_.Raise([code](Platform::IUnknown* sink) {
            return static_cast<Acd::IOutboundDialEvents*>(sink)->OnStateChanged(code, 0, FlagsOf(code));
        });
    }

    std::int32_t Code() const { return code_; }
    std::int32_t Flags() const { return FlagsOf(code_); }

private:
    static std::int32_t FlagsOf(std::int32_t code) { return code == kDialing ? kDialingFlag : 0; }

    CDeliveryConnectionPoint& events_;
    std::int32_t code_ = 0;
    bool set_ = false;
    std::chrono::steady_clock::time_point changed_{};
};

} // namespace KELvo::Outbound
