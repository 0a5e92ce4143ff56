// The engine's settings: values of the Switchboard key below the suite key, read where
// they are used. A missing or mistyped value is written back with its default, so an
// administrator finds every setting the engine consulted.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo {

inline constexpr std::string_view kEngineSettingsKey = "Switchboard";

// Opens (or creates) the engine's key for the process; the virtual PBX does it when built.
// Without it every reader gives its default.
void OpenEngineSettings();

// The REG_DWORD value; the default (written back) when it is missing, unreadable or of
// another type; the default alone when the key is not open.
std::uint32_t ReadEngineSetting(std::string_view name, std::uint32_t def);
// The same for a string value.
std::string ReadEngineStringSetting(std::string_view name, std::string_view def);

// "CallerIdReplacement": a text of 1 to 999 characters, else empty. Never created.
std::u16string ReadCallerIdReplacement();

} // namespace KELvo
