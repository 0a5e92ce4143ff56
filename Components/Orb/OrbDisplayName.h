// Display names of active objects: the prefix "KELvo.ORB:" followed by a configuration path
// (back or forward slashes, with or without a leading separator), or by "!" and the
// identifier of the configuration object in braces. Binding a name gives what the manager's
// lookup by path, or by identifier, gives with loading enabled, asked for an interface.
#pragma once
#include "Components/Orb/Orb.h"

#include <optional>
#include <string>
#include <string_view>

namespace KELvo::Orb {

inline constexpr std::u16string_view kOrbDisplayNamePrefix = u"KELvo.ORB:";

struct OrbDisplayName {
    bool byId = false;  // "!{...}": an identifier; otherwise a path
    std::u16string text; // the path, or the identifier with its braces
};

// The parts of a display name; nothing when it does not begin with the prefix (compared
// without regard to case) or its "!" form holds no identifier in braces.
std::optional<OrbDisplayName> ParseOrbDisplayName(std::u16string_view name);

// Binds the name through the manager: MK_E_SYNTAX (0x800401E4) for a name that does not
// parse; otherwise the lookup's result (S_FALSE with a null pointer when the object has no
// class), or the failure of the query for iid.
Platform::HRESULT BindOrbDisplayName(IActiveObjectManager* manager, std::u16string_view name, Platform::REFIID iid,
                                     void** ppv);

} // namespace KELvo::Orb
