// What the call-center cases read of the PBX's calls and how they follow a session's
// notifications.
#pragma once

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <string>

namespace KELvo::Acd::Blocks::Tests {

inline CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

inline std::u16string DataOf(ISwitchboardCall* call)
{
    Platform::Bstr data;
    call->get_Data(&data);
    return std::u16string(data.View());
}

// The customer session's identifier in the call's data; empty when there is none.
inline std::u16string SessionOf(ISwitchboardCall* call)
{
    static constexpr std::u16string_view kTag = u"<CustomerSessionID _s=\"";
    const std::u16string data = DataOf(call);
    const std::size_t at = data.find(kTag);
    if (at == std::u16string::npos) return {};
    const std::size_t begin = at + kTag.size();
    return data.substr(begin, data.find(u'"', begin) - begin);
}

// The session's notifications to the sink until the result goes.
struct Following {
    Platform::ComPtr<Platform::IConnectionPoint> point;
    Platform::DWORD cookie = 0;
    ~Following()
    {
        if (point) point->Unadvise(cookie);
    }
};

// Null when the session does not take the sink.
inline std::unique_ptr<Following> Follow(Platform::IUnknown* session, IACDSessionNotification* sink)
{
    auto f = std::make_unique<Following>();
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    if (session->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()) != Platform::S_OK ||
        container->FindConnectionPoint(IID_IACDSessionNotification, f->point.Put()) != Platform::S_OK ||
        f->point->Advise(sink, &f->cookie) != Platform::S_OK)
        return nullptr;
    return f;
}

} // namespace KELvo::Acd::Blocks::Tests
