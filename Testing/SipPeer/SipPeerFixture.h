// The fixture of tests against real SIP peers: the media service's runtime with the SIP
// test peer on a UDP and a TCP listener of 127.0.0.1, stopped at the end of the test, and
// the checks of the peer's counts.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <string>

#include "Testing/SipPeer/MediaRuntime.h"
#include "Testing/SipPeer/SipPeer.h"

namespace Testing {

using SipPeerCountMap = std::map<std::string, int, std::less<>>;

inline sip::transport_address Loopback(std::uint32_t kind, std::uint16_t port)
{
    return sip::transport_address::make(kind, htonl(INADDR_LOOPBACK), port);
}

class SipPeerFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime.Start()); }

    void TearDown() override
    {
        EXPECT_TRUE(runtime.Call([&] { peer.Stop(); }));
        runtime.Stop();
    }

    // The peer on a UDP and a TCP listener of its own.
    void StartPeer(SipPeerSettings settings = {})
    {
        settings.listeners = {Loopback(sip::transport_udp, 0), Loopback(sip::transport_tcp, 0)};
        Platform::HRESULT started = Platform::E_FAIL;
        ASSERT_TRUE(runtime.Call([&] { started = peer.Start(settings); }));
        ASSERT_EQ(started, Platform::S_OK);
        ASSERT_EQ(peer.Listeners().size(), 2u);
    }

    std::uint16_t PeerPort(std::uint32_t kind) const
    {
        for (const sip::transport_address& a : peer.Listeners())
            if (a.kind == kind)
                return ntohs(a.address.sin_port);
        return 0;
    }

    // Waits until each count has reached its value, then checks that none went past it:
    // the peer counts after its real peer ends, and nothing more may come.
    void ExpectCounts(const SipPeerCountMap& expected)
    {
        for (const auto& [key, n] : expected)
            if (n > 0) {
                EXPECT_TRUE(peer.WaitFor(key, n)) << key;
            }
        // Whatever the last message caused on the main queue has run.
        ASSERT_TRUE(runtime.Call([] {}));
        const SipPeerCountMap all = peer.Counts();
        for (const auto& [key, n] : expected) {
            const auto found = all.find(key);
            EXPECT_EQ(found == all.end() ? 0 : found->second, n) << key;
        }
    }

    int CountOf(std::string_view key) const { return peer.Count(key); }

    MediaRuntime runtime;
    SipPeer peer;
};

} // namespace Testing
