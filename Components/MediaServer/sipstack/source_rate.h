#pragma once
// New requests counted per source address, in front of the transaction layer: one address
// that floods the server is refused at its own rate, so the transactions, the dialogs and
// the main queue's time stay for the others.
//
// Counted per second (two ticks of the process tick). Within a second an address gets its
// first `limit` new requests taken; as many again are answered 503 with Retry-After, and
// the rest that second are dropped unanswered, so that answering a flood costs no more than
// serving the limit. The next second starts the count again.
//
// Used only on the main clause queue; nothing is locked.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace sip {

// The seconds a 503 of the rate limit asks the client to wait.
inline constexpr std::uint32_t rate_retry_after_seconds = 1;
inline constexpr std::size_t default_source_rate_ceiling = 100000;

class source_rate_table {
public:
    enum class verdict { take, refuse, drop };

    // New requests a second one address may make; 0 takes every one.
    void set_limit(std::uint32_t per_second) noexcept { limit_ = per_second; }
    std::uint32_t limit() const noexcept { return limit_; }

    // One new request from the address at the tick.
    verdict admit(std::uint32_t address, std::uint64_t tick);

    void clear() noexcept { entries_.clear(); }
    std::size_t size() const noexcept { return entries_.size(); }
    // Addresses counted at once at most: past it the ones of earlier seconds go, and when
    // every one is of this second the count starts afresh for all.
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling == 0 ? 1 : ceiling; }

private:
    struct entry {
        std::uint64_t second = 0;
        std::uint32_t count = 0;
    };

    std::unordered_map<std::uint32_t, entry> entries_;
    std::uint32_t limit_ = 0;
    std::size_t ceiling_ = default_source_rate_ceiling;
};

source_rate_table& source_rates() noexcept;

} // namespace sip
