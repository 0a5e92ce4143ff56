// The Roaming page's model: the user's terminal type shown as the roaming box and the two
// radio buttons for a phone not assigned, the states of the page's controls after every
// change, and the "Select phone" window's placement as it is kept between sessions.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ComPtr.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// ICtkUser::TerminalType.
enum RoamingType : int {
    kRoamingOff = 1,         // the user has no assigned phone
    kRoamingUnavailable = 2, // roaming; unavailable while no phone is assigned
    kRoamingForwarded = 3,   // roaming; the own numbers ring while no phone is assigned
};

// "&Enable roaming", "User unavailable" and "Calls are forwarded to the phone number - ".
struct RoamingBoxes {
    bool enable = false;
    bool unavailable = false;
    bool forwarded = false;
    bool operator==(const RoamingBoxes&) const = default;
};

// The boxes a stored type opens with (the radio buttons disabled for type 1); none for
// another value: the boxes keep the page's defaults.
std::optional<RoamingBoxes> BoxesOfType(int type);
// The type the roaming and forwarded boxes give.
int TypeOfBoxes(bool enable, bool forwarded);

struct RoamingControls {
    int type = kRoamingOff;
    RoamingBoxes boxes;
    bool radiosEnabled = false;
    // "&Assign..." and the list.
    bool assignEnabled = false;
    bool removeEnabled = false;
    bool operator==(const RoamingControls&) const = default;
};
// The controls after a change: the type from the boxes, the boxes set to agree with it (with
// roaming off, "User unavailable" shows the opposite of the forwarded button, which keeps its
// state), Assign enabled unless roaming is off, Remove as well and only while a phone is listed.
RoamingControls RoamingControlStates(bool enable, bool forwarded, bool phoneListed);

// The chooser's placement: the state it was shown in and its rectangle when not minimised
// or maximised (left, top, right, bottom in screen coordinates).
struct WindowPlacement {
    std::uint32_t flags = 0;
    std::uint32_t showCmd = 1;
    std::int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowPlacement&) const = default;
};
inline constexpr std::size_t kPlacementBytes = 44;
// The stored bytes: the record's length (44), flags, show command, the minimised and
// maximised positions and the normal rectangle, each a little-endian 32-bit number.
std::array<std::uint8_t, kPlacementBytes> EncodePlacement(const WindowPlacement& placement);
// The placement of stored bytes; none (the window opens at its default place) unless they
// are 44 bytes giving that length and a normal rectangle whose four coordinates are above 0.
std::optional<WindowPlacement> DecodePlacement(const std::vector<std::uint8_t>& bytes);

// A row of "Select phone": a terminal's number, the users registered on it joined with
// ";", and its workstations.
struct PhoneRow {
    std::u16string address;
    std::u16string users;
    std::u16string workstations;
};
// Every terminal of the configuration, in the toolkit's order. Raises a ComError.
std::vector<PhoneRow> ListPhones(ICtkConnection* connection);
// The first terminal whose number is the address; none when there is no such terminal.
Platform::ComPtr<ICtkTerminal> FindTerminal(ICtkConnection* connection, const std::u16string& address);

// The phone the Roaming page lists: its number and workstations.
struct AssignedPhone {
    std::u16string address;
    std::u16string workstations;
};
std::optional<AssignedPhone> DescribePhone(ICtkTerminal* terminal);

// Stores the type (when it changed) and the phone (none for type 1), then commits the
// user's connection. Raises a ComError; the connection is then rolled back.
void SaveRoaming(ICtkUser* user, int type, ICtkTerminal* terminal);

} // namespace KELvo::ServerConsole
