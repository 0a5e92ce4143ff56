#pragma once
// Internal faults the media service cannot go on from (its main queue or its tick cannot
// be made): the reason goes to standard error, where the service manager's journal keeps
// it, and the process ends.
namespace utils {

[[noreturn]] void fatal_error(const char* what) noexcept;

} // namespace utils
