// BlindTransfer's branches, GetPartyCall's search by call identifier and GetCallInfo's
// report, on the fake telephony context.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

using Strings = std::vector<std::string>;

// The same busy result gives branch 1 without "ExtendedError" and 4 with level 1 or 2, so the
// parameter alone moves the branch.
TEST_F(CallControlTest, BlindTransferNumbersTheRequestsResultByExtendedError)
{
    BlockHarness<CBlindTransfer> transfer;
    struct Case {
        const char* name;
        // nullopt leaves the parameter out altogether, which differs from passing a level of 0.
        std::optional<Variant> level;
        std::uint32_t result;
        std::int32_t branch;
    };
    const Case cases[] = {
        {"transferred", std::nullopt, 0, 0},
        {"busy, no detail", std::nullopt, 0x80040034, 1},
        {"busy at level 1", Variant(std::int32_t{1}), 0x80040034, 4},
        {"busy at level 2", Variant(std::int32_t{2}), 0x80040034, 4},
        {"unavailable at level 2", Variant(u"2"), 0x80040044, 5},
        {"other at level 2", Variant(std::int32_t{2}), 0x80004005, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps parameters and recorded requests from carrying over.
        Session s;
        s.call->OnRequest("BlindTransfer", static_cast<HRESULT>(c.result));
        s.Param(u"DestinationAddress", Variant(u"204"));
        if (c.level) s.Param(u"ExtendedError", *c.level);
        EXPECT_EQ(s.Run(transfer.Runner()), c.branch);
        // The comparison covers the whole list, so a second request would fail the case as well as
        // a wrong address.
        EXPECT_EQ(s.call->Requests(), Strings{"BlindTransfer 204"});
    }
    Session empty; // no destination: the empty address goes to the request as it is
    EXPECT_EQ(empty.Run(transfer.Runner()), 0);
    EXPECT_EQ(empty.call->Requests(), Strings{"BlindTransfer"});
}

// The group holds the session's own call too, and the block must pass over it. Branch 0 means
// found, 1 that no call shares the identifier, and 2 that the group holds more than two calls.
TEST_F(CallControlTest, GetPartyCallFindsTheOtherCallOfTheSameIdentifier)
{
    BlockHarness<CGetPartyCall> party;
    auto own = CFakeCall::Make(u"Line1", Tel::CS_CONNECTED, 7);
    auto other = CFakeCall::Make(u"Line2", Tel::CS_CONNECTED, 7);
    auto stranger = CFakeCall::Make(u"Line3", Tel::CS_CONNECTED, 8);

    Session found(own);
    found.context->SetGroup({own, other});
    EXPECT_EQ(found.Run(party.Runner()), 0);
    EXPECT_TRUE(SameObject(found.Get(u"Party").Dispatch(), other->Info()));
    EXPECT_EQ(found.Get(u"LineName"), Variant(u"Line2"));

    Session notFound(own);
    // Two calls, but identifiers 7 and 8: being the only other call is not enough.
    notFound.context->SetGroup({own, stranger});
    EXPECT_EQ(notFound.Run(party.Runner()), 1);

    Session many(own);
    // A matching call is present, yet a third one in the group leads to branch 2.
    many.context->SetGroup({own, other, stranger});
    EXPECT_EQ(many.Run(party.Runner()), 2);

    // Another call named by "Call"; a null object cannot be one.
    Session named(own);
    // The session's call is still own, but "Call" names other, so the search starts from there and
    // must find own. The group's order is reversed as well, which shows that position does not
    // matter.
    named.context->SetGroup({other, own});
    named.Param(u"Call", other->AsVariant());
    EXPECT_EQ(named.Run(party.Runner()), 0);
    EXPECT_TRUE(SameObject(named.Get(u"Party").Dispatch(), own->Info()));
    Session null(own);
    null.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(nullptr)));
    // A failure comes back from Run as the HRESULT itself in place of a branch number.
    EXPECT_EQ(null.Run(party.Runner()), Platform::E_INVALIDARG);
}

// With the mode on, the trunk item decides and the call identifier no longer counts. sameId shares
// identifier 7 but has trunk 41 against 40, giving branch 1; sameTrunk has identifier 9 but trunk
// 40, giving 0.
TEST_F(CallControlTest, GetPartyCallComparesTheTrunkItemUnderCallIdMode)
{
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(SuiteKeyPath("TSP"), key), 0);
    ASSERT_EQ(key.SetDword("CallIDMode", 1), 0);
    BlockHarness<CGetPartyCall> party;
    auto own = CFakeCall::Make(u"Line1", Tel::CS_CONNECTED, 7);
    auto sameId = CFakeCall::Make(u"Line2", Tel::CS_CONNECTED, 7);
    auto sameTrunk = CFakeCall::Make(u"Line3", Tel::CS_CONNECTED, 9);
    own->SetInfo(Tel::CIL_TRUNK, 40);
    sameId->SetInfo(Tel::CIL_TRUNK, 41);
    sameTrunk->SetInfo(Tel::CIL_TRUNK, 40);
    Session s(own);
    s.context->SetGroup({own, sameId});
    EXPECT_EQ(s.Run(party.Runner()), 1);
    Session t(own);
    t.context->SetGroup({sameTrunk, own});
    EXPECT_EQ(t.Run(party.Runner()), 0);
    EXPECT_EQ(t.Get(u"LineName"), Variant(u"Line3"));
    // Removed so that the mode does not stay set for whatever reads this key next.
    key.DeleteValue("CallIDMode");
}

// Without "Call" the report is on the session's call, and with it on the named one, whose name and
// line must then appear instead.
TEST_F(CallControlTest, GetCallInfoReportsTheConnectedPartyAndTheLine)
{
    BlockHarness<CGetCallInfo> info;
    Session s(CFakeCall::Make(u"Line1"));
    s.call->SetInfo(Tel::CIS_CONNECTEDIDNUMBER, u"5551234");
    EXPECT_EQ(s.Run(info.Runner()), 0);
    EXPECT_EQ(s.Get(u"ConnectedIDName"), Variant(u"")); // unknown: empty
    EXPECT_EQ(s.Get(u"ConnectedIDNumber"), Variant(u"5551234"));
    EXPECT_EQ(s.Get(u"LineName"), Variant(u"Line1"));

    auto other = CFakeCall::Make(u"Line2");
    other->SetInfo(Tel::CIS_CONNECTEDIDNAME, u"Ivan");
    // The session's own call is left at its default, so "Ivan" and "Line2" can only have come from
    // the named call.
    Session named;
    named.Param(u"Call", other->AsVariant());
    EXPECT_EQ(named.Run(info.Runner()), 0);
    EXPECT_EQ(named.Get(u"ConnectedIDName"), Variant(u"Ivan"));
    EXPECT_EQ(named.Get(u"LineName"), Variant(u"Line2"));
}

} // namespace
} // namespace KELvo::CallControl::Tests

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

// A call whose address and switchboard call are on a line of their own.
struct Party {
    ComPtr<CFakeSwitchboardLine> line = CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_Internal);
    ComPtr<CFakeSwitchboardCall> switchboard = CFakeSwitchboardCall::Make(ComPtr<KELvo::ISwitchboardLine>(line.Get()));
    // Built last because it uses the two members above, which are initialised in order of
    // declaration. The call's address and its switchboard call thus lead to the same line.
    ComPtr<CFakeCall> call = [this] {
        auto c = CFakeCall::Make(u"L");
        c->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(switchboard.Get()));
        c->Address().SetSwitchboardLine(ComPtr<KELvo::ISwitchboardLine>(line.Get()));
        return c;
    }();
};

// Branch 0 means that the other party's flag is set, and 1 that it is clear or that there is no
// single other party.
TEST_F(CallControlTest, GetDndAndGetWmReadTheOtherPartysLine)
{
    BlockHarness<CGetDND> dnd;
    BlockHarness<CGetWM> wm;
    Party own, other, third;
    other.line->SetDoNotDisturb(true);
    other.line->SetMessageWaiting(Platform::VARIANT_TRUE);
    Session two(own.call);
    two.context->SetGroup({own.call, other.call});
    EXPECT_EQ(two.Run(dnd.Runner()), 0);
    EXPECT_EQ(two.Run(wm.Runner()), 0);
    // Clearing both flags in the same session shows that each run reads the line anew.
    other.line->SetDoNotDisturb(false);
    other.line->SetMessageWaiting(Platform::VARIANT_FALSE);
    EXPECT_EQ(two.Run(dnd.Runner()), 1);
    EXPECT_EQ(two.Run(wm.Runner()), 1);
    // Groups of one and of three calls. The flag is set on other's line each time, yet the answer
    // must be 1, as neither group names exactly one other party.
    for (auto group : {std::vector<ComPtr<CFakeCall>>{own.call}, {own.call, other.call, third.call}}) {
        other.line->SetDoNotDisturb(true);
        Session s(own.call);
        s.context->SetGroup(group);
        EXPECT_EQ(s.Run(dnd.Runner()), 1) << group.size();
        EXPECT_EQ(s.Run(wm.Runner()), 1) << group.size();
    }
}

// With the context reporting no hub of its own, the blocks must reach the other party through the
// hub of the switchboard call.
TEST_F(CallControlTest, GetDndAndPutWmFallBackOnTheSwitchboardHub)
{
    BlockHarness<CGetDND> dnd;
    BlockHarness<CPutWM> put;
    Party own, other, third;
    auto hub = CFakeSwitchboardHub::Make();
    own.switchboard->SetHub(hub);
    other.line->SetDoNotDisturb(true);
    hub->SetCalls({ComPtr<KELvo::ISwitchboardCall>(own.switchboard.Get()),
                   ComPtr<KELvo::ISwitchboardCall>(other.switchboard.Get())});
    Session s(own.call);
    s.context->SetHubless(true);
    EXPECT_EQ(s.Run(dnd.Runner()), 0);
    s.Param(u"MessageWaiting", Variant(true));
    EXPECT_EQ(s.Run(put.Runner()), 0);
    EXPECT_EQ(other.line->MessageWaiting(), Platform::VARIANT_TRUE);
    // An integer 0 must clear the indication just as the boolean true set it.
    s.Param(u"MessageWaiting", Variant(std::int32_t{0}));
    EXPECT_EQ(s.Run(put.Runner()), 0);
    EXPECT_EQ(other.line->MessageWaiting(), Platform::VARIANT_FALSE);

    // Three calls on this hub are an error, whereas a group of three in the context gives branch
    // 1.
    hub->SetCalls({ComPtr<KELvo::ISwitchboardCall>(own.switchboard.Get()),
                   ComPtr<KELvo::ISwitchboardCall>(other.switchboard.Get()),
                   ComPtr<KELvo::ISwitchboardCall>(third.switchboard.Get())});
    EXPECT_EQ(s.Run(dnd.Runner()), Platform::E_INVALIDARG); // more than two calls
    Session bare; // no switchboard call behind the session's call
    bare.context->SetHubless(true);
    EXPECT_EQ(bare.Run(dnd.Runner()), Platform::E_INVALIDARG);
    hub->SetCalls({}); // the hub held its calls; let them go
    own.switchboard->SetHub(nullptr);
}

// The indication is set on the other party's line, not on the session's own; with nobody else in
// the group the branch is 1.
TEST_F(CallControlTest, PutWmSetsTheOtherPartysIndicationThroughItsHub)
{
    BlockHarness<CPutWM> put;
    Party own, other;
    Session s(own.call);
    s.context->SetGroup({own.call, other.call});
    s.Param(u"MessageWaiting", Variant(true));
    EXPECT_EQ(s.Run(put.Runner()), 0);
    EXPECT_EQ(other.line->MessageWaiting(), Platform::VARIANT_TRUE);
    Session alone(own.call);
    alone.context->SetGroup({own.call});
    EXPECT_EQ(alone.Run(put.Runner()), 1);
}

} // namespace
} // namespace KELvo::CallControl::Tests
