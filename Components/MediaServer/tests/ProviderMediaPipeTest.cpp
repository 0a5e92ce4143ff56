// The provider's media-pipe client against the media service's stand-in: messages to the
// sink of their stream over the one connection, the stream table's references, writes that
// wait while the socket is full and complete in order on the reader thread, over-long
// messages, and a Stop that waits for the reader.
#include "Components/MediaServer/Provider/MediaPipe.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Platform;
using namespace VoxcoreBridge;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Message(std::uint32_t id, std::size_t length, std::uint8_t fill)
{
    Bytes m(length, fill);
    std::memcpy(m.data(), &id, sizeof id);
    return m;
}

class CountedSink : public MediaStreamSink {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    void OnMediaMessage(const std::uint8_t* message, std::size_t length) override
    {
        if (onMessage)
            onMessage();
        std::lock_guard<std::mutex> g(lock);
        got.emplace_back(message, message + length);
        count.Add();
    }
    std::vector<Bytes> Got()
    {
        std::lock_guard<std::mutex> g(lock);
        return got;
    }

    std::atomic<int> refs{0};
    std::function<void()> onMessage;
    std::mutex lock;
    std::vector<Bytes> got;
    Testing::Counter count;
};

class Completions : public CompletionOwner {
public:
    void OnWriteComplete(std::uint32_t bytes, std::uint32_t error) override
    {
        std::lock_guard<std::mutex> g(lock);
        outcomes.emplace_back(bytes, error);
        threads.push_back(std::this_thread::get_id());
        count.Add();
    }
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outcomes;
    std::vector<std::thread::id> threads;
    Testing::Counter count;
};

class ProviderMediaPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Fiber::Start(), S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        ASSERT_EQ(client.Connect(), S_OK);
        ASSERT_TRUE(service->WaitMediaClient());
    }
    void TearDown() override
    {
        client.Stop();
        client.UnregisterStream(7);
        client.UnregisterStream(9);
        service.reset();
        EXPECT_EQ(Fiber::Stop(), S_OK);
    }

    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    CountedSink a, b; // unregistered by TearDown
    MediaPipeClient client;
};

TEST_F(ProviderMediaPipeTest, StreamsOfOneConnectionReachTheirOwnSinks)
{
    client.RegisterStream(7, &a);
    client.RegisterStream(9, &b);
    service->SendMedia(Message(7, 40, 1));
    service->SendMedia(Message(5, 40, 2)); // nobody's: dropped
    service->SendMedia(Message(9, 300, 3));
    service->SendMedia(Message(7, 8, 4));
    ASSERT_TRUE(a.count.WaitFor(2));
    ASSERT_TRUE(b.count.WaitFor(1));
    EXPECT_EQ(a.Got(), (std::vector<Bytes>{Message(7, 40, 1), Message(7, 8, 4)}));
    EXPECT_EQ(b.Got(), (std::vector<Bytes>{Message(9, 300, 3)}));
}

TEST_F(ProviderMediaPipeTest, TableHoldsOneReferenceToTheSinkOfAnId)
{
    client.RegisterStream(7, &a);
    EXPECT_EQ(a.refs, 1);
    client.RegisterStream(7, &b);
    EXPECT_EQ(a.refs, 0) << "the replaced sink is released";
    EXPECT_EQ(b.refs, 1);
    service->SendMedia(Message(7, 16, 1));
    ASSERT_TRUE(b.count.WaitFor(1));
    EXPECT_TRUE(a.Got().empty());
    // The reader's own reference for the call goes once the sink has returned.
    ASSERT_TRUE(Testing::Eventually([&] { return b.refs == 1; }));
    client.UnregisterStream(7);
    EXPECT_EQ(b.refs, 0);
    client.UnregisterStream(7); // not present: ignored
    EXPECT_EQ(b.refs, 0);
}

TEST_F(ProviderMediaPipeTest, TheReaderHoldsTheSinkItCalledUntilItReturns)
{
    // A stream's last message makes its owner let go of the id, and the service may give
    // the id to another stream at once: the reader's reference for the call still holds
    // the sink it called, and it releases that sink, not the id's new one.
    std::atomic<int> calledDuring{-1}, newDuring{-1};
    a.onMessage = [&] {
        client.UnregisterStream(7);
        client.RegisterStream(7, &b);
        calledDuring = a.refs.load();
        newDuring = b.refs.load();
    };
    client.RegisterStream(7, &a);
    service->SendMedia(Message(7, 16, 1));
    ASSERT_TRUE(a.count.WaitFor(1));
    EXPECT_EQ(calledDuring, 1) << "only the reader's reference is left";
    EXPECT_EQ(newDuring, 1);
    ASSERT_TRUE(Testing::Eventually([&] { return a.refs == 0; }));
    EXPECT_EQ(b.refs, 1);
}

TEST_F(ProviderMediaPipeTest, StopLetsGoOfTheStreamsStillRegistered)
{
    // A player whose call ended before the service's end of its stream never unregisters
    // it: the table must not hold it (and through it the provider and the server process)
    // once the pipe has stopped.
    client.RegisterStream(7, &a);
    client.RegisterStream(9, &b);
    service->SendMedia(Message(7, 16, 1));
    ASSERT_TRUE(a.count.WaitFor(1));
    client.Stop();
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);
    client.UnregisterStream(7); // gone already: ignored
    EXPECT_EQ(a.refs, 0);
}

TEST_F(ProviderMediaPipeTest, WritesWaitWhileTheSocketIsFullAndCompleteInOrderOnTheReader)
{
    service->HoldMedia();
    Completions done;
    constexpr int kMessages = 600;
    for (int i = 0; i < kMessages; ++i) {
        Bytes m = Message(static_cast<std::uint32_t>(i), 4096, static_cast<std::uint8_t>(i));
        ASSERT_EQ(client.Write(m.data(), m.size(), &done), S_OK) << i;
    }
    // 2.4 MB cannot all be in the socket: some writes wait for the service to read.
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_LT(done.count.Value(), kMessages);
    service->ResumeMedia();
    ASSERT_TRUE(done.count.WaitFor(kMessages));
    ASSERT_TRUE(service->WaitMedia(kMessages));
    auto received = service->MediaReceived();
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)],
                  Message(static_cast<std::uint32_t>(i), 4096, static_cast<std::uint8_t>(i)))
            << i;
    std::lock_guard<std::mutex> g(done.lock);
    for (std::size_t i = 0; i < done.outcomes.size(); ++i) {
        EXPECT_EQ(done.outcomes[i], std::make_pair(4096u, 0u)) << i;
        EXPECT_NE(done.threads[i], std::this_thread::get_id()) << "completions come on the reader thread";
    }
}

TEST_F(ProviderMediaPipeTest, MessagesOverSixtyFourKibibytesAreDroppedWhole)
{
    client.RegisterStream(7, &a);
    Completions done;
    Bytes huge = Message(7, 65537, 9);
    EXPECT_EQ(client.Write(huge.data(), huge.size(), &done), E_INVALIDARG);
    service->SendMedia(huge);
    service->SendMedia(Message(7, 65536, 5));
    ASSERT_TRUE(a.count.WaitFor(1));
    ASSERT_TRUE(Fiber::WaitIdle());
    EXPECT_EQ(a.Got(), (std::vector<Bytes>{Message(7, 65536, 5)}));
    EXPECT_EQ(done.count.Value(), 0);
}

TEST_F(ProviderMediaPipeTest, StopReturnsOnlyAfterTheReaderEnded)
{
    Testing::Gate entered, leave;
    std::atomic<bool> left{false};
    a.onMessage = [&] {
        entered.Open();
        leave.Wait();
        left = true;
    };
    client.RegisterStream(7, &a);
    service->SendMedia(Message(7, 16, 1));
    ASSERT_TRUE(entered.Wait());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        client.Stop();
        stopped = true;
        EXPECT_TRUE(left) << "Stop returned while the reader was still in a sink";
    });
    leave.Open();
    stopper.join();
    EXPECT_TRUE(stopped);
    Completions done;
    Bytes m = Message(7, 16, 1);
    EXPECT_EQ(client.Write(m.data(), m.size(), &done), E_HANDLE);
}

TEST(ProviderMediaPipeConnectTest, ConnectWithoutTheServiceFails)
{
    Testing::TempStateRoot root;
    MediaPipeClient client;
    EXPECT_EQ(client.Connect(), HRESULT_FROM_WIN32(2)); // ERROR_FILE_NOT_FOUND
}

} // namespace
