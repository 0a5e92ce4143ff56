// Small helpers the agent-line classes share: an interface of an object, raising when it
// has none; the calls of a calls collection and of a call's hub, a call's peers and line;
// and an event handler's body run so that the module's errors become its HRESULT.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include <new>
#include <vector>

namespace KELvo::Acd {

template <class I>
Platform::ComPtr<I> Query(Platform::IUnknown* object)
{
    Platform::ComPtr<I> out;
    if (!object)
        ThrowComError(Platform::E_POINTER);
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

// A failing count raises; an item that cannot be read is left out.
inline std::vector<Platform::ComPtr<ISwitchboardCall>> CallsOf(ISwitchboardCalls* calls)
{
    std::vector<Platform::ComPtr<ISwitchboardCall>> out;
    std::int32_t count = 0;
    if (!calls)
        return out;
    CheckComResult(calls->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<ISwitchboardCall> call;
        if (Platform::SUCCEEDED(calls->get_Item(i, call.Put())) && call)
            out.push_back(std::move(call));
    }
    return out;
}

// The calls of the call's hub, the call's own among them; none without a hub.
inline std::vector<Platform::ComPtr<ISwitchboardCall>> HubCalls(ISwitchboardCall* call)
{
    Platform::ComPtr<ISwitchboardCallHub> hub;
    CheckComResult(call->get_CallHub(hub.Put()));
    if (!hub)
        return {};
    Platform::ComPtr<ISwitchboardCalls> calls;
    CheckComResult(hub->get_Calls(calls.Put()));
    return CallsOf(calls.Get());
}

inline Platform::Bstr GuidOf(ISwitchboardCall* call)
{
    Platform::Bstr guid;
    CheckComResult(call->get_Guid(&guid));
    return guid;
}

// The other calls of the call's hub.
inline std::vector<Platform::ComPtr<ISwitchboardCall>> PeersOf(ISwitchboardCall* call)
{
    const Platform::Bstr own = GuidOf(call);
    std::vector<Platform::ComPtr<ISwitchboardCall>> peers;
    for (auto& peer : HubCalls(call))
        if (GuidOf(peer.Get()).View() != own.View())
            peers.push_back(std::move(peer));
    return peers;
}

inline Platform::ComPtr<ISwitchboardLine> ParentOf(ISwitchboardCall* call)
{
    Platform::ComPtr<ISwitchboardLine> line;
    CheckComResult(call->get_Parent(line.Put()));
    return line;
}

// The call's other party: the first other call of its hub on a line that is not virtual,
// else the first other one; none when the call is alone.
inline Platform::ComPtr<ISwitchboardCall> ConnectorPeerOf(ISwitchboardCall* call)
{
    Platform::ComPtr<ISwitchboardCall> firstVirtual;
    for (auto& peer : PeersOf(call)) {
        Platform::ComPtr<ISwitchboardLine> line = ParentOf(peer.Get());
        SwitchboardLineKind kind = SwitchboardLineKind_Internal;
        if (line)
            CheckComResult(line->get_Kind(&kind));
        if (kind != SwitchboardLineKind_Virtual)
            return std::move(peer);
        if (!firstVirtual)
            firstVirtual = std::move(peer);
    }
    return firstVirtual;
}

template <class Body>
Platform::HRESULT Guarded(Body&& body) noexcept
{
    try {
        body();
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo::Acd
