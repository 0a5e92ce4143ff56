// The provider's command-pipe client connected to the media service's stand-in, on a virtual
// clock, and transactions made on fibers of their own that a case can wait for.
#pragma once
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ProviderTesting {

using VoxcoreBridge::CommandPipeHeader;
using VoxcoreBridge::Tag;
using Bytes = std::vector<std::uint8_t>;

// Events as the client's target received them.
class RecordedEvents : public VoxcoreBridge::CommandEventTarget {
public:
    void OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t* body) override
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back({header, Bytes(body, body + header.size)});
        count_.Add();
    }
    std::vector<std::pair<CommandPipeHeader, Bytes>> All()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    bool WaitFor(int n) { return count_.WaitFor(n); }

private:
    std::mutex lock_;
    std::vector<std::pair<CommandPipeHeader, Bytes>> events_;
    Testing::Counter count_;
};

// One transaction on a fiber of its own.
struct Call {
    CommandPipeHeader reply;
    std::array<std::uint8_t, 64> buffer{};
    Platform::HRESULT result = Platform::S_OK;
    Testing::Gate done;
    std::atomic<bool> finished{false};
};

inline Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

class CommandPipeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        ASSERT_EQ(client.Connect(Target()), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
    }
    void TearDown() override
    {
        client.Close();
        EXPECT_TRUE(client.WaitReaderEnded(10000));
        service.reset();
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
    }

    // Where the client's events go.
    virtual VoxcoreBridge::CommandEventTarget* Target() { return &events; }

    std::shared_ptr<Call> Transact(const CommandPipeHeader& request, Bytes body = {}, std::uint32_t capacity = 0)
    {
        auto call = std::make_shared<Call>();
        EXPECT_EQ(Platform::Fiber::CreateFiber([this, call, request, body = std::move(body), capacity] {
            call->reply.size = capacity;
            call->result = client.Transact(request, body.data(), call->reply, call->buffer.data());
            call->finished = true;
            call->done.Open();
        }),
                  Platform::S_OK);
        return call;
    }
    // Runs `body` on a fiber and waits until it returned.
    void OnFiber(std::function<void()> body)
    {
        Testing::Gate done;
        ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
            body();
            done.Open();
        }),
                  Platform::S_OK);
        ASSERT_TRUE(done.Wait());
    }
    void Advance(int ms)
    {
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        clock.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
    }

    Testing::TempStateRoot root;
    Testing::VirtualClock clock;
    VoxcoreBridge::CommandPipeClient& client = VoxcoreBridge::CommandPipeClient::Instance();
    RecordedEvents events;
    std::optional<Testing::MediaServiceStandIn> service;
};

inline CommandPipeHeader Request(std::uint32_t opcode, Tag tag = {1, 2, 18, 3}, std::uint32_t size = 0)
{
    CommandPipeHeader h;
    h.tag = tag;
    h.opcode = opcode;
    h.size = size;
    return h;
}

} // namespace ProviderTesting
