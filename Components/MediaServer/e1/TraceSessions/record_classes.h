// The event classes of the E1 trace records and the board runtime's provider, shared by
// the writers in the media service and the trace tool that decodes them.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/guid.h"

namespace trace {

// Link alarms of a port: resource address (16), alarm bits (32-bit).
inline constexpr etw::Guid kLinkAlarmClass{0x4C2D339F, 0xECB9, 0x46D7, {0xAA, 0x4D, 0x6C, 0x8A, 0x54, 0xF8, 0x32, 0x11}};
// A Q.921 frame: resource address (16), direction (1 at 16: sent when not 0), frame from 17;
// the frame's length is the payload's less 20.
inline constexpr etw::Guid kQ921Class{0x074D3DC6, 0x0904, 0x413F, {0xB7, 0xCE, 0xFA, 0x8B, 0x97, 0x84, 0xAB, 0xA3}};
// A CTI message: direction (1 at 0, in a 4-byte slot), the 32-byte header, the data.
inline constexpr etw::Guid kCtiClass{0x1049C0EF, 0x4D0E, 0x4FAC, {0x95, 0xDF, 0x07, 0x9F, 0x23, 0x55, 0xD6, 0x16}};
// The same behind a leading 32-bit value.
inline constexpr etw::Guid kCtiLeadingValueClass{0x498D00E4, 0x50FA, 0x43FE,
                                                 {0x8F, 0xB5, 0x7A, 0x71, 0x74, 0xCE, 0xE5, 0xAD}};
// The board runtime's provider, "MiniProvider" to the trace tool.
inline constexpr etw::Guid kMiniProvider{0x1C0AA37C, 0x4617, 0x4D5D, {0xAD, 0x1F, 0x53, 0x5E, 0x32, 0x70, 0xE7, 0x76}};

} // namespace trace
