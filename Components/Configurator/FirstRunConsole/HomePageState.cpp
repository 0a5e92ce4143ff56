/*
 * Loads and stores what the home page remembers for a user, and reads routes and server names from
 * the machine's settings. The section flags and the logon choice live in the current user's
 * registry key, and the logon choice also exists as a desktop autostart entry that
 * SaveHomePageState writes or removes. Failures are not raised: loading falls back to the struct's
 * defaults, saving stops early, and the machine readers return what they have.
 */
#include "Components/Configurator/FirstRunConsole/HomePageState.h"

#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"
#include "Platform/Registry/Key.h"

#include <cstdlib>
#include <fstream>

namespace KELvo::FirstRun {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

namespace {

constexpr char kShowAtLogon[] = "show_at_logon";

std::string ShowValueName(const char* section)
{
    return std::string(section) + "_show";
}

// A path in a desktop entry's Exec line: quoted, with the characters quoting keeps special
// escaped.
std::string QuotedExec(const fs::path& program)
{
    // The result is a complete quoted word: /opt/a$b becomes "/opt/a\$b", quotes included.
    std::string out = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

fs::path AutostartEntryPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An unset, empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, as the
    // desktop's base directory rules ask for absolute paths.
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "") / ".config";
    }
    return base / "autostart" / "FirstRunConsole.desktop";
}

HomePageState LoadHomePageState()
{
    HomePageState state;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kConsoleUserKeyPath, key, Reg::KEY_READ) != 0)
        return state;
    for (std::size_t i = 0; i < kSectionKeys.size(); ++i) {
        std::uint32_t value = 0;
        // The default is overwritten only after a successful query, so a missing value leaves the
        // section expanded. Any nonzero number counts as expanded.
        if (key.QueryDword(ShowValueName(kSectionKeys[i]), value) == 0)
            state.expanded[i] = value != 0;
    }
    std::uint32_t show = 0;
    if (key.QueryDword(kShowAtLogon, show) == 0)
        state.showAtLogon = show != 0;
    return state;
}

void SaveHomePageState(const HomePageState& state, const fs::path& program)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kConsoleUserKeyPath, key) != 0)
        return;
    for (std::size_t i = 0; i < kSectionKeys.size(); ++i)
        key.SetDword(ShowValueName(kSectionKeys[i]), state.expanded[i] ? 1 : 0);
    const fs::path entry = AutostartEntryPath();
    std::error_code error;
    if (state.showAtLogon) {
        // The registry value goes first, so a failed write leaves no autostart entry behind that
        // the settings know nothing of.
        if (key.SetDword(kShowAtLogon, 1) != 0)
            return;
        // The error_code form keeps a failure from throwing. If the folder could not be made, the
        // stream does not open and the output below goes nowhere. An existing entry is rewritten
        // from the start, which also updates the program path.
        fs::create_directories(entry.parent_path(), error);
        std::ofstream out(entry, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=FirstRunConsole\nExec=" << QuotedExec(program)
            << "\nX-GNOME-Autostart-enabled=true\n";
        return;
    }
    // With an error_code, remove returns false both for a missing file and for a failed removal;
    // in either case the stored value is left alone.
    if (fs::remove(entry, error))
        key.SetDword(kShowAtLogon, 0);
}

std::int32_t CountRoutes()
{
    std::int32_t routes = 0;
    Reg::Key dialPlan;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine)
            .Create("software\\VORQUEN\\Dored Everer\\configuration\\dialplan", dialPlan) != 0)
        return routes;
    for (const char* record : {"sip_routes", "remote_registrations", "brisk"}) {
        Reg::Key key;
        Reg::KeyInfo info;
        // Create opens an existing key or makes an empty one, so an absent record adds 0 and does
        // not end the count. With 2, 1 and 0 subkeys the result is 3.
        if (dialPlan.Create(record, key) != 0 || key.QueryInfo(info) != 0)
            return routes;
        routes += static_cast<std::int32_t>(info.subKeys);
    }
    return routes;
}

bool ReadRedundancyNames(RedundancyNames& names)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kRedundancyKeyPath, key, Reg::KEY_READ) != 0)
        return false;
    // The three results are ignored on purpose of the contract: a missing value leaves its string
    // alone, and true says only that the key was opened.
    key.QueryString("peerserver1", names.server1);
    key.QueryString("peerserver2", names.server2);
    key.QueryString("dataserver", names.dataServer);
    return true;
}

} // namespace KELvo::FirstRun
