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
