#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>

#include "Components/MediaServer/utils/ipv4.h"

namespace {

TEST(WriteIpv4Test, LowestAddressedByteFirst)
{
    for (const char* text : {"192.0.2.7", "0.0.0.0", "255.255.255.255", "10.0.200.1"}) {
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, text, &address), 1);
        std::ostringstream out;
        utils::write_ipv4(out, address.s_addr);
        EXPECT_EQ(out.str(), text);
    }
}

} // namespace
