#pragma once
// One log file of the media service: a pair of files <directory>/<name>0.log and
// <name>1.log, one of them current. When the current one reaches the size limit, the
// other is emptied and becomes current, so the pair keeps the latest lines and never
// grows past twice the limit. A log file is touched only by the log manager's queue.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "Components/MediaServer/utils/refcounted.h"

namespace utils::detail {

class log_file : public refcounted_t {
public:
    log_file() noexcept = default;
    ~log_file() override;

    // Takes the size limit (0: every write rotates). A new name or directory opens the
    // pair there, continuing the current file of a previous run when it is below the
    // limit; so does a pair that could not be opened before, so a reload retries it.
    // Raises win32_error "Error opening log file." when the file cannot be opened.
    void configure(const std::string& name, const std::string& directory, std::uint32_t size);

    // Writes the bytes at the current offset and rotates once the limit is reached. A
    // failed write goes unnoticed (the offset advances all the same); a failed rotation is
    // reported to the event log.
    void write(const char* data, std::uint32_t length);

    // Where file `index` (0 or 1) of the pair lies: an empty or relative directory is taken
    // below the state root's log folder.
    std::filesystem::path path(int index) const;

private:
    // Opens file `index`, closing the current one first; gives the file's size.
    std::uint64_t open(int index);
    void reopen();
    void truncate();
    void rotate();
    void close() noexcept;

    std::string name_;
    std::string directory_;
    std::uint32_t limit_ = 0;
    int fd_ = -1;
    int index_ = 1;
    // Kept wider than the limit, so a long line written near 4 GiB cannot wrap it around
    // to the start of the file.
    std::uint64_t offset_ = 0;
};

// Reports a failure of the log manager's own work to the event log (error, event id 0,
// the exception's text). When even that fails, the text goes to standard error: the
// manager's clauses must not end on their own report.
void report_log_error(const std::exception& error) noexcept;

} // namespace utils::detail
