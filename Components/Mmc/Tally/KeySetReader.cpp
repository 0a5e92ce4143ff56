#include "Components/Mmc/Tally/KeySetReader.h"

#include "Components/Mmc/Tally/CallList.h"

#include <algorithm>

namespace KELvo::Tally {

namespace {
// Large enough that locking costs nothing beside reading, small enough that the first
// window shows at once.
constexpr std::size_t kBatch = 2000;
} // namespace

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
        Platform::Db::Command command = db.Prepare(query.text.sql);
        Platform::Db::RowReader reader = command.Read(query.text.parameters);
        Platform::Db::Row row({}, {});
        std::vector<std::int32_t> batch;
        batch.reserve(kBatch);
        auto publish = [&] {
            {
                std::lock_guard lock(mutex_);
                keys_.insert(keys_.end(), batch.begin(), batch.end());
            }
            batch.clear();
            if (progress_) progress_();
        };
        while (!stop_ && reader.Next(row)) {
            batch.push_back(row[0].AsInt32());
            if (batch.size() == kBatch) publish();
        }
        if (!batch.empty()) publish();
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
