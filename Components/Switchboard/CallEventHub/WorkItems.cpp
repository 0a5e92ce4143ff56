#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleTimers.h"

#include <thread>

namespace KELvo {

using Platform::ComPtr;
using Platform::IUnknown;

// ---- clauses, queues and timers ----

namespace {

// Destroys a serial queue on a pool thread. Deleted unrun (the pool refused it), it leaves
// the queue alone: the caller may be one of the queue's own tasks.
class CDestroyQueueClause final : public CClause {
public:
    explicit CDestroyQueueClause(CSerialTaskQueue* queue) : queue_(queue) {}
    void Run() override
    {
        std::unique_ptr<CSerialTaskQueue> queue(queue_);
        queue_ = nullptr;
    }

private:
    CSerialTaskQueue* queue_;
};

} // namespace

std::unique_ptr<CSerialTaskQueue> CreateSerialQueue()
{
    return std::make_unique<CSerialTaskQueue>();
}

void DestroySerialQueueLater(std::unique_ptr<CSerialTaskQueue> queue)
{
    if (!queue)
        return;
    auto* clause = new (std::nothrow) CDestroyQueueClause(queue.get());
    if (!clause)
        ThrowComError(Platform::E_OUTOFMEMORY);
    // The clause owns the queue now. Refused, it is deleted unrun and the queue is left for
    // good rather than destroyed on a thread that may be its own drain.
    static_cast<void>(queue.release());
    QueueClause(clause);
}

void ScheduleTimerWork(std::uint32_t delayMs, std::unique_ptr<CTask> work)
{
    SetModuleTimer(delayMs, std::move(work), false);
}

// ---- the activity gate ----

class CActivityToken final : public IUnknown {
public:
    explicit CActivityToken(CActivityGate* gate) : gate_(gate) {}

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv)
            return Platform::E_POINTER;
        if (riid != Platform::IID_IUnknown) {
            *ppv = nullptr;
            return Platform::E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return Platform::S_OK;
    }
    Platform::ULONG AddRef() override { return ++refs_; }
    Platform::ULONG Release() override
    {
        const Platform::ULONG left = --refs_;
        if (left == 0) {
            if (gate_)
                gate_->TokenReleased(this);
            delete this;
        }
        return left;
    }

private:
    friend class CActivityGate;
    std::atomic<Platform::ULONG> refs_{0};
    CActivityGate* gate_;
    CModuleLock moduleLock_;
};

CActivityGate::~CActivityGate()
{
    std::unique_lock g(lock_);
    gone_.wait(g, [&] { return tokens_ == 0; });
}

void CActivityGate::WaitIdle()
{
    std::unique_lock g(lock_);
    gone_.wait(g, [&] { return tokens_ == 0; });
}

bool CActivityGate::IsIdle()
{
    std::lock_guard g(lock_);
    return current_ == nullptr;
}

ComPtr<IUnknown> CActivityGate::TryCurrent()
{
    if (!current_)
        return nullptr;
    // The count after the increment tells whether the token is alive: 1 means its last
    // holder let go and its release is waiting for this lock.
    if (++current_->refs_ > 1) {
        return ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(current_));
    }
    current_ = nullptr;
    FlushPending();
    return nullptr;
}

ComPtr<IUnknown> CActivityGate::NewToken()
{
    auto* token = new CActivityToken(this);
    ++tokens_;
    current_ = token;
    return ComPtr<IUnknown>(static_cast<IUnknown*>(token));
}

ComPtr<IUnknown> CActivityGate::AcquireToken()
{
    std::lock_guard g(lock_);
    if (auto live = TryCurrent())
        return live;
    return NewToken();
}

void CActivityGate::FlushPending()
{
    if (!pending_)
        return;
    try {
        QueueClause(pending_.release());
    } catch (const Platform::ComError&) {
        // The pool refused it: it was deleted without running.
    }
}

void CActivityGate::TokenReleased(CActivityToken* token)
{
    std::lock_guard g(lock_);
    if (current_ == token) {
        FlushPending();
        current_ = nullptr;
    }
    --tokens_;
    gone_.notify_all();
}

// ---- the handoff lock ----

void CHandoffLock::Acquire()
{
    std::lock_guard queue(outer_);
    std::unique_lock g(inner_);
    changed_.wait(g, [&] { return state_ == 0; });
    state_ = -1;
}

void CHandoffLock::AcquireShared()
{
    std::lock_guard queue(outer_);
    std::unique_lock g(inner_);
    changed_.wait(g, [&] { return state_ >= 0; });
    ++state_;
}

void CHandoffLock::Release()
{
    {
        std::lock_guard g(inner_);
        state_ = 0;
    }
    changed_.notify_all();
}

void CHandoffLock::ReleaseShared()
{
    bool last;
    {
        std::lock_guard g(inner_);
        last = --state_ == 0;
    }
    if (last)
        changed_.notify_all();
}

// ---- the spin reader/writer lock ----

namespace {
constexpr int kSpins = 64;
}

template <class Try>
void CSpinRWLock::Take(Try attempt)
{
    for (int i = 0; i < kSpins; ++i) {
        bool backedOff = false;
        if (attempt(backedOff))
            return;
        if (backedOff)
            Wake();
        std::this_thread::yield();
    }
    std::unique_lock g(sleep_);
    ++sleepers_;
    for (;;) {
        bool backedOff = false;
        if (attempt(backedOff))
            break;
        if (backedOff)
            woken_.notify_all();
        woken_.wait(g);
    }
    --sleepers_;
}

void CSpinRWLock::Wake()
{
    if (sleepers_.load() > 0) {
        std::lock_guard g(sleep_);
        woken_.notify_all();
    }
}

void CSpinRWLock::LockShared()
{
    Take([&](bool& backedOff) {
        ++readers_;
        if (writer_.load() == 0)
            return true;
        --readers_;
        backedOff = true;
        return false;
    });
}

void CSpinRWLock::UnlockShared()
{
    --readers_;
    Wake();
}

void CSpinRWLock::LockExclusive()
{
    Take([&](bool&) {
        std::int32_t free = 0;
        return writer_.compare_exchange_strong(free, 1);
    });
    Take([&](bool&) { return readers_.load() == 0; });
}

void CSpinRWLock::UnlockExclusive()
{
    writer_.store(0);
    Wake();
}

} // namespace KELvo
