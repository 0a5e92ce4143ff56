// The media server's RTP against real peers through the SIP test peer in its media mode: the
// peers call it (or are called by it) on 127.0.0.1 of a network of the test's own, and the
// media flows between them and 198.18.0.1, where the RTP library takes its ports.
#include "Testing/MediaHost/MediaPeer.h"
#include "Testing/SipPeer/SipPeerFixture.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

namespace {

Testing::TestNetwork network;

std::filesystem::path ScenarioDir() { return SIPP_SCENARIO_DIR; }

class MediaPeers : public Testing::SipPeerFixture {
protected:
    void SetUp() override
    {
        SipPeerFixture::SetUp();
        std::string error;
        ASSERT_TRUE(host.Start({Testing::TestNetwork::First(), 20000, 20100}, error)) << error;
    }
    void TearDown() override
    {
        SipPeerFixture::TearDown();
        media.reset();
        host.Stop();
    }
    void StartMediaPeer(Testing::MediaPeer::Graph graph, std::string digits = {})
    {
        media = std::make_shared<Testing::MediaPeer>(host, graph, std::move(digits));
        Testing::SipPeerSettings settings;
        settings.behaviours = {{"INVITE", Testing::SipBehaviour::AnswerCall}};
        settings.media = media;
        StartPeer(settings);
    }

    Testing::MediaHost host;
    std::shared_ptr<Testing::MediaPeer> media;
};

TEST_F(MediaPeers, SippPlaysSpeechAndEveryRfc2833Digit)
{
    StartMediaPeer(Testing::MediaPeer::Graph::Detector);
    Testing::SippRun run({.scenario = ScenarioDir() / "media_pcap_client.xml",
                          .localPort = Testing::FreeLoopbackPort(),
                          .remotePort = PeerPort(sip::transport_udp),
                          .timeout = std::chrono::seconds(40)});
    EXPECT_EQ(run.Wait(), 0) << run.Report();
    EXPECT_EQ(media->Joined(), 1);
    EXPECT_TRUE(peer.WaitFor("call got BYE", 1));
    // Each digit once, in the order played.
    EXPECT_EQ(media->Digits(), "0123456789*#");
    EXPECT_TRUE(runtime.Call([] {}));
    EXPECT_EQ(media->Sessions(), 0) << "the session goes with the call";
}

} // namespace
