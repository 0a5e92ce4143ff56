/*
 * Turns the user's stored terminal type into box states and back, packs a window placement into
 * bytes, and reads and writes phones through the toolkit. The box and placement functions are
 * pure: they work on their arguments alone, so a caller can run them after every click. The phone
 * functions hold their toolkit objects in smart pointers and raise a ComError on a failed call or
 * a null connection. SaveRoaming is the one function here that changes the configuration, and it
 * does so as one transaction on the user's own connection.
 */
#include "Components/Mmc/ServerConsole/Users/Roaming.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

namespace KELvo::ServerConsole {

namespace {

// Writes the lowest byte first whatever the machine's byte order: 44 becomes 2C 00 00 00. The
// caller keeps at + 4 within the array, as no bound is checked here.
void Put(std::array<std::uint8_t, kPlacementBytes>& out, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reverses Put. It reads four bytes unchecked, so DecodePlacement tests the size before the first
// call.
std::uint32_t Get(const std::vector<std::uint8_t>& in, std::size_t at)
{
    std::uint32_t value = 0;
    // The byte is widened to unsigned before the shift; as a plain int, a top byte of 80 hex or
    // more would land in the sign bit.
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

// Keeps the bit pattern, so the stored FFFFFFFF comes back as -1, the default of the minimised and
// maximised positions.
std::int32_t Signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

} // namespace

// The values stand in the order enable, unavailable, forwarded. Feeding enable and forwarded of a
// result to TypeOfBoxes gives the same type again, which keeps opening a page from changing the
// type.
std::optional<RoamingBoxes> BoxesOfType(int type)
{
    switch (type) {
    case kRoamingOff: return RoamingBoxes{false, false, true};
    case kRoamingUnavailable: return RoamingBoxes{true, true, false};
    case kRoamingForwarded: return RoamingBoxes{true, false, true};
    default: return std::nullopt;
    }
}

// With roaming off the forwarded state is ignored, so it may stay set without affecting the type.
int TypeOfBoxes(bool enable, bool forwarded)
{
    if (!enable) return kRoamingOff;
    return forwarded ? kRoamingForwarded : kRoamingUnavailable;
}

// Off, forwarded and a listed phone give type 1, boxes {false, false, true} and every control
// disabled. On, not forwarded and a listed phone give type 2, boxes {true, true, false} and all
// enabled.
RoamingControls RoamingControlStates(bool enable, bool forwarded, bool phoneListed)
{
    RoamingControls out;
    out.type = TypeOfBoxes(enable, forwarded);
    out.boxes = {enable, !forwarded, forwarded};
    out.radiosEnabled = out.type != kRoamingOff;
    out.assignEnabled = out.type != kRoamingOff;
    out.removeEnabled = out.type != kRoamingOff && phoneListed;
    return out;
}

// Field i lands at byte 4 * i, so the order of this array is the format: left is field 7 and goes
// to byte 28, where DecodePlacement reads it. Eleven fields fill the 44 bytes exactly; a new field
// needs a larger kPlacementBytes and a matching read.
std::array<std::uint8_t, kPlacementBytes> EncodePlacement(const WindowPlacement& p)
{
    std::array<std::uint8_t, kPlacementBytes> out{};
    const std::uint32_t fields[] = {static_cast<std::uint32_t>(kPlacementBytes), p.flags, p.showCmd,
                                    static_cast<std::uint32_t>(p.minX), static_cast<std::uint32_t>(p.minY),
                                    static_cast<std::uint32_t>(p.maxX), static_cast<std::uint32_t>(p.maxY),
                                    static_cast<std::uint32_t>(p.left), static_cast<std::uint32_t>(p.top),
                                    static_cast<std::uint32_t>(p.right), static_cast<std::uint32_t>(p.bottom)};
    for (std::size_t i = 0; i < std::size(fields); ++i) Put(out, 4 * i, fields[i]);
    return out;
}

std::optional<WindowPlacement> DecodePlacement(const std::vector<std::uint8_t>& bytes)
{
    // The size is tested first, so Get never reads past a short record.
    if (bytes.size() != kPlacementBytes || Get(bytes, 0) != kPlacementBytes) return std::nullopt;
    WindowPlacement p;
    p.flags = Get(bytes, 4);
    p.showCmd = Get(bytes, 8);
    p.minX = Signed(Get(bytes, 12));
    p.minY = Signed(Get(bytes, 16));
    p.maxX = Signed(Get(bytes, 20));
    p.maxY = Signed(Get(bytes, 24));
    p.left = Signed(Get(bytes, 28));
    p.top = Signed(Get(bytes, 32));
    p.right = Signed(Get(bytes, 36));
    p.bottom = Signed(Get(bytes, 40));
    // A default WindowPlacement, with its rectangle of zeros, therefore encodes but does not
    // decode.
    if (p.left <= 0 || p.top <= 0 || p.right <= 0 || p.bottom <= 0) return std::nullopt;
    return p;
}

namespace {

// Takes the getter as a member pointer so that one function serves each text property; the result
// is checked before the text is copied out.
std::u16string ReadTerminalText(ICtkTerminal* terminal, Platform::HRESULT (ICtkTerminal::*get)(Platform::Bstr*))
{
    Platform::Bstr text;
    CheckComResult((terminal->*get)(&text));
    return std::u16string(text.View());
}

} // namespace

std::vector<PhoneRow> ListPhones(ICtkConnection* connection)
{
    if (!connection) throw Platform::ComError(Platform::E_POINTER);
    Platform::ComPtr<IEnumCtkTerminal> terminals;
    CheckComResult(connection->EnumerateTerminals(terminals.Put()));
    std::vector<PhoneRow> rows;
    for (;;) {
        Platform::ComPtr<ICtkTerminal> terminal;
        std::uint32_t fetched = 0;
        // A missing enumerator counts as S_FALSE, the same as one that has run out, so the list
        // simply ends. Failures raise in the next line, before the end is tested.
        const Platform::HRESULT hr = terminals ? terminals->Next(1, terminal.Put(), &fetched) : Platform::S_FALSE;
        CheckComResult(hr);
        if (hr != Platform::S_OK || fetched == 0 || !terminal) break;
        PhoneRow row;
        row.workstations = ReadTerminalText(terminal.Get(), &ICtkTerminal::get_WorkstationAliases);
        row.address = ReadTerminalText(terminal.Get(), &ICtkTerminal::get_Address);
        Platform::ComPtr<IEnumCtkTerminalUser> users;
        CheckComResult(terminal->EnumerateUsers(users.Put()));
        for (;;) {
            Platform::ComPtr<ICtkUser> user;
            std::uint32_t got = 0;
            const Platform::HRESULT next = users ? users->Next(1, user.Put(), &got) : Platform::S_FALSE;
            CheckComResult(next);
            if (next != Platform::S_OK || got == 0 || !user) break;
            // The separator goes in front of each further name, so two users give "A;B" with no
            // trailing semicolon.
            if (!row.users.empty()) row.users += u';';
            row.users += ReadUserText(user.Get(), &ICtkUser::get_DisplayName);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Compares numbers exactly, one item at a time from index 0, and stops at the first match. Without
// a collection the count stays 0 and the result is empty.
Platform::ComPtr<ICtkTerminal> FindTerminal(ICtkConnection* connection, const std::u16string& address)
{
    if (!connection) throw Platform::ComError(Platform::E_POINTER);
    Platform::ComPtr<ICtkTerminals> terminals;
    CheckComResult(connection->get_Terminals(terminals.Put()));
    std::int32_t count = 0;
    if (terminals) CheckComResult(terminals->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<ICtkTerminal> terminal;
        CheckComResult(terminals->get_Item(Platform::Variant(i), terminal.Put()));
        if (terminal && ReadTerminalText(terminal.Get(), &ICtkTerminal::get_Address) == address) return terminal;
    }
    return {};
}

std::optional<AssignedPhone> DescribePhone(ICtkTerminal* terminal)
{
    if (!terminal) return std::nullopt;
    return AssignedPhone{ReadTerminalText(terminal, &ICtkTerminal::get_Address),
                         ReadTerminalText(terminal, &ICtkTerminal::get_WorkstationAliases)};
}

void SaveRoaming(ICtkUser* user, int type, ICtkTerminal* terminal)
{
    if (!user) throw Platform::ComError(Platform::E_POINTER);
    Platform::ComPtr<ICtkConnection> connection;
    // The connection is fetched outside the try block: until it is known there is nothing to roll
    // back.
    CheckComResult(user->get_CtkConnection(connection.Put()));
    if (!connection) throw Platform::ComError(Platform::E_POINTER);
    try {
        std::int32_t current = 0;
        CheckComResult(user->get_TerminalType(&current));
        if (current != type) CheckComResult(user->put_TerminalType(type));
        // Type 1 clears the phone even when the caller still passes a terminal.
        CheckComResult(user->put_Terminal(type == kRoamingOff ? nullptr : terminal));
        CheckComResult(connection->CommitTransaction());
    } catch (const Platform::ComError&) {
        // Nothing half-written stays for the next save to commit.
        (void)connection->RollbackTransaction();
        // The rollback's own result is dropped so that the caller sees the error that stopped the
        // save.
        throw;
    }
}

} // namespace KELvo::ServerConsole
