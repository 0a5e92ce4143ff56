// The engine on the network: a UDP socket on the listening address, three packet threads on
// one epoll set, a connected socket per transfer, the 250 ms tick on the platform timer queue,
// one provisioning thread that resolves requests in arrival order (so packet threads never
// wait on provisioning), and the transfer log appended one line per write.
#pragma once
#include "Components/PhoneConfiguration/PhoneFeeder/TftpEngine.h"
#include "Platform/Sync/TimerQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Tftp {

class TftpServer final : private TftpIo {
public:
    TftpServer(TftpResolver& resolver, Platform::Sync::TimerQueue& timers = Platform::Sync::TimerQueue::Default());
    ~TftpServer() override;

    // Binds `address` (IPv4, network order) and `port` (0: any free port), opens the log and
    // starts the threads and the tick. False with errno set when a step fails; FailedStep
    // names it.
    bool Start(std::uint32_t address, std::uint16_t port, const std::string& logPath);
    enum class Step { None, Log, Socket, Poll, Timer };
    Step FailedStep() const { return failed_; }
    void Stop();
    std::uint16_t Port() const { return port_; }
    // Reopens the log (after rotation).
    void ReopenLog();

private:
    int OpenTransferSocket(const Endpoint& peer) override;
    void CloseTransferSocket(int socket) override;
    void Send(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size) override;
    void WriteLog(const std::string& line) override;
    std::tm LocalTime() override;

    void PacketLoop();
    void ProvisioningLoop();
    void Dispatch(std::function<void()> job);

    TftpResolver& resolver_;
    Platform::Sync::TimerQueue& timers_;
    Platform::Sync::TimerQueue::TimerId tick_{};
    bool tickArmed_ = false;
    Step failed_ = Step::None;
    int listen_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::string logPath_;
    std::atomic<int> log_{-1};
    std::mutex logLock_;
    std::atomic<bool> stopping_{false};
    std::mutex listenDrainLock_;
    std::vector<std::thread> packetThreads_;
    std::thread provisioningThread_;
    std::mutex jobsLock_;
    std::condition_variable jobsChanged_;
    std::deque<std::function<void()>> jobs_;
    std::unique_ptr<TftpEngine> engine_;
};

} // namespace KELvo::Tftp
