// The E1 side of the media service above its board layers: their start and stop with the
// CTI objects' attach and detach, and the reload of the E1 part of the configuration, which
// rebuilds the dial peers of the E1 ports and applies the port records' line settings.
//
// Everything here runs on the main clause queue.
#pragma once
#include "Components/MediaServer/digium/device.h"
#include "Components/MediaServer/e1/etw.h"
#include "Components/MediaServer/isdn/dial_peer.h"

#include <cstdint>
#include <vector>

namespace e1 {

// The card ports' device provider in place of the configured one (device_module.h), for a
// test in process; none: the configured one. Set before start_boards; the provider must
// outlive its use.
void set_device_provider(Digium::DeviceProvider* provider);
// Where the board drivers' trace sessions are started (the system's controller by default).
void set_trace_controller(etw::TraceController* controller);

void start_boards();
void stop_boards();

// Posts reload_settings to the main clause queue.
void post_settings_reload();
// Re-reads the dial-peer and port records; a record that cannot be read is told to the event
// log and the next one is read.
void reload_settings();

// The port of a dial-peer record: technology 1 is the card port whose driver number is the
// board number (the port number is not used); technology 0 is trunk `port` of the Brisk board
// named "Card<board>"; any other finds nothing.
utils::ref<Isdn::Port> find_isdn_port(std::int32_t technology, std::int32_t board, std::int32_t port);

// The registered dial peers, in the order they were built.
const std::vector<utils::ref<Isdn::DialPeer>>& dial_peers();

} // namespace e1
