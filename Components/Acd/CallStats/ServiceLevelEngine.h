// The service-level counter's calculator: the waiting, connection and disconnection times
// of recent customer sessions, and the percentage of them served in time. Records older
// than the horizon (by their disconnection) are dropped as later events pass them. No lock
// of its own: the counter object serialises every call.
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"

#include <map>
#include <set>
#include <utility>

namespace KELvo::CallStats {

struct ServiceLevelRecord {
    Platform::DATE connected = 0, disconnected = 0, waiting = 0;
};

class CServiceLevelCalculator final : public IServiceLevelEngine {
public:
    // Reads the configuration and resolves the four state names; a fault raises its code
    // with the module's text (or the reader's).
    void Configure(std::u16string_view xml, IEventIdSource& names);

    bool RecordEvent(std::int32_t eventId, std::int32_t customerSession, Platform::DATE time) override;
    std::int32_t Value() override;
    void Clear() override;
    std::unique_ptr<IServiceLevelEngine> Clone() const override;

    std::size_t SessionCount() const { return m_sessions.size(); }

private:
    // What one record adds to the percentage's sums.
    struct Counts {
        std::int32_t served = 0, servedInTime = 0, abandoned = 0, abandonedNumerator = 0, abandonedDenominator = 0;
    };
    Counts Contribution(const ServiceLevelRecord& r) const;
    void Add(std::int32_t session, const ServiceLevelRecord& r, int sign);
    // Applies `change` to the session's record (created when absent), keeping the sums and
    // the index of disconnections current.
    template <class Change>
    void Modify(std::int32_t session, Change change);
    void Remove(std::map<std::int32_t, ServiceLevelRecord>::iterator it);

    std::map<std::int32_t, ServiceLevelRecord> m_sessions;
    // The kept records by disconnection time, so the horizon visits only those it drops.
    std::set<std::pair<Platform::DATE, std::int32_t>> m_disconnections;
    Counts m_counts;
    double m_connectedThreshold = 0, m_abandonedNumerator = 0, m_abandonedDenominator = 0;
    bool m_considerAbandoned = false;
    std::int32_t m_connectedId = 0, m_disconnectedId = 0, m_waitingId = 0, m_leftQueueId = 0;
    double m_depth = 0;
    Platform::DATE m_oldest = 0;
};

std::unique_ptr<IServiceLevelEngine> BuildServiceLevelEngine(const Platform::Bstr& definition, IEventIdSource& names);

} // namespace KELvo::CallStats
