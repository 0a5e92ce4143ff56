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
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A number no earlier call in the process has answered (never 0).
std::uint64_t NewActivityStamp();

// A set of logins with a stamp that changes with every change of its content (stamps are
// unique in the process: two sets with one stamp hold the same logins).
class CLoginSet {
public:
    using Set = std::unordered_set<std::u16string, CLoginHash, std::equal_to<>>;
    CLoginSet() = default;
    CLoginSet(std::initializer_list<std::u16string> logins) : set_(logins), stamp_(NewActivityStamp()) {}
    CLoginSet& operator=(std::initializer_list<std::u16string> logins)
    {
        set_ = logins;
        stamp_ = NewActivityStamp();
        return *this;
    }
    bool insert(std::u16string login)
    {
        const bool added = set_.insert(std::move(login)).second;
        if (added) stamp_ = NewActivityStamp();
        return added;
    }
    std::size_t erase(std::u16string_view login)
    {
        auto found = set_.find(login);
        if (found == set_.end()) return 0;
        set_.erase(found);
        stamp_ = NewActivityStamp();
        return 1;
    }
    std::size_t count(std::u16string_view login) const { return set_.count(login); }
    bool contains(std::u16string_view login) const { return set_.find(login) != set_.end(); }
    std::size_t size() const { return set_.size(); }
    bool empty() const { return set_.empty(); }
    Set::const_iterator begin() const { return set_.begin(); }
    Set::const_iterator end() const { return set_.end(); }
    std::uint64_t Stamp() const { return stamp_; }

private:
    Set set_;
    std::uint64_t stamp_ = 0; // 0: the empty set as made
};

struct CAgentActivityRecord;

// The part of a campaign a question is about.
struct CampaignView {
    CLoginSet logins; // the campaign's agents
    std::int32_t readyState = 0;
    Platform::Bstr campaignId;
    std::int32_t limit = 0; // agents to count; 0 or less: no limit

    // The registry's records of the campaign's agents, in the registry's order, as the
    // registry last found them for these logins; made again when either changes.
    struct Members {
        std::uint64_t registryStamp = 0, loginsStamp = 0;
        std::vector<std::pair<const CAgentEntryKey*, const CAgentActivityRecord*>> records;
    };
    mutable Members members;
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

// The members of a campaign who could take its next answered call: those in the available
// or wrap-up state without a call, and how long each one talking on a call of the campaign
// has talked, in milliseconds.
struct CallTakers {
    std::int32_t free = 0;
    std::vector<std::int64_t> talking;
};

// One agent session's record.
struct CAgentActivityRecord {
    struct Request {
        Platform::Bstr campaignId;
        Platform::Sync::Clock::TimePoint connected;
    };
    std::map<std::u16string, Request> requests;
    Platform::Sync::Clock::TimePoint stateSince, modeSince;
    std::int32_t state = 0;
    int mode = 0; // 0 free, 2 engaged
    std::map<std::int32_t, CStatisticsWindow> stateDurations;
    CStatisticsWindow engaged;
};

class CAgentActivityRegistry {
public:
    using TimePoint = Platform::Sync::Clock::TimePoint;
    CAgentActivityRegistry(Platform::Sync::Clock& clock, ActivitySettings settings)
        : clock_(clock), settings_(settings), stamp_(NewActivityStamp())
    {
    }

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
    // At most the view's limit of agents, in the registry's order.
    void TakersOf(const CampaignView& view, CallTakers& out) const;
    std::int32_t ReadyAgents(const CampaignView& view) const;
    bool LongestWaitingAgent(const CampaignView& view, const CAgentEntryKey*& out) const;

    bool Has(const CAgentEntryKey* entry) const { return records_.count(entry) != 0; }
    std::size_t Size() const { return records_.size(); }
    // A record's windows, for the pacing side's sufficiency checks.
    const CStatisticsWindow* StateWindow(const CAgentEntryKey* entry, std::int32_t state) const;
    const CStatisticsWindow* EngagedWindow(const CAgentEntryKey* entry) const;

private:
    using Request = CAgentActivityRecord::Request;
    using Record = CAgentActivityRecord;
    static std::int64_t Ms(std::chrono::steady_clock::duration d)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    bool Considered(const CAgentEntryKey* entry, const CampaignView& view) const;
    // The records of the view's agents, in the order of records_: a question about a
    // campaign touches only its own agents. Made again when a record comes or goes or the
    // view's logins change.
    const CampaignView::Members& MembersOf(const CampaignView& view) const;
    bool ReadyOrWrapup(const Record& r, const CampaignView& view) const
    {
        return r.state == view.readyState || (settings_.wrapupState != 0 && r.state == settings_.wrapupState);
    }

    Platform::Sync::Clock& clock_;
    ActivitySettings settings_;
    // Keeps the two counts below as a record's requests change: -1 before, +1 after.
    void Count(const Record& r, int sign);
    std::int64_t CallsOf(std::u16string_view campaignId) const;

    std::map<const CAgentEntryKey*, Record> records_;
    // Records without requests, and the requests held per campaign: when neither can make
    // an agent count for a campaign, its members' records need not be walked.
    std::int64_t withoutRequests_ = 0;
    std::unordered_map<std::u16string, std::int64_t, CLoginHash, std::equal_to<>> callsOf_;
    std::uint64_t stamp_; // changes whenever records_ gains or loses a record; unique in the process
};

} // namespace KELvo::Outbound
