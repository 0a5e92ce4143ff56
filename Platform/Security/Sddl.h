// Security descriptors in their text form, revision 1:
//
//   O:<trustee>G:<trustee>D:<flags><entries>S:<flags><entries>
//
// each part optional and at most once. Flags: "P" (protected), "AR" (inheritance required),
// "AI" (inherited), and for the DACL "NO_ACCESS_CONTROL" (an explicit null list). An entry is
// "(<type>;<entry flags>;<rights>;;;<trustee>)": the type "A" (allow) or "D" (deny) in the
// DACL, "AU" (audit) in the SACL; entry flags "OI", "CI", "NP", "IO", "ID", "SA", "FA"; rights
// as the standard letters ("GA", "RC", "SD", "KA", "FA", ...), a hex mask ("0x1f") or a
// decimal number; the two object-type fields stay empty; a trustee is SID text or one of
// Sid's two-letter names.
//
// Parsing raises SecurityError: HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) and what is wrong
// for a malformed text, ERROR_INVALID_SID for a trustee that is no SID.
// Printing writes the parts asked for in the order above; rights as one composite letter
// pair when the mask is exactly one, else as letters when every bit has one, else in hex.
#pragma once
#include "Platform/Security/AccessCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform::Security {

// Which parts of a descriptor to print; the values of the security information bits.
constexpr std::uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr std::uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr std::uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr std::uint32_t SACL_SECURITY_INFORMATION = 0x8;
constexpr std::uint32_t kAllSecurityInformation = 0xF;

SecurityDescriptor ParseSddl(std::string_view text);
std::string ToSddl(const SecurityDescriptor& descriptor, std::uint32_t parts = kAllSecurityInformation);

// The rights of one entry as SDDL prints them, and back (the rights field alone).
std::string RightsToSddl(AccessMask mask);

} // namespace Platform::Security
