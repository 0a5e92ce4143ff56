// Handing the store's work to other threads: a work item runs once, on the process's thread
// pool or on the current thread, and is destroyed after it ran. An error it raises with an
// HRESULT is dropped: nobody waits for its outcome.
#pragma once
#include "Platform/Base/Hresult.h"

#include <memory>

namespace KELvo::Ostrel {

class CWorkItem {
public:
    virtual ~CWorkItem() = default;
    virtual void Run() = 0;
};

// Queues the item on the process's thread pool, where it runs in the multithreaded
// apartment and is then destroyed. When the pool refuses it the item is destroyed at once
// and HRESULT_FROM_WIN32 of the pool's error is raised (E_UNEXPECTED without one).
void QueueWorkItem(std::unique_ptr<CWorkItem> item);

// Runs the item on this thread, drops an error it raises with an HRESULT, destroys it.
void RunAndDestroy(std::unique_ptr<CWorkItem> item);

} // namespace KELvo::Ostrel
