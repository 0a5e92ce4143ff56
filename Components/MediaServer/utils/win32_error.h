#pragma once
// The exception of the media service's utility library: a runtime error that carries the
// platform error code of the call that failed beside its text.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace utils {

class win32_error : public std::runtime_error {
public:
    // The text is the system's message for the code (empty when the system has none).
    explicit win32_error(std::uint32_t code);
    win32_error(std::uint32_t code, const std::string& message);

    std::uint32_t code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

} // namespace utils
