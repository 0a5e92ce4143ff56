// The D channel of two ports end to end on the fiber runtime: each port's Q.921 server sends
// through its HDLC encoder, the test moves each turn's D-channel block to the other port's
// decoder as the card would every 30 ms, and the virtual clock drives the link's timers.
#include "Components/MediaServer/isdn/hdlc_resources.h"
#include "Components/MediaServer/isdn/q921_server.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Port {
    explicit Port(bool network)
    {
        decoder = utils::make_counted<Hdlc::Decoder>(
            [this](const std::uint8_t* f, std::size_t n) { server->post_frame(f, n); });
        encoder = utils::make_counted<Hdlc::Encoder>(block.data(), block.size());
        Q921::Handlers h;
        h.send = [this](const std::uint8_t* f, std::size_t n) { encoder->post_frame(f, n); };
        h.iframe = [this](const std::uint8_t* m, std::size_t n) { got.emplace_back(m, m + n); };
        h.established = [this] { ++ups; };
        h.released = [this] { ++downs; };
        server = utils::make_counted<Q921::Server>(network, h);
        decoder->start();
        encoder->start();
        server->start();
    }
    void stop()
    {
        server->stop();
        decoder->post_new<utils::StopEvent>();
        encoder->post_new<utils::StopEvent>();
    }

    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(240, 0xFF);
    utils::ref<Hdlc::Decoder> decoder;
    utils::ref<Hdlc::Encoder> encoder;
    utils::ref<Q921::Server> server;
    std::vector<std::string> got;
    int ups = 0, downs = 0;
};

class IsdnLinkFiber : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK); }
    void TearDown() override
    {
        user.reset();
        network.reset();
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
    }

    // One card turn per 30 ms: both encoders fill their blocks and each block reaches the
    // other side's decoder.
    void turns(int n)
    {
        for (int i = 0; i < n; ++i) {
            user->encoder->post_fill();
            network->encoder->post_fill();
            ASSERT_TRUE(Platform::Fiber::WaitIdle());
            network->decoder->post_raw(user->block.data(), user->block.size());
            user->decoder->post_raw(network->block.data(), network->block.size());
            ASSERT_TRUE(Platform::Fiber::WaitIdle());
            clock.advance(std::chrono::milliseconds(30));
            ASSERT_TRUE(Platform::Fiber::WaitIdle());
        }
    }

    Testing::VirtualClock clock;
    std::unique_ptr<Port> user, network;
};

TEST_F(IsdnLinkFiber, TwoPortsEstablishCarryMessagesAndChangeRoles)
{
    user = std::make_unique<Port>(false);
    network = std::make_unique<Port>(true);
    // A message posted while the link is down waits for establishment.
    const std::string early = "early";
    user->server->post_message(reinterpret_cast<const std::uint8_t*>(early.data()), early.size());
    turns(40); // 1.2 s: the first SABMEs went out at one second
    EXPECT_EQ(user->ups, 1);
    EXPECT_EQ(network->ups, 1);
    EXPECT_EQ(network->got, std::vector<std::string>{"early"});

    for (const std::string m : {"one", "two", "three"})
        network->server->post_message(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    turns(5);
    EXPECT_EQ(user->got, (std::vector<std::string>{"one", "two", "three"}));

    // The ports swap roles: both links drop at once and come up again in the new roles.
    user->server->restart(true);
    network->server->restart(false);
    turns(40);
    EXPECT_EQ(user->downs, 1);
    EXPECT_EQ(user->ups, 2);
    EXPECT_EQ(network->ups, 2);
    const std::string after = "after";
    user->server->post_message(reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    turns(5);
    EXPECT_EQ(network->got, (std::vector<std::string>{"early", "after"}));

    // An idle link stays up: the poll after ten seconds is answered.
    turns(400);
    EXPECT_EQ(user->downs, 1);
    EXPECT_EQ(network->downs, 1);

    user->stop();
    network->stop();
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(user->downs, 2);
}

} // namespace
