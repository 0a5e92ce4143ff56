// The machine's own services of the console's editors: the interface addresses it offers, and
// an expiry in local time.
#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"
#include "Components/MediaServer/msc/access_policies.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <ctime>

namespace {

// Checks the console's machine-backed services: the listed interface addresses hold neither
// loopback nor zero, and an expiry follows the process's time zone.
TEST(EditorServicesTest, LocalAddressesLeaveOutLoopback)
{
    for (const std::uint32_t octets : msc::system_local_addresses()) {
        in_addr address{};
        // The octets are in network byte order, so ntohl moves the first octet to the top, where
        // the shift isolates it.
        address.s_addr = octets;
        EXPECT_NE(ntohl(address.s_addr) >> 24, 127u);
        EXPECT_NE(octets, 0u);
    }
}

TEST(EditorServicesTest, ExpiryInTheLocalTimeZone)
{
    using namespace std::chrono;
    const auto services = msc::system_editor_services();
    const std::int64_t filetime =
        msc::timestamp_data_policy::from_time_point(sys_days{year{2027} / 3 / 14} + hours{12} + minutes{30} + seconds{5});
    {
        // The variable alone is not enough: tzset makes the C library read it again.
        Testing::ScopedEnv zone("TZ", "UTC");
        ::tzset();
        EXPECT_EQ(services->render_expiry(filetime), u"2027-03-14 12:30:05");
    }
    {
        // POSIX counts offsets westwards, so -3 lies three hours ahead of UTC and 12:30:05 becomes
        // 15:30:05.
        Testing::ScopedEnv zone("TZ", "MSK-3");
        ::tzset();
        EXPECT_EQ(services->render_expiry(filetime), u"2027-03-14 15:30:05");
    }
    ::tzset();
    EXPECT_FALSE(services->report_refusal);
}

} // namespace
