// The media facade's reading of the RTP port ranges, in process: each range is tried alone, so
// one without a value or one the RTP library refuses is told to the event log and the next is
// still read. (The library takes no loopback address: every range here is refused, which
// shows the ranges after a bad one are reached.)
#include "Components/MediaServer/Voxcore/media_facade.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace Reg = Platform::Registry;

constexpr const char* kRanges = "software\\VORQUEN\\Dored Everer\\configuration\\rtp\\rtp_port_ranges";

std::string EventLogText()
{
    std::ifstream in(Platform::LogDir() / "events.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(VoxcoreMediaFacade, PortRangesAreReadOneByOne)
{
    utils::open_event_log();
    // The program's other cases share the log: only what this one adds counts.
    const std::size_t before = EventLogText().size();
    // No ranges yet: the key is made, and nothing is told.
    media_control::load_rtp_port_ranges();
    Reg::Key made;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kRanges, made, Reg::KEY_READ), 0);
    EXPECT_EQ(EventLogText().substr(before).find("RTP port range"), std::string::npos);

    const msc::reg_record ranges = msc::node(msc::node(msc::open_configuration_root(), "rtp"), "rtp_port_ranges");
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const msc::reg_record first = msc::create_record(ranges, "a");
    ASSERT_EQ(msc::reg_write_dword(first, "if_address", loopback), 0);
    ASSERT_EQ(msc::reg_write_dword(first, "lower", 31000), 0); // and no "upper"
    const msc::reg_record second = msc::create_record(ranges, "b");
    ASSERT_EQ(msc::reg_write_dword(second, "if_address", loopback), 0);
    ASSERT_EQ(msc::reg_write_dword(second, "lower", 31000), 0);
    ASSERT_EQ(msc::reg_write_dword(second, "upper", 31010), 0);
    media_control::load_rtp_port_ranges();
    const std::string events = EventLogText().substr(before);
    EXPECT_EQ(Count(events, "Exception occured: Dored Everer Configuration Error"), 1u) << "the range without its upper port\n" << events;
    EXPECT_EQ(Count(events, "Exception occured: Failed to initialize RTP port range (127.0.0.1:31000:31010)"), 1u) << events;
    utils::close_event_log();
}

} // namespace
