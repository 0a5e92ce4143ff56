// The fiber call server: calls and casts run one at a time in posting order on the server's
// fiber; a failing call reaches its caller as the server's exception and the server goes on;
// the stop message ends the loop and what is behind it never runs.
#include "Components/MediaServer/utils/server.h"

#include "Platform/Fiber/Runtime.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Platform::S_OK;

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Platform::Fiber::Start(), S_OK); }
    void TearDown() override
    {
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        EXPECT_EQ(Platform::Fiber::Stop(), S_OK);
    }
    // Runs the body on a fiber of its own and waits for it to end.
    void OnFiber(std::function<void()> body)
    {
        Testing::Gate done;
        ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
            body();
            done.Open();
        }),
                  S_OK);
        ASSERT_TRUE(done.Wait());
    }
};

struct Tag16 {
    std::uint32_t words[4];
};

TEST_F(ServerTest, CallsReturnTheirResultsAndRunOnTheServersFiber)
{
    OnFiber([] {
        utils::Server server = utils::Server::create();
        Platform::Fiber::Fiber* ran_on = nullptr;
        server.call([&] { ran_on = Platform::Fiber::CurrentFiber(); });
        EXPECT_EQ(ran_on, server.fiber());
        EXPECT_NE(ran_on, Platform::Fiber::CurrentFiber());
        const Tag16 tag = server.call([] { return Tag16{{1, 0x20002, 0x10001, 1}}; });
        EXPECT_EQ(tag.words[1], 0x20002u);
        EXPECT_EQ(tag.words[3], 1u);
        const std::string text = server.call([] { return std::string("held"); });
        EXPECT_EQ(text, "held");
        server.stop();
    });
}

// A throwing call, a throwing cast, then a cast before a call from the same fiber: the caller
// sees the server's exception, nothing of the cast's, and the cast has run when the call returns.
TEST_F(ServerTest, ThrowingCallsAndCastsLeaveTheServerServing)
{
    OnFiber([] {
        utils::Server server = utils::Server::create();
        std::string caught;
        try {
            server.call([]() -> int { throw std::runtime_error("inner text"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, "Utils::Server::Call Exception Occured");
        server.cast([] { throw std::logic_error("nobody hears this"); });
        std::vector<int> order;
        server.cast([&] { order.push_back(1); });
        server.cast([&] { order.push_back(2); });
        server.call([&] { order.push_back(3); });
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(server.call([] { return 7; }), 7);
        server.stop();
    });
}

// Callers on several fibers are served in posting order, one function at a time.
TEST_F(ServerTest, CallsFromSeveralFibersRunOneAtATime)
{
    utils::Server server;
    OnFiber([&] { server = utils::Server::create(); });
    int inside = 0, most = 0, total = 0;
    Testing::Counter finished;
    for (int f = 0; f < 8; ++f)
        ASSERT_EQ(Platform::Fiber::CreateFiber([&] {
            for (int i = 0; i < 20; ++i)
                server.call([&] {
                    most = std::max(most, ++inside);
                    ++total;
                    --inside;
                });
            finished.Add();
        }),
                  S_OK);
    ASSERT_TRUE(finished.WaitFor(8));
    EXPECT_EQ(total, 160);
    EXPECT_EQ(most, 1);
    OnFiber([&] { server.stop(); });
}

// The stop message ends the loop: a cast behind it never runs, a call behind it fails at once
// instead of waiting for ever, and later posts are dropped.
TEST_F(ServerTest, TheStopMessageEndsTheLoop)
{
    OnFiber([] {
        utils::Server server = utils::Server::create();
        bool ran_before = false, ran_after = false;
        server.cast([&] { ran_before = true; });
        server.stop();
        server.cast([&] { ran_after = true; });
        bool failed = false;
        try {
            server.call([&] { ran_after = true; });
        } catch (const std::exception& e) {
            failed = std::strcmp(e.what(), "Utils::Server::Call Exception Occured") == 0;
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(ran_before);
        EXPECT_FALSE(ran_after);
        failed = false;
        try {
            server.call([&] { ran_after = true; });
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << "the queue is deleted";
        EXPECT_FALSE(ran_after);
    });
}

TEST_F(ServerTest, ACallOffAFiberFails)
{
    utils::Server server;
    OnFiber([&] { server = utils::Server::create(); });
    bool ran = false;
    EXPECT_THROW(server.call([&] { ran = true; }), utils::server_call_error);
    EXPECT_FALSE(ran);
    OnFiber([&] { server.stop(); });
}

} // namespace
