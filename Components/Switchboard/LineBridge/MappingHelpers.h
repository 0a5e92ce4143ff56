// Pure translations between the virtual PBX's model and the telephony constants the
// provider reports, and the hash that makes a line's permanent identifier of its name.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Telephony/Structs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

using Platform::DWORD;
using Platform::HRESULT;

struct TapiCallState {
    DWORD state;
    DWORD mode;
};

TapiCallState MapCallState(CCR_STATE state);
// Only failures are mapped: anything not in the table, success included, is
// LINEERR_OPERATIONFAILED.
DWORD MapSwitchboardError(HRESULT hr);

struct TapiCallOrigin {
    DWORD origin;
    DWORD reason;
};
TapiCallOrigin MapCallOrigin(std::int32_t origin);

// The virtual PBX's parties are all dial-plan numbers, so every party identity the
// provider reports is a phone number; clients (the router's number rules) read a number
// only together with its address type.
inline constexpr DWORD kPartyAddressType = static_cast<DWORD>(Platform::Telephony::LINEADDRESSTYPE_PHONENUMBER);

// Phones. One telephony hook-switch device to the engine's (anything but the speaker and
// the headset is the handset); the engine's set of hook switches to the telephony set.
SwitchboardPhoneHookSwitch MapHookSwitchDevice(DWORD device);
DWORD MapHookSwitchDevices(std::int32_t hookSwitches);
// A telephony hook-switch mode to the engine's state (unknown modes are off-hook).
SwitchboardPhoneHookSwitchState MapHookSwitchMode(DWORD mode);
// A telephony lamp mode to the engine's state (unknown modes are the dummy state 0), and
// the engine's set of lamp states back to the telephony set.
SwitchboardPhoneLampState MapLampMode(DWORD mode);
DWORD MapLampModes(std::int32_t states);
DWORD MapButtonFunction(std::int32_t function);
DWORD MapButtonKind(std::int32_t kind);

// A fresh call information record: outgoing, state unknown, every operation, music,
// audio. Clearing gives its strings and references back.
void InitCallInfo(SwitchboardCallInfo& info);
void ClearCallInfo(SwitchboardCallInfo& info);
void ResetPlaceCallParams(SwitchboardPlaceCallParams& params);
// From optional telephony call parameters (a buffer whose texts are UTF-16 blocks), a
// country code and an optional related call.
void FillPlaceCallParams(SwitchboardPlaceCallParams& params, const Platform::Telephony::LINECALLPARAMS* callParams,
                         std::int32_t countryCode, ISwitchboardCall* relatedCall);
// The call parameters of a request (null when the record is too short for one).
const Platform::Telephony::LINECALLPARAMS* CallParamsOf(const std::vector<std::uint8_t>& raw);
// The target address of a request's call parameters without its terminators; empty when
// there are no parameters or the address does not lie inside the record.
std::u16string TargetAddressOf(const std::vector<std::uint8_t>& raw);

// The permanent identifier of a line name: its UTF-8 bytes mixed, substituted nibble by
// nibble through DES S-boxes, and mixed again. Null or unconvertible names hash as "".
DWORD HashDeviceName(std::u16string_view name);

} // namespace KELvo
