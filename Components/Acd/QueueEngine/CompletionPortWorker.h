// A worker thread of its own, fed through a completion queue: the database object's worker
// runs its serialized operations on one. Tasks run one at a time in posting order; the
// worker stops after every task posted before its stop.
#pragma once
#include "Components/Crew/SerialTaskQueue.h"

#include <memory>
#include <thread>

namespace KELvo::Acd {

class CCompletionPortWorker {
public:
    // Starts the thread; a failure raises its HRESULT.
    CCompletionPortWorker();
    // Stop().
    ~CCompletionPortWorker();
    CCompletionPortWorker(const CCompletionPortWorker&) = delete;
    CCompletionPortWorker& operator=(const CCompletionPortWorker&) = delete;

    // Takes the task over and queues it for the worker; when it cannot be queued the task is
    // deleted unrun and E_FAIL raised.
    void PostToWorker(CTask* task);

    // Queues the stop behind every task posted so far and, unless called on the worker
    // itself, waits until the thread has run them and ended. On the worker itself it does
    // not wait: the thread ends by itself once the current task and those before the stop
    // have run. A second call does nothing.
    void Stop();

private:
    struct Port;
    static void PortLoop(std::shared_ptr<Port> port);

    // Shared with the thread, so that a worker destroyed by its own task leaves the thread
    // a queue to finish on.
    std::shared_ptr<Port> m_port;
    std::thread m_thread;
};

} // namespace KELvo::Acd
