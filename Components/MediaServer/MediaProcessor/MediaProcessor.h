#pragma once
// The media processor: the real-time engine of the media service. One worker thread,
// pinned to the lowest processor the process may use, drives the packet graph in 15-ms
// slices: each slice it applies the topology's commands, dispatches every finished I/O
// operation of its completion port and runs the nodes scheduled for the slice (the 120-sample
// pair of queues) and, every second slice, for the 30-ms pass (the 240-sample pair). A
// notification thread hands node and connection events to the host's callback. Other threads
// reach the graph only through lock-free queues.
//
// One processor per process, made on first use (instance()); a test makes its own on a
// virtual clock, which is the process's processor while it lives.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"
#include "Components/MediaServer/MediaProcessor/MPTime.h"
#include "Components/MediaServer/MediaProcessor/MediaTopology.h"
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"
#include "Components/MediaServer/MediaProcessor/Node.h"
#include "Platform/Sync/IoPort.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the host's callback receives: the event code and the cookie of the node or command.
struct MPNotification {
    std::uint32_t code;
    void* cookie;
};
using MPNotificationCallback = void (*)(const MPNotification*);

// The target of an operation on the processor's completion port. Operation records start
// with a pointer to their target, followed by the port's operation record (MPIoRecord); the
// issuer adds a reference for each operation it posts, the worker releases it after
// ProcessIO returned.
class CIoTarget {
public:
    virtual long ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success) = 0;
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual const char* name() const = 0;

protected:
    ~CIoTarget() = default;
};

struct MPIoRecord {
    CIoTarget* target;
    Platform::Sync::IoOperation operation;
};

class CMediaProcessor {
public:
    explicit CMediaProcessor(Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance());
    ~CMediaProcessor();
    CMediaProcessor(const CMediaProcessor&) = delete;
    CMediaProcessor& operator=(const CMediaProcessor&) = delete;

    // The process's processor.
    static CMediaProcessor& instance();

    // How the next start's port sends: with sendmmsg per leg (the default: measured faster
    // than the ring so far), or through an io_uring where the kernel makes one.
    void setSendPath(Platform::Sync::IoPort::Path path) { m_sendPath = path; }
    // 0, or the errno that kept it from starting (what it had started is then undone).
    int start(Platform::Sync::IoPort*& port, MPNotificationCallback callback);
    // Stops and waits for every thread; 0.
    int stop();

    // Queue a node for the next scheduling pass (schedule), for the pass now running or the
    // second one from now (scheduleInCurrentPass), or on the 120-sample pair likewise
    // (scheduleInCurrentSlice). Any thread; a null node is fatal.
    static void schedule(CNode* pClient);
    static void scheduleInCurrentPass(CNode* pClient);
    static void scheduleInCurrentSlice(CNode* pClient);
    // Hands {code, cookie} to the host's callback; dropped once stopping.
    static void postNotification(const MPNotification& record);
    // Media time in samples.
    static std::uint64_t mediaTime();

    // How long the worker's passes took: counts by 100-us step, the last step holding every
    // pass of 30 ms or more. Any thread reads them.
    static constexpr std::size_t kPassSteps = 301;
    std::array<std::uint64_t, kPassSteps> passDurations() const;

    CTickSource& tickSource() { return m_tick; }
    CMediaTopology& topology() { return m_topology; }
    Platform::Sync::IoPort* ioPort() { return m_port.get(); }
    std::uint32_t threadsNum() const { return m_threadsNum; }
    std::uint32_t cpuMHz() const { return m_cpuMHz; }

private:
    struct Worker {
        std::thread thread;
        CMediaProcessor* processor = nullptr;
        int cpu = -1;
        std::uint32_t index = 0;
    };
    using NodeQueue = CLockFreeQueue<CRefPtr<CNode>>;

    void mediaProcessorCore(Worker& worker);
    void tickPass();
    void drain(NodeQueue* pair, std::atomic<int>& selector);
    void notificationLoop();

    std::unique_ptr<Platform::Sync::IoPort> m_port;
    Platform::Sync::IoPort::Path m_sendPath = Platform::Sync::IoPort::Path::Epoll;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::uint32_t m_threadsNum = 0;
    CTickSource m_tick;
    std::atomic<bool> m_stop{false};
    std::mutex m_notifyLock;
    std::condition_variable m_notifyCv;
    bool m_notifySignalled = false;
    std::thread m_notifier;
    NodeQueue m_pair120[2];
    NodeQueue m_pair240[2];
    std::atomic<int> m_selector120{0};
    std::atomic<int> m_selector240{0};
    MPNotificationCallback m_callback = nullptr;
    CLockFreeQueue<MPNotification> m_notifications;
    CMediaTopology m_topology;
    std::uint32_t m_cpuMHz = 0;
    std::array<std::atomic<std::uint64_t>, kPassSteps> m_passSteps{};
    std::unique_ptr<CLoggerHolder> m_logger;
    bool m_started = false;
};
