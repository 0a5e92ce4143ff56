#pragma once
// Named logs of the media service.
//
// A component keeps a utils::log for each of its traces ("sip_msg", "cmd_if", ...). The
// log manager maps each named log onto a log file as the settings say, and may attach,
// re-attach or detach it at every reload. A caller tests enabled() before formatting
// anything, builds its line in a log_line on its own fiber and hands it over with write();
// the file is written on the manager's own queue, so a slow disk never stalls the caller.
//
//   if (sip_msg.enabled()) {
//       utils::log_line line;
//       line.printf("%s %u bytes from %s", kind, size, peer);
//       line.append(first, last);
//       sip_msg.write(line);
//   }
#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "Components/MediaServer/utils/refcounted.h"
#include "Components/MediaServer/utils/refcounted_buffer.h"

namespace utils {

namespace detail {
class log_impl;
}

// Starts the log manager on its own queue with the settings key at `key_path` below
// HKEY_LOCAL_MACHINE, and queues the first reading of the settings. Failures are reported
// to the event log; the service then runs without file logging.
void start_log_manager(std::string_view key_path);
// Stops the manager's queue once every line handed over before has been written, and
// closes the files.
void stop_log_manager();
// Reads the settings again, on the manager's queue.
void reload_log_settings();

// One line under construction. Its first formatted text is preceded by the local time
// "dd.mm hh:mm:ss.mmm "; log::write ends it with a line feed.
class log_line {
public:
    log_line() noexcept = default;
    log_line(const log_line&) = delete;
    log_line& operator=(const log_line&) = delete;

    // Appends printf-formatted text; text that cannot be had (no memory) is dropped.
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Appends [first, last); nothing for an absent range (first null).
    void append(const char* first, const char* last);
    void append(std::string_view text) { append(text.data(), text.data() + text.size()); }

    // Empties the line; the next text starts a new line with its own time.
    void clear() noexcept;
    // The line as built so far.
    std::string_view text() const noexcept;

private:
    friend class log;

    // Starts the line with its time, in a buffer sized for a text of about `expected` bytes.
    bool begin(std::size_t expected);
    // A new buffer of `capacity` bytes holding the text so far; false when none can be had.
    bool reserve(std::uint64_t capacity);
    std::uint32_t capacity() const noexcept { return buffer_ ? buffer_->capacity() : 0; }

    ref<refcounted_buffer> buffer_;
    std::uint32_t used_ = 0;
};

class log {
public:
    // A handle of a new named log, detached until the manager has attached it.
    explicit log(std::string_view name);
    // Detaches the log and drops it from the manager.
    ~log();
    log(const log&) = delete;
    log& operator=(const log&) = delete;

    // True when the log is attached to a log file.
    bool enabled() const noexcept;
    // Ends the line with a line feed and hands it to the log; the line is empty afterwards.
    void write(log_line& line) const;

private:
    ref<detail::log_impl> impl_;
};

} // namespace utils
