// The media processor on a virtual clock: the test moves media time slice by slice, and
// AdvanceSlices returns once the worker has run the slices and waits for the next one, so a
// test reads what the nodes did without sleeping. Notifications the host's callback would
// receive are captured in order; TestNode counts its calls.
//
//   TEST_F(MediaProcessorFixture, ...) {
//       CRefPtr<TestNode> node(new TestNode);
//       CMediaProcessor::schedule(node.get());
//       AdvanceSlices(2);
//       EXPECT_EQ(node->schedules.load(), 1);
//   }
#pragma once
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace Testing {

class MediaProcessorFixture : public ::testing::Test {
public:
    // A node that counts its calls and keeps the media times of its onSchedule calls. The
    // hooks run inside the calls, on the worker.
    class TestNode : public CNode {
    public:
        explicit TestNode(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
        ~TestNode() override
        {
            if (m_destroyed)
                ++*m_destroyed;
        }
        const char* name() const override { return "tst"; }
        std::uint32_t type() const override { return 99; }
        void onSchedule() override
        {
            ++schedules;
            {
                std::lock_guard<std::mutex> g(lock);
                scheduledAt.push_back(CMediaProcessor::mediaTime());
            }
            if (scheduleHook)
                scheduleHook(*this);
        }
        void onReconfig() override
        {
            ++reconfigs;
            lastChanged = asyncFlags() ^ syncFlags();
            CNode::onReconfig();
        }
        std::vector<std::uint64_t> ScheduledAt()
        {
            std::lock_guard<std::mutex> g(lock);
            return scheduledAt;
        }

        std::atomic<int> schedules{0};
        std::atomic<int> reconfigs{0};
        std::atomic<std::uint32_t> lastChanged{0};
        std::function<void(TestNode&)> scheduleHook;

    private:
        std::mutex lock;
        std::vector<std::uint64_t> scheduledAt;
        std::atomic<int>* m_destroyed;
    };

protected:
    void SetUp() override
    {
        current() = this;
        ASSERT_EQ(processor.start(port, &Capture), 0);
        // The worker has run the first pass and waits for the second slice.
        ASSERT_TRUE(clock.waitForSleepsBegun(1));
    }

    void TearDown() override
    {
        processor.stop();
        current() = nullptr;
    }

    // Runs n slices; returns when the worker waits for the one after them.
    void AdvanceSlices(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::uint64_t begun = clock.sleepsBegun();
            clock.advance(std::chrono::milliseconds(CTickSource::kSliceMs));
            ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1)) << "slice " << i;
        }
    }

    std::vector<MPNotification> Notifications()
    {
        std::lock_guard<std::mutex> g(notificationLock);
        return notifications;
    }
    bool WaitForNotifications(int n) { return notificationCount.WaitFor(n); }

    VirtualClock clock;
    CMediaProcessor processor{clock};
    Platform::Sync::IoPort* port = nullptr;

private:
    static MediaProcessorFixture*& current()
    {
        static MediaProcessorFixture* fixture = nullptr;
        return fixture;
    }
    static void Capture(const MPNotification* n)
    {
        MediaProcessorFixture* f = current();
        if (f == nullptr)
            return;
        {
            std::lock_guard<std::mutex> g(f->notificationLock);
            f->notifications.push_back(*n);
        }
        f->notificationCount.Add();
    }

    std::mutex notificationLock;
    std::vector<MPNotification> notifications;
    Counter notificationCount;
};

} // namespace Testing
