// The call state groups and the operations a call allows in each state. A state belongs
// to a group when its value ANDed with the group's is not zero, so one test can name
// several groups (0x300: disconnected or idle).
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include <cstdint>

namespace KELvo {

inline constexpr std::int32_t kGroupInProgress = 0x10;
inline constexpr std::int32_t kGroupOffered = 0x20;
inline constexpr std::int32_t kGroupConnected = 0x40;
inline constexpr std::int32_t kGroupOnHold = 0x80;
inline constexpr std::int32_t kGroupDisconnected = 0x100;
inline constexpr std::int32_t kGroupIdle = 0x200;

constexpr bool InStateGroup(std::int32_t state, std::int32_t groups) { return (state & groups) != 0; }

// What the parent line and the music agents say about the call.
struct CallOperationAnswers {
    bool lineCanAnswer = true;
    bool lineCanHold = true;
    bool lineCanUnhold = true;
    bool servedByMusicAgent = false;
};

// The SwitchboardCallOperation bits of a call in the state.
std::int32_t ComputeCallOperations(std::int32_t state, const CallOperationAnswers& answers);

} // namespace KELvo
