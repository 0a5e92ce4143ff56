#pragma once
// The log manager: maps the named logs of the process onto log files as the settings say.
//
// Settings: the Logs key (its path handed to start_log_manager, below HKEY_LOCAL_MACHINE).
// Each subkey is one log file: its name is the file's name, "directory" (text) its folder
// and "size" (number) the limit of one file of its pair. Each value of the key itself
// names, under a named log's name, the subkey that log writes to.
//
// Everything here (the list of named logs, the map of files, attachments, the files
// themselves) is touched only by clauses of the manager's own queue, so it needs no lock;
// only a log's attachment flag is read from other fibers and threads.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/log_file.h"
#include "Components/MediaServer/utils/refcounted_buffer.h"
#include "Platform/Registry/Key.h"

namespace utils::detail {

// One named log: its name and the file it writes to (none: detached, nothing written).
class log_impl : public refcounted_t {
public:
    explicit log_impl(std::string_view name) : name_(name) {}

    const std::string& name() const noexcept { return name_; }
    // From any fiber or thread; a change becomes visible at the next test.
    bool attached() const noexcept { return attached_.load(std::memory_order_acquire); }
    // The manager's queue only. A null file detaches the log.
    void attach(ref<log_file> file) noexcept;
    // The manager's queue only: writes the line when the log is attached.
    void write_buffer(const ref<refcounted_buffer>& buffer, std::uint32_t length) noexcept;

private:
    std::string name_;
    ref<log_file> file_;
    std::atomic<bool> attached_{false};
};

class log_manager : public refcounted_t {
public:
    // utils::start_log_manager and utils::stop_log_manager.
    static void start(std::string_view key_path);
    static void stop();

    // The running manager; null before start, after stop, and when its settings key could
    // not be opened.
    static ref<log_manager> current();

    // The queue every clause of the manager runs on.
    ClauseQueue& queue() noexcept { return *queue_; }

    // A new named log, detached until the clause attaching it has run on the manager's
    // queue; null when no memory could be had.
    static ref<log_impl> get_log(std::string_view name);

    // Clauses of the manager's queue.
    void reload() noexcept;
    void add_log(const ref<log_impl>& log) noexcept;
    void remove_log(const log_impl* log) noexcept;

private:
    log_manager(ref<ClauseQueue> queue, Platform::Registry::Key key);

    // The file that the subkey describes, configured anew; null when there is no such subkey.
    ref<log_file> get_file(const std::string& name);
    // The text of the value named like the log; false when it is missing or not text.
    bool read_log_value(const std::string& log_name, std::string& file_name) const;
    // Attaches the log to the file of that name, or detaches it when the map has none.
    void attach(log_impl& log, const std::string& file_name) const;
    // Detaches every named log and drops the files, once the queue has stopped.
    void release_all() noexcept;

    ref<ClauseQueue> queue_;
    Platform::Registry::Key key_;
    std::vector<ref<log_impl>> logs_;
    std::map<std::string, ref<log_file>> files_;
};

} // namespace utils::detail
