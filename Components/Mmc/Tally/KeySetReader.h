// The keys of a call list read on a worker thread over a connection of its own (a connection
// serves one thread), so the list can show its first rows while the rest arrive. Keys come
// in batches; the owner is told of each batch through a callback on the worker thread, which
// must only post work to its own thread.
#pragma once
#include "Components/Mmc/Tally/CallQuery.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Tally {

// Keys per batch: large enough that locking costs nothing beside reading, small enough that
// the first window shows at once.
inline constexpr std::size_t kKeyBatch = 2000;

class KeySetReader {
public:
    // Opens the connection and runs the query on the worker; `progress` (may be empty) runs
    // after each batch and at the end, on the worker, with no lock held.
    KeySetReader(std::string connectString, KeyQuery query, std::function<void()> progress = {});
    // Stops the reading and waits for the worker. A query that has not yet given its first
    // row is waited for.
    ~KeySetReader();
    KeySetReader(const KeySetReader&) = delete;
    KeySetReader& operator=(const KeySetReader&) = delete;

    // Asks the worker to stop after the row (PostgreSQL: the batch) it is reading; the keys
    // read so far stay.
    void Stop();

    std::size_t Available() const;
    bool Complete() const; // every key is in, or the reading failed or was stopped
    // The failure's description (the driver's text) once the reading failed.
    std::optional<std::string> Failure() const;
    // The keys of rows first .. first + count - 1 of those in (fewer at the end).
    std::vector<std::int32_t> Keys(std::size_t first, std::size_t count) const;
    // False when the reading is still going on after the time-out.
    bool WaitComplete(std::chrono::milliseconds timeout) const;

private:
    void Run(std::string connectString, KeyQuery query);
    void Finish(std::optional<std::string> failure);

    std::function<void()> progress_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_; // guards keys_, complete_, failure_
    mutable std::condition_variable completed_;
    std::vector<std::int32_t> keys_;
    bool complete_ = false;
    std::optional<std::string> failure_;
    std::thread worker_;
};

} // namespace KELvo::Tally
