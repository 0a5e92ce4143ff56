// The type library's identifiers, error codes and late-bound member ids as clients compiled
// elsewhere expect them, and the value rules of its enumerations.
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include "Platform/Com/Guid.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace KELvo;
using Platform::GUID;

// Compares the constants and dispatch tables of the model header with literal values written out
// here, so that a change to the header that would break already compiled clients fails a test.
// Most tests walk a local table of cases and print the case's name or value when one differs. The
// late-bound test goes through two helpers: TableOf picks an interface's dispatch table and
// DispIdOf searches it by name and kind. The tests share no state and can run in any order.
struct GuidCase {
    const char* name;
    GUID generated;
    const char* expected;
};

// The identifiers are compared as text, so the expected strings must have the form GuidToString
// gives: braces and upper-case digits. Many belong to one family that differs in the last digits
// of the first group, as AA059BC1 for VirtualPBX and AA059BD0 for IVirtualPBX, where a swapped
// pair is easy to overlook. Others, such as SwitchboardPhone and ISwitchboardLine, lie outside
// that family and can't be derived from a neighbour.
TEST(ModelIdentifiers, LibraryClassesAndInterfacesHaveTheirPublishedIdentifiers)
{
    const GuidCase cases[] = {
        {"KELvoSwitchboard", LIBID_KELvoSwitchboard, "{AA059BC0-B294-4065-A059-162BE3E02E51}"},
        {"VirtualPBX", CLSID_VirtualPBX, "{AA059BC1-B294-4065-A059-162BE3E02E51}"},
        {"SwitchboardLine", CLSID_SwitchboardLine, "{AA059BC2-B294-4065-A059-162BE3E02E51}"},
        {"SwitchboardPrivateLine", CLSID_SwitchboardPrivateLine, "{AA059BC3-B294-4065-A059-162BE3E02E51}"},
        {"SwitchboardCall", CLSID_SwitchboardCall, "{AA059BC4-B294-4065-A059-162BE3E02E51}"},
        {"SwitchboardCallHub", CLSID_SwitchboardCallHub, "{AA059BC5-B294-4065-A059-162BE3E02E51}"},
        {"SwitchboardPhone", CLSID_SwitchboardPhone, "{1BB08AA1-1298-48BA-B62D-AC57521DBD81}"},
        {"IVirtualPBX", IID_IVirtualPBX, "{AA059BD0-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardEventNotification", IID_ISwitchboardEventNotification, "{AA059BD1-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardPrivateLine", IID_ISwitchboardPrivateLine, "{AA059BD2-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardLineEventNotification", IID_ISwitchboardLineEventNotification,
         "{AA059BD3-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardLinePrivateEventNotification", IID_ISwitchboardLinePrivateEventNotification,
         "{AA059BD4-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardLines", IID_ISwitchboardLines, "{AA059BD5-B294-4065-A059-162BE3E02E51}"},
        {"IEnumSwitchboardLine", IID_IEnumSwitchboardLine, "{AA059BD6-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardCall", IID_ISwitchboardCall, "{AA059BD7-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardCallResourceEventNotification", IID_ISwitchboardCallResourceEventNotification,
         "{AA059BD8-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardCalls", IID_ISwitchboardCalls, "{AA059BD9-B294-4065-A059-162BE3E02E51}"},
        {"IEnumSwitchboardCall", IID_IEnumSwitchboardCall, "{AA059BDA-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardCallHub", IID_ISwitchboardCallHub, "{AA059BDB-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardCallHubEventNotification", IID_ISwitchboardCallHubEventNotification,
         "{AA059BDC-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardPhone", IID_ISwitchboardPhone, "{AA059BDD-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardPhoneEventNotification", IID_ISwitchboardPhoneEventNotification,
         "{AA059BDE-B294-4065-A059-162BE3E02E51}"},
        {"ISwitchboardLine", IID_ISwitchboardLine, "{78F928C1-42F0-455C-BF4D-1AAC7DC5CB41}"},
        {"ISwitchboardEventNotification2", IID_ISwitchboardEventNotification2,
         "{D860A009-54DA-4A24-B60B-C8116D6383A0}"},
        {"ISwitchboardPlaceCallParameters", IID_ISwitchboardPlaceCallParameters,
         "{2B8354A5-2BA0-4E82-A34D-C3DC8D85753C}"},
        {"ISwitchboardForwardInfo", IID_ISwitchboardForwardInfo, "{03DFDCD9-A9BB-4301-8329-3EE5D7E1C068}"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on, so one run lists all the identifiers that differ.
        EXPECT_EQ(Platform::GuidToString(c.generated), c.expected) << c.name;
    }
}

// The values have the HRESULT layout: in 0x80040401 the top bit marks a failure, 4 is the
// interface-specific facility and 0x401 is the code. The numbering has gaps, from 0x8004040D to
// 0x80040420 and from 0x80040424 to 0x80040430, so each value is written out instead of counted
// up.
TEST(ModelIdentifiers, ErrorCodesHaveTheirPublishedValues)
{
    struct CodeCase {
        const char* name;
        SWITCHBOARD_ERRORS code;
        // Unsigned, because values from 0x80000000 up don't fit a signed 32-bit integer.
        std::uint32_t expected;
    };
    const CodeCase cases[] = {
        {"SWITCHBOARD_E_INVALID_ADDRESS", SWITCHBOARD_E_INVALID_ADDRESS, 0x80040400},
        {"SWITCHBOARD_E_NO_FREE_LINES", SWITCHBOARD_E_NO_FREE_LINES, 0x80040401},
        {"SWITCHBOARD_E_INVALID_CALL_STATE", SWITCHBOARD_E_INVALID_CALL_STATE, 0x80040402},
        {"SWITCHBOARD_E_INVALID_CONSULT_CALL", SWITCHBOARD_E_INVALID_CONSULT_CALL, 0x80040403},
        {"SWITCHBOARD_E_INVALID_LINE_STATE", SWITCHBOARD_E_INVALID_LINE_STATE, 0x80040404},
        {"SWITCHBOARD_E_CONFERENCE_FULL", SWITCHBOARD_E_CONFERENCE_FULL, 0x80040405},
        {"SWITCHBOARD_E_OPERATION_UNAVAILABLE", SWITCHBOARD_E_OPERATION_UNAVAILABLE, 0x80040406},
        {"SWITCHBOARD_E_INVALID_PARK_ADDRESS", SWITCHBOARD_E_INVALID_PARK_ADDRESS, 0x80040407},
        {"SWITCHBOARD_E_INVALID_GROUPID", SWITCHBOARD_E_INVALID_GROUPID, 0x80040408},
        {"SWITCHBOARD_E_DIAL_WAIT_DIALTONE", SWITCHBOARD_E_DIAL_WAIT_DIALTONE, 0x80040409},
        {"SWITCHBOARD_E_DIAL_WAIT_BILLING", SWITCHBOARD_E_DIAL_WAIT_BILLING, 0x8004040A},
        {"SWITCHBOARD_E_DIAL_WAIT_QUIET", SWITCHBOARD_E_DIAL_WAIT_QUIET, 0x8004040B},
        {"SWITCHBOARD_E_ADDRESS_BLOCKED", SWITCHBOARD_E_ADDRESS_BLOCKED, 0x8004040C},
        {"SWITCHBOARD_E_NO_ASSOCIATED_LINES", SWITCHBOARD_E_NO_ASSOCIATED_LINES, 0x8004040D},
        {"SWITCHBOARD_E_DUPLICATED_LINE_NAME", SWITCHBOARD_E_DUPLICATED_LINE_NAME, 0x80040420},
        {"SWITCHBOARD_E_INVALID_CONFIG_PARAM", SWITCHBOARD_E_INVALID_CONFIG_PARAM, 0x80040421},
        {"SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM", SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM, 0x80040422},
        {"SWITCHBOARD_E_CONFIGURATION_CORRUPTED", SWITCHBOARD_E_CONFIGURATION_CORRUPTED, 0x80040423},
        {"SWITCHBOARD_E_POOL_NOT_FOUND", SWITCHBOARD_E_POOL_NOT_FOUND, 0x80040424},
        {"SWITCHBOARD_E_OVERLOADING_DETECTED", SWITCHBOARD_E_OVERLOADING_DETECTED, 0x80040430},
    };
    for (const auto& c : cases) {
        // The cast brings the enumerator to the unsigned type of the expected value, so the bits
        // are compared without a sign getting in the way.
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), c.expected) << c.name;
        // Returned as method results: each must read as a failure to every caller.
        EXPECT_TRUE(Platform::FAILED(static_cast<Platform::HRESULT>(c.code))) << c.name;
    }
}

// The late-bound id of a member in an interface's dispatch table (bases included).
std::optional<Platform::DISPID> DispIdOf(const Platform::DispTable& table, std::u16string_view name,
                                         Platform::DispKind kind)
{
    for (const auto& m : table.members) {
        // Both parts must match, because a property's get and put are separate entries under one
        // name, as with Treatment. The name is compared exactly, letter case included, and the
        // first match wins.
        if (m.name == name && m.kind == kind) {
            return m.dispid;
        }
    }
    // An empty result and not a special number: 0 and -4 are real ids in the cases below.
    return std::nullopt;
}

// The null pointer carries nothing but its type, which tells DispTableOf the interface meant. The
// table comes back by reference, and the cases below keep that reference.
template <class I>
const Platform::DispTable& TableOf()
{
    return DispTableOf(static_cast<I*>(nullptr));
}

TEST(ModelIdentifiers, LateBoundMembersCarryTheTypeLibraryIds)
{
    using K = Platform::DispKind;
    struct IdCase {
        // A reference, not a copy, so the table must outlive the case that names it.
        const Platform::DispTable& table;
        const char16_t* member;
        // Tells a property's get from its put and from a plain method; without it a case for
        // Treatment wouldn't say which of its two entries is meant.
        K kind;
        Platform::DISPID expected;
    };
    // The low half of a numbered id is the slot: DoNotDisturb at 0x60020009 is slot 9, and
    // SetupConference2 at 0x60020036 is slot 0x36, or 54. Inserting a member in the middle of an
    // interface would shift the slots after it, and a client that stored the old numbers would
    // then call the wrong member.
    const IdCase cases[] = {
        // The default members, reached with DISPID 0.
        {TableOf<IVirtualPBX>(), u"Info", K::PropGet, 0},
        {TableOf<ISwitchboardLines>(), u"Item", K::PropGet, 0},
        {TableOf<ISwitchboardCalls>(), u"Item", K::PropGet, 0},
        {TableOf<ISwitchboardLine>(), u"Name", K::PropGet, 0},
        {TableOf<ISwitchboardCall>(), u"Guid", K::PropGet, 0},
        {TableOf<ISwitchboardCallHub>(), u"Guid", K::PropGet, 0},
        // Collections enumerate through the standard id.
        {TableOf<ISwitchboardLines>(), u"_NewEnum", K::PropGet, -4},
        {TableOf<ISwitchboardCalls>(), u"_NewEnum", K::PropGet, -4},
        // The others by slot from 0x60020000, a put sharing its get's id.
        {TableOf<IVirtualPBX>(), u"_Ping", K::Method, 0x60020005},
        {TableOf<ISwitchboardLine>(), u"DoNotDisturb", K::PropGet, 0x60020009},
        {TableOf<ISwitchboardCall>(), u"Treatment", K::PropGet, 0x6002000F},
        {TableOf<ISwitchboardCall>(), u"Treatment", K::PropPut, 0x6002000F},
        {TableOf<ISwitchboardCall>(), u"AppSpecific", K::PropPut, 0x60020011},
        {TableOf<ISwitchboardCall>(), u"Parties", K::PropGet, 0x60020015},
        {TableOf<ISwitchboardCall>(), u"NoHoldConference2", K::Method, 0x6002001E},
        {TableOf<ISwitchboardCall>(), u"GenerateDigits", K::Method, 0x60020028},
        {TableOf<ISwitchboardCall>(), u"SetupConference2", K::Method, 0x60020036},
        {TableOf<ISwitchboardCall>(), u"IdleGuard", K::PropGet, 0x6002003A},
        {TableOf<ISwitchboardCallHub>(), u"IdleGuard", K::PropGet, 0x60020008},
        {TableOf<ISwitchboardPlaceCallParameters>(), u"NoAnswerTimeout", K::PropPut, 0x60020016},
        {TableOf<ISwitchboardForwardInfo>(), u"Count", K::PropGet, 0x60020001},
        {TableOf<ISwitchboardPhone>(), u"HookSwitchState", K::PropPut, 0x60020012},
        // The private line is one level further from IDispatch, and inherits the line's ids.
        {TableOf<ISwitchboardPrivateLine>(), u"Name", K::PropGet, 0},
        {TableOf<ISwitchboardPrivateLine>(), u"MessageWaiting", K::PropPut, 0x60030001},
        {TableOf<ISwitchboardPrivateLine>(), u"PlaceCall2", K::Method, 0x60030007},
        {TableOf<ISwitchboardPrivateLine>(), u"SD", K::PropGet, 0x60030014},
    };
    for (const auto& c : cases) {
        // Narrowed character by character for the failure messages, which is enough for the ASCII
        // names in this table.
        std::string name(c.member, c.member + std::char_traits<char16_t>::length(c.member));
        auto id = DispIdOf(c.table, c.member, c.kind);
        // Fatal, because the next line reads the optional, which must not be done when it is
        // empty. A member that isn't found therefore ends the test, and the cases after it stay
        // unchecked.
        ASSERT_TRUE(id.has_value()) << name;
        EXPECT_EQ(*id, c.expected) << name;
    }
}

// A state is one number holding two parts. Busy is 0x101: the group mask leaves 0x100, the
// disconnected group, and the sub-state mask leaves 1, the reason. Code that wants to know just
// whether a call has ended can thus compare the group and ignore the reason.
TEST(ModelIdentifiers, CallStatesSplitIntoGroupAndReason)
{
    EXPECT_EQ(CCR_STATE_DISCONNECTED_BUSY & CCR_STATE_STATE_GROUP_MASK, CCR_STATE_DISCONNECTED_);
    // The sub-state of every disconnected and on-hold state is the reason of the same name.
    struct SubStateCase {
        CCR_STATE state;
        // A plain integer, like the reason below, because the results of masking are integers and
        // the reasons come from more than one set of names.
        std::int32_t group;
        std::int32_t reason;
    };
    // The disconnected and on-hold reasons are separate sets that both start from a NORMAL member,
    // so a reason means something only together with its group.
    const SubStateCase cases[] = {
        {CCR_STATE_DISCONNECTED_NORMAL, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_NORMAL},
        {CCR_STATE_DISCONNECTED_BUSY, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_BUSY},
        {CCR_STATE_DISCONNECTED_BADADDRESS, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_BADADDRESS},
        {CCR_STATE_DISCONNECTED_NOANSWER, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_NOANSWER},
        {CCR_STATE_DISCONNECTED_CANCELLED, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_CANCELLED},
        {CCR_STATE_DISCONNECTED_REJECTED, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_REJECTED},
        {CCR_STATE_DISCONNECTED_FAILED, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_FAILED},
        {CCR_STATE_DISCONNECTED_CONGESTION, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_CONGESTION},
        {CCR_STATE_DISCONNECTED_DONOTDISTURB, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_DONOTDISTURB},
        {CCR_STATE_DISCONNECTED_FORWARDED, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_FORWARDED},
        {CCR_STATE_DISCONNECTED_NODIALTONE, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_NODIALTONE},
        {CCR_STATE_DISCONNECTED_PICKUP, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_PICKUP},
        {CCR_STATE_DISCONNECTED_UNKNOWN, CCR_STATE_DISCONNECTED_, CCR_DISCONNECT_UNKNOWN},
        {CCR_STATE_ONHOLD, CCR_STATE_ONHOLD_, CCR_ONHOLD_NORMAL},
        {CCR_STATE_ONHOLD_PENDING_TRANSFER, CCR_STATE_ONHOLD_, CCR_ONHOLD_PENDING_TRANSFER},
        {CCR_STATE_ONHOLD_PENDING_CONFERENCE, CCR_STATE_ONHOLD_, CCR_ONHOLD_PENDING_CONFERENCE},
    };
    for (const auto& c : cases) {
        // The two halves are checked apart, so a failure shows whether a state moved to another
        // group or changed its number within it.
        EXPECT_EQ(c.state & CCR_STATE_STATE_GROUP_MASK, c.group) << std::hex << c.state;
        EXPECT_EQ(c.state & CCR_STATE_SUBSTATE_MASK, c.reason) << std::hex << c.state;
    }
}

TEST(ModelIdentifiers, BitSetsCombineAsPublished)
{
    // The off-hook state is the three off-hook states together, and excludes on-hook.
    EXPECT_EQ(SwitchboardPhoneHookSwitchState_OffHook,
              SwitchboardPhoneHookSwitchState_Mic | SwitchboardPhoneHookSwitchState_Speaker |
                  SwitchboardPhoneHookSwitchState_MicSpeaker);
    // With no bit in common, one AND is enough to tell off-hook from on-hook, whichever of the
    // three off-hook states applies.
    EXPECT_EQ(SwitchboardPhoneHookSwitchState_OffHook & SwitchboardPhoneHookSwitchState_OnHook, 0);

    // An origin of 0x113: outgoing, from outside, picked up.
    const std::int32_t origin = 0x113;
    // Direction, source and reason are each read by masking and then comparing for equality, while
    // Spy is a flag tested by itself and must be absent from this value.
    EXPECT_EQ(origin & SwitchboardCallOrigin_DirectionMask, SwitchboardCallOrigin_Outgoing);
    EXPECT_EQ(origin & SwitchboardCallOrigin_SourceMask, SwitchboardCallOrigin_External);
    EXPECT_EQ(origin & SwitchboardCallOrigin_ReasonMask, SwitchboardCallOrigin_Pickup);
    EXPECT_EQ(origin & SwitchboardCallOrigin_Spy, 0);

    // The last of the 33 button functions, and the last call operation bit.
    EXPECT_EQ(SwitchboardPhoneButtonFunction_None, 32);
    // Bit 20. Operations are kept as a set of bits, so renumbering one would change what a stored
    // or passed set means.
    EXPECT_EQ(SwitchboardCallOperation_SetupConference, 0x100000);
    // Bit 9, in the separate set of line operations.
    EXPECT_EQ(SwitchboardLineOperation_MediaDetection, 0x200);
}

} // namespace
