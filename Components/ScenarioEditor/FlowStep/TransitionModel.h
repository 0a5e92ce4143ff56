// The transitions of an action as the editor sees them. A state class has F fixed slots
// (0..F-1), each enabled or disabled, and, when it has variable transitions, one more slot
// per child item (F, F+1, ...), always present. The editor shows only present transitions
// and numbers them from 0 (the shown number). Negative numbers stand for the action itself
// and pass through both conversions unchanged.
//
//     flags (1, 0, 1): shown 0, 1, 2, 3 are real 0, 2, 3, 4; real 1 (disabled) shows as 1
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstdint>
#include <vector>

namespace KELvo::FlowStep {

using TransitionFlags = std::vector<std::int32_t>;

std::int32_t GetRealTransitionNumber(const TransitionFlags& flags, std::int32_t shown);
std::int32_t GetShownTransitionNumber(const TransitionFlags& flags, std::int32_t real);

// The user's texts of the action (-1) or of one transition, cached while pages are open; the
// editor keeps them. Loaded: read from the editor, and so written back on apply.
struct CTransitionUserText {
    Platform::Bstr displayName;
    Platform::Bstr description;
    bool loaded = false;
};

// One pending change of a transition, collected on pages and given to the editor on apply.
struct CTransitionTarget {
    static constexpr std::uint16_t kDelete = 1;
    static constexpr std::uint16_t kInsert = 2;

    Platform::Bstr stateName;
    Platform::Bstr stateType;
    std::int32_t stateId = 0;
    std::uint16_t flags = 0;
    std::int32_t transition = 0;  // the shown number it concerns

    // No target chosen: name and type null or empty and identifier 0.
    bool IsEmpty() const { return stateName.Empty() && stateType.Empty() && stateId == 0; }
};

} // namespace KELvo::FlowStep
