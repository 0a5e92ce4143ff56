#pragma once
// A call server: one fiber that owns some shared state and runs, one at a time and in posting
// order, the functions that other fibers send it. A call suspends the calling fiber until its
// function has run and hands back the result; a cast only queues the function. Calls and casts
// posted by one fiber therefore run in the order of posting, and what the server owns needs no
// lock.
//
//   utils::Server server = utils::Server::create();
//   server.cast([&] { table.erase(key); });
//   std::size_t size = server.call([&] { return table.size(); });
//   server.stop();
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Fiber/MessageQueue.h"

namespace Platform::Fiber {
class Fiber;
}

namespace utils {

class Server {
public:
    // One message of the server's queue.
    class F : public Platform::Fiber::Message {
    public:
        virtual void run() noexcept = 0;
        // Set in the stop message only.
        bool stop = false;
    };

    // Creates the queue and the serving fiber; a failure raises win32_error with its code.
    static Server create();
    // No server: its calls fail and its casts are dropped until one is moved in.
    Server() = default;

    Server(Server&& other) noexcept : fiber_(other.fiber_), queue_(std::move(other.queue_)) { other.fiber_ = nullptr; }
    Server& operator=(Server&& other) noexcept;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    // Runs the function on the server and returns its result; on a fiber only. An exception
    // of the function, a server that has stopped or a call off a fiber raise std::exception
    // with the text "Utils::Server::Call Exception Occured"; the server goes on.
    template <class Fn>
    auto call(Fn&& function) -> std::invoke_result_t<Fn&>
    {
        using R = std::invoke_result_t<Fn&>;
        CallState state;
        Result<R> result;
        alignas(CallMessage<Fn, R>) unsigned char storage[sizeof(CallMessage<Fn, R>)];
        // Built in place and never destroyed here: whoever drops it ends the call (see CallMessage).
        wait(state, new (storage) CallMessage<Fn, R>(function, result, state));
        if constexpr (!std::is_void_v<R>)
            return std::move(*result.value);
    }

    // Queues a copy of the function; an exception it raises is swallowed. A cast to a server
    // that has stopped is dropped.
    void cast(std::function<void()> function);

    // Queues the stop message: the functions posted before it run, those posted after it never.
    void stop();

    Platform::Fiber::Fiber* fiber() const noexcept { return fiber_; }

private:
    // What the caller waits for; on the caller's stack.
    struct CallState {
        Platform::Fiber::Fiber* caller = nullptr;
        bool waiting = false; // posted, the caller suspends until done
        bool done = false;
        bool failed = true;
    };
    template <class R>
    struct Result {
        std::optional<R> value;
    };
    template <class R>
        requires std::is_void_v<R>
    struct Result<R> {};

    // A call's message, kept on the caller's stack. Whoever drops it (the server once it has
    // run it, the queue when it refuses it or is deleted with it still queued) ends the call
    // through its destructor, which wakes the caller; its storage is never freed.
    template <class Fn, class R>
    class CallMessage final : public F {
    public:
        CallMessage(Fn& f, Result<R>& r, CallState& s) noexcept : function_(f), result_(r), state_(s) {}
        ~CallMessage() override { finish(state_, ran_); }
        static void operator delete(void*) noexcept {}
        void run() noexcept override
        {
            try {
                if constexpr (std::is_void_v<R>)
                    function_();
                else
                    result_.value.emplace(function_());
                ran_ = true;
            } catch (...) {
                ran_ = false;
            }
        }

    private:
        Fn& function_;
        Result<R>& result_;
        CallState& state_;
        bool ran_ = false;
    };

    // Ends a call: marks it done and wakes its caller when it waits.
    static void finish(CallState& state, bool ran) noexcept;
    // Posts the message and suspends the caller until the message has been dropped; raises
    // when the function did not run to its end.
    void wait(CallState& state, F* message);

    static void serve(std::shared_ptr<Platform::Fiber::MessageQueue> queue);

    Platform::Fiber::Fiber* fiber_ = nullptr;
    std::shared_ptr<Platform::Fiber::MessageQueue> queue_;
};

// The exception that a failed call raises.
class server_call_error : public std::exception {
public:
    const char* what() const noexcept override { return "Utils::Server::Call Exception Occured"; }
};

} // namespace utils
