// The text of the trace records: link alarms of an E1 port, Q.921 frames with the Q.931
// messages inside them, and the CTI messages between the board runtime and the host, one
// line per record. Every length is checked against the record before it is read: a frame,
// element or data size that runs past the payload prints in the hex forms.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/board_config_reader.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace e1tracer {

// Names board resources in addresses; the board configuration is opened at the first
// address and kept open. While it cannot be opened it is tried again at a later address, no
// more than once a second: a trace names a resource in every record.
class AddressNamer {
public:
    // "Device0\Board2\Port1"; the board's configured name where it is not "Card<N>".
    std::string address(std::span<const std::uint8_t> resource_address);

private:
    std::unique_ptr<BoardConfigReader> reader_;
    bool open_ = false;
    std::chrono::steady_clock::time_point next_try_{};
    // The prefix of each board asked for, read once a run: a trace names few boards, many times.
    std::map<std::pair<std::int32_t, std::uint32_t>, std::string> prefixes_;
};

// "%02d %02d:%02d:%02d.%03d" of the file time in local time: day, hour, minute, second, ms.
std::string time_stamp(std::uint64_t file_time);

// The line of a record of one of the four classes, with its line break; empty for a record
// of another class.
std::string decode(const trace::Record& record, AddressNamer& names);

// The parts, for the tests and the comparison with other decoders.
std::string q921_text(bool sent, std::span<const std::uint8_t> frame);
std::string q931_text(std::span<const std::uint8_t> message);

} // namespace e1tracer
