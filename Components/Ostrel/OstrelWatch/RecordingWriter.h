// The process-wide recording database writer: one worker thread that takes posted work in
// order from a blocking queue and alone uses the database connection and its caches. A
// call record whose connection is lost on the way is written again, whole, after the
// reconnection; while the database stays unreachable the worker waits ReconnectTimeout on
// the module's clock between attempts and queued records wait with it.
#pragma once
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace KELvo::Ostrel {

class CRecordingDbWriter {
public:
    CRecordingDbWriter();
    // Runs the work queued so far, then ends the worker.
    ~CRecordingDbWriter();
    CRecordingDbWriter(const CRecordingDbWriter&) = delete;
    CRecordingDbWriter& operator=(const CRecordingDbWriter&) = delete;

    // Reads the connection string (ComError E_FAIL with the assertion text when there is
    // none) and has the worker connect; opens the storage settings (0xC000041B).
    void StartWriter();
    // Prepares and queues one call record per long enough segment.
    void StoreConversation(const ConversationRecord& conversation);
    // False when the recording was short and deleted; else queued.
    bool QueueCallRecord(const CallRecord& record);

private:
    void Post(std::function<void()> work);
    void Run();
    void EnsureConnected();
    void Write(const CallRecord& record);

    CRecordingDbConnection connection_; // worker only
    CRecordingFileStorage storage_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace KELvo::Ostrel
