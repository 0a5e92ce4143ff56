#include <gtest/gtest.h>

#include "Components/MediaServer/utils/rp_stream.h"

#include <vector>

namespace {

// A player request of stream 0x01020304 asking for 4096 bytes, as request number 0x0506,
// written out by hand.
TEST(RpStreamTest, TheHeaderIsTwelveLittleEndianBytes)
{
    utils::rp_stream_header h;
    h.id = 0x01020304;
    h.length = 4096;
    h.seq = 0x0506;
    std::uint8_t bytes[12];
    utils::write_rp_stream_header(h, bytes);
    const std::vector<std::uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 1, 0, 0, 0, 0x00, 0x10, 0x06, 0x05};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 12), expected);

    utils::rp_stream_header back;
    ASSERT_TRUE(utils::read_rp_stream_header(bytes, sizeof bytes, back));
    EXPECT_EQ(back.id, h.id);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.length, 4096);
    EXPECT_EQ(back.seq, 0x0506);
    EXPECT_FALSE(utils::read_rp_stream_header(bytes, 11, back));
}

} // namespace
