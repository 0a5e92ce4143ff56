// The seams between call control, the media layer and the call legs: a reported call reaches
// whatever call control is set, or is refused without one; sessions come from the factory
// that is set, or none.
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Testing/CannedRtpSession.h"
#include "Testing/FakeCallControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A leg that notes what call control asked of it.
class NotingLeg final : public cc::abstract_call_leg {
public:
    // The three plain notes share one list with set_sink, so a test can check the order across all
    // of them and not just that each happened.
    void alert(std::uint32_t) override { asked.push_back("alert"); }
    void connect() override { asked.push_back("connect"); }
    void disconnect(std::uint32_t) override { asked.push_back("disconnect"); }
    // Notes the sink first, then reports null media to it from inside this call, so call control
    // must be ready for its sink before its own set_sink returns.
    void set_sink(cc::call_leg_sink_ref sink) override
    {
        asked.push_back(sink ? "sink" : "no sink");
        if (sink)
            sink->media(nullptr);
    }
    std::vector<std::string> asked;
};

TEST(CallControl, AReportedCallReachesTheCallControlThatIsSet)
{
    const cc::call_info info{"2001", "Reception", "+74951234567", "Ivan"};
    auto refused = utils::make_counted<NotingLeg>();
    // No FakeCallControl has been constructed yet, so the leg gets a single disconnect and is
    // never given a sink or alerted.
    cc::report_incoming_call(info, refused);
    EXPECT_EQ(refused->asked, std::vector<std::string>{"disconnect"}) << "nobody to take it";

    // Constructing the fake is all it takes to have the next report reach it; nothing here
    // registers it by hand.
    Testing::FakeCallControl control;
    control.cue = Testing::FakeCallControl::Cue::AlertThenConnect;
    auto leg = utils::make_counted<NotingLeg>();
    cc::report_incoming_call(info, leg);
    ASSERT_EQ(control.Calls().size(), 1u);
    EXPECT_EQ(control.Calls()[0].info.calling_display_name, "Ivan");
    EXPECT_EQ(leg->asked, (std::vector<std::string>{"sink", "alert", "connect"}));
    // The null media that the leg sent from set_sink shows up as an event of call 0, so the sink
    // it was given is tied to that call.
    EXPECT_EQ(control.Events(0), std::vector<std::string>{"no media"});
}

TEST(CallControl, SessionsComeFromTheFactoryThatIsSet)
{
    media_control::media_options options;
    options.set_codec_enabled(1, true);
    options.set_codec_enabled(3, true);
    EXPECT_FALSE(media_control::make_rtp_session(options, 0x0100007f));

    Testing::CannedRtpSessions sessions;
    const media_control::rtp_session_ref session = media_control::make_rtp_session(options, 0x0100007f);
    ASSERT_TRUE(session);
    const std::string sdp = session->describe();
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(" RTP/AVP 8 101\r\n"), std::string::npos) << sdp;
    EXPECT_TRUE(session->take_remote_description("v=0\r\n"));
    // The flag is changed after the session was made and still governs it, so the same description
    // that passed a moment ago now fails.
    sessions.refuse_descriptions = true;
    EXPECT_FALSE(session->take_remote_description("v=0\r\n"));
    // The refused description is recorded too, hence 2 and not 1.
    EXPECT_EQ(sessions.taken.size(), 2u);
    sessions.fail_creation = true;
    EXPECT_FALSE(media_control::make_rtp_session(options, 0x0100007f));
}

} // namespace
