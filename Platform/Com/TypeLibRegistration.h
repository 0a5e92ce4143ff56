// A module's type library in the registration store: "TypeLib\{libid}\1.0" with the
// library's help string, the module that holds it (as the library of locale 0 on this
// platform), no flags, and the module's folder for its help.
#pragma once
#include "Platform/Com/Guid.h"

#include <string>
#include <string_view>

namespace Platform {

// Writes the key, or on removal deletes "TypeLib\{libid}" whole (a missing key is no error).
HRESULT UpdateTypeLibraryKey(const GUID& libid, std::string_view helpString, const std::string& modulePath,
                             bool doRegister);

} // namespace Platform
