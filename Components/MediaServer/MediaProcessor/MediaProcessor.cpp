#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"

#include <cpuid.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace {

std::atomic<CMediaProcessor*> currentProcessor{nullptr};

// The processor's own signal-processing code, named in the start lines.
constexpr const char* kDspName = "KelvoDSP";
constexpr const char* kDspVersion = "1.0";
constexpr std::uint32_t kDspNumbers[4] = {1, 0, 0, 0};

std::string CpuBrand()
{
    unsigned int regs[12] = {};
    unsigned int top = __get_cpuid_max(0x80000000, nullptr);
    if (top < 0x80000004)
        return "Unknown processor";
    for (unsigned i = 0; i < 3; ++i)
        __get_cpuid(0x80000002 + i, &regs[4 * i], &regs[4 * i + 1], &regs[4 * i + 2], &regs[4 * i + 3]);
    std::string brand(reinterpret_cast<const char*>(regs), sizeof regs);
    brand = brand.substr(0, brand.find('\0'));
    const auto first = brand.find_first_not_of(' ');
    return first == std::string::npos ? "Unknown processor" : brand.substr(first);
}

// The processor's clock rate as the system reports it; 0 when it does not.
std::uint32_t CpuMHz()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return static_cast<std::uint32_t>(std::strtod(line.c_str() + colon + 1, nullptr) + 0.5);
        }
    }
    return 0;
}

std::uint64_t Cycles() { return __rdtsc(); }

} // namespace

CMediaProcessor::CMediaProcessor(Platform::Sync::Clock& clock) : m_tick(clock)
{
    CMediaProcessor* none = nullptr;
    currentProcessor.compare_exchange_strong(none, this);
}

CMediaProcessor::~CMediaProcessor()
{
    stop();
    m_logger.reset();
    CMediaProcessor* self = this;
    currentProcessor.compare_exchange_strong(self, nullptr);
}

CMediaProcessor& CMediaProcessor::instance()
{
    if (CMediaProcessor* p = currentProcessor.load(std::memory_order_acquire))
        return *p;
    static CMediaProcessor processor;
    CMediaProcessor* p = currentProcessor.load(std::memory_order_acquire);
    return p != nullptr ? *p : processor;
}

int CMediaProcessor::start(Platform::Sync::IoPort*& port, MPNotificationCallback callback)
{
    if (!m_logger)
        m_logger = std::make_unique<CLoggerHolder>();
    // A processor stopped before starts afresh: the last run's stop request, wake-up and
    // ended worker go, or the new worker would leave at once and its waits never wait.
    m_stop.store(false);
    m_tick.rearm();
    m_workers.clear();
    {
        std::lock_guard<std::mutex> g(m_notifyLock);
        m_notifySignalled = false;
    }
    // Sends go out on the port's own thread: a pass hands its packets over and goes on.
    // With Path::Uring, through an io_uring where the kernel makes one: a turn of that thread
    // submits the sends of every leg in one kernel call.
    m_port = std::make_unique<Platform::Sync::IoPort>(Platform::Sync::IoPort::Sends::OnOwnThread, m_sendPath);
    port = m_port.get();
    m_callback = callback;

    CLogMessage("") << "--- " << kDspName << " " << kDspVersion << " " << kDspNumbers[0] << "." << kDspNumbers[1]
                    << "." << kDspNumbers[2] << "." << kDspNumbers[3];
    if (m_port->RunningPath() == Platform::Sync::IoPort::Path::Uring)
        CLogMessage("") << "--- media sends through io_uring";
    else if (m_port->RingRefusal() != 0)
        CLogMessage("") << "--- media sends through sendmmsg (io_uring refused: "
                        << std::strerror(m_port->RingRefusal()) << ")";
    else
        CLogMessage("") << "--- media sends through sendmmsg";
    m_cpuMHz = CpuMHz();
    CLogMessage("") << "--- " << std::string_view(CpuBrand()) << " " << m_cpuMHz << " MHz";

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        const int error = errno;
        m_port.reset();
        port = nullptr;
        return error;
    }
    m_threadsNum = static_cast<std::uint32_t>(CPU_COUNT(&allowed));
    MP_ASSERT(m_threadsNum, "FAILURE: ASSERT(m_threadsNum) at .\\MediaProcessor:", 138);
    CLogMessage("") << "--- " << m_threadsNum << " execution unit(s) detected";
    const std::uint32_t workers = 1;
    CLogMessage("") << "--- " << workers << " working thread(s) launched";

    int lowest = 0;
    while (!CPU_ISSET(lowest, &allowed))
        ++lowest;
    auto worker = std::make_unique<Worker>();
    worker->processor = this;
    worker->cpu = lowest;
    worker->index = 0;
    try {
        Worker& w = *worker;
        worker->thread = std::thread([this, &w] { mediaProcessorCore(w); });
    } catch (const std::system_error& e) {
        m_port.reset();
        port = nullptr;
        return e.code().value();
    }
    m_workers.push_back(std::move(worker));
    try {
        m_notifier = std::thread([this] { notificationLoop(); });
    } catch (const std::system_error& e) {
        stop();
        return e.code().value();
    }
    m_started = true;
    return 0;
}

int CMediaProcessor::stop()
{
    m_stop.store(true);
    m_tick.interrupt();
    {
        std::lock_guard<std::mutex> g(m_notifyLock);
        m_notifySignalled = true;
    }
    m_notifyCv.notify_all();
    for (auto& worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
    if (m_notifier.joinable())
        m_notifier.join();
    // Nodes still scheduled are let go now, while the pools their destructors return blocks
    // to still exist; left for the processor's own destruction at exit, they would meet pools
    // already gone.
    for (NodeQueue* pair : {m_pair120, m_pair240})
        for (int i = 0; i < 2; ++i) {
            CRefPtr<CNode> node;
            while (pair[i].dequeue(node))
                node.reset();
        }
    return 0;
}

void CMediaProcessor::mediaProcessorCore(Worker& worker)
{
    MP_ASSERT(worker.processor, "FAILURE: ASSERT(pProcessor) at .\\MediaProcessor:", 310);
    CMsgLogger::setRealtimeThread();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(worker.cpu, &one);
    const int bound = ::pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    MP_ASSERT(!bound, "FAILURE: ASSERT(!result) at .\\MediaProcessor:", 325);
    // Above normal. An unprivileged process may not raise its threads: the worker then runs
    // at normal priority and says so.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -5) != 0)
        MPLogErrno("ERROR. Non critical error at .\\MediaProcessor:", 318, errno);
    // The port's sending thread carries the worker's packets: it runs at the worker's level.
    else if (m_port)
        m_port->SetSendingThreadNice(-5);

    m_tick.start();
    std::int64_t wall = m_tick.now();
    std::uint64_t passEnd = Cycles();
    while (!m_stop.load(std::memory_order_acquire)) {
        const std::uint64_t passStart = Cycles();
        const std::int64_t wallNow = m_tick.now();
        const auto began = std::chrono::steady_clock::now();
        tickPass();
        const std::uint64_t foreground = Cycles() - passStart;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        m_passSteps[std::min<std::size_t>(std::size_t(us.count()) / 100, kPassSteps - 1)].fetch_add(
            1, std::memory_order_relaxed);
        MP_TRACE(mpl_mainLoop, "CMediaProcessor::mediaProcessorCore")
            << "LOC TIME " << m_tick.mediaTime() << " -------------------- " << mp_width(8) << (wallNow - wall)
            << " fg dur:" << foreground << " wait:" << (passStart - passEnd + foreground);
        wall = wallNow;
        passEnd = Cycles();
        m_tick.sliceWait();
    }
}

void CMediaProcessor::tickPass()
{
    m_topology.processCommand();
    // What the last pass sent has gone out by now (the sending thread had the slice's wait
    // for it): its completions are dispatched in this pass, as if sent when posted.
    if (m_port)
        m_port->WaitForSends();
    Platform::Sync::IoCompletion done;
    while (m_port && m_port->Poll(done, 0)) {
        if (done.operation == nullptr)
            break;
        auto* record = reinterpret_cast<MPIoRecord*>(reinterpret_cast<char*>(done.operation) -
                                                     offsetof(MPIoRecord, operation));
        CIoTarget* target = record->target;
        target->ProcessIO(done.operation, done.bytes, done.error == 0);
        target->Release();
    }
    if (m_tick.crossed120())
        drain(m_pair120, m_selector120);
    if (m_tick.crossed240())
        drain(m_pair240, m_selector240);
}

void CMediaProcessor::drain(NodeQueue* pair, std::atomic<int>& selector)
{
    // From now on schedule() fills the other queue: what this pass schedules runs in the next.
    const int draining = selector.load();
    selector.store(1 - draining);
    CRefPtr<CNode> node;
    while (pair[draining].dequeue(node)) {
        node->onSchedule();
        node.reset();
    }
}

void CMediaProcessor::schedule(CNode* pClient)
{
    MP_ASSERT(pClient, "FAILURE: ASSERT(pClient) at .\\MediaProcessor:", 38);
    CMediaProcessor& p = instance();
    p.m_pair240[p.m_selector240.load()].enqueue(CRefPtr<CNode>(pClient));
}

void CMediaProcessor::scheduleInCurrentPass(CNode* pClient)
{
    MP_ASSERT(pClient, "FAILURE: ASSERT(pClient) at .\\MediaProcessor:", 39);
    CMediaProcessor& p = instance();
    p.m_pair240[1 - p.m_selector240.load()].enqueue(CRefPtr<CNode>(pClient));
}

void CMediaProcessor::scheduleInCurrentSlice(CNode* pClient)
{
    MP_ASSERT(pClient, "FAILURE: ASSERT(pClient) at .\\MediaProcessor:", 37);
    CMediaProcessor& p = instance();
    p.m_pair120[1 - p.m_selector120.load()].enqueue(CRefPtr<CNode>(pClient));
}

void CMediaProcessor::postNotification(const MPNotification& record)
{
    CMediaProcessor& p = instance();
    if (p.m_stop.load())
        return;
    p.m_notifications.enqueue(record);
    {
        std::lock_guard<std::mutex> g(p.m_notifyLock);
        p.m_notifySignalled = true;
    }
    p.m_notifyCv.notify_one();
}

std::array<std::uint64_t, CMediaProcessor::kPassSteps> CMediaProcessor::passDurations() const
{
    std::array<std::uint64_t, kPassSteps> counts{};
    for (std::size_t i = 0; i < kPassSteps; ++i)
        counts[i] = m_passSteps[i].load(std::memory_order_relaxed);
    return counts;
}

std::uint64_t CMediaProcessor::mediaTime() { return instance().m_tick.mediaTime(); }

void CMediaProcessor::notificationLoop()
{
    while (!m_stop.load()) {
        {
            std::unique_lock<std::mutex> lk(m_notifyLock);
            m_notifyCv.wait_for(lk, std::chrono::milliseconds(500), [&] { return m_notifySignalled; });
            m_notifySignalled = false;
        }
        MPNotification record;
        while (!m_stop.load() && m_notifications.dequeue(record))
            if (m_callback != nullptr)
                m_callback(&record);
    }
}
