// The worker thread of one prompt assembler: every piece of script work of the assembler
// (registering, running, stopping and clearing scripts) runs on it, one item at a time, in
// posting order, while the caller waits. Items travel over a completion queue.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/CompletionQueue.h"

#include <functional>
#include <memory>
#include <thread>

namespace KELvo::PromptComposer {

class CAssemblerWorker {
public:
    CAssemblerWorker();
    // Ends the thread once it has run what was posted; from the thread itself it is left to
    // end on its own.
    ~CAssemblerWorker();
    CAssemblerWorker(const CAssemblerWorker&) = delete;
    CAssemblerWorker& operator=(const CAssemblerWorker&) = delete;

    // Runs the work on the worker thread and waits for it: S_OK when it ended without an
    // exception, E_FAIL otherwise (what went wrong stays on the worker). On the worker thread
    // itself the work runs in place.
    Platform::HRESULT Run(const std::function<void()>& work);
    bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::shared_ptr<Platform::Sync::CompletionQueue> queue_;
    std::thread thread_;
};

} // namespace KELvo::PromptComposer
