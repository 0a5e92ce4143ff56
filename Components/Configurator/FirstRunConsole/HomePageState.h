// What the home page remembers per user, and the counts it reads from this computer's
// settings.
//
// Per user (the current user's FirstRunConsole key): a DWORD per section, named by the
// section's key and "_show" (1 expanded, 0 collapsed), and "show_at_logon". A section
// without a value is expanded, and the page is shown at logon when "show_at_logon" is
// missing. Showing the page at logon is the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/FirstRunConsole.desktop (~/.config without XDG_CONFIG_HOME).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace KELvo::FirstRun {

// The sections in the order their states are restored.
inline constexpr std::array<const char*, 8> kSectionKeys = {
    "users", "phoneConnections", "phoneConfig", "IVR", "callRecording", "callCenter", "redundancy", "statistics",
};

struct HomePageState {
    std::array<bool, kSectionKeys.size()> expanded{true, true, true, true, true, true, true, true};
    bool showAtLogon = true;
};

// The per-user key below HKEY_CURRENT_USER.
inline constexpr char kConsoleUserKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\FirstRunConsole";

HomePageState LoadHomePageState();
// Writes the sections' states, then the logon choice: checked writes "show_at_logon" 1 and,
// when that succeeded, the autostart entry starting `program`; unchecked removes the entry
// and writes 0 only when there was an entry to remove.
void SaveHomePageState(const HomePageState& state, const std::filesystem::path& program);

std::filesystem::path AutostartEntryPath();

// The connections to the external network the media server's dial plan holds: the records
// of "sip_routes", "remote_registrations" and "brisk" below "dialplan", counted in that
// order; a record that cannot be opened ends the count with the sum so far.
std::int32_t CountRoutes();

// The redundancy's server names from its settings; each missing one keeps what it was.
// False when the settings key cannot be opened.
struct RedundancyNames {
    std::string server1, server2, dataServer;
};
bool ReadRedundancyNames(RedundancyNames& names);

} // namespace KELvo::FirstRun
