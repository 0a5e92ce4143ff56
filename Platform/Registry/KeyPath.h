// The rules for key paths and value names (README.md, "Rules for input"), checked before
// any hive is touched. Internal to the store: components use Key.h.
#pragma once
#include "Platform/Registry/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform::Registry {

// Checks and splits a key path ("a\b\c"; empty: no parts).
LONG SplitKeyPath(std::string_view path, std::vector<std::string>& parts);
LONG CheckValueName(std::string_view name);

} // namespace Platform::Registry
