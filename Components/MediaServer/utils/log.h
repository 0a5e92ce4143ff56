#pragma once
// Named logs of the media service.
//
// A log is found by name; its on-flag says whether anyone wants its records. Records go
// to the process's log sink, which stamps and writes them (standard error unless another
// sink is installed, as tests do to read what was written).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace utils {

// Growable text of one log record.
class log_record {
public:
    log_record() noexcept = default;
    log_record(const log_record&) = delete;
    log_record& operator=(const log_record&) = delete;
    ~log_record();

    void clear() noexcept { length_ = 0; }
    // Appends printf-formatted text.
    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends [first, last); nothing when first is null (an absent text).
    void append(const char* first, const char* last);
    void append(std::string_view text) { append(text.data(), text.data() + text.size()); }

    std::string_view text() const noexcept { return {block_, length_}; }

private:
    // Makes room for at least extra more characters; false when no memory could be had.
    bool reserve(std::size_t extra);

    char* block_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

class log {
public:
    // Attaches to the log of that name, creating it (switched off) when it is new.
    explicit log(std::string_view name);
    ~log();
    log(const log&) = delete;
    log& operator=(const log&) = delete;

    bool enabled() const noexcept;
    // Appends a line feed to the record and hands its text to the sink under this log's name.
    void write(log_record& record) const;
    const std::string& name() const noexcept;

    struct state;

private:
    std::shared_ptr<state> state_;
};

// Where the records go: the log's name and the record's text, line feed included.
using log_sink = std::function<void(std::string_view name, std::string_view text)>;

// Installs the sink and returns the previous one; an empty sink restores standard error.
log_sink set_log_sink(log_sink sink);
// Sets a log's on-flag, creating the log when it is new (the service's log configuration).
void set_log_enabled(std::string_view name, bool on);

} // namespace utils
