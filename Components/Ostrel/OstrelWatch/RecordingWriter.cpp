#include "Components/Ostrel/OstrelWatch/RecordingWriter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

namespace KELvo::Ostrel {

CRecordingDbWriter::CRecordingDbWriter() : worker_([this] { Run(); }) {}

CRecordingDbWriter::~CRecordingDbWriter()
{
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    ready_.notify_all();
    if (worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    } else {
        gone_->store(true);
        worker_.detach();
    }
}

void CRecordingDbWriter::Post(std::function<void()> work)
{
    try {
        std::unique_lock guard(lock_);
        if (quit_) {
            guard.unlock();
            ThrowComError(Platform::E_FAIL);
        }
        queue_.push_back({std::move(work), owner_});
    } catch (const std::bad_alloc&) {
        ThrowComError(Platform::E_OUTOFMEMORY);
    }
    ready_.notify_all();
}

void CRecordingDbWriter::Run()
{
    const std::shared_ptr<std::atomic<bool>> gone = gone_;
    for (;;) {
        WorkItem work;
        {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return; // the quit comes after the work queued before it
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work.run();
        } catch (const ComError&) {
            // The item is dropped; the worker goes on with the next.
        } catch (const Platform::Db::Error&) {
        }
        // Done with: the item's reference on the owner goes now. It may be the last one of
        // an owner that held the writer last, and the writer then ends here, on its worker.
        work.run = nullptr;
        work.owner.Reset();
        if (gone->load()) return;
    }
}

void CRecordingDbWriter::StartWriter(Platform::IUnknown* owner)
{
    const std::string connectString = connection_.ConnectString();
    {
        std::lock_guard guard(lock_);
        owner_ = owner;
    }
    Post([this, connectString] { connection_.Connect(connectString); });
    if (const HRESULT hr = storage_.OpenSettings(); hr != Platform::S_OK) ThrowComError(hr);
}

void CRecordingDbWriter::StopWriter(Platform::IUnknown* owner)
{
    Platform::ComPtr<Platform::IUnknown> gone; // released after the lock
    std::lock_guard guard(lock_);
    if (owner_.Get() == owner) gone.Swap(owner_);
}

void CRecordingDbWriter::EnsureConnected()
{
    Platform::Sync::Clock& clock = ModuleClock();
    while (!connection_.IsConnected()) {
        connection_.Connect(connection_.ConnectString());
        if (connection_.IsConnected()) return;
        // Waits for the next attempt; a writer being destroyed stops waiting, and the records
        // still queued are then lost as the process ends.
        std::unique_lock guard(lock_);
        clock.attach(lock_, ready_);
        const auto deadline = clock.deadlineAfter(connection_.Settings().reconnectTimeoutMs);
        while (!quit_ && clock.now() < deadline) clock.waitUntil(guard, ready_, deadline);
        guard.unlock();
        clock.detach(lock_, ready_);
        std::lock_guard again(lock_);
        if (quit_) ThrowComError(Platform::E_FAIL);
    }
}

void CRecordingDbWriter::Write(const CallRecord& record)
{
    OstrelCounters().Decrement(Counter::QueuedRecords);
    EnsureConnected();
    for (;;) {
        try {
            const CRecordingDbConnection::RecordWrite whole(connection_);
            WriteCallRecord(connection_, record);
            return;
        } catch (const CConnectionLost&) {
            // Reported with the statement it met; written again whole once reconnected.
            connection_.Disconnect();
            EnsureConnected();
        }
    }
}

bool CRecordingDbWriter::QueueCallRecord(const CallRecord& record)
{
    // A record handed in from outside may name no party, or a party it does not hold.
    if (record.parties.empty() || record.originator >= record.parties.size() ||
        record.destination >= record.parties.size()) {
        const std::string hub = std::to_string(record.hubNumber);
        if (record.parties.empty() || record.originator >= record.parties.size())
            ReportDbEvent(kEventNoOriginator, {record.fileName, hub});
        if (record.parties.empty() || record.destination >= record.parties.size())
            ReportDbEvent(kEventNoDestination, {record.fileName, hub});
        return false;
    }
    if (DropShortRecording(connection_.Settings(), record)) return false;
    OstrelCounters().Increment(Counter::QueuedRecords);
    try {
        Post([this, record] { Write(record); });
    } catch (...) {
        OstrelCounters().Decrement(Counter::QueuedRecords);
        throw;
    }
    return true;
}

void CRecordingDbWriter::StoreConversation(const ConversationRecord& conversation)
{
    for (const RecordingSegment& segment : conversation.segments) {
        CallRecord probe;
        probe.fileName = segment.fileName;
        probe.duration = segment.duration;
        if (DropShortRecording(connection_.Settings(), probe)) continue;
        if (const auto record = PrepareCallRecord(conversation, segment)) {
            OstrelCounters().Increment(Counter::QueuedRecords);
            try {
                Post([this, r = *record] { Write(r); });
            } catch (...) {
                OstrelCounters().Decrement(Counter::QueuedRecords);
                throw;
            }
        }
    }
}

} // namespace KELvo::Ostrel
