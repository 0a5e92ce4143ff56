// Boards and trunks on the simulated runtime: the boards that the hardware configuration
// yields, the trunks' start (Enable and their "Set Parameter" messages), the clock reference
// that follows the trunks' line clocks, the named event that re-sends every parameter, and the
// lookup of a trunk by card and trunk number.
#include "BriskSupport.h"

#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"

#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace {

using namespace BriskTest;

constexpr Tag kBoard{1, 0, BRisk::kAny, BRisk::kAny};
constexpr Tag kTrunk0{1, 0, BRisk::type_trunk, 0};
constexpr Tag kTrunk1{1, 0, BRisk::type_trunk, 1};

class BriskBoardTest : public Fixture {
protected:
    void StartBoards()
    {
        Start();
        ASSERT_TRUE(wait_count(BRisk::op_enable, kTrunk0, 1));
        ASSERT_TRUE(wait_count(BRisk::op_enable, kTrunk1, 1));
        ASSERT_TRUE(Registered(kTrunk0));
        ASSERT_TRUE(Registered(kTrunk1));
    }
    std::vector<std::uint8_t> number(std::uint32_t n)
    {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &n, 4);
        return b;
    }
};

// Only a board key with a name and a signature becomes a board, with its two trunks; a board of
// card 0x1A gets the card word 0x1A001A.
TEST_F(BriskBoardTest, BoardsOfTheConfigurationAndTheirTrunks)
{
    hw.board(0, "Card0");
    hw.board(1, "Card1", false);
    hw.board(0x1a, "Card26");
    StartBoards();
    ASSERT_TRUE(wait_count(BRisk::op_enable, {1, 0x1A001A, BRisk::type_trunk, 1}, 1));
    EXPECT_TRUE(Registered(kBoard));
    EXPECT_TRUE(Registered({1, 0x1A001A, BRisk::kAny, BRisk::kAny}));
    EXPECT_EQ(Find({1, 0x10001, BRisk::kAny, BRisk::kAny}), nullptr) << "no signature, no board";
    EXPECT_EQ(count_of(BRisk::op_enable, {1, 0x10001, BRisk::type_trunk, 0}), 0u);

    utils::ref<Isdn::Port> port, none_card, none_trunk;
    OnFiber([&] {
        port = BRisk::brisk_find_port(26, 1);
        none_card = BRisk::brisk_find_port(5, 0);
        none_trunk = BRisk::brisk_find_port(26, 2);
    });
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(BRisk::same_tag(dynamic_cast<BRisk::Port&>(*port).tag(), {1, 0x1A001A, BRisk::type_trunk, 1}));
    EXPECT_EQ(none_card, nullptr);
    EXPECT_EQ(none_trunk, nullptr);
    port.reset();
}

// Each trunk sends its parameters after "Enable": a number in 4 bytes, a text with its NUL.
TEST_F(BriskBoardTest, TrunksSendTheirParameters)
{
    hw.board(0, "Card0");
    Platform::Registry::Key t0 = hw.parameters("1\\0\\10001\\0");
    t0.SetDword("1f", 2048);
    t0.SetString("20", "E1");
    hw.parameters("1\\0\\10001\\1").SetDword("3", 1);
    StartBoards();
    ASSERT_TRUE(wait_count(BRisk::op_set_parameter, BRisk::no_tag, 3));
    const auto sent = requests_of(BRisk::op_set_parameter, kTrunk0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.Param, 0x1Fu);
    EXPECT_EQ(sent[0].header.Context, 0u);
    EXPECT_EQ(sent[0].body, number(2048));
    EXPECT_EQ(sent[1].header.Param, 0x20u);
    EXPECT_EQ(sent[1].body, (std::vector<std::uint8_t>{'E', '1', 0}));
    const auto other = requests_of(BRisk::op_set_parameter, kTrunk1);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].body, number(1));
    // After "Enable" on each trunk.
    const auto all = sim::requests();
    const auto first_enable = std::find_if(all.begin(), all.end(), [](const sim::Message& m) {
        return m.header.Opcode == BRisk::op_enable && BRisk::same_tag(m.header.tag, kTrunk0);
    });
    const auto first_parameter = std::find_if(all.begin(), all.end(), [](const sim::Message& m) {
        return m.header.Opcode == BRisk::op_set_parameter && BRisk::same_tag(m.header.tag, kTrunk0);
    });
    EXPECT_LT(first_enable - all.begin(), first_parameter - all.begin());
}

TEST_F(BriskBoardTest, TheClockReferenceFollowsTheTrunksLineClocks)
{
    hw.board(0, "Card0");
    StartBoards();
    auto body_naming = [](std::uint32_t trunk) {
        std::vector<std::uint8_t> b(28, 0);
        const std::int32_t head[3] = {-1, 0, 0};
        const Tag t{1, 0, BRisk::type_trunk, trunk};
        std::memcpy(b.data(), head, 12);
        std::memcpy(b.data() + 12, &t, 16);
        return b;
    };
    struct Step {
        Tag trunk;
        std::uint32_t present;
        std::vector<std::uint8_t> body;
    } steps[] = {
        {kTrunk1, 1, body_naming(1)},
        {kTrunk0, 1, body_naming(0)}, // trunk 0 is preferred
        {kTrunk0, 0, body_naming(1)},
        {kTrunk1, 0, std::vector<std::uint8_t>(28, 0)},
    };
    std::size_t n = 0;
    for (const Step& s : steps) {
        sim::raise_event(s.trunk, BRisk::evt_clock_state, s.present);
        ASSERT_TRUE(wait_count(BRisk::op_clock_reference, kBoard, ++n));
        EXPECT_EQ(requests_of(BRisk::op_clock_reference, kBoard).back().body, s.body) << "step " << n;
    }
}

// Signalling the named event re-sends the parameters of every registered resource, the
// board's own with the index -1, and the board names keep working.
TEST_F(BriskBoardTest, TheNamedEventResendsEveryParameter)
{
    hw.board(0, "Card0");
    hw.parameters("1\\0").SetDword("7", 70);
    hw.parameters("1\\0\\10001\\0").SetDword("1f", 2048);
    StartBoards();
    OnFiber([] { BRisk::brisk_watch_configuration(); });
    ASSERT_TRUE(wait_count(BRisk::op_set_parameter, kTrunk0, 1));
    EXPECT_EQ(count_of(BRisk::op_set_parameter, {1, 0, BRisk::type_trunk, BRisk::kAny}), 0u);

    Platform::Sync::Event signal;
    ASSERT_EQ(Platform::Sync::Event::Open(BRisk::kConfigurationEvent, signal), Platform::S_OK);
    ASSERT_EQ(signal.Set(), Platform::S_OK);
    ASSERT_TRUE(wait_count(BRisk::op_set_parameter, kTrunk0, 2));
    ASSERT_TRUE(wait_count(BRisk::op_set_parameter, {1, 0, BRisk::type_trunk, BRisk::kAny}, 1));
    const auto board = requests_of(BRisk::op_set_parameter, {1, 0, BRisk::type_trunk, BRisk::kAny});
    EXPECT_EQ(board[0].header.Param, 7u);
    utils::ref<Isdn::Port> port;
    OnFiber([&] { port = BRisk::brisk_find_port(0, 0); });
    EXPECT_NE(port, nullptr) << "the names were rebuilt";
    port.reset();

    OnFiber([] { BRisk::brisk_unwatch_configuration(); });
    signal.Close();
    EXPECT_TRUE(Testing::Eventually([] {
        Platform::Sync::Event gone;
        return Platform::FAILED(Platform::Sync::Event::Open(BRisk::kConfigurationEvent, gone));
    })) << "the event goes with the watch";
}

// Opens the watched event, as the server's own user or, with "nobody", as a user outside its
// group: 0 when it opened, 1 when it was refused.
KELVO_CHILD_PART(OpenTheConfigurationEvent)
{
    constexpr gid_t kNoGroup = 65534;
    constexpr uid_t kNobody = 65534;
    if (!args.empty() && args[0] == "nobody" &&
        (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0))
        return 90;
    Platform::Sync::Event event;
    return Platform::FAILED(Platform::Sync::Event::Open(BRisk::kConfigurationEvent, event)) ? 1 : 0;
}

TEST_F(BriskBoardTest, TheNamedEventIsRefusedOutsideTheServersGroup)
{
    hw.board(0, "Card0");
    StartBoards();
    OnFiber([] { BRisk::brisk_watch_configuration(); });
    Testing::ChildProcess own("OpenTheConfigurationEvent", {"server"});
    EXPECT_EQ(own.Join(), 0);
    Testing::ChildProcess other("OpenTheConfigurationEvent", {"nobody"});
    EXPECT_EQ(other.Join(), 1);
}

// "Incoming" events whose body is no tag are dropped; the trunk goes on.
TEST_F(BriskBoardTest, AMalformedIncomingIsDropped)
{
    hw.board(0, "Card0");
    StartBoards();
    sim::raise_event(kTrunk0, BRisk::evt_incoming, 0, {1, 2, 3});
    sim::raise_event(kTrunk0, BRisk::evt_incoming, 0, std::vector<std::uint8_t>(20, 0));
    sim::raise_event(kTrunk0, BRisk::evt_incoming, 0, sim::tag_body({1, 0, BRisk::type_call, 3}));
    ASSERT_TRUE(wait_count(BRisk::op_enable, {1, 0, BRisk::type_call, 3}, 1));
    EXPECT_EQ(count_of(BRisk::op_enable), 3u) << "two trunks and the one well-formed call";
}

} // namespace
