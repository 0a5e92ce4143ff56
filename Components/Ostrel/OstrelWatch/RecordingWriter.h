// The process-wide recording database writer: one worker thread that takes posted work in
// order from a blocking queue and alone uses the database connection and its caches. A
// call record whose connection is lost on the way is written again, whole, after the
// reconnection; while the database stays unreachable the worker waits ReconnectTimeout on
// the module's clock between attempts and queued records wait with it.
#pragma once
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KELvo::Ostrel {

class CRecordingDbWriter {
public:
    CRecordingDbWriter();
    // Runs the work queued so far, then ends the worker; on the worker itself (its last
    // owner let go by a finished piece of work) it leaves the worker to end at once.
    ~CRecordingDbWriter();
    CRecordingDbWriter(const CRecordingDbWriter&) = delete;
    CRecordingDbWriter& operator=(const CRecordingDbWriter&) = delete;

    // Reads the connection string (ComError E_FAIL with the assertion text when there is
    // none) and has the worker connect; opens the storage settings (0xC000041B). The owner
    // (the engine) is kept referenced by every piece of work posted from then on until that
    // work has run, so it cannot go while the writer still works for it.
    void StartWriter(Platform::IUnknown* owner = nullptr);
    // The owner stops: the writer no longer keeps it for the work posted from now on (work
    // queued before keeps it until it has run). An owner the writer was started for since is
    // left as it is. The engine holds the writer, so without this neither would ever go.
    void StopWriter(Platform::IUnknown* owner);
    // Prepares and queues one call record per long enough segment.
    void StoreConversation(const ConversationRecord& conversation);
    // False when the recording was short and deleted, or names no originator or destination
    // among its parties (0x8000041F, 0x80000420); else queued.
    bool QueueCallRecord(const CallRecord& record);
    // The recording tree the writer's files live in (its settings opened by StartWriter).
    CRecordingFileStorage& Storage() { return storage_; }

private:
    struct WorkItem {
        std::function<void()> run;
        Platform::ComPtr<Platform::IUnknown> owner;
    };
    // Queues work for the worker; ComError E_OUTOFMEMORY when there is no memory for it,
    // E_FAIL when the writer is ending and takes no more.
    void Post(std::function<void()> work);
    void Run();
    void EnsureConnected();
    void Write(const CallRecord& record);

    CRecordingDbConnection connection_; // worker only
    CRecordingFileStorage storage_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<WorkItem> queue_;
    Platform::ComPtr<Platform::IUnknown> owner_;
    bool quit_ = false;
    // Set when the writer goes on its own worker (the last owner let go there, by a finished
    // piece of work): the worker then returns at once, touching nothing of the writer.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    std::thread worker_;
};

} // namespace KELvo::Ostrel
