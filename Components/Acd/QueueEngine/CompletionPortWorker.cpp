/*
 * Runs posted tasks one after another on a thread of its own. PostToWorker sends the task's
 * address as a packet key, PortLoop takes packets out and runs them, and Stop sends a packet
 * marked by its byte count.
 */
#include "Components/Acd/QueueEngine/CompletionPortWorker.h"

#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Sync/CompletionQueue.h"

#include <system_error>

namespace KELvo::Acd {

namespace {

// A packet of 0 bytes carries a task in its key; one of 1 byte is the stop.
constexpr Platform::DWORD kTaskPacket = 0;
constexpr Platform::DWORD kStopPacket = 1;

} // namespace

struct CCompletionPortWorker::Port {
    Platform::Sync::CompletionQueue queue;
};

CCompletionPortWorker::CCompletionPortWorker() : m_port(std::make_shared<Port>())
{
    try {
        m_thread = std::thread(&CCompletionPortWorker::PortLoop, m_port);
    } catch (const std::system_error& e) {
        ThrowComError(HresultFromWin32(e.code().value()));
    }
}

CCompletionPortWorker::~CCompletionPortWorker()
{
    Stop();
}

void CCompletionPortWorker::PostToWorker(CTask* task)
{
    if (!task)
        return;
    // From here the task belongs to this method, so a failed post deletes it; a ComError from its
    // destructor is swallowed to let E_FAIL reach the caller.
    if (Platform::FAILED(m_port->queue.Post(reinterpret_cast<std::uintptr_t>(task), kTaskPacket, nullptr))) {
        try {
            delete task;
        } catch (const ComError&) {
        }
        ThrowComError(Platform::E_FAIL);
    }
}

void CCompletionPortWorker::Stop()
{
    if (!m_thread.joinable())
        return;
    const bool posted = Platform::SUCCEEDED(m_port->queue.Post(0, kStopPacket, nullptr));
    // A thread cannot join itself, so here it is detached and finishes on its own reference to the
    // port.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    if (!posted)
        m_port->queue.Quit(); // the thread cannot be told in order: end its wait at once
    m_thread.join();
}

void CCompletionPortWorker::PortLoop(std::shared_ptr<Port> port)
{
    Platform::Sync::CompletionPacket packet;
    // A result other than a packet, as after Quit, ends the loop too.
    while (port->queue.Get(packet, Platform::Sync::INFINITE) == Platform::Sync::CompletionQueue::GetResult::Packet) {
        if (packet.bytes == kStopPacket)
            break;
        RunPoolTask(reinterpret_cast<void*>(packet.key));
    }
}

} // namespace KELvo::Acd
