// Access lists and the access check.
//
// An access list holds allow and deny entries, each a SID and a rights mask. The check walks
// the entries in order: an entry whose SID the token holds denies when it is a deny entry
// naming a requested right not yet granted, and grants its rights when it is an allow entry;
// access is granted once every requested right is. Without a list everything is allowed; an
// empty list allows nothing. Generic rights, asked for or written in entries, are mapped to
// the object's own rights through the generic mapping first.
#pragma once
#include "Platform/Security/Sid.h"
#include "Platform/Security/Token.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform::Security {

using AccessMask = std::uint32_t;
constexpr AccessMask GENERIC_READ = 0x80000000u;
constexpr AccessMask GENERIC_WRITE = 0x40000000u;
constexpr AccessMask GENERIC_EXECUTE = 0x20000000u;
constexpr AccessMask GENERIC_ALL = 0x10000000u;

struct GenericMapping {
    AccessMask read = 0;
    AccessMask write = 0;
    AccessMask execute = 0;
    AccessMask all = 0;
};

// Replaces the generic bits of the mask with the rights they map to.
AccessMask MapGenericMask(AccessMask mask, const GenericMapping& mapping);

enum class AceType : std::uint8_t { Allow = 0, Deny = 1 };

struct Ace {
    AceType type = AceType::Allow;
    Sid sid;
    AccessMask mask = 0;
};

using Acl = std::vector<Ace>;

// An object's owner, group and access list; no list (nullopt) allows everything.
struct SecurityDescriptor {
    Sid owner;
    Sid group;
    std::optional<Acl> dacl;
};

struct AccessCheckResult {
    bool granted = false;
    AccessMask grantedAccess = 0;  // the (mapped) rights asked for, when granted
};

// Raises SecurityError (E_INVALIDARG) when no right is asked for.
AccessCheckResult AccessCheck(const Token& token, const Acl* dacl, AccessMask desired, const GenericMapping& mapping);
AccessCheckResult AccessCheck(const Token& token, const SecurityDescriptor& descriptor, AccessMask desired,
                              const GenericMapping& mapping);

} // namespace Platform::Security
