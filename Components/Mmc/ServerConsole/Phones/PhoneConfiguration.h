// The loading of the phone configuration (the provisioning file, its templates and settings)
// when the console first needs it, and the text of a load that failed.
#pragma once
#include <optional>
#include <string>

namespace KELvo::ServerConsole {

// Starts the provisioning object for the module at moduleAddress (null: the program). Nothing
// on success; otherwise the text to show: for a template whose hash does not match, "File
// "<name>" corrupted. Hash file mismatch.", for any other failure "Fatal error in loading
// phone configuration".
std::optional<std::u16string> LoadPhoneConfigurationText(const void* moduleAddress);

} // namespace KELvo::ServerConsole
