// The home page's numbers and how a fill gathers them: the server's users by role group,
// agents and knowledge workers, routes, scenarios by kind, queues by type and the
// redundancy's server names. Every step keeps what it computed before a failure; nothing of
// a fill is reported to the user.
#pragma once
#include "Components/Configurator/FirstRunConsole/HomePageState.h"

#include <cstdint>
#include <functional>
#include <string>

namespace KELvo::FirstRun {

struct HomePageCounts {
    std::int32_t users = 0, supervisors = 0, campaignManagers = 0, recordingUsers = 0;
    std::int32_t agents = 0, knowledgeWorkers = 0;
    std::int32_t routes = 0;
    std::int32_t inboundScenarios = 0, outboundScenarios = 0, personalScenarios = 0;
    std::int32_t inboundQueues = 0, outboundQueues = 0, predictiveQueues = 0;
    RedundancyNames servers;
};

// Where the numbers come from. Each raises ComError when it fails, the walks after the
// items they have given.
class IHomePageSources {
public:
    virtual ~IHomePageSources() = default;
    virtual std::int32_t GroupUserCount(const std::u16string& group) = 0;
    virtual void ForEachAgentType(const std::function<void(std::int32_t)>& visit) = 0;
    virtual void ForEachQueueType(const std::function<void(std::int32_t)>& visit) = 0;
    // The kind of each scenario service ("SystemAttendant", "OutboundScenario", ...).
    virtual void ForEachScenarioKind(const std::function<void(const std::u16string&)>& visit) = 0;
    virtual std::int32_t Routes() = 0;
    virtual bool ReadServers(RedundancyNames& names) = 0;
};

// One fill: group counts in the order supervisors, campaign managers, recording users,
// users, then agents, stopping the user counts at the first failure; routes; one pass over
// the scenarios per kind; queues; the server names.
void FillHomePageCounts(IHomePageSources& sources, HomePageCounts& counts);

// The sources on this computer: the local user directory, the call distributor, the
// configuration toolkit and the settings.
class CServerHomePageSources : public IHomePageSources {
public:
    std::int32_t GroupUserCount(const std::u16string& group) override;
    void ForEachAgentType(const std::function<void(std::int32_t)>& visit) override;
    void ForEachQueueType(const std::function<void(std::int32_t)>& visit) override;
    void ForEachScenarioKind(const std::function<void(const std::u16string&)>& visit) override;
    std::int32_t Routes() override { return CountRoutes(); }
    bool ReadServers(RedundancyNames& names) override { return ReadRedundancyNames(names); }
};

} // namespace KELvo::FirstRun
