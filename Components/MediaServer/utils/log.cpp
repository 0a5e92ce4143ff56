#include "Components/MediaServer/utils/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "Components/MediaServer/Heapling/Heapling.h"

namespace utils {

struct log::state {
    explicit state(std::string n) : name(std::move(n)) {}
    std::string name;
    std::atomic<bool> on{false};
};

namespace {

// Lock order: registry_mutex, then sink_mutex; neither is held while a sink runs
// other than the sink's own call, which the sink mutex serialises.
std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<log::state>, std::less<>>& registry()
{
    static auto* logs = new std::map<std::string, std::shared_ptr<log::state>, std::less<>>();
    return *logs;
}

std::mutex sink_mutex;
log_sink& current_sink()
{
    static auto* sink = new log_sink();
    return *sink;
}

std::shared_ptr<log::state> find_or_create(std::string_view name)
{
    std::lock_guard lock(registry_mutex);
    auto& logs = registry();
    auto found = logs.find(name);
    if (found != logs.end()) {
        return found->second;
    }
    auto made = std::make_shared<log::state>(std::string(name));
    logs.emplace(made->name, made);
    return made;
}

void write_to_stderr(std::string_view name, std::string_view text)
{
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::fprintf(stderr, "%s.%03ld [%.*s] %.*s", stamp, now.tv_nsec / 1000000, static_cast<int>(name.size()),
                 name.data(), static_cast<int>(text.size()), text.data());
}

} // namespace

log_record::~log_record()
{
    lf_free(block_);
}

bool log_record::reserve(std::size_t extra)
{
    std::size_t needed = length_ + extra;
    if (needed <= capacity_) {
        return true;
    }
    std::size_t size = capacity_ * 2 > needed ? capacity_ * 2 : needed;
    char* grown = static_cast<char*>(lf_malloc(size));
    if (grown == nullptr) {
        return false;
    }
    if (length_ != 0) {
        std::memcpy(grown, block_, length_);
    }
    lf_free(block_);
    block_ = grown;
    capacity_ = size;
    return true;
}

void log_record::append(const char* first, const char* last)
{
    if (first == nullptr || last <= first) {
        return;
    }
    std::size_t count = static_cast<std::size_t>(last - first);
    if (!reserve(count)) {
        return; // a record without memory loses the text, never the service
    }
    std::memcpy(block_ + length_, first, count);
    length_ += count;
}

void log_record::format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One more for the terminator vsnprintf writes; it is not part of the text.
    if (needed > 0 && reserve(static_cast<std::size_t>(needed) + 1)) {
        std::vsnprintf(block_ + length_, static_cast<std::size_t>(needed) + 1, format, again);
        length_ += static_cast<std::size_t>(needed);
    }
    va_end(again);
}

log::log(std::string_view name) : state_(find_or_create(name)) {}

log::~log() = default;

bool log::enabled() const noexcept
{
    return state_->on.load(std::memory_order_relaxed);
}

const std::string& log::name() const noexcept
{
    return state_->name;
}

void log::write(log_record& record) const
{
    record.append("\n");
    std::lock_guard lock(sink_mutex);
    const log_sink& sink = current_sink();
    if (sink) {
        sink(state_->name, record.text());
    } else {
        write_to_stderr(state_->name, record.text());
    }
}

log_sink set_log_sink(log_sink sink)
{
    std::lock_guard lock(sink_mutex);
    log_sink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

void set_log_enabled(std::string_view name, bool on)
{
    find_or_create(name)->on.store(on, std::memory_order_relaxed);
}

} // namespace utils
