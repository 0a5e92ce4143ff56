// The media stream provider's event source and the ids of its entries (its message file,
// SwitchboardMSPMessages.mc, gives their texts).
#pragma once
#include <cstdint>

namespace KELvo::Msp {

inline constexpr char kMspEventSource[] = "Kelvo Switchboard MSP";
// A filter still held buffers when the stream's stop stopped waiting: %1 the stream, %2
// the buffers, %3 the seconds waited.
inline constexpr std::uint32_t MSG_MSP_FILTER_STOP_TIMEOUT = 0x80040301;

} // namespace KELvo::Msp
