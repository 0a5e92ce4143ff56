// The personal-agent algorithm's settings page class.
#pragma once
#include "Components/Acd/Algorithms/AlgorithmInfo.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentDialog.h"

namespace KELvo::Acd {

// Supplies CAlgorithmInfo with the record, reader, writer and dialog of this algorithm, so the
// page class below needs no body of its own.
struct PersonalAgentInfoTraits {
    // The identifier of the algorithm being configured, not the class identifier of this page.
    static constexpr const char16_t* kAlgorithmId = kPersonalAgentAlgorithmId;
    using Settings = PersonalAgentSettings;
    using Dialog = CPersonalAgentDialog;
    static Settings Read(std::u16string_view text) { return ReadPersonalAgentSettings(text); }
    static std::u16string Write(const Settings& s) { return WritePersonalAgentSettings(s); }
};

class CPersonalAgentInfo final : public CAlgorithmInfo<CPersonalAgentInfo, PersonalAgentInfoTraits> {};

} // namespace KELvo::Acd
