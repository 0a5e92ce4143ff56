// The TFTP provisioning server as a service: its start (the provisioning data, the transfer
// log, the engine and its tick, in this order, any failure reported and the service stopped
// at once) and its stop (tick, engine, provisioning data), run on a thread of their own while
// the service main keeps reporting check points, and its events under the source
// "Kelvo CallCenter TFTP Service".
#pragma once
#include "Components/PhoneConfiguration/PhoneFeeder/ProvisioningRequests.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpServer.h"
#include "Platform/Service/ServiceHost.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::PhoneFeeder {

inline constexpr const char* kServiceName = "TFTP Server";
inline constexpr const char* kEventSource = "Kelvo CallCenter TFTP Service";
inline constexpr std::uint16_t kTftpPort = 69;

// Where the transfer log lies: in the provisioning root when KELVODIR names an installation,
// else with the server's other logs below the state root.
std::string TransferLogPath();

// The event under the server's source; a failure to write it changes nothing.
void ReportTftpEvent(std::uint16_t category, std::uint32_t id, const std::string& insert = {}) noexcept;

struct ServiceOptions {
    std::uint32_t address = 0; // IPv4, network order: all interfaces
    std::uint16_t port = kTftpPort;
    std::string logPath;       // empty: TransferLogPath()
    // Told the port once the service runs (the foreground tells the administrator).
    std::function<void(std::uint16_t port)> onRunning;
};

class CTftpService {
public:
    explicit CTftpService(ServiceOptions options, Platform::Sync::TimerQueue& timers = Platform::Sync::TimerQueue::Default());
    ~CTftpService();

    // The service main under the service host.
    void Main(Platform::Service::ServiceContext& service);
    // Each step only after the previous ones succeeded; false (and the stop asked for)
    // when one fails.
    bool Start();
    void Stop();
    // After the log was rotated.
    void ReopenLog();
    std::uint16_t Port()
    {
        std::lock_guard lock(serverLock_);
        return server_ ? server_->Port() : 0;
    }

private:
    void SetStop();

    ServiceOptions options_;
    Platform::Sync::TimerQueue& timers_;
    ProvisioningResolver resolver_;
    std::mutex serverLock_; // the server against a log reopened while the service stops
    std::unique_ptr<Tftp::TftpServer> server_;
    bool provisioningStarted_ = false;
    std::mutex stopLock_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};

} // namespace KELvo::PhoneFeeder
