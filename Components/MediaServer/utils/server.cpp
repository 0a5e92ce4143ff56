#include "Components/MediaServer/utils/server.h"

#include "Components/MediaServer/utils/refcounted.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Fiber/Runtime.h"

namespace utils {

namespace {

using Platform::FAILED;
using Platform::HRESULT;

// A cast: the function is the message's own copy, freed with the message.
class CastMessage final : public Server::F, public allocated_object {
public:
    explicit CastMessage(std::function<void()> f) : function_(std::move(f)) {}
    void run() noexcept override
    {
        try {
            function_();
        } catch (...) {
            // A cast has nobody to tell.
        }
    }

private:
    std::function<void()> function_;
};

class StopMessage final : public Server::F, public allocated_object {
public:
    StopMessage() { stop = true; }
    void run() noexcept override {}
};

} // namespace

Server Server::create()
{
    Server server;
    server.queue_ = std::make_shared<Platform::Fiber::MessageQueue>();
    Platform::Fiber::Fiber* fiber = nullptr;
    const HRESULT hr = Platform::Fiber::CreateFiber([queue = server.queue_] { serve(queue); }, &fiber);
    if (FAILED(hr)) {
        server.queue_->Delete();
        throw win32_error(static_cast<std::uint32_t>(hr));
    }
    server.fiber_ = fiber;
    return server;
}

Server& Server::operator=(Server&& other) noexcept
{
    fiber_ = other.fiber_;
    queue_ = std::move(other.queue_);
    other.fiber_ = nullptr;
    return *this;
}

Server::~Server() = default;

void Server::serve(std::shared_ptr<Platform::Fiber::MessageQueue> queue)
{
    for (;;) {
        Platform::Fiber::MessagePtr message;
        if (FAILED(queue->Get(message)) || !message)
            break;
        auto* f = static_cast<F*>(message.get());
        if (f->stop)
            break;
        f->run();
        // Dropping a call's message wakes its caller, who runs once this fiber waits again.
    }
    // What is still queued is dropped: casts are freed, calls fail and their callers wake. A
    // post that comes after the delete is refused.
    for (;;) {
        Platform::Fiber::MessagePtr message;
        if (FAILED(queue->GetNoWait(message)) || !message)
            break;
    }
    queue->Delete();
}

void Server::finish(CallState& state, bool ran) noexcept
{
    state.done = true;
    state.failed = !ran;
    if (state.waiting)
        (void)Platform::Fiber::MakeReady(state.caller);
}

void Server::wait(CallState& state, F* message)
{
    Platform::Fiber::MessagePtr posted(message);
    state.caller = Platform::Fiber::CurrentFiber();
    if (!state.caller || !queue_) {
        posted.reset(); // ends the call as failed
        throw server_call_error();
    }
    // A refused message is dropped at once, before anyone waits for it.
    if (FAILED(queue_->Post(std::move(posted))) || state.done) {
        state.done = true;
        throw server_call_error();
    }
    state.waiting = true;
    while (!state.done)
        (void)Platform::Fiber::Park();
    if (state.failed)
        throw server_call_error();
}

void Server::cast(std::function<void()> function)
{
    if (!queue_)
        return;
    Platform::Fiber::MessagePtr message(new (std::nothrow) CastMessage(std::move(function)));
    if (message)
        (void)queue_->Post(std::move(message));
}

void Server::stop()
{
    if (!queue_)
        return;
    Platform::Fiber::MessagePtr message(new (std::nothrow) StopMessage);
    if (message)
        (void)queue_->Post(std::move(message));
}

} // namespace utils
