/*
 * Works out which operations a call may be offered, as a bit mask, from its state value and four
 * answers that the caller has gathered beforehand. The mask starts full and each rule only takes
 * bits away, so the rules do not depend on their order. It reads nothing but its arguments and
 * takes no lock.
 */
#include "Components/Switchboard/Engine/CallStates.h"

namespace KELvo {

std::int32_t ComputeCallOperations(std::int32_t s, const CallOperationAnswers& a)
{
    // Bits that no rule names (1, MonitorMedia, SetupTransfer, SetupConference, 21 to 31)
    // stay set in every computed mask.
    std::uint32_t ops = 0xFFFFFFFFu;
    auto clear = [&](std::uint32_t bits) { ops &= ~bits; };
    if (InStateGroup(s, kGroupIdle)) clear(SwitchboardCallOperation_Disconnect);
    if (s != CCR_STATE_OFFERED) clear(SwitchboardCallOperation_Accept);
    if (!(InStateGroup(s, kGroupOffered) && a.lineCanAnswer)) clear(SwitchboardCallOperation_Answer);
    const bool canHold = !a.servedByMusicAgent && InStateGroup(s, kGroupOffered | kGroupConnected) && a.lineCanHold;
    if (!canHold) clear(SwitchboardCallOperation_Hold);
    if (!(s >= kGroupOnHold && a.lineCanUnhold)) clear(SwitchboardCallOperation_Unhold);
    const bool canTransfer =
        !a.servedByMusicAgent && InStateGroup(s, kGroupOffered | kGroupConnected | kGroupOnHold);
    if (!canTransfer) clear(SwitchboardCallOperation_BlindTransfer | SwitchboardCallOperation_Park);
    if (!InStateGroup(s, kGroupOffered | kGroupConnected | kGroupOnHold))
        clear(SwitchboardCallOperation_NoHoldConference | SwitchboardCallOperation_CompleteTransfer);
    // A call in progress (0x10) fails the test above and loses CompleteTransfer, but passes this
    // one and keeps CompleteTransfer2.
    if (!InStateGroup(s, kGroupInProgress | kGroupConnected | kGroupOnHold))
        clear(SwitchboardCallOperation_CompleteTransfer2);
    if (!InStateGroup(s, kGroupConnected | kGroupOnHold))
        clear(SwitchboardCallOperation_CompleteConference | SwitchboardCallOperation_CompleteConference2);
    if (InStateGroup(s, kGroupDisconnected | kGroupIdle))
        clear(SwitchboardCallOperation_MonitorDigits | SwitchboardCallOperation_MonitorCustomTones);
    if (InStateGroup(s, kGroupOnHold | kGroupDisconnected | kGroupIdle))
        clear(SwitchboardCallOperation_GenerateDigits | SwitchboardCallOperation_GenerateStandardTone |
              SwitchboardCallOperation_GenerateCustomTones);
    // Since bits 21 to 31 stay set, the signed result is negative; test single bits rather than
    // compare its size.
    return static_cast<std::int32_t>(ops);
}

} // namespace KELvo
