#pragma once
// Fiber-side objects of the board layers. A resource owns one message queue; its fibers take
// events from it, each waiting loop naming the kinds of event it accepts, and everyone else
// posts to it. Events are counted blocks of the service allocator whose kind is their type.
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

#include "Components/MediaServer/utils/refcounted.h"
#include "Platform/Fiber/MessageQueue.h"

namespace utils {

class Event : public Platform::Fiber::Message, public allocated_object {
public:
    virtual const std::type_info& kind() const noexcept = 0;
    template <class E>
    bool is() const noexcept
    {
        return kind() == typeid(E);
    }
    template <class E>
    E& as() noexcept
    {
        return static_cast<E&>(*this);
    }
};

// The base of an event class T: its kind is T.
template <class T>
class EventT : public Event {
public:
    const std::type_info& kind() const noexcept override { return typeid(T); }
};

// Ends the fibers of the resource it is posted to; `restart` asks for a new fiber after.
class StopEvent final : public EventT<StopEvent> {
public:
    explicit StopEvent(bool restart_flag = false) noexcept : restart(restart_flag) {}
    bool restart;
};

using EventPtr = std::unique_ptr<Event>;

class Resource : public refcounted_t {
public:
    using Filter = std::function<bool(const Event&)>;

    Resource();
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // On success the queue owns the event and `event` is empty; on failure (the resource is
    // going) the caller keeps it.
    bool post(EventPtr& event);
    template <class E, class... Args>
    bool post_new(Args&&... args)
    {
        EventPtr event(new (std::nothrow) E(std::forward<Args>(args)...));
        return event && post(event);
    }

    // The first queued event that the filter accepts (any, without one), waiting up to
    // timeout_ms on the runtime's clock (-1 for ever, 0 only looks); none on time-out or
    // when the queue has gone.
    EventPtr get(const Filter& filter, unsigned timeout_ms);

    // A filter for the listed kinds of event.
    template <class... Kinds>
    static Filter kinds()
    {
        return [](const Event& e) { return (e.is<Kinds>() || ...); };
    }

private:
    Platform::Fiber::MessageQueue queue_;
};

inline constexpr unsigned kWaitForever = 0xFFFFFFFFu;

// Starts a fiber that runs the function once; a failure raises win32_error with its code.
void start_fiber(std::function<void()> body);

} // namespace utils
