// The least-occupied algorithm's settings page class.
#pragma once
#include "Components/Acd/Algorithms/AlgorithmInfo.h"
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedDialog.h"

namespace KELvo::Acd {

// Binds the generic page to this algorithm. The identifier, reader and writer are the algorithm's
// own, so the page cannot drift from the text format that Initialize reads.
struct LeastOccupiedInfoTraits {
    static constexpr const char16_t* kAlgorithmId = kLeastOccupiedAlgorithmId;
    using Settings = LeastOccupiedSettings;
    using Dialog = CLeastOccupiedDialog;
    static Settings Read(std::u16string_view text) { return ReadLeastOccupiedSettings(text); }
    static std::u16string Write(const Settings& s) { return WriteLeastOccupiedSettings(s); }
};

// Empty because CAlgorithmInfo implements every method through the traits.
class CLeastOccupiedInfo final : public CAlgorithmInfo<CLeastOccupiedInfo, LeastOccupiedInfoTraits> {};

} // namespace KELvo::Acd
