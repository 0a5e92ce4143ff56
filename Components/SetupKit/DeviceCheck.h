// Whether a device with a hardware identifier is present, for InstallDriver: the suite ships
// no kernel driver on Linux, so all that is left of installing one is finding the device.
//
//   PCI\VEN_xxxx&DEV_yyyy...   matched against sys/bus/pci/devices/*/vendor and device
//   USB\VID_xxxx&PID_yyyy...   matched against sys/bus/usb/devices/*/idVendor and idProduct
//
// under the state root (the machine's /sys unless KELVO_ROOT moves it). The rest of an
// identifier (subsystem, revision, interface) is not compared. Any other form of identifier
// names no device this check can find.
#pragma once
#include <string_view>

namespace KELvo::SetupKit {

bool IsDevicePresent(std::string_view hardwareId);

} // namespace KELvo::SetupKit
