/*
 * Keeps one counter per address for the second it was last seen in, and judges each new request by
 * that counter.
 */
#include "Components/MediaServer/sipstack/source_rate.h"

#include "Components/MediaServer/utils/timer.h"

#include <iterator>

namespace sip {

namespace {

source_rate_table the_rates;

} // namespace

source_rate_table::verdict source_rate_table::admit(std::uint32_t address, std::uint64_t tick)
{
    if (limit_ == 0)
        return verdict::take;
    // With two ticks a second, ticks 6 and 7 both fall in second 3.
    const std::uint64_t second = tick * utils::tick_ms / 1000;
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        if (entries_.size() >= ceiling_) {
            for (auto at = entries_.begin(); at != entries_.end();)
                at = at->second.second != second ? entries_.erase(at) : std::next(at);
            if (entries_.size() >= ceiling_)
                entries_.clear();
        }
        found = entries_.emplace(address, entry{second, 0}).first;
    }
    entry& e = found->second;
    if (e.second != second) {
        e.second = second;
        e.count = 0;
    }
    // With a limit of 5, requests 1 to 5 are taken, 6 to 10 refused and later ones dropped
    // uncounted. Doubling in 64 bits keeps a large limit from wrapping.
    if (std::uint64_t{e.count} >= 2 * std::uint64_t{limit_})
        return verdict::drop;
    ++e.count;
    return e.count <= limit_ ? verdict::take : verdict::refuse;
}

source_rate_table& source_rates() noexcept
{
    return the_rates;
}

} // namespace sip
