#include "Components/MediaServer/utils/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "Components/MediaServer/utils/local_time.h"
#include "Components/MediaServer/utils/log_manager.h"

namespace utils {

namespace {

// Room for the time prefix beyond twice the format's length in a line's first buffer.
constexpr std::size_t time_prefix_room = 19;

} // namespace

bool log_line::reserve(std::uint64_t capacity)
{
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        return false;
    const auto size = static_cast<std::uint32_t>(capacity);
    ref<refcounted_buffer> grown = refcounted_buffer::create(size);
    if (!grown)
        return false;
    used_ = std::min(used_, size);
    if (used_ != 0)
        std::memcpy(grown->data(), buffer_->data(), used_);
    buffer_ = std::move(grown);
    return true;
}

bool log_line::begin(std::size_t expected)
{
    if (!reserve(2 * static_cast<std::uint64_t>(expected) + time_prefix_room))
        return false;
    const local_time now = now_local();
    printf("%02d.%02d %02d:%02d:%02d.%03d ", now.day, now.month, now.hour, now.minute, now.second,
           now.millisecond);
    return true;
}

void log_line::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void log_line::vprintf(const char* format, va_list args)
{
    if (capacity() == 0 && !begin(std::strlen(format)))
        return;
    for (;;) {
        const std::uint32_t room = capacity() - used_;
        va_list attempt;
        va_copy(attempt, args);
        const int written = std::vsnprintf(buffer_->data() + used_, room, format, attempt);
        va_end(attempt);
        if (written < 0)
            return; // a format the library cannot render: the text is dropped
        // The formatter also wants room for a terminator, which the line does not keep.
        if (static_cast<std::uint32_t>(written) < room) {
            used_ += static_cast<std::uint32_t>(written);
            return;
        }
        if (!reserve(2 * static_cast<std::uint64_t>(capacity())))
            return;
    }
}

void log_line::append(const char* first, const char* last)
{
    if (first == nullptr || last <= first)
        return;
    // A line always starts with its time, even one that starts with raw bytes.
    if (capacity() == 0 && !begin(0))
        return;
    const auto count = static_cast<std::uint64_t>(last - first);
    if (capacity() - used_ < count &&
        !reserve(std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(capacity()), used_ + count)))
        return;
    std::memcpy(buffer_->data() + used_, first, count);
    used_ += static_cast<std::uint32_t>(count);
}

void log_line::clear() noexcept
{
    buffer_.reset();
    used_ = 0;
}

std::string_view log_line::text() const noexcept
{
    return buffer_ ? std::string_view(buffer_->data(), used_) : std::string_view();
}

log::log(std::string_view name) : impl_(detail::log_manager::get_log(name)) {}

log::~log()
{
    if (!impl_)
        return;
    if (ref<detail::log_manager> manager = detail::log_manager::current())
        manager->queue().call([manager, impl = impl_] { manager->remove_log(impl.get()); });
}

bool log::enabled() const noexcept
{
    return impl_ && impl_->attached();
}

void log::write(log_line& line) const
{
    line.printf("\n");
    // The buffer travels with the clause; the caller's next line gets a buffer of its own.
    ref<refcounted_buffer> buffer = std::move(line.buffer_);
    const std::uint32_t length = std::exchange(line.used_, 0);
    if (!impl_ || !buffer)
        return;
    if (ref<detail::log_manager> manager = detail::log_manager::current())
        manager->queue().call([impl = impl_, buffer = std::move(buffer), length] { impl->write_buffer(buffer, length); });
}

} // namespace utils
