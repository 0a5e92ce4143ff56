// The device layer under the E1 card ports: a provider lists the ports that a card offers and
// opens them; a device moves 30 ms blocks of all 32 timeslots each way and reports the line
// status. The suite ships no provider for hardware (a card needs a kernel driver); one is
// loaded from a shared library that the settings name.
//
// The requests that wait (the next receive block, room for the next transmit block, the next
// line status) answer kPending instead of blocking, and the device sets the ready event of
// that request when it may complete; `wait_request` makes them fiber waits, so one slow
// device holds up neither the offload thread nor the other ports.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Base/Win32Errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Sync {
class Event;
}

namespace Digium {

// 32 blocks of 240 samples, one per timeslot k at offset 240·(k−1); the last is unused.
inline constexpr std::size_t kBlockSize = 7680;
inline constexpr std::size_t kSlotSize = 240;
inline constexpr std::size_t kDChannelOffset = 3600;
inline constexpr std::size_t slot_offset(unsigned timeslot) { return kSlotSize * (timeslot - 1); }

inline constexpr std::uint32_t kReportLinkDown = 1;
inline constexpr std::uint32_t kReportLinkUp = 2;
// A down status with this bit means the calls must go.
inline constexpr std::uint32_t kStatusClearCalls = 0x80;

enum class Request { receive, transmit, status };

// What a waiting request answers while it cannot complete (the system's "I/O pending").
inline constexpr Platform::HRESULT kPending = Platform::HRESULT_FROM_WIN32(Platform::ERROR_IO_PENDING);

class Device {
public:
    virtual ~Device() = default;

    virtual Platform::HRESULT port_number(std::uint32_t& number) = 0;
    // The next received block (kBlockSize octets); kPending until one is in.
    virtual Platform::HRESULT read_block(std::uint8_t* block) = 0;
    // Hands the next block to send; kPending while the previous one has not gone out.
    virtual Platform::HRESULT write_block(const std::uint8_t* block) = 0;
    // The current line status: 0 up, anything else down.
    virtual Platform::HRESULT line_status(std::uint32_t& status) = 0;
    // The next status after the last one read; kPending until it changes.
    virtual Platform::HRESULT next_line_status(std::uint32_t& status) = 0;
    // The link state that the port reports: kReportLinkDown or kReportLinkUp.
    virtual Platform::HRESULT report_link(std::uint32_t state) = 0;
    virtual Platform::HRESULT set_line_options(bool clock_source, bool crc4) = 0;
    // Set when a pending request of the kind may complete, and when the device closes.
    virtual const Platform::Sync::Event& ready(Request request) = 0;
    // Fails every pending and later request with E_HANDLE.
    virtual void close() = 0;
};

class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    // The paths of the ports present, in the card's order.
    virtual std::vector<std::string> ports() = 0;
    virtual Platform::HRESULT open(const std::string& path, std::unique_ptr<Device>& device) = 0;
};

// Runs a request on the runtime's offload thread, and while it answers kPending waits on
// the device's ready event for it, suspending only the calling fiber.
Platform::HRESULT wait_request(Device& device, Request request, const std::function<Platform::HRESULT()>& work);

} // namespace Digium
