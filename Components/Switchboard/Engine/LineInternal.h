// The engine's private interfaces: identifiers no type library declares, through which the
// engine recognises its own objects behind interface pointers that come back to it. A
// foreign object does not answer them.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

namespace KELvo {

class CVirtualPBX;

inline constexpr Platform::GUID IID_ISwitchboardCallInternal = Platform::MakeGuid("{CBF9A2F2-33FD-49C0-915A-DE74A561E12A}");
inline constexpr Platform::GUID IID_ISwitchboardCallHubInternal = Platform::MakeGuid("{CBF9A2F3-33FD-49C0-915A-DE74A561E12A}");
inline constexpr Platform::GUID IID_ISwitchboardSourceLineAgentInternal =
    Platform::MakeGuid("{CBF9A2F4-33FD-49C0-915A-DE74A561E12A}");
inline constexpr Platform::GUID IID_ISwitchboardIdleCallback = Platform::MakeGuid("{A8C048D7-15C9-43B2-9C8C-33134446DF0F}");
inline constexpr Platform::GUID IID_ISwitchboardGroupInternal = Platform::MakeGuid("{7A5DB5F3-C876-4A39-BFC3-6CFC496E6F1C}");

// A bit of an offered call's origin that no client sees: the placing party withholds its
// identity. Only an external line is handed it, and it takes it off before making its call.
inline constexpr std::int32_t kOriginBlockCallingID = 0x40000000;

// What the engine asks of each of its lines, beyond the full line.
struct ISwitchboardLineInternal : ISwitchboardPrivateLine {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{CBF9A2F1-33FD-49C0-915A-DE74A561E12A}");

    // The engine that lists the line in its Lines; the line keeps it (the pointer
    // uncounted, IVirtualPBX counted).
    virtual Platform::HRESULT AttachEngine(CVirtualPBX* engine) = 0;
    // The start will not come: whoever waits for it goes on.
    virtual Platform::HRESULT AbandonStart() = 0;
    // The line takes its resources and becomes usable.
    virtual Platform::HRESULT Start() = 0;
    // Shuts the line down, once.
    virtual Platform::HRESULT Stop() = 0;
    // Creates a call on this line in the given hub (lock: the line's lock object).
    virtual Platform::HRESULT OfferCall(Platform::IUnknown* lock, Platform::IUnknown* callHub,
                                        const SwitchboardCallInfo* info, const Platform::Bstr& address,
                                        ISwitchboardCall** call) = 0;
    virtual bool CountsAsInternal() = 0;
    virtual bool CanTakeOutgoingCallNow() = 0;

protected:
    ~ISwitchboardLineInternal() = default;
};
inline constexpr Platform::GUID IID_ISwitchboardLineInternal = ISwitchboardLineInternal::iid;

} // namespace KELvo
