// The personal-agent settings page without its widgets: the period choices, what the dialog
// shows for a record, the enable rules of its clicks, and the record OK makes of it.
#pragma once
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgent.h"

#include <array>
#include <cstdint>

namespace KELvo::Acd {

// The days each entry of the period list stands for.
inline constexpr std::array<std::int32_t, 7> kPeriodDays = {1, 2, 3, 7, 30, 122, 365};
// The entry that covers a period; -1 for none (0, negative, beyond a year).
int PeriodIndex(std::int32_t days);

struct PersonalAgentPage {
    bool useCurrentStatistics = false; // 201
    bool useDatabase = false;          // 202
    bool crmAgent = false;             // 208
    std::int32_t kind = 0;             // 205 (0), 206 (2), 209 (1)
    int periodIndex = -1;              // 204, -1 none
    bool periodEnabled = false;
    bool okEnabled = true;

    static PersonalAgentPage Open(const PersonalAgentSettings& settings);
    // After a click on 201 or 202 (its new state already set).
    void StatisticsClicked();
    PersonalAgentSettings Settings() const;
};

} // namespace KELvo::Acd
