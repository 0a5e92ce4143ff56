#include "Components/MediaServer/utils/clause_queue.h"

#include <new>

#include "Components/MediaServer/utils/fatal_error.h"
#include "Platform/Fiber/MessageQueue.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

namespace {

// What the message queue carries for a clause: the queue's reference to it. A clause still
// queued when its queue is deleted is released with its message, without running.
struct clause_message final : Platform::Fiber::Message, utils::allocated_object {
    explicit clause_message(utils::ref<Clause> clause) noexcept : clause(std::move(clause)) {}
    utils::ref<Clause> clause;
};

Platform::Fiber::MessagePtr wrap(utils::ref<Clause> clause)
{
    return Platform::Fiber::MessagePtr(new (std::nothrow) clause_message(std::move(clause)));
}

} // namespace

// Ends a queue: queued behind every clause posted before the stop, it deletes the message
// queue, so the serving fiber's next get fails and the fiber returns, and then tells the
// stopper.
class StopClause final : public Clause {
public:
    void init(utils::ref<ClauseQueue> queue)
    {
        queue_ = std::move(queue);
        if (Platform::FAILED(Platform::Sync::Event::Create(true, false, {}, done_)))
            utils::fatal_error("the stop event of a clause queue cannot be created");
    }

    void run() override
    {
        queue_->messages_->Delete();
        done_.Set();
    }

    Platform::DWORD wait(Platform::DWORD timeoutMs) const
    {
        // Suspends only the calling fiber when there is one; blocks a plain thread.
        return Platform::Fiber::WaitForObject(done_, timeoutMs);
    }

private:
    Platform::Sync::Event done_;
    utils::ref<ClauseQueue> queue_;
};

ClauseQueue::ClauseQueue() noexcept = default;

ClauseQueue::~ClauseQueue() = default;

Platform::HRESULT ClauseQueue::start()
{
    if (messages_)
        return Platform::E_UNEXPECTED;
    messages_ = std::make_unique<Platform::Fiber::MessageQueue>();
    const Platform::HRESULT hr =
        Platform::Fiber::CreateFiber([self = utils::ref<ClauseQueue>(this)] { serve(self); }, &server_);
    if (Platform::FAILED(hr)) {
        // Nobody can have posted: the queue was stopped all along.
        messages_.reset();
        server_ = nullptr;
        return hr;
    }
    stopped_.store(false, std::memory_order_release);
    return Platform::S_OK;
}

bool ClauseQueue::post(utils::ref<Clause> clause)
{
    if (!clause || stopped())
        return false;
    Platform::Fiber::MessagePtr message = wrap(std::move(clause));
    return message && Platform::SUCCEEDED(messages_->Post(std::move(message)));
}

void ClauseQueue::serve(utils::ref<ClauseQueue> self)
{
    // However the loop ends (the stop clause, or the runtime stopping under it), the queue
    // refuses posts from then on and a stop finds nothing left to wait for.
    struct ended {
        ClauseQueue& queue;
        ~ended()
        {
            queue.stopped_.store(true, std::memory_order_release);
            queue.messages_->Delete();
        }
    } guard{*self};

    Platform::Fiber::MessagePtr message;
    while (Platform::SUCCEEDED(self->messages_->Get(message)) && message) {
        utils::ref<Clause> clause = std::move(static_cast<clause_message&>(*message).clause);
        message.reset();
        clause->run();
    }
}

void ClauseQueue::stop(bool wait)
{
    if (stopped_.exchange(true, std::memory_order_acq_rel))
        return;
    utils::ref<StopClause> stopper = utils::make_counted<StopClause>();
    if (!stopper)
        utils::fatal_error("no memory for the stop clause of a clause queue");
    stopper->init(this);
    Platform::Fiber::MessagePtr message = wrap(stopper);
    if (!message)
        utils::fatal_error("no memory for the stop clause of a clause queue");
    // Straight to the message queue: the stopped flag already refuses ordinary posts. A
    // refusal means the serving fiber has ended already, so there is nothing to wait for.
    if (Platform::FAILED(messages_->Post(std::move(message))))
        return;
    // On the serving fiber itself the stop clause can only run after this clause returns.
    if (wait && Platform::Fiber::CurrentFiber() != server_)
        stopper->wait(Platform::Sync::INFINITE);
}

namespace utils {

namespace {

// Read by posters on any thread; written only by create_main_queue, which holds the
// reference the pointer stands for.
std::atomic<ClauseQueue*> main_clause_queue{nullptr};

} // namespace

void create_main_queue()
{
    ref<ClauseQueue> queue = make_counted<ClauseQueue>();
    if (!queue)
        utils::fatal_error("no memory for the main clause queue");
    if (Platform::FAILED(queue->start()))
        utils::fatal_error("the main clause queue cannot be started");
    // A queue of an earlier start of the service within this process gives way to the new one.
    if (ClauseQueue* previous = main_clause_queue.exchange(queue.detach(), std::memory_order_acq_rel))
        previous->release();
}

void stop_main_queue()
{
    if (ClauseQueue* queue = main_clause_queue.load(std::memory_order_acquire))
        queue->stop(true);
}

ref<ClauseQueue> main_queue()
{
    return ref<ClauseQueue>(main_clause_queue.load(std::memory_order_acquire));
}

bool post_clause(ref<Clause> clause)
{
    ClauseQueue* queue = main_clause_queue.load(std::memory_order_acquire);
    return queue && queue->post(std::move(clause));
}

} // namespace utils
