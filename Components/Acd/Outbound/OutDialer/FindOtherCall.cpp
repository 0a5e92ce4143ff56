/*
 * Walks the calls of the given call's hub in index order, skipping the call itself, and returns
 * the first whose line is not virtual, keeping the first virtual one as the answer for when the
 * walk finds nothing better.
 */
#include "Components/Acd/Outbound/OutDialer/FindOtherCall.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ServiceBlocks/CallControl.h"

namespace KELvo::Outbound {

using Platform::ComPtr;

ComPtr<ISwitchboardCall> FindOtherCall(ISwitchboardCall* call)
{
    if (!call) ThrowComError(Platform::E_POINTER);
    ComPtr<ISwitchboardCallHub> hub;
    CheckComResult(call->get_CallHub(hub.Put()));
    if (!hub) return nullptr;
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(hub->get_Calls(calls.Put()));
    if (!calls) ThrowComError(Platform::E_POINTER);
    std::int32_t count = 0;
    CheckComResult(calls->get_Count(&count));
    // The count includes the given call, so one means there is no other.
    if (count <= 1) return nullptr;
    ComPtr<ISwitchboardCall> firstVirtual;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardCall> other;
        CheckComResult(calls->get_Item(i, other.Put()));
        // An empty item is passed over, while a call without a line raises E_POINTER below.
        if (!other || ServiceBlocks::SameObject(other.Get(), call)) continue;
        ComPtr<ISwitchboardLine> line;
        CheckComResult(other->get_Parent(line.Put()));
        if (!line) ThrowComError(Platform::E_POINTER);
        SwitchboardLineKind kind{};
        CheckComResult(line->get_Kind(&kind));
        if (kind != SwitchboardLineKind_Virtual) return other;
        if (!firstVirtual) firstVirtual = other;
    }
    return firstVirtual;
}

} // namespace KELvo::Outbound
