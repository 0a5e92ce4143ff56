// What the outbound active object shares with its tests beside its class factory: the
// rate-limited warning about requests of inbound queues and the services the wait for the
// server's starter service asks.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

#include <atomic>
#include <cstdint>

namespace Platform::Service {
class ServiceManager;
}
namespace KELvo::Acd {
struct IACDConnection;
}

namespace KELvo::Outbound {

class CPredictivePacer;

// The handler's pacer, for a tool or a test to read its campaigns (null before the load and
// after the unload). Declared in no type library.
struct IOutDialerPacing : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{5B8F0C2E-4D71-4A3B-9E26-7C1D8F4A0B93}");
    virtual CPredictivePacer* Pacer() = 0;

protected:
    ~IOutDialerPacing() = default;
};

// The service that must run before an outbound connection is started.
inline constexpr char kServerServiceName[] = "KelvoBrennet";
// The status is asked every second on the module clock, for at most this long.
inline constexpr std::uint32_t kServerServicePollMs = 1000;
inline constexpr std::uint32_t kServerServiceWaitMs = 60000;

// The services asked (null: the machine's); forgets that the server was seen running.
void SetServerServiceManager(Platform::Service::ServiceManager* services);

// Registers the distributor's customer-session states, then its agent states (the agent
// session's are not the handler's), then the dialler core's table; a refused name keeps 0.
void RegisterHandlerStates(Acd::IACDConnection* connection);

// OutboundCallReviewDelayTime of the ACD settings in seconds, as the last load read it.
std::uint32_t OutboundCallReviewDelayTime();

// Counts ignored requests and writes the warning 0x80040309 with the count since the last
// one, at most once per period of the module clock; concurrent reporters are safe.
class CRateLimitedWarning {
public:
    static constexpr std::uint32_t kPeriodMs = 120000;
    // True when this report wrote the entry.
    bool Report();
    // The requests counted since the last entry.
    std::uint32_t Pending() const { return count_.load(); }

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint32_t> lastEntry_{0};
};

// The process's reporter of ignored inbound-queue requests.
CRateLimitedWarning& InboundRequestsWarning();

} // namespace KELvo::Outbound
