// The names error texts give call states: every state by its own identifier, group values
// by the member that shares their value, anything else as "<?}".
#include "Components/Switchboard/Model/CallStateNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace KELvo;

struct NameCase {
    std::int32_t state;
    const char16_t* name;
};

std::string Narrow(std::u16string_view s)
{
    return std::string(s.begin(), s.end()); // the names are ASCII
}

TEST(ModelCallStateNames, EveryStateIsNamedByItsOwnIdentifier)
{
    const NameCase cases[] = {
        {0x10, u"CCR_STATE_UNKNOWN"},
        {0x11, u"CCR_STATE_DIALTONE"},
        {0x12, u"CCR_STATE_DIALING"},
        {0x13, u"CCR_STATE_PROCEEDING"},
        {0x14, u"CCR_STATE_RINGBACK"},
        {0x20, u"CCR_STATE_OFFERED"},
        {0x21, u"CCR_STATE_ACCEPTED"},
        {0x40, u"CCR_STATE_CONNECTED"},
        {0x41, u"CCR_STATE_CONNECTED_HELD"},
        {0x80, u"CCR_STATE_ONHOLD"},
        {0x81, u"CCR_STATE_ONHOLD_PENDING_TRANSFER"},
        {0x82, u"CCR_STATE_ONHOLD_PENDING_CONFERENCE"},
        {0x100, u"CCR_STATE_DISCONNECTED_NORMAL"},
        {0x101, u"CCR_STATE_DISCONNECTED_BUSY"},
        {0x102, u"CCR_STATE_DISCONNECTED_BADADDRESS"},
        {0x103, u"CCR_STATE_DISCONNECTED_NOANSWER"},
        {0x104, u"CCR_STATE_DISCONNECTED_CANCELLED"},
        {0x105, u"CCR_STATE_DISCONNECTED_REJECTED"},
        {0x106, u"CCR_STATE_DISCONNECTED_FAILED"},
        {0x107, u"CCR_STATE_DISCONNECTED_CONGESTION"},
        {0x108, u"CCR_STATE_DISCONNECTED_DONOTDISTURB"},
        {0x109, u"CCR_STATE_DISCONNECTED_FORWARDED"},
        {0x10A, u"CCR_STATE_DISCONNECTED_NODIALTONE"},
        {0x10B, u"CCR_STATE_DISCONNECTED_PICKUP"},
        {0x10C, u"CCR_STATE_DISCONNECTED_UNKNOWN"},
        {0x200, u"CCR_STATE_IDLE"},
        {0x201, u"CCR_STATE_IDLE_TRANSFER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(CallStateName(c.state)), Narrow(c.name)) << std::hex << "state 0x" << c.state;
    }
    // The group values are no names of their own: they read as the member sharing them.
    EXPECT_EQ(CallStateName(CCR_STATE_INPROGRESS_), u"CCR_STATE_UNKNOWN");
    EXPECT_EQ(CallStateName(CCR_STATE_DISCONNECTED), u"CCR_STATE_DISCONNECTED_NORMAL");
    EXPECT_EQ(CallStateName(CCR_STATE_IDLE_), u"CCR_STATE_IDLE");
}

TEST(ModelCallStateNames, ValuesThatAreNoStateReadAsUnknownMark)
{
    // Between groups, past the last sub-state of a group, the masks, and out of range.
    const std::int32_t values[] = {0, 0xF, 0x15, 0x22, 0x30, 0x42, 0x83, 0x10D, 0x1FF, 0x202, 0xFF0, 0x400, -1,
                                   static_cast<std::int32_t>(0x80000000u)};
    for (std::int32_t v : values) {
        EXPECT_EQ(CallStateName(v), u"<?}") << std::hex << "value 0x" << v;
    }
}

} // namespace
