// One evaluation: the counters of a counters configuration, built once through the factories
// the configuration names, and the position in the distributor's event history. A batch
// feeds the next events to the counters, collects what they report and writes the state the
// client hands back for the next batch.
//
// Counters report their changes through their notification points. The statistics module's
// points call the task's collecting sinks on the counting thread; a point that delivers
// through a queue per subscriber instead is waited for after the batch's last event, until
// the task's subscriber has heard everything its counter told during the batch.
//
// Locks: the task's key lock guards only the two texts the evaluator compares; the batch lock
// lets one batch run at a time; neither is held while another task's lock is taken.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/CounterConfiguration.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/SlaEvaluator/CounterValues.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform::Db {
class Connection;
}

namespace KELvo::SlaEvaluator {

inline constexpr Platform::HRESULT kBatchCancelled = static_cast<Platform::HRESULT>(0x80080501);
inline constexpr Platform::HRESULT kQueryFailed = static_cast<Platform::HRESULT>(0x80080503);
inline constexpr std::uint32_t kNotificationPatienceMs = 10000;
inline constexpr std::uint32_t kConfigurationLocale = 1033;

// The evaluator's database session: one connection, used by one batch at a time.
struct EvaluatorSession {
    std::mutex lock;
    std::unique_ptr<Platform::Db::Connection> db;
};

struct BatchResult {
    bool complete = true;
    Platform::DATE start = 0, end = 0;
    std::u16string values, dictionaries, state;
};

class CCounterSink;

class CEvaluationTask {
public:
    // Builds the counters of the configuration and restores them and the position from the
    // state document. Raises the parser's, a factory's or a counter's error.
    CEvaluationTask(Acd::IACDConnection* connection, const std::u16string& countersXml, const std::u16string& stateXml);
    ~CEvaluationTask();
    CEvaluationTask(const CEvaluationTask&) = delete;
    CEvaluationTask& operator=(const CEvaluationTask&) = delete;

    // Whether the task was built from these texts (its state text being the last batch's).
    bool Matches(const std::u16string& countersXml, const std::u16string& stateXml);

    // Runs one batch on the session. Raises kBatchCancelled when Cancel came during it, the
    // counters' and the database's errors otherwise.
    BatchResult RunBatch(EvaluatorSession& session);

    // Asks a running batch to stop after the event it is counting.
    void Cancel() { m_working.store(false); }
    bool Running() const { return m_running.load() != 0; }

private:
    struct Binding;

    void Restore(const std::u16string& stateXml);
    std::u16string SaveState(std::int32_t eventId, Platform::DATE date);
    void WaitForNotifications();

    std::mutex m_keyLock;
    std::u16string m_countersXml, m_stateXml;
    std::mutex m_batchLock;
    std::int32_t m_lastEvent = 0;
    Platform::DATE m_lastDate = 0;
    std::atomic<bool> m_working{false};
    std::atomic<int> m_running{0};
    std::map<std::u16string, std::unique_ptr<Binding>> m_counters;
    CounterValueCollection m_values; // a batch's changes, under the batch lock
};

// Whether the service agents' values are to be taken out of a batch's result.
bool FilterServiceAgents();

} // namespace KELvo::SlaEvaluator
