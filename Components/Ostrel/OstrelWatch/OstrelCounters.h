// The supervision module's running statistics, published for monitoring tools on the machine
// in shared memory ("Global\OstrelAddonCounters", nineteen signed 32-bit values). Every
// change is an atomic increment or decrement, but for RecordingMark, which is overwritten;
// nothing in the module reads them back. When the named block cannot be made the counters
// go to a private block that nobody else sees.
#pragma once
#include "Components/Common/Module/CounterBlock.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace KELvo::Ostrel {

inline constexpr std::string_view kCountersName = "Global\\OstrelAddonCounters";
inline constexpr std::size_t kCountersSize = 76;

// Each counter's byte offset divided by 4.
enum class Counter : std::uint32_t {
    InternalLines = 0,       // watched internal lines not named "Proxy..."
    ExternalLines = 1,       // watched external lines
    VirtualLines = 2,        // watched virtual lines
    ProxyLines = 3,          // watched internal lines named "Proxy..."
    TrackedHubs = 4,         // tracked call hubs
    RecordingsInProgress = 5,
    RecordsStored = 6,       // call records stored
    FailedSql = 7,           // failed SQL executions
    RecordInsertFailures = 8,
    PartyInsertFailures = 9, // call records with a failed party insert
    QueuedRecords = 10,      // call records waiting in the writer's queue
    ShortRecordingsDeleted = 11,
    RecordingMark = 12,      // written with -1 when a recording starts or stops
    RecorderRetriesGivenUp = 15,
    StaleRetryTimers = 16,   // retry timers that fired after the hub had changed
    RecordingsAfterRetry = 17,
    UnreadableFileSizes = 18,
};

class COstrelCounters {
public:
    // Creates or opens the named block (a private one when that fails).
    explicit COstrelCounters(std::string_view name = kCountersName);

    bool IsShared() const { return block_.IsShared(); }
    // Zeroes all nineteen values (the first event manager of a process does it).
    void Reset();
    void Increment(Counter c);
    void Decrement(Counter c);
    void Store(Counter c, std::int32_t value);
    std::int32_t Read(Counter c) const;

private:
    std::int32_t* Slot(Counter c) const;
    CCounterBlock block_;
};

// The process's block, made on first use and kept for the process's life.
COstrelCounters& OstrelCounters();

} // namespace KELvo::Ostrel
