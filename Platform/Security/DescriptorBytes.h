// The self-relative binary form of a security descriptor, as settings store it:
//
//   revision 1, a zero byte, the control word, then the offsets of owner, group, SACL and
//   DACL (each 32 bits, 0 for an absent part), followed by those parts in that order.
//   An ACL: revision 2, a zero byte, its size, its entry count, two zero bytes, the entries.
//   An entry: type (0 allow, 1 deny, 2 audit), flags, its size, the rights mask, the SID.
//
// Every number is little-endian. Reading refuses anything it cannot account for: offsets or
// sizes beyond the bytes, an entry type other than the three, an ACL revision other than 2
// or 4, a list in the wrong place (an audit entry in the DACL, an allow or deny entry in the
// SACL). A refusal raises SecurityError with HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR)
// for the descriptor, ERROR_INVALID_ACL for a list and ERROR_INVALID_SID for a SID.
#pragma once
#include "Platform/Security/AccessCheck.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Platform::Security {

std::vector<std::uint8_t> DescriptorToBytes(const SecurityDescriptor& descriptor);
SecurityDescriptor DescriptorFromBytes(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> AclToBytes(const Acl& acl);
Acl AclFromBytes(std::span<const std::uint8_t> bytes);

} // namespace Platform::Security
