// A message queue between fibers and threads. Posts come from any thread or fiber and
// never block; messages come out in posting order. Gets are made on fibers of the runtime
// and suspend only the calling fiber. Deleting the queue fails the gets pending on it and
// every later get and post.
#pragma once
#include "Platform/Sync/SyncTypes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform::Fiber {

class Message {
public:
    virtual ~Message() = default;
};
using MessagePtr = std::unique_ptr<Message>;

class Fiber;
namespace detail {
// A fiber's one wait, as those who may end it name it.
struct WaitTicket {
    Fiber* fiber;
    std::uint64_t wait;
};
}

// What a get returns when no message came: on time-out, and for a no-wait get of an empty
// queue (or no accepted message).
inline constexpr HRESULT kNoMessage = HRESULT_FROM_WIN32(Sync::WAIT_TIMEOUT);

class MessageQueue {
public:
    using Filter = std::function<bool(const Message&)>;

    MessageQueue() = default;
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // E_HANDLE once the queue is deleted (the message is dropped), E_POINTER for none.
    HRESULT Post(MessagePtr message);

    // The oldest message, waiting without limit. E_HANDLE once the queue is deleted,
    // E_UNEXPECTED off a fiber.
    HRESULT Get(MessagePtr& message);
    // The oldest message the filter accepts (any, without a filter), waiting up to
    // timeoutMs on the runtime's clock (INFINITE: no limit; 0: only looks); the others stay
    // queued in their order. kNoMessage on time-out.
    HRESULT GetEx(const Filter& filter, DWORD timeoutMs, MessagePtr& message);
    // The oldest message if there is one: kNoMessage otherwise.
    HRESULT GetNoWait(MessagePtr& message);

    // Fails the pending gets and every later call; the queued messages are dropped with
    // the queue. From any thread.
    HRESULT Delete();

private:
    // Moves what other threads posted to the fibers' side; false once deleted.
    bool collect();

    std::mutex lock_;
    bool deleted_ = false;
    std::deque<MessagePtr> posted_;
    std::vector<detail::WaitTicket> waiters_;
    // Touched only by fibers, that is on the scheduler thread, so filters run without a lock.
    std::deque<MessagePtr> collected_;
};

} // namespace Platform::Fiber
