// Access lists and the access check.
//
// An access list holds allow and deny entries, each a SID and a rights mask. The check walks
// the entries in order: an entry whose SID the token holds denies when it is a deny entry
// naming a requested right not yet granted, and grants its rights when it is an allow entry;
// access is granted once every requested right is. Without a list everything is allowed; an
// empty list allows nothing. Generic rights, asked for or written in entries, are mapped to
// the object's own rights through the generic mapping first. Audit entries and entries that
// only pass to children (inherit-only) take no part in the check.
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

// The entry types keep their binary numbers; audit entries belong in the system list.
enum class AceType : std::uint8_t { Allow = 0, Deny = 1, Audit = 2 };

// Entry flags, as the binary form stores them.
constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;
constexpr std::uint8_t INHERITED_ACE = 0x10;
constexpr std::uint8_t SUCCESSFUL_ACCESS_ACE_FLAG = 0x40;
constexpr std::uint8_t FAILED_ACCESS_ACE_FLAG = 0x80;

struct Ace {
    AceType type = AceType::Allow;
    Sid sid;
    AccessMask mask = 0;
    std::uint8_t flags = 0;

    friend bool operator==(const Ace&, const Ace&) = default;
};

using Acl = std::vector<Ace>;

// Control bits of a descriptor that say how its lists inherit. The bits that say which
// parts are present follow from the optionals and are made by the binary form itself.
constexpr std::uint16_t SE_DACL_AUTO_INHERIT_REQ = 0x0100;
constexpr std::uint16_t SE_SACL_AUTO_INHERIT_REQ = 0x0200;
constexpr std::uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
constexpr std::uint16_t SE_SACL_AUTO_INHERITED = 0x0800;
constexpr std::uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr std::uint16_t SE_SACL_PROTECTED = 0x2000;
// With no DACL: the descriptor says so explicitly (a null list) rather than leaving it out.
// Both allow everything; the difference shows only in the text and binary forms.
constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;

// An object's owner, group, access list and audit list; no access list (nullopt) allows
// everything.
struct SecurityDescriptor {
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<Acl> dacl;
    std::optional<Acl> sacl{};
    std::uint16_t control = 0;

    friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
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
