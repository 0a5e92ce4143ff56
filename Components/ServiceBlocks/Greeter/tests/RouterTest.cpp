// The router's branch for a call on the fake telephony context: the peer call it takes the
// line from, the facts it reads from the two calls and the locator, and the rules' answer.
#include "Components/ServiceBlocks/Greeter/Router.h"

#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace KELvo::Greeter {
namespace {

using Testing::CFakeCall;
using Testing::CFakeSwitchboardCall;
using Testing::CFakeSwitchboardLine;
using Testing::Session;
namespace Tel = Platform::Telephony;

// The stored text of rules, each a list of conditions, in an evaluation order.
std::u16string Rules(std::vector<std::vector<std::function<std::unique_ptr<AA::CRoutingCondition>()>>> rules,
                     std::vector<std::int32_t> order = {})
{
    AA::CRouterData data;
    for (const auto& conditions : rules) {
        AA::CRoutingRule rule;
        // A std::function needs a copyable target, and a lambda holding a unique_ptr is not one.
        // So each condition comes as a factory, and every call of make() builds a new object for
        // its rule to own.
        for (const auto& make : conditions) rule.AddCondition(make());
        data.AddRule(rule);
    }
    // Orders count rules from 0 while the router answers branches from 1: with {2, 0} the third
    // rule is tried first, and its answer is 3. An empty list leaves the order as AddRule built
    // it.
    if (!order.empty()) data.order = order;
    CTextArchive archive;
    // The rules travel as text because RouteSessionCall takes them in stored form, so each case
    // also passes through the router's reading of them.
    data.Serialize(archive);
    return archive.Text();
}

// Serves the condition types whose Data() is a list of CCallerID, here those for the caller,
// called and redirecting numbers. In a pattern '?' stands for exactly one character and a final
// '*' for at least one: "555*" takes 55512 but not 555.
template <class C>
std::function<std::unique_ptr<AA::CRoutingCondition>()> Numbers(std::u16string pattern)
{
    return [pattern] {
        auto c = std::make_unique<C>();
        c->Data().push_back(AA::CCallerID{pattern, 2});
        return c;
    };
}
// Start and end are minutes of the day, both included: 1080 is 18:00 and still holds, 18:01 is
// 1081 and does not. In days, bit n is the day of week n with Sunday as 0: 62 is bits 1 to 5, so
// Wednesday (3, value 8) is in and Saturday (6, value 64) is out. An interval whose start is after
// its end does not run past midnight: 1320-120 fails at 23:00.
std::function<std::unique_ptr<AA::CRoutingCondition>()> Weekly(std::int16_t start, std::int16_t end, std::uint16_t days)
{
    return [=] {
        auto c = std::make_unique<AA::CDateTimeIntervalCondition>();
        AA::CRoutingDateTimeInterval_One one;
        one.start = start;
        one.end = end;
        one.days = days;
        c->Data().push_back(one);
        return c;
    };
}
// The name is compared without regard to case, and with the line of the peer, not of the session
// call.
std::function<std::unique_ptr<AA::CRoutingCondition>()> Line(std::u16string name)
{
    return [name] {
        auto c = std::make_unique<AA::CAddressIDCondition>();
        c->Data().push_back(AA::CAddressID{name});
        return c;
    };
}
// The condition holds when the call's type has the bit given in the mask; the cases below pass one
// bit at a time.
std::function<std::unique_ptr<AA::CRoutingCondition>()> CallType(std::uint32_t mask)
{
    return [mask] {
        auto c = std::make_unique<AA::CCallTypeCondition>();
        c->Data().mask = mask;
        return c;
    };
}
// Carries no data of its own. The fake calls report no fax tone, so a rule with this condition
// does not hold here.
std::function<std::unique_ptr<AA::CRoutingCondition>()> FaxTone()
{
    return [] { return std::make_unique<AA::CFaxToneCondition>(); };
}

// 2026-03-04 is a Wednesday, 2026-03-07 a Saturday.
AA::CSystemTime At(std::uint16_t day, std::uint16_t dow, std::uint16_t hour, std::uint16_t minute)
{
    // CSystemTime has the day of week before the day of the month, the reverse of this function's
    // parameters; swapping them would test another weekday without any compile error.
    return AA::CSystemTime{2026, 3, dow, day, hour, minute, 0, 0};
}

class RouterTest : public Testing::CallControlTest {
protected:
    void TearDown() override
    {
        // Route sets the time source through a free function, outside the fixture, so it would
        // outlast the test if it were not reset here.
        AA::SetRoutingLocalTime({});
        Testing::CallControlTest::TearDown();
    }

    // A session call of call id 7 and its peer on the line "INTERNAL2" of the given kind.
    struct Call {
        Platform::ComPtr<CFakeCall> call = CFakeCall::Make(u"Session", Tel::CS_CONNECTED, 7);
        Platform::ComPtr<CFakeCall> peer = CFakeCall::Make(u"INTERNAL2", Tel::CS_CONNECTED, 7);
        // Its call id 8 differs from the session's 7. If the router took just any other call of
        // the group as the peer, it would find this one first and read the line "Other".
        Platform::ComPtr<CFakeCall> stranger = CFakeCall::Make(u"Other", Tel::CS_CONNECTED, 8);
        // A number is read only with its address type: phone numbers, as a line reports them.
        Call()
        {
            for (auto item : {Tel::CIL_CALLERIDADDRESSTYPE, Tel::CIL_CALLEDIDADDRESSTYPE, Tel::CIL_CONNECTEDIDADDRESSTYPE,
                              Tel::CIL_REDIRECTIONIDADDRESSTYPE, Tel::CIL_REDIRECTINGIDADDRESSTYPE})
                call->SetInfo(item, 1);
        }
    };

    // Builds a session around c.call, fixes the local time at now and returns the router's branch:
    // the 1-based number of the first rule in order that holds, or 0 when none does or there is no
    // peer.
    std::int32_t Route(const std::u16string& rules, Call& c, AA::CSystemTime now, bool withPeer = true)
    {
        AA::SetRoutingLocalTime([now] { return now; });
        Session s(c.call);
        // The context holds the session's call itself, an unrelated call and the peer.
        std::vector<Platform::ComPtr<CFakeCall>> group{c.call, c.stranger};
        // The peer goes in last, so the router has to pass over the session's own call and the
        // stranger to reach it.
        if (withPeer) group.push_back(c.peer);
        s.context->SetGroup(group);
        return RouteSessionCall(rules, s.session.Get(), locator_.Locator().Get());
    }

    // Belongs to the fixture, so a line added once is seen by every Route call of the same test.
    Testing::FakeLocator locator_;
};

TEST_F(RouterTest, TheRulesAnswerForTheCallsFacts)
{
    // Minute 1080, the very end of the 540-1080 interval, so the common time of the cases is also
    // a boundary check.
    const AA::CSystemTime wednesday1800 = At(4, 3, 18, 0);
    // One row of the table: call sets facts on a new Call before routing, and branch is the
    // expected answer.
    struct Case {
        const char* what;
        std::u16string rules;
        std::function<void(Call&)> call;
        AA::CSystemTime now;
        std::int32_t branch;
    } cases[] = {
        {"order 2 then 0 with both holding", Rules({{Weekly(0, 1439, 0x7F)}, {FaxTone()}, {Weekly(0, 1439, 0x7F)}}, {2, 0}),
         [](Call&) {}, wednesday1800, 3},
        {"weekdays 540-1080 on Wednesday at 18:00", Rules({{Weekly(540, 1080, 62)}}), [](Call&) {}, wednesday1800, 1},
        {"weekdays 540-1080 at 18:01", Rules({{Weekly(540, 1080, 62)}}), [](Call&) {}, At(4, 3, 18, 1), 0},
        {"weekdays 540-1080 on Saturday", Rules({{Weekly(540, 1080, 62)}}), [](Call&) {}, At(7, 6, 12, 0), 0},
        {"1320-120 at 23:00", Rules({{Weekly(1320, 120, 0x7F)}}), [](Call&) {}, At(4, 3, 23, 0), 0},
        {"555? against 5551", Rules({{Numbers<AA::CCallerIDCondition>(u"555?")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"5551"); }, wednesday1800, 1},
        {"555? against 555", Rules({{Numbers<AA::CCallerIDCondition>(u"555?")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"555"); }, wednesday1800, 0},
        {"555? against 55512", Rules({{Numbers<AA::CCallerIDCondition>(u"555?")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"55512"); }, wednesday1800, 0},
        {"555* against 55512", Rules({{Numbers<AA::CCallerIDCondition>(u"555*")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"55512"); }, wednesday1800, 1},
        {"555* against 555", Rules({{Numbers<AA::CCallerIDCondition>(u"555*")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"555"); }, wednesday1800, 0},
        {"called number of the session call", Rules({{Numbers<AA::CCalledIDCondition>(u"100")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_CALLEDIDNUMBER, u"100"); }, wednesday1800, 1},
        {"the peer's numbers are not read", Rules({{Numbers<AA::CCallerIDCondition>(u"5551")}}),
         [](Call& c) { c.peer->SetInfo(Tel::CIS_CALLERIDNUMBER, u"5551"); }, wednesday1800, 0},
        {"Internal2 against the peer's line INTERNAL2", Rules({{Line(u"Internal2")}}), [](Call&) {}, wednesday1800, 1},
        {"not the session call's line", Rules({{Line(u"Session")}}), [](Call&) {}, wednesday1800, 0},
        {"fax tone only", Rules({{FaxTone()}}), [](Call&) {}, wednesday1800, 0},
        {"bit 64 for an origin other than outbound", Rules({{CallType(64)}}),
         [](Call& c) { c.call->SetInfo(Tel::CIL_ORIGIN, 0x80); }, wednesday1800, 1},
        {"bit 128 for an outbound origin", Rules({{CallType(128)}}),
         [](Call& c) { c.call->SetInfo(Tel::CIL_ORIGIN, 1); }, wednesday1800, 1},
        {"bit 32 never", Rules({{CallType(32)}}), [](Call&) {}, wednesday1800, 0},
        {"a redirected call is a blind transfer", Rules({{CallType(AA::kCallBlindTransfer)}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_REDIRECTINGIDNUMBER, u"301"); }, wednesday1800, 1},
        {"a dial assistant's redirect is none", Rules({{CallType(AA::kCallBlindTransfer)}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_REDIRECTINGIDNUMBER, u"802"); }, wednesday1800, 0},
        {"and its number is empty for the rules", Rules({{Numbers<AA::CRedirectingIDCondition>(u"802")}}),
         [](Call& c) { c.call->SetInfo(Tel::CIS_REDIRECTINGIDNUMBER, u"802"); }, wednesday1800, 0},
        {"a peer with a related call is consultative", Rules({{CallType(AA::kCallConsultative)}}),
         [](Call& c) { c.peer->SetInfo(Tel::CIL_RELATEDCALLID, 12); }, wednesday1800, 1},
        {"the peer's internal switchboard line", Rules({{CallType(AA::kCallInternal)}}),
         [](Call& c) {
             // Only the peer gets a switchboard call. The internal bit can therefore come from
             // nowhere but the peer's line.
             c.peer->SetSwitchboardCall(Platform::ComPtr<KELvo::ISwitchboardCall>(
                 CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_Internal)).Get()));
         },
         wednesday1800, 1},
        {"the peer's external switchboard line", Rules({{CallType(AA::kCallExternal)}}),
         [](Call& c) {
             // The same path as above with the other line kind, which must give the external bit.
             c.peer->SetSwitchboardCall(Platform::ComPtr<KELvo::ISwitchboardCall>(
                 CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_External)).Get()));
         },
         wednesday1800, 1},
        {"a rule without conditions first is passed over", Rules({{}, {Line(u"internal2")}}), [](Call&) {},
         wednesday1800, 2},
    };
    // Makes 802 the number of a dial assistant. That is why a redirect by 802 is neither a blind
    // transfer nor a number for the rules, while 301, unknown to the locator, counts as a
    // transfer.
    KELvo::LmLineInfo assistant{};
    assistant.Kind = LMLK_DIAL_ASSISTANT_LINE;
    assistant.strLineId = Platform::Bstr(u"Assistant");
    assistant.strDialableNumber = Platform::Bstr(u"802");
    locator_.AddLine(assistant);
    for (const auto& c : cases) {
        // A new Call for each row keeps the facts set by one case out of the next.
        Call call;
        c.call(call);
        EXPECT_EQ(Route(c.rules, call, c.now), c.branch) << c.what;
    }
}

// The router Data the scenario editor writes for a rule configured on its pages (its golden
// file): transition 2 of three holds all day for callers "12*".
TEST_F(RouterTest, TheEditorsConfiguredRuleTakesItsTransition)
{
    std::FILE* file = std::fopen(KELVO_ROUTER_RULE_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    std::string text(256, '\0');
    // Shrinks the buffer to the bytes really read, so no trailing zeros reach the parser. The
    // golden file has to fit in the 256 bytes.
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    const Platform::Bstr outer = Platform::Bstr::FromUtf8(text);
    CTextArchive archive(outer.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    ASSERT_EQ(values.size(), 1u);
    // The file is a list with one input, and the rules are the text held inside that input's
    // value, so they are unpacked twice.
    const std::u16string rules(values[0].Value().Str().View());
    // "123" matches "12*" and takes branch 2. "12" leaves nothing for the '*', and "99" does not
    // match, so both take 0. Saturday 23:59 is the last minute of the day, which an all-day rule
    // must still cover.
    for (auto [number, branch] : {std::pair{u"123", 2}, std::pair{u"12", 0}, std::pair{u"99", 0}}) {
        Call call;
        call.call->SetInfo(Tel::CIS_CALLERIDNUMBER, number);
        EXPECT_EQ(Route(rules, call, At(7, 6, 23, 59)), branch) << Platform::Bstr(number).Utf8();
    }
}

TEST_F(RouterTest, ACallWithoutAPeerTakesBranchZero)
{
    Call call;
    // The rule holds at every minute of every day, so the two calls differ only in the peer, and
    // the 0 can only come from its absence.
    EXPECT_EQ(Route(Rules({{Weekly(0, 1439, 0x7F)}}), call, At(4, 3, 12, 0), false), 0);
    EXPECT_EQ(Route(Rules({{Weekly(0, 1439, 0x7F)}}), call, At(4, 3, 12, 0), true), 1);

    // Without the peer nothing is read: the facts stay unfilled.
    const AA::CRoutingCallData none = GatherRoutingFacts(call.call.Get(), nullptr, nullptr, At(4, 3, 12, 0));
    // A time was passed in, yet minuteOfDay stays at -1: the peer is needed before even the
    // clock's facts are filled.
    EXPECT_FALSE(none.filled);
    EXPECT_EQ(none.minuteOfDay, -1);
}

TEST_F(RouterTest, NumbersKeepTheirAddressTypesAndFailedReadsGiveDefaults)
{
    Call call;
    call.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"5551");
    // The Call constructor has already set every address type to 1. Each number here gets its own
    // type, so a number read with another one's type would show up.
    call.call->SetInfo(Tel::CIL_CALLERIDADDRESSTYPE, 1);
    call.call->SetInfo(Tel::CIS_CALLEDIDNUMBER, u"host.example");
    call.call->SetInfo(Tel::CIL_CALLEDIDADDRESSTYPE, 0x10);
    call.call->SetInfo(Tel::CIS_CONNECTEDIDNUMBER, u"10.0.0.1");
    call.call->SetInfo(Tel::CIL_CONNECTEDIDADDRESSTYPE, 0x8);
    call.call->SetInfo(Tel::CIS_REDIRECTIONIDNUMBER, u"a@b");
    call.call->SetInfo(Tel::CIL_REDIRECTIONIDADDRESSTYPE, 0x4);
    call.call->SetInfo(Tel::CIS_REDIRECTINGIDNUMBER, u"301");
    call.call->SetInfo(Tel::CIL_REDIRECTINGIDADDRESSTYPE, 0x20);
    // The locator may be null: the facts are still filled, and the redirecting number 301 is kept.
    const AA::CRoutingCallData f = GatherRoutingFacts(call.call.Get(), call.peer.Get(), nullptr, At(4, 3, 9, 30));
    EXPECT_TRUE(f.filled);
    // 9:30 is 9 * 60 + 30.
    EXPECT_EQ(f.minuteOfDay, 570);
    EXPECT_EQ(f.dayOfWeek, 3);
    EXPECT_EQ(f.caller.number, u"5551");
    EXPECT_EQ(f.caller.addressType, 3);
    EXPECT_EQ(f.redirection.addressType, 4);
    EXPECT_EQ(f.called.addressType, 5) << "a domain name";
    EXPECT_EQ(f.connected.addressType, 6) << "an IP address";
    EXPECT_EQ(f.redirecting.addressType, 2) << "any other type";
    EXPECT_EQ(f.redirecting.number, u"301");
    // The line comes from the peer, while the numbers above come from the session call, whose own
    // line is "Session".
    EXPECT_EQ(f.lineName, u"INTERNAL2");

    // A number whose type cannot be read is empty, of type 2.
    Call unknown;
    // Replaces the call made by the constructor, because that one already has its address types
    // set.
    unknown.call = CFakeCall::Make(u"Session", Tel::CS_CONNECTED, 7);
    unknown.call->SetInfo(Tel::CIS_CALLERIDNUMBER, u"5551");
    const AA::CRoutingCallData g = GatherRoutingFacts(unknown.call.Get(), unknown.peer.Get(), nullptr, At(4, 3, 9, 30));
    EXPECT_EQ(g.caller.number, u"");
    EXPECT_EQ(g.caller.addressType, 2);
    EXPECT_EQ(g.callType, 0u) << "no origin, no line kind: no bits";
    EXPECT_FALSE(f.faxTone);
}

} // namespace
} // namespace KELvo::Greeter
