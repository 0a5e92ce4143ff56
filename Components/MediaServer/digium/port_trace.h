// The records the card ports write to the trace sessions: each line status the port's
// device reports (read as link alarm bits) and every D-channel frame, sent as handed to
// HDLC (without FCS) and received with its two FCS octets.
//
// A port is an event source when the board configuration names it: a device key whose
// _Enumerator is "KelvoE1" stands for the card, its board 0 holds port k (type 10001,
// index k, the card's k-th port in its provider's order) with the port's control GUID as
// parameter 1. That address goes in front of each record.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/guid.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Digium {

inline constexpr const char* kCardEnumerator = "KelvoE1";
inline constexpr std::uint32_t kPortResourceType = 0x10001;

struct PortTraceSource {
    bool found = false;
    etw::Guid control;
    std::array<std::uint8_t, 16> address{}; // device, board, type, index
};

// The card's port of that index as the board configuration names it; not found when the
// configuration holds no such port or no GUID for it.
PortTraceSource find_port_trace_source(std::uint32_t index);

void write_link_alarms(const PortTraceSource& source, std::uint32_t status);
void write_q921_frame(const PortTraceSource& source, bool sent, const std::uint8_t* frame, std::size_t length);

} // namespace Digium
