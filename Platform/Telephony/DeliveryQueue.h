// One thread that runs posted work in posting order: a telephony object's events are
// made and handed to its sink there, so no provider thread ever waits for a client.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform::Telephony {

class DeliveryQueue {
public:
    DeliveryQueue() : thread_([this] { Run(); }) {}
    ~DeliveryQueue() { Stop(); }
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard g(lock_);
            if (stopping_)
                return;
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    // Runs what was posted before, then ends the thread. Not from the queue's own thread.
    void Stop()
    {
        {
            std::lock_guard g(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }
    bool OnQueueThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [&] { return stopping_ || !work_.empty(); });
                if (work_.empty())
                    return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace Platform::Telephony
