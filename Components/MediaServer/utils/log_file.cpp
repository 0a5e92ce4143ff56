#include "Components/MediaServer/utils/log_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Fiber/Offload.h"

namespace utils::detail {

namespace {

constexpr const char* open_failure = "Error opening log file.";

// The platform error codes an open of a log file fails with.
std::uint32_t open_error_code(int error)
{
    constexpr std::uint32_t error_too_many_open_files = 4;
    constexpr std::uint32_t error_path_not_found = 3;
    constexpr std::uint32_t error_write_protect = 19;
    constexpr std::uint32_t error_open_failed = 110;
    switch (error) {
    case ENOENT:
    case ENOTDIR: return error_path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: return Platform::ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return error_too_many_open_files;
    case ENAMETOOLONG: return Platform::ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return Platform::ERROR_DISK_FULL;
    case EROFS: return error_write_protect;
    default: return error_open_failed;
    }
}

// Kept when present, made 0640 when missing: SIP traces carry credential lines, so only
// the server's users may read them. A symbolic link in the file's place is refused, so a
// writable log folder cannot point the service's writes at another file.
int open_or_create(const std::filesystem::path& path)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
    if (fd >= 0) {
        ::fchmod(fd, 0640); // whatever the umask of the process
        return fd;
    }
    return errno == EEXIST ? ::open(path.c_str(), flags) : -1;
}

bool below_log_folder(const std::filesystem::path& directory)
{
    const std::filesystem::path relative =
        directory.lexically_normal().lexically_relative(Platform::LogDir().lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The one place a log file is written: on the runtime's offload thread, so a slow disk
// stalls only the manager's fiber. Its result is not looked at: a failed write of a trace
// line must not disturb the service.
void write_at(int fd, std::uint64_t offset, const char* data, std::uint32_t length)
{
    if (fd >= 0)
        Platform::Fiber::WriteFileAt(fd, offset, data, length);
}

} // namespace

log_file::~log_file()
{
    close();
}

void log_file::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::filesystem::path log_file::path(int index) const
{
    const std::filesystem::path directory(directory_);
    const std::filesystem::path folder = directory.is_absolute() ? directory : Platform::LogDir() / directory;
    return folder / (name_ + static_cast<char>('0' + index) + ".log");
}

void log_file::configure(const std::string& name, const std::string& directory, std::uint32_t size)
{
    limit_ = size;
    if (name == name_ && directory == directory_ && fd_ >= 0)
        return;
    name_ = name;
    directory_ = directory;
    reopen();
}

std::uint64_t log_file::open(int index)
{
    close();
    // The name is one file name in the folder: a key name may hold a slash, which would
    // lead the file out of it.
    if (name_.empty() || name_.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw win32_error(Platform::ERROR_INVALID_NAME, open_failure);
    const std::filesystem::path file = path(index);
    int fd = open_or_create(file);
    // The server's own log folders are made on first use, with their group and mode.
    if (fd < 0 && errno == ENOENT && below_log_folder(file.parent_path()) &&
        Platform::MakeStateFolder(file.parent_path()) == 0)
        fd = open_or_create(file);
    if (fd < 0)
        throw win32_error(open_error_code(errno), open_failure);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw win32_error(open_error_code(error), open_failure);
    }
    fd_ = fd;
    index_ = index;
    return static_cast<std::uint64_t>(st.st_size);
}

void log_file::reopen()
{
    for (int index : {0, 1}) {
        const std::uint64_t size = open(index);
        if (size < limit_) {
            offset_ = size;
            return;
        }
    }
    open(0);
    truncate();
}

void log_file::truncate()
{
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
        // Writes go on from the start all the same, over what the file held.
    }
    offset_ = 0;
}

void log_file::rotate()
{
    open((index_ - 1) & 1);
    truncate();
}

void log_file::write(const char* data, std::uint32_t length)
{
    try {
        write_at(fd_, offset_, data, length);
        offset_ += length;
        if (offset_ >= limit_)
            rotate();
    } catch (const std::exception& error) {
        report_log_error(error);
    }
}

void report_log_error(const std::exception& error) noexcept
{
    try {
        report_event(event_error, 0, 0, error.what());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "log manager: %s (not in the event log: %s)\n", error.what(), failure.what());
    }
}

} // namespace utils::detail
