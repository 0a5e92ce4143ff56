/*
 * Decides whether a token gets the rights it asks for, comparing request and entries in the
 * object's own bits. The descriptor overload just turns its optional list into a pointer, null
 * when absent, and hands over to the list overload. No state is kept between calls.
 */
#include "Platform/Security/AccessCheck.h"

#include "Platform/Security/Error.h"

namespace Platform::Security {

AccessMask MapGenericMask(AccessMask mask, const GenericMapping& mapping)
{
    AccessMask out = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (mask & GENERIC_READ)
        out |= mapping.read;
    if (mask & GENERIC_WRITE)
        out |= mapping.write;
    if (mask & GENERIC_EXECUTE)
        out |= mapping.execute;
    if (mask & GENERIC_ALL)
        out |= mapping.all;
    return out;
}

AccessCheckResult AccessCheck(const Token& token, const Acl* dacl, AccessMask desired, const GenericMapping& mapping)
{
    AccessMask wanted = MapGenericMask(desired, mapping);
    // Tested after mapping, so a generic right that maps to nothing is refused too.
    if (wanted == 0)
        throw SecurityError(E_INVALIDARG, "The access check asks for no right");
    if (!dacl)
        return {true, wanted};
    AccessMask granted = 0;
    for (const Ace& ace : *dacl) {
        if (ace.type == AceType::Audit || (ace.flags & INHERIT_ONLY_ACE) || !token.IsMember(ace.sid))
            continue;
        AccessMask rights = MapGenericMask(ace.mask, mapping) & wanted;
        if (ace.type == AceType::Deny) {
            // Order decides: with right 1 already granted, a later deny of 1 is passed over, while
            // a deny of 3 still ends the check because of 2.
            if (rights & ~granted)
                return {false, 0};
        } else {
            granted |= rights;
            if (granted == wanted)
                return {true, wanted};
        }
    }
    return {false, 0};
}

AccessCheckResult AccessCheck(const Token& token, const SecurityDescriptor& descriptor, AccessMask desired,
                              const GenericMapping& mapping)
{
    return AccessCheck(token, descriptor.dacl ? &*descriptor.dacl : nullptr, desired, mapping);
}

} // namespace Platform::Security
