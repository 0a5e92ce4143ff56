// The conversation assembler: the records it keeps per call identifier and the rules of
// the user journal list.
#include "Components/Logging/CallLedger/ConversationAssembler.h"
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"

namespace KELvo::CallLedger::Tests {
namespace {

// Times here are doubles counted in days, so a second is 1/86400 and every milestone is written as
// kDay plus a number of seconds times this.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kDay = 46000.0;
constexpr std::int32_t kCallId = 7;

// Gives each leg index a fixed identifier, 0x1000 for leg 0 and 0x1001 for leg 1, so the calls
// that register a leg and those that pair it name the same one without storing anything.
Platform::GUID LegGuid(std::size_t n)
{
    Platform::GUID g;
    g.Data1 = 0x1000 + static_cast<std::uint32_t>(n);
    return g;
}

// Input for one CallInfo. Two legs with the same user text count as lines of one user, which is
// why the "own second line" case expects no journal record.
struct Leg {
    const char* line;
    const char* user;
    std::int32_t kind;
    bool outbound = false;
    std::int32_t related = 0;
    const char* callerNumber = "";
    const char* callerName = "";
};
// The first two members are indexes into the legs of the same Case, and the order matters: it
// decides which leg is recorded as first.
struct Conv {
    std::size_t first;
    std::size_t second;
    double startSecond;
    double connectedSecond; // negative: never both connected
    double endSecond;
};
struct Case {
    const char* name;
    std::vector<Leg> legs;
    std::vector<Conv> conversations;
    // In milliseconds: with 5000, a conversation of 4 s falls inside the delay and one of 6 s
    // outside it.
    std::uint32_t transferDelay; // 0: the value is missing
    // Each user journal record as "<first line>><second line> <first flags>/<second flags>".
    std::vector<std::string> user;
};

class AssemblerTest : public ::testing::Test {
protected:
    Testing::TempStateRoot stateRoot_;
};

// The external caller, the user's personal attendant and the user's own phone.
const Leg kCaller{"PSTN/1", "PSTN/1", kLineExternal, false, 0, "5550100", "Caller"};
// Differs from kCaller only in the related call 31. With a delay of 5000 and a 4 s attendant
// conversation, this leg's record is dropped while kCaller's is kept.
const Leg kCallerRelated{"PSTN/1", "PSTN/1", kLineExternal, false, 31, "5550100", "Caller"};
// Shares its user with kPhone, so a case holding both shows the attendant's conversation giving
// way to the one on the user's phone.
const Leg kAttendant{"PA/100", "S-1-U", kLinePersonalAttendant};
const Leg kPhone{"SIP/100", "S-1-U", kLineInternal};

TEST_F(AssemblerTest, UserJournalRules)
{
    // In the expected flags 2 is on every leg, 4 marks the receiving leg, 8 is on both legs of a
    // kept attendant conversation, and 16 appears only on its external caller. So 26/14 reads as
    // 2+8+16 and 2+4+8. The receiving leg is the second unless only the second is outbound, which
    // gives 6/2. In the hidden kinds case every leg has a user of its own, so only the line kind
    // can drop a record; of its seven conversations the one with kind 24 remains.
    const std::vector<Case> cases = {
        {"two users", {{"SIP/100", "S-1-U", 1}, {"SIP/200", "S-1-V", 1}}, {{0, 1, 0, 1, 10}}, 0,
         {"SIP/100>SIP/200 2/6"}},
        {"own second line", {{"SIP/100", "S-1-U", 1}, {"SIP/101", "S-1-U", 1}}, {{0, 1, 0, 1, 10}}, 0, {}},
        {"receiving leg is the first when only the second is outbound",
         {{"SIP/100", "S-1-U", 1, false}, {"PSTN/2", "PSTN/2", 2, true}}, {{0, 1, 0, 1, 10}}, 0,
         {"SIP/100>PSTN/2 6/2"}},
        {"hidden line kinds",
         {{"SIP/100", "S-1-U", 1}, {"CONF/IN", "S-1-C", 14}, {"CONF/OUT", "S-1-D", 15}, {"STUB", "S-1-E", 25},
          {"VM", "S-1-F", 5}, {"DA", "S-1-G", 10}, {"REC", "S-1-H", 20}, {"PROXY", "S-1-P", 24}},
         {{0, 1, 0, 1, 9}, {0, 2, 0, 1, 9}, {0, 3, 0, 1, 9}, {0, 4, 0, 1, 9}, {5, 0, 0, 1, 9}, {0, 6, 0, 1, 9},
          {0, 7, 0, 1, 9}},
         0, {"SIP/100>PROXY 2/6"}},
        {"personal attendant then the user's phone", {kCaller, kAttendant, kPhone},
         {{0, 1, 0, 1, 4}, {0, 2, 5, 6, 60}}, 0, {"PSTN/1>SIP/100 2/6"}},
        {"personal attendant alone, no transfer delay", {kCallerRelated, kAttendant}, {{0, 1, 0, 1, 4}}, 0,
         {"PSTN/1>PA/100 26/14"}},
        {"personal attendant alone, 4 s within a delay of 5000", {kCallerRelated, kAttendant}, {{0, 1, 0, 1, 4}},
         5000, {}},
        {"personal attendant alone, 6 s beyond a delay of 5000", {kCallerRelated, kAttendant}, {{0, 1, 0, 1, 6}},
         5000, {"PSTN/1>PA/100 26/14"}},
        {"personal attendant alone, 4 s but no related call", {kCaller, kAttendant}, {{0, 1, 0, 1, 4}}, 5000,
         {"PSTN/1>PA/100 26/14"}},
        {"personal attendant and system attendant never connected",
         {{"SA", "S-1-SA", kLineSystemAttendant}, kAttendant}, {{0, 1, 0, -1, 4}}, 0, {}},
        {"personal attendant and system attendant connected", {{"SA", "S-1-SA", kLineSystemAttendant}, kAttendant},
         {{0, 1, 0, 1, 4}}, 0, {"SA>PA/100 10/14"}},
        {"a personal attendant's own call without the attendant flag",
         {kAttendant, {"SIP/200", "S-1-V", 1}}, {{0, 1, 0, 1, 4}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Registry::Key key = LedgerKey();
        // The state root is shared by all cases of this test, so a case without a delay must
        // delete the value, or it would run with the 5000 of an earlier one.
        if (c.transferDelay)
            ASSERT_EQ(key.SetDword("TransferDelay", c.transferDelay), 0);
        else
            key.DeleteValue("TransferDelay");
        // A new assembler for each case, made after the setting is in place, so no leg or record
        // carries over under the reused identifiers.
        CConversationAssembler a;
        for (std::size_t i = 0; i < c.legs.size(); ++i) {
            const Leg& l = c.legs[i];
            CallInfo info;
            info.lineId = l.line;
            info.userIdentity = l.user;
            info.lineKind = l.kind;
            info.outbound = l.outbound;
            info.relatedCallId = l.related;
            info.callerNumber = l.callerNumber;
            info.callerName = l.callerName;
            a.AddCallInfo(LegGuid(i), info);
        }
        // Both the leg information and this list must exist before a conversation begins; without
        // either, BeginConversation adds nothing.
        a.OpenCallId(kCallId);
        for (const Conv& v : c.conversations) {
            const auto first = LegGuid(v.first), second = LegGuid(v.second);
            a.BeginConversation(kCallId, {}, first, second, 2, kDay + v.startSecond * kSecond);
            // Skipping the call leaves the connected time at 0. That alone separates the two
            // system attendant cases: never connected gives no record, connected gives 10/14.
            if (v.connectedSecond >= 0)
                a.SetBothConnected(kCallId, {}, first, second, kDay + v.connectedSecond * kSecond);
            a.EndConversation(kCallId, {}, first, second, kDay + v.endSecond * kSecond, 256);
        }
        // The copy is unfiltered and still counts conversations the journal hides. It has to come
        // before TakeUserConversations, which removes the list.
        EXPECT_EQ(a.CopyConversations(kCallId).size(), c.conversations.size());
        std::vector<std::string> user;
        for (const ConversationRecord& r : a.TakeUserConversations(kCallId)) {
            user.push_back(r.first.lineId + ">" + r.second.lineId + " " + std::to_string(r.first.flags) + "/" +
                           std::to_string(r.second.flags));
            // Comparing the two tests with "not equal" fails both when neither leg is receiving
            // and when both are.
            EXPECT_NE((r.first.flags & kLegReceiving) != 0, (r.second.flags & kLegReceiving) != 0)
                << "flag 4 on exactly one leg";
        }
        EXPECT_EQ(user, c.user);
        EXPECT_TRUE(a.CopyConversations(kCallId).empty()) << "the identifier's list is gone";
        EXPECT_TRUE(a.TakeUserConversations(kCallId).empty());
    }
}

// Neither leg has a caller number and only the second has a caller name, so the first leg's own
// "100" becomes "<Unknown>" and its "owner" becomes "Vic".
TEST_F(AssemblerTest, AttendantFirstLegTakesTheCallersNumberAndName)
{
    CConversationAssembler a;
    const Leg legs[] = {{"PA/100", "S-1-U", kLinePersonalAttendant}, {"PA/200", "S-1-V", kLinePersonalAttendant, false, 0, "", "Vic"}};
    for (std::size_t i = 0; i < 2; ++i) {
        CallInfo info;
        info.lineId = legs[i].line;
        info.userIdentity = legs[i].user;
        info.userName = "owner";
        info.userDialAddress = "100";
        info.lineKind = legs[i].kind;
        info.callerNumber = legs[i].callerNumber;
        info.callerName = legs[i].callerName;
        a.AddCallInfo(LegGuid(i), info);
    }
    a.OpenCallId(kCallId);
    // The conversation is never ended, yet the journal still returns it.
    a.BeginConversation(kCallId, {}, LegGuid(0), LegGuid(1), 2, kDay);
    const auto user = a.TakeUserConversations(kCallId);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].first.userDialAddress, "<Unknown>");
    EXPECT_EQ(user[0].first.userName, "Vic");
    EXPECT_EQ(user[0].first.flags, 2 | 8);
    EXPECT_EQ(user[0].second.flags, 2 | 4 | 8);
}

TEST_F(AssemblerTest, RecordsAndMilestones)
{
    CConversationAssembler a;
    CallInfo outside;
    outside.lineId = "PSTN/1";
    outside.lineKind = kLineExternal;
    // Both legs are outbound and both have a called number, so the line kind alone explains why
    // only the external one keeps it.
    outside.outbound = true;
    outside.calledNumber = "5550199";
    CallInfo inside;
    inside.lineId = "SIP/100";
    inside.lineKind = kLineInternal;
    inside.outbound = true;
    inside.calledNumber = "200";
    a.AddCallInfo(LegGuid(0), outside);
    a.AddCallInfo(LegGuid(1), inside);
    a.AddCallInfo(LegGuid(2), inside);

    // No list for the identifier, or a leg whose information is gone: nothing is added.
    a.BeginConversation(kCallId, {}, LegGuid(0), LegGuid(1), 2, kDay);
    EXPECT_TRUE(a.CopyConversations(kCallId).empty());
    a.OpenCallId(kCallId);
    // Leg 2 was registered with the same information as leg 1, so the missing record below can
    // only come from this drop.
    a.DropCallInfo(LegGuid(2));
    a.BeginConversation(kCallId, {}, LegGuid(1), LegGuid(2), 2, kDay);
    EXPECT_TRUE(a.CopyConversations(kCallId).empty());

    // Two records of the same legs: every milestone acts on the first.
    a.BeginConversation(kCallId, {}, LegGuid(1), LegGuid(0), 2, kDay + 1 * kSecond);
    // The start differs by a second but the legs are the same, so nothing in the later calls tells
    // the two records apart.
    a.BeginConversation(kCallId, {}, LegGuid(1), LegGuid(0), 2, kDay + 2 * kSecond);
    a.OpenCallId(kCallId); // a second open keeps the list
    a.MarkConference(kCallId, {}, LegGuid(1), LegGuid(0));
    a.SetBothConnected(kCallId, {}, LegGuid(1), LegGuid(0), kDay + 3 * kSecond);
    a.EndConversation(kCallId, {}, LegGuid(1), LegGuid(0), kDay + 4 * kSecond, 257);
    a.MarkConference(kCallId, {}, LegGuid(0), LegGuid(1)); // the other order matches nothing
    // Copying leaves the list in place, which the end states further down depend on.
    std::vector<ConversationRecord> all = a.CopyConversations(kCallId);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].type, 3);
    EXPECT_DOUBLE_EQ(all[0].bothConnectedTime, kDay + 3 * kSecond);
    EXPECT_DOUBLE_EQ(all[0].endTime, kDay + 4 * kSecond);
    EXPECT_EQ(all[0].endState, 257);
    EXPECT_EQ(all[1].type, 2);
    // Zero means the milestone was never reached, so it is compared exactly.
    EXPECT_EQ(all[1].bothConnectedTime, 0.0);
    EXPECT_EQ(all[1].endTime, 0.0);
    // A record holds 256 from its beginning until an end state in range replaces it.
    EXPECT_EQ(all[1].endState, 256);
    // The called number only on the external outbound leg.
    EXPECT_EQ(all[0].first.calledNumber, "");
    EXPECT_EQ(all[0].second.calledNumber, "5550199");
    EXPECT_EQ(all[0].first.flags, kLegCreated);

    // End states outside the switchboard's 256 to 268 leave it normal.
    for (std::int32_t state : {16, 269, 300, 512, 268}) {
        // Ending an already ended record again is accepted. The states out of range keep the 257
        // stored earlier rather than going back to 256, and 268 comes last because it overwrites
        // that value.
        a.EndConversation(kCallId, {}, LegGuid(1), LegGuid(0), kDay, state);
        EXPECT_EQ(a.CopyConversations(kCallId)[0].endState, state == 268 ? 268 : 257) << state;
    }
}

} // namespace
} // namespace KELvo::CallLedger::Tests
