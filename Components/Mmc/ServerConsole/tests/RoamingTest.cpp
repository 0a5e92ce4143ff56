// The Roaming page's model: the boxes of each stored type, the controls after each change,
// and the chooser's placement as stored, with the placements that are ignored.
#include "Components/Mmc/ServerConsole/Users/Roaming.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

TEST(ServerConsoleRoamingTest, TypesShowAsBoxesAndBoxesGiveTypes)
{
    // The last box is the forwarded one and the middle box its opposite. Type 1 has roaming off
    // and still shows forwarded set, so the two never agree in any of the three types.
    EXPECT_EQ(BoxesOfType(1), (RoamingBoxes{false, false, true}));
    EXPECT_EQ(BoxesOfType(2), (RoamingBoxes{true, true, false}));
    EXPECT_EQ(BoxesOfType(3), (RoamingBoxes{true, false, true}));
    // A type outside 1 to 3 gives no boxes at all, so a caller has to test the result before
    // reading it.
    for (int other : {0, 4, -1}) EXPECT_FALSE(BoxesOfType(other)) << other;
    // A stored type comes back through its boxes.
    for (int type : {1, 2, 3}) EXPECT_EQ(TypeOfBoxes(BoxesOfType(type)->enable, BoxesOfType(type)->forwarded), type);

    // The expected type follows from the first two inputs: 1 with roaming off, otherwise 3 when
    // forwarded and 2 when not. The last expected flag is set only when roaming is on and listed
    // is true.
    struct Case {
        bool enable, forwarded, listed;
        RoamingControls expected;
    };
    const Case cases[] = {
        // Roaming off: the radio buttons disabled, "User unavailable" the opposite of the other.
        {false, true, true, {1, {false, false, true}, false, false, false}},
        {false, false, false, {1, {false, true, false}, false, false, false}},
        {true, false, false, {2, {true, true, false}, true, true, false}},
        {true, false, true, {2, {true, true, false}, true, true, true}},
        {true, true, true, {3, {true, false, true}, true, true, true}},
        {true, true, false, {3, {true, false, true}, true, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoamingControlStates(c.enable, c.forwarded, c.listed), c.expected)
            << c.enable << c.forwarded << c.listed;
}

TEST(ServerConsoleRoamingTest, ThePlacementIsKeptAsFortyFourBytesAndABadOneIsIgnored)
{
    // The record is a four-byte length followed by these ten values of four bytes each, 4 + 10 * 4
    // = 44. The value at index i starts at byte 4 + 4 * i, so 120, at index 6, starts at byte 28,
    // and the first -32000, at index 4, at byte 20.
    const WindowPlacement placement{0, 1, -1, -1, -32000, -32000, 120, 80, 620, 480};
    const auto stored = EncodePlacement(placement);
    const std::vector<std::uint8_t> bytes(stored.begin(), stored.end());
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<std::uint8_t>{44, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 28, bytes.begin() + 32),
              (std::vector<std::uint8_t>{120, 0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 20, bytes.begin() + 24),
              (std::vector<std::uint8_t>{0x00, 0x83, 0xFF, 0xFF})) << "-32000, little-endian";
    EXPECT_EQ(DecodePlacement(bytes), placement);

    // Works on a copy, so each bad record differs from the good one in a single byte.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        auto copy = bytes;
        copy[at] = value;
        return copy;
    };
    auto shorter = bytes;
    shorter.pop_back();
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodePlacement({}));
    EXPECT_FALSE(DecodePlacement(shorter));
    EXPECT_FALSE(DecodePlacement(longer));
    // The length is checked twice: the buffer must hold 44 bytes, and the record's own first field
    // must say 44 too.
    EXPECT_FALSE(DecodePlacement(changed(0, 40))) << "another record length";
    // Each coordinate of the normal rectangle zero, then negative.
    for (std::size_t at : {28u, 32u, 36u, 40u}) {
        // All four bytes are cleared because a coordinate may use more than one: 620 is 0x026C,
        // and clearing its low byte alone would leave 512.
        auto zero = bytes;
        std::fill(zero.begin() + static_cast<std::ptrdiff_t>(at), zero.begin() + static_cast<std::ptrdiff_t>(at) + 4, 0);
        EXPECT_FALSE(DecodePlacement(zero)) << at;
        // The fourth byte is the highest in little-endian order, so 0x80 there sets the sign bit:
        // 120 becomes 0x80000078, a negative number.
        EXPECT_FALSE(DecodePlacement(changed(at + 3, 0x80))) << at;
    }
}

} // namespace
} // namespace KELvo::ServerConsole
