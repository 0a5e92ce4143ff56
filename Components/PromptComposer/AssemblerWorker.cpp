/*
 * Carries work from a calling thread to one worker thread and brings the outcome back. Run keeps a
 * WorkItem on its own stack and posts its address; Serve runs the work, stores the result under
 * the item's lock and wakes the caller. The item stays valid because Run does not return before
 * done is set.
 */
#include "Components/PromptComposer/AssemblerWorker.h"

#include <condition_variable>
#include <mutex>

namespace KELvo::PromptComposer {

using Platform::HRESULT;
using Platform::Sync::CompletionPacket;
using Platform::Sync::CompletionQueue;

namespace {

// One posted piece of work: the caller waits for done and reads result.
struct WorkItem {
    const std::function<void()>* work = nullptr;
    HRESULT result = Platform::E_FAIL;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
};

constexpr std::uintptr_t kWorkKey = 1;
constexpr std::uintptr_t kQuitKey = 2;

// Holds its own reference to the queue, so the queue outlives the assembler's worker object when
// the thread was detached.
void Serve(const std::shared_ptr<CompletionQueue>& queue)
{
    for (;;) {
        CompletionPacket packet;
        if (queue->Get(packet, 0xFFFFFFFFu) != CompletionQueue::GetResult::Packet || packet.key == kQuitKey) return;
        auto* item = static_cast<WorkItem*>(packet.overlapped);
        HRESULT result = Platform::E_FAIL;
        try {
            (*item->work)();
            result = Platform::S_OK;
        } catch (...) {
        }
        // Notifying under the lock matters: the waiter cannot return and destroy the item before
        // this guard lets go.
        std::lock_guard guard(item->lock);
        item->result = result;
        item->done = true;
        item->finished.notify_all();
    }
}

} // namespace

CAssemblerWorker::CAssemblerWorker() : queue_(std::make_shared<CompletionQueue>())
{
    thread_ = std::thread([queue = queue_] { Serve(queue); });
}

CAssemblerWorker::~CAssemblerWorker()
{
    queue_->Post(kQuitKey, 1, nullptr);
    // A thread cannot join itself.
    if (OnWorkerThread())
        thread_.detach();
    else
        thread_.join();
}

HRESULT CAssemblerWorker::Run(const std::function<void()>& work)
{
    // Posting from the worker would wait for a thread that is itself waiting.
    if (OnWorkerThread()) {
        try {
            work();
            return Platform::S_OK;
        } catch (...) {
            return Platform::E_FAIL;
        }
    }
    WorkItem item;
    item.work = &work;
    if (HRESULT hr = queue_->Post(kWorkKey, 0, &item); Platform::FAILED(hr)) return hr;
    // Work items end: script runs are bounded by the assembly time limit and every transfer
    // by its time-out.
    std::unique_lock guard(item.lock);
    item.finished.wait(guard, [&] { return item.done; });
    return item.result;
}

} // namespace KELvo::PromptComposer
