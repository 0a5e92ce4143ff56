#pragma once
// One INVITE at any size from half a kilobyte up: what a message becomes as it grows in
// service. It crosses more proxies (a Via line each), offers a richer SDP (ICE candidates)
// and, from 2 KB on, carries an XML part beside the SDP (a list of the parties to invite),
// the three growing alike.
#include <cstddef>
#include <string>

namespace sip_bench {

// The smallest size grown_invite makes.
inline constexpr std::size_t smallest_grown_invite = 512;

// The INVITE of exactly size bytes (at least smallest_grown_invite).
std::string grown_invite(std::size_t size);

} // namespace sip_bench
