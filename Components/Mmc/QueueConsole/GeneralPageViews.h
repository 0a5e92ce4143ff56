// The controls of the three General pages as values: what Load puts into them from the page
// data object, which are enabled, and what Store takes back. The Qt pages only copy these to
// and from their widgets.
#pragma once
#include "Components/Mmc/QueueConsole/PageData.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::QueueConsole {

// Agent General (235).
struct AgentGeneralView {
    std::u16string name, login, pin, incoming, outgoing;
    std::optional<std::int32_t> hireDate; // no date shown when empty
    bool knowledgeWorker = false;         // 213 checked, else 212
    bool timeoutOn = false;               // 211
    std::u16string timeout;               // 1108
    bool adjustWrapup = false;            // 1035
    std::u16string percent;               // 1110

    static AgentGeneralView Load(const CAgentPageData& data);
    bool TimeoutEnabled() const { return timeoutOn; }
    bool PercentEnabled() const { return adjustWrapup; }
    // Copies the controls into the data object and marks it changed.
    void Store(CAgentPageData& data) const;
};

// Queue General (233).
struct QueueGeneralView {
    std::u16string name;
    bool restrictAgents = false;      // 1096
    std::u16string agentLimit;        // 1097
    bool timeoutOn = false;           // 211
    std::u16string timeout;           // 1108
    bool changeStateOnTimeout = false; // 1111
    bool wrapupOn = false;            // 1112
    std::u16string wrapup;            // 1103
    std::u16string suggestedLimit;    // 1101

    static QueueGeneralView Load(const CQueuePageData& data);
    bool AgentLimitEnabled() const { return restrictAgents; }
    bool TimeoutEnabled() const { return timeoutOn; }
    bool WrapupEnabled() const { return wrapupOn; }
    // A click on 1096: checking it shows the data object's limit, 1 for an unrestricted one.
    void ToggleRestrict(CQueuePageData& data, bool checked);
    // The algorithm and the state for processing are the combo boxes', stored by the page.
    void Store(CQueuePageData& data) const;
};

// General settings (238).
struct SettingsGeneralView {
    std::u16string agentIncoming, agentOutgoing, queueOutgoing;
    std::u16string timeout; // 1108
    bool changeStatusOnLostConnection = false;
    bool afterConnection = false; // 206 checked, else 205

    static SettingsGeneralView Load(const CSettingsPageData& data);
    void Store(CSettingsPageData& data) const;
};

} // namespace KELvo::QueueConsole
