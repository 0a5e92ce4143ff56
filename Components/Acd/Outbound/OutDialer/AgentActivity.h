// What the agents of the campaigns are doing, as predictive pacing needs it: one record
// per agent session with its state, whether it is free or engaged, the outbound requests
// connected to it, and sliding windows of how long it stays in each state and engaged.
// The registry has no lock of its own: its owner holds the pacing lock around every call.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace KELvo::Acd {
struct IACDAgentSession;
}

namespace KELvo::Outbound {

// The agent session a record is kept for; the watcher owns it (its entry of the session),
// and the session, which the entry holds, is what a predictive dial is distributed to.
struct CAgentEntryKey {
    Platform::Bstr loginName;
    Acd::IACDAgentSession* agentSession = nullptr;
};

struct ActivitySettings {
    std::int64_t windowMs = 3600000;     // StatisticsCalculationPeriodMax
    std::int64_t minimumAgeMs = 90000;   // StatisticsCalculationPeriodMin
    std::int64_t minimumCount = 5;       // StatisticsCalculationCountMin
    std::int32_t wrapupState = 0;        // the agent state "Wrapup"
};

// Samples of the last W milliseconds, oldest first, with their running sum.
class CStatisticsWindow {
public:
    using TimePoint = Platform::Sync::Clock::TimePoint;
    // Forgets samples older than the window, then adds this one.
    void Add(TimePoint now, std::int64_t value, std::int64_t windowMs);
    std::int64_t Sum() const { return sum_; }
    std::int64_t Count() const { return static_cast<std::int64_t>(samples_.size()); }
    std::int64_t Average() const { return samples_.empty() ? 0 : sum_ / Count(); }
    std::int64_t SumOfNewest(std::size_t n) const;
    bool Sufficient(TimePoint now, const ActivitySettings& settings) const;

private:
    struct Sample {
        TimePoint at;
        std::int64_t value;
    };
    std::deque<Sample> samples_;
    std::int64_t sum_ = 0; // wide: long stays in one state would overflow 32 bits
};

// Hashes a login as its stored string or a view of one, so a lookup copies nothing.
struct CLoginHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view login) const { return std::hash<std::u16string_view>{}(login); }
};
using CLoginSet = std::unordered_set<std::u16string, CLoginHash, std::equal_to<>>;

// The part of a campaign a question is about.
struct CampaignView {
    CLoginSet logins; // the campaign's agents
    std::int32_t readyState = 0;
    Platform::Bstr campaignId;
    std::int32_t limit = 0; // agents to count; 0 or less: no limit
};

struct Occupancy {
    std::int32_t percent = 0;
    double ratio = 0;
};

struct SoonFree {
    std::int32_t count = 0;
    bool allAbsent = true;
    std::int32_t withoutRequests = 0;
};

class CAgentActivityRegistry {
public:
    using TimePoint = Platform::Sync::Clock::TimePoint;
    CAgentActivityRegistry(Platform::Sync::Clock& clock, ActivitySettings settings) : clock_(clock), settings_(settings) {}

    void ReportSessionState(const CAgentEntryKey* entry, std::int32_t state, bool available);
    void RemoveSession(const CAgentEntryKey* entry);
    void RequestConnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId, const Platform::Bstr& campaignId);
    // The connection's length in milliseconds into `duration`, left alone when the session
    // or the request has no record.
    void RequestDisconnected(const CAgentEntryKey* entry, const Platform::Bstr& requestId, std::int64_t& duration);

    std::int64_t AverageEngagement(const CampaignView& view) const;
    Occupancy OccupancyOf(const CampaignView& view) const;
    // `stillBusy` (campaign identifier, milliseconds since the request connected) says the
    // agent will not be free soon.
    SoonFree SoonFreeAgents(const CampaignView& view,
                            const std::function<bool(const Platform::Bstr&, std::int64_t)>& stillBusy) const;
    void IdleAgents(const CampaignView& view, std::vector<const CAgentEntryKey*>& out) const;
    std::int32_t ReadyAgents(const CampaignView& view) const;
    bool LongestWaitingAgent(const CampaignView& view, const CAgentEntryKey*& out) const;

    bool Has(const CAgentEntryKey* entry) const { return records_.count(entry) != 0; }
    std::size_t Size() const { return records_.size(); }
    // A record's windows, for the pacing side's sufficiency checks.
    const CStatisticsWindow* StateWindow(const CAgentEntryKey* entry, std::int32_t state) const;
    const CStatisticsWindow* EngagedWindow(const CAgentEntryKey* entry) const;

private:
    struct Request {
        Platform::Bstr campaignId;
        TimePoint connected;
    };
    struct Record {
        std::map<std::u16string, Request> requests;
        TimePoint stateSince, modeSince;
        std::int32_t state = 0;
        int mode = 0; // 0 free, 2 engaged
        std::map<std::int32_t, CStatisticsWindow> stateDurations;
        CStatisticsWindow engaged;
    };
    static std::int64_t Ms(std::chrono::steady_clock::duration d)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    bool Considered(const CAgentEntryKey* entry, const CampaignView& view) const;
    bool ReadyOrWrapup(const Record& r, const CampaignView& view) const
    {
        return r.state == view.readyState || (settings_.wrapupState != 0 && r.state == settings_.wrapupState);
    }

    Platform::Sync::Clock& clock_;
    ActivitySettings settings_;
    std::map<const CAgentEntryKey*, Record> records_;
};

} // namespace KELvo::Outbound
