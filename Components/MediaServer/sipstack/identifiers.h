#pragma once
// The stack's random identifiers: tags, Call-IDs, branches, and the nonce, opaque and
// cnonce values of authentication. All come from the kernel's random source, because a
// peer that could guess them could answer challenges or end calls that are not its own.
#include <array>
#include <cstdint>
#include <string>

namespace sip {

// The 16 bytes of a GUID in field order: the 32-bit first field and the two 16-bit fields
// most significant byte first, then the last eight bytes.
using guid_bytes = std::array<std::uint8_t, 16>;

// A new random (version 4) GUID.
guid_bytes new_guid();

// The GUID in lowercase hexadecimal without separators: the first field in 8 digits and the
// second in 4, both zero-filled; the third without leading zeros; the first of the last
// eight bytes in 2 digits, each of the other seven without leading zeros. 22 to 32 digits.
std::string identifier_text(const guid_bytes& guid);

// identifier_text of a new GUID.
std::string new_identifier();
// "z9hG4bK" followed by a new identifier: the branch of every Via the stack writes.
std::string new_branch();
// The first local CSeq number of a dialog made from a received request: 0 to 32767.
std::int32_t new_first_cseq();

} // namespace sip
