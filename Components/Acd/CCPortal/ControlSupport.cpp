/*
 * Runs the timed passes and the event delivery that the controls build on. A CPeriodicThread keeps
 * two locks: threadLock_ serializes Start and Stop, while lock_ guards the two flags, so Running
 * can answer while a start or stop waits to join. Events go from a control through FireToEach to
 * the sinks its one connection point has collected.
 */
#include "Components/Acd/CCPortal/ControlSupport.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ErrorInfo.h"

#include <system_error>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

class CDropQueueJob final : public CTask {
public:
    explicit CDropQueueJob(std::unique_ptr<CSerialTaskQueue> queue) : queue_(std::move(queue)) {}
    void Run() override { queue_.reset(); }

private:
    std::unique_ptr<CSerialTaskQueue> queue_;
};

} // namespace

void DropQueueOnPool(std::unique_ptr<CSerialTaskQueue> queue) noexcept
{
    if (!queue) return;
    try {
        QueueJob(new CDropQueueJob(std::move(queue)));
    } catch (...) {
        // The refused job has dropped the queue already.
    }
}

bool CPeriodicThread::Start(std::function<std::uint32_t()> interval, std::function<void()> pass)
{
    std::lock_guard t(threadLock_);
    {
        std::lock_guard g(lock_);
        if (running_) return true;
    }
    // A thread that ended by itself is still joinable, and assigning over a joinable std::thread
    // terminates the process. After the join the old Body can no longer be using interval_ and
    // pass_, which are replaced next.
    if (thread_.joinable()) thread_.join();
    interval_ = std::move(interval);
    pass_ = std::move(pass);
    {
        std::lock_guard g(lock_);
        stop_ = false;
        // Set before the thread exists; set afterwards, it could overwrite the false of a Body
        // that ended at once.
        running_ = true;
    }
    try {
        thread_ = std::thread([this] { Body(); });
    } catch (const std::system_error&) {
        std::lock_guard g(lock_);
        running_ = false;
        return false;
    }
    return true;
}

void CPeriodicThread::Stop()
{
    std::lock_guard t(threadLock_);
    {
        std::lock_guard g(lock_);
        // Changed under lock_, so Body cannot miss the stop between testing the flag and beginning
        // to wait.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool CPeriodicThread::Running()
{
    std::lock_guard g(lock_);
    return running_;
}

void CPeriodicThread::Body()
{
    Sync::Clock& clock = ModuleClock();
    clock.attach(lock_, wake_);
    try {
        for (;;) {
            const auto deadline = clock.deadlineAfter(interval_());
            {
                std::unique_lock g(lock_);
                while (!stop_ && clock.now() < deadline) clock.waitUntil(g, wake_, deadline);
                if (stop_) break;
            }
            // Runs without lock_, so a stop can be flagged meanwhile; it takes effect once the
            // pass returns.
            pass_();
        }
    } catch (...) {
        // A pass that fails ends the thread as a stop would.
    }
    clock.detach(lock_, wake_);
    std::lock_guard g(lock_);
    stop_ = true;
    running_ = false;
}

HRESULT CWatchedConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CWatchedConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    const HRESULT hr = inner_.Advise(sink, cookie);
    if (SUCCEEDED(hr) && advised_) advised_();
    return hr;
}

HRESULT CSinglePointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    return ComBoundary([&] { *ppEnum = NewConnectionPointsEnum({point_.get()}).Detach(); });
}

HRESULT CSinglePointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    IID iid{};
    point_->GetConnectionInterface(&iid);
    if (riid != iid) return CONNECT_E_NOCONNECTION;
    // The point counts on the control's own reference count, so the pointer handed out keeps the
    // whole control alive.
    point_->AddRef();
    *ppCP = point_.get();
    return S_OK;
}

void CSinglePointContainer::InitEvents(const IID& iid, std::function<void()> advised)
{
    point_ = std::make_unique<CWatchedConnectionPoint>(this, iid, std::move(advised));
}

void FireToEach(const CWatchedConnectionPoint& point, DISPID id, const Variant* args, std::size_t count)
{
    // Sinks() gives held references, so a sink that disconnects during its call stays valid for
    // this loop. The cast below needs each of them to be an IDispatch pointer.
    for (const ComPtr<IUnknown>& sink : point.Sinks()) {
        Variant ignored;
        DispatchCall(static_cast<IDispatch*>(sink.Get()), id, DISPATCH_METHOD, args, count, &ignored, nullptr);
    }
}

} // namespace KELvo::Acd::Portal
