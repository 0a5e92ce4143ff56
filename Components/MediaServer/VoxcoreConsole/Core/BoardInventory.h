// The E1 boards the media service would drive: the ports of the device provider it uses (the
// library named by "E1DeviceProvider"), each port's path standing for a board device, and the
// port's number as the board's id. The console's board detection names its ISDN port records
// after these ids.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace msc {

// The provider's port paths, in its order; empty without the setting. Raises
// std::runtime_error "failed to query device interface" when the named library cannot be
// loaded or gives no provider.
std::vector<std::string> enum_board_device_paths();

// The number the port at the path reports. Raises std::runtime_error "Failed to query device
// id" when there is no provider, the port cannot be opened or gives no number.
std::uint32_t query_board_device_id(const std::string& device_path);

} // namespace msc
