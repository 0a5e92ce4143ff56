// RTP sessions for tests of the call legs: each describes itself with valid SDP offering the
// codecs it was made with, and takes any remote description unless the test says otherwise.
// The factory is set while a CannedRtpSessions object lives.
//
//   Testing::CannedRtpSessions sessions;        // sessions.fail_creation, refuse_descriptions
//   ... media_control::make_rtp_session(...) ...
//   EXPECT_EQ(sessions.taken.size(), 1u);
#pragma once
#include "Components/MediaServer/callcontrol/media_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace Testing {

// Sets itself up as the source of RTP sessions: the constructor installs Make as the factory, and
// each session Make builds keeps a reference back to this object. A session writes the remote
// descriptions it is offered into the shared list here and reads its answer from the flag here, so
// this object must outlive any use of take_remote_description. Nothing is locked, so flags and
// lists are for one thread at a time.
class CannedRtpSessions {
public:
    class Session final : public media_control::rtp_session {
    public:
        Session(CannedRtpSessions& owner, const media_control::media_options& options, std::uint32_t address,
                std::uint16_t port)
            : owner_(owner), options_(options), address_(address), port_(port)
        {
        }
        // Builds the SDP from the options alone and opens no socket. With codecs {1, 3}, port
        // 20002 and ptime 20 the media line is "m=audio 20002 RTP/AVP 8 101", followed by the maps
        // for 8 and 101 and "a=ptime:20".
        std::string describe() override
        {
            char ip[INET_ADDRSTRLEN] = "0.0.0.0";
            in_addr in{};
            // Copied unchanged, so the address must already be in network byte order.
            in.s_addr = address_;
            inet_ntop(AF_INET, &in, ip, sizeof ip);
            std::string formats, maps;
            // Formats keep the order of the codec list; a number other than 1, 2 or 3 adds
            // nothing.
            for (const std::int32_t codec : options_.codecs) {
                if (codec == 1) {
                    formats += " 8";
                    maps += "a=rtpmap:8 PCMA/8000\r\n";
                } else if (codec == 2) {
                    formats += " 0";
                    maps += "a=rtpmap:0 PCMU/8000\r\n";
                } else if (codec == 3) {
                    formats += " 101";
                    maps += "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
                }
            }
            std::string sdp = "v=0\r\no=- " + std::to_string(port_) + " 1 IN IP4 " + ip + "\r\ns=-\r\nc=IN IP4 " + ip +
                              "\r\nt=0 0\r\nm=audio " + std::to_string(port_) + " RTP/AVP" + formats + "\r\n" + maps;
            if (options_.ptime != 0)
                sdp += "a=ptime:" + std::to_string(options_.ptime) + "\r\n";
            return sdp;
        }
        bool take_remote_description(std::string_view sdp) override
        {
            // Noted before the answer is given, so refused descriptions are counted too.
            owner_.taken.emplace_back(sdp);
            return !owner_.refuse_descriptions;
        }
        void close() override { closed = true; }
        void shut_down() override {}

        const media_control::media_options& options() const { return options_; }
        bool closed = false;

    private:
        CannedRtpSessions& owner_;
        media_control::media_options options_;
        std::uint32_t address_;
        std::uint16_t port_;
    };

    CannedRtpSessions()
    {
        // Set before the factory, and cleared after it in the destructor, so an installed Make
        // finds its owner. Lifetimes must not overlap: the end of either object removes the
        // factory for both.
        current() = this;
        media_control::set_rtp_session_factory(&Make);
    }
    ~CannedRtpSessions()
    {
        media_control::set_rtp_session_factory(nullptr);
        current() = nullptr;
    }
    CannedRtpSessions(const CannedRtpSessions&) = delete;
    CannedRtpSessions& operator=(const CannedRtpSessions&) = delete;

    bool fail_creation = false;
    bool refuse_descriptions = false;
    // Holds a reference to each session, so a test can still read closed after the code under test
    // has let go.
    std::vector<utils::ref<Session>> made;
    std::vector<std::string> taken; // every remote description offered to any session

private:
    static CannedRtpSessions*& current()
    {
        static CannedRtpSessions* sessions = nullptr;
        return sessions;
    }
    static media_control::rtp_session_ref Make(const media_control::media_options& options, std::uint32_t address,
                                               std::uint32_t)
    {
        CannedRtpSessions* self = current();
        // A failed creation adds nothing to made and so uses up no port.
        if (!self || self->fail_creation)
            return nullptr;
        // The first session gets 20000, the third 20004; emptying made starts the numbers again.
        const auto port = static_cast<std::uint16_t>(20000 + 2 * self->made.size());
        auto session = utils::make_counted<Session>(*self, options, address, port);
        self->made.push_back(session);
        return session;
    }
};

} // namespace Testing
