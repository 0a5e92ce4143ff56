#include "Components/MediaServer/utils/resource.h"

#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Fiber/Runtime.h"

namespace utils {

using Platform::FAILED;
using Platform::HRESULT;

Resource::Resource() = default;

Resource::~Resource()
{
    // Deleting the queue drops every event still queued and fails the gets still pending.
    queue_.Delete();
}

bool Resource::post(EventPtr& event)
{
    if (!event)
        return false;
    // The queue refuses only once it is deleted, which happens with the resource itself, so a
    // post to a live resource hands the event over.
    Platform::Fiber::MessagePtr message(event.release());
    if (FAILED(queue_.Post(std::move(message)))) {
        return false;
    }
    return true;
}

EventPtr Resource::get(const Filter& filter, unsigned timeout_ms)
{
    Platform::Fiber::MessagePtr message;
    const Platform::Fiber::MessageQueue::Filter accept = [&filter](const Platform::Fiber::Message& m) {
        return !filter || filter(static_cast<const Event&>(m));
    };
    if (FAILED(queue_.GetEx(accept, timeout_ms, message)) || !message)
        return {};
    return EventPtr(static_cast<Event*>(message.release()));
}

void start_fiber(std::function<void()> body)
{
    const HRESULT hr = Platform::Fiber::CreateFiber(std::move(body));
    if (FAILED(hr))
        throw win32_error(static_cast<std::uint32_t>(hr));
}

} // namespace utils
