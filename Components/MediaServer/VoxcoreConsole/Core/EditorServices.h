// What the media-server console's editors need of the machine and of the snap-in beside the
// configuration store: the computer's IPv4 addresses for the interface choices, the local
// rendering of a registration's expiry, and where a refused value is told. The snap-in module
// sets them once; tests give their own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace msc {

struct editor_services {
    // The addresses of the interfaces that are up and not loopback, in the system's order,
    // each as its four octets in network order (as the records store them).
    std::function<std::vector<std::uint32_t>()> local_addresses;
    // An expiry (FILETIME, UTC; never 0) as local date and time.
    std::function<std::u16string(std::int64_t filetime)> render_expiry;
    // A value an editor refused: the field's caption and the rule it broke. May be empty.
    std::function<void(const std::u16string& caption, const std::u16string& rule)> report_refusal;
};

// getifaddrs: IPv4, up, not loopback, in the system's order; empty when the list cannot be had.
std::vector<std::uint32_t> system_local_addresses();

// The services of the machine itself: system_local_addresses, the local time of the process's
// time zone as "YYYY-MM-DD HH:MM:SS", and no reporter.
std::shared_ptr<const editor_services> system_editor_services();

} // namespace msc
