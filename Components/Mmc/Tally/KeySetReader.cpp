#include "Components/Mmc/Tally/KeySetReader.h"

#include "Components/Mmc/Tally/CallList.h"

#include <algorithm>

namespace KELvo::Tally {

KeySetReader::KeySetReader(std::string connectString, KeyQuery query, std::function<void()> progress)
    : progress_(std::move(progress))
{
    worker_ = std::thread([this, c = std::move(connectString), q = std::move(query)]() mutable { Run(std::move(c), std::move(q)); });
}

KeySetReader::~KeySetReader()
{
    Stop();
    if (worker_.joinable()) worker_.join();
}

void KeySetReader::Stop() { stop_ = true; }

void KeySetReader::Run(std::string connectString, KeyQuery query)
{
    try {
        Platform::Db::Connection db(connectString);
        PrepareCallLogConnection(db);
        std::vector<std::int32_t> batch;
        batch.reserve(kKeyBatch);
        auto publish = [&] {
            {
                std::lock_guard lock(mutex_);
                keys_.insert(keys_.end(), batch.begin(), batch.end());
            }
            batch.clear();
            if (progress_) progress_();
        };
        Platform::Db::Row row({}, {});
        if (db.GetBackend() == Platform::Db::Backend::Postgresql) {
            // PostgreSQL plans a plain query for its last row: it would join and sort the whole
            // log before sending the first key. A cursor is planned for its first rows (the
            // key order taken from an index where there is one), so the first batch comes from
            // one. That plan is slow for the whole set, so the rest comes from the plain query
            // past the first batch, in the same snapshot: a call logged between the two reads
            // can neither shift the rest nor be half seen. The order ends with the unique key,
            // so the offset is exact. Compiling the plan to machine code pays only for whole
            // runs, so it is left out of the cursor.
            db.Begin(Platform::Db::TransactionMode::Read);
            db.Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
            db.Execute("SET LOCAL jit = off");
            // On a line of its own, so that the server's error texts quote the query as written.
            db.Execute("DECLARE tally_keys NO SCROLL CURSOR FOR\n" + query.text.sql, query.text.parameters);
            {
                Platform::Db::Command fetch = db.Prepare("FETCH " + std::to_string(kKeyBatch) + " FROM tally_keys");
                Platform::Db::RowReader reader = fetch.Read();
                while (reader.Next(row)) batch.push_back(row[0].AsInt32());
            }
            const bool more = batch.size() == kKeyBatch;
            if (!batch.empty()) publish();
            if (more && !stop_) {
                db.Execute("CLOSE tally_keys");
                db.Execute("RESET jit");
                Platform::Db::Command rest = db.Prepare(query.text.sql + "\nOFFSET " + std::to_string(kKeyBatch));
                Platform::Db::RowReader reader = rest.Read(query.text.parameters);
                while (!stop_ && reader.Next(row)) {
                    batch.push_back(row[0].AsInt32());
                    if (batch.size() == kKeyBatch) publish();
                }
                if (!batch.empty()) publish();
            }
            db.Rollback(); // ends the snapshot; the reading changed nothing
        } else {
            Platform::Db::Command command = db.Prepare(query.text.sql);
            Platform::Db::RowReader reader = command.Read(query.text.parameters);
            while (!stop_ && reader.Next(row)) {
                batch.push_back(row[0].AsInt32());
                if (batch.size() == kKeyBatch) publish();
            }
            if (!batch.empty()) publish();
        }
        Finish(std::nullopt);
    } catch (const std::exception& e) {
        Finish(std::string(e.what()));
    }
}

void KeySetReader::Finish(std::optional<std::string> failure)
{
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
        failure_ = std::move(failure);
    }
    completed_.notify_all();
    if (progress_) progress_();
}

std::size_t KeySetReader::Available() const
{
    std::lock_guard lock(mutex_);
    return keys_.size();
}

bool KeySetReader::Complete() const
{
    std::lock_guard lock(mutex_);
    return complete_;
}

std::optional<std::string> KeySetReader::Failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::vector<std::int32_t> KeySetReader::Keys(std::size_t first, std::size_t count) const
{
    std::lock_guard lock(mutex_);
    if (first >= keys_.size()) return {};
    const std::size_t last = std::min(keys_.size(), first + count);
    return std::vector<std::int32_t>(keys_.begin() + static_cast<std::ptrdiff_t>(first),
                                     keys_.begin() + static_cast<std::ptrdiff_t>(last));
}

bool KeySetReader::WaitComplete(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return completed_.wait_for(lock, timeout, [&] { return complete_; });
}

} // namespace KELvo::Tally
