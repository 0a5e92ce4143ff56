// The call tools on the fake telephony context: the call stack, Assign, RelatedCall, the
// unhold marker and Crypt; and the module's registration with Assign's two ProgIDs.
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallTools::Tests {
namespace {

using namespace Testing;
namespace Reg = Platform::Registry;

// Both blocks work on the call stack of the one session context. The session's own call lies at
// the bottom, so one push allows exactly one pop, and the popped call is handed back as
// ReturnValue.
TEST_F(CallControlTest, PushThenPopGivesThePushedCallBackAndTheSessionsCallIsCurrentAgain)
{
    BlockHarness<CPushCall> push;
    BlockHarness<CPopCall> pop;
    Session s;
    auto other = CFakeCall::Make(u"Other");
    s.Param(u"Call", other->AsVariant());
    EXPECT_EQ(s.Run(push.Runner()), 0);
    EXPECT_TRUE(SameObject(CurrentCall(s.context.Get()).Get(), other->Info()));
    EXPECT_EQ(s.Run(pop.Runner()), 0);
    EXPECT_TRUE(SameObject(s.Get(u"ReturnValue").Dispatch(), other->Info()));
    EXPECT_TRUE(SameObject(CurrentCall(s.context.Get()).Get(), s.call->Info()));
    EXPECT_EQ(s.Run(pop.Runner()), Platform::E_FAIL); // the session's own call stays

    // A fresh session without a Call parameter makes PushCall return a negative result.
    Session none;
    EXPECT_LT(none.Run(push.Runner()), 0); // no Call: the conversion fails
}

TEST_F(CallControlTest, AssignCopiesTheValueAsItIs)
{
    BlockHarness<CAssign> assign;
    Session s;
    s.Param(u"Value", Variant(u"text"));
    EXPECT_EQ(s.Run(assign.Runner()), 0);
    EXPECT_EQ(s.Get(u"ReturnValue"), Variant(u"text"));
    Session empty;
    // ReturnValue starts as 3 and Value is not given. The run must overwrite the 3 with an empty
    // value, so that a result from an earlier step cannot pass for this one.
    empty.Param(u"ReturnValue", Variant(std::int32_t{3}));
    EXPECT_EQ(empty.Run(assign.Runner()), 0);
    EXPECT_TRUE(empty.Get(u"ReturnValue").IsEmpty());
}

// The other party (id 11) names 21 as its related call, and of the two calls on the address only
// target has that id. The call with id 20 is there to be passed over.
TEST_F(CallControlTest, RelatedCallFindsTheCallTheOtherPartyIsRelatedTo)
{
    BlockHarness<CRelatedCall> related;
    auto other = CFakeCall::Make(u"Other", Tel::CS_CONNECTED, 11);
    other->SetInfo(Tel::CIL_RELATEDCALLID, 21);
    auto unrelated = CFakeCall::Make(u"Other", Tel::CS_CONNECTED, 20);
    auto target = CFakeCall::Make(u"Other", Tel::CS_HOLD, 21);
    target->SetInfo(Tel::CIL_RELATEDCALLID, 5);

    Session s;
    s.context->SetGroup({s.call, other});
    s.context->SetCallsOnAddress({unrelated, target});
    EXPECT_EQ(s.Run(related.Runner()), 0);
    EXPECT_TRUE(SameObject(s.Get(u"ReturnValue").Dispatch(), target->Info()));
    EXPECT_EQ(s.Get(u"IsRelated2"), Variant(std::int32_t{1}));

    // With only the session's own call in the group there is no other party to ask, so the run
    // takes result 1 and leaves ReturnValue empty.
    Session alone;
    alone.context->SetGroup({alone.call});
    EXPECT_EQ(alone.Run(related.Runner()), 1);
    EXPECT_TRUE(alone.Get(u"ReturnValue").IsEmpty());

    // Here the other party still names 21, but no call on the address has that id. The result is
    // again 1, and IsRelated2 is not written at all.
    Session nothingThere;
    nothingThere.context->SetGroup({nothingThere.call, other});
    nothingThere.context->SetCallsOnAddress({unrelated});
    EXPECT_EQ(nothingThere.Run(related.Runner()), 1);
    EXPECT_TRUE(nothingThere.Get(u"IsRelated2").IsEmpty());
}

// Each call gets a line and an unhold count of its own, so the tests can tell which call was taken
// off hold. They treat the state 0x80 as one that can still be taken off hold.
ComPtr<CFakeSwitchboardCall> HeldSwitchboardCall()
{
    return CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_Internal),
                                      static_cast<KELvo::CCR_STATE>(0x80));
}

// The unhold happens when the session goes, so every Session here lives in an inner block and the
// counts are read after its closing brace. Marking a second call replaces the first mark: first
// stays at 0 and second reaches 1.
TEST_F(CallControlTest, MarkForUnHoldTakesOnlyTheLastMarkedLiveCallOffHoldWhenTheSessionGoes)
{
    BlockHarness<CMarkForUnHold> mark;
    auto first = HeldSwitchboardCall();
    auto second = HeldSwitchboardCall();
    auto telephonyCall = CFakeCall::Make(u"L", Tel::CS_HOLD);
    // Lets the second mark be given as a telephony call, while the first is given as a switchboard
    // call directly. The block must accept both forms.
    telephonyCall->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(second.Get()));
    {
        Session s;
        s.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(first.Get())));
        EXPECT_EQ(s.Run(mark.Runner()), 0);
        s.Param(u"Call", telephonyCall->AsVariant()); // through the switchboard call behind it
        EXPECT_EQ(s.Run(mark.Runner()), 0);
        EXPECT_EQ(second->Unholds(), 0);
    }
    EXPECT_EQ(first->Unholds(), 0);
    EXPECT_EQ(second->Unholds(), 1);

    // An empty Call takes the mark back, so nothing is taken off hold when this session ends.
    auto cleared = HeldSwitchboardCall();
    {
        Session s;
        s.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(cleared.Get())));
        EXPECT_EQ(s.Run(mark.Runner()), 0);
        s.Param(u"Call", Variant());
        EXPECT_EQ(s.Run(mark.Runner()), 0);
    }
    EXPECT_EQ(cleared->Unholds(), 0);

    // The state changes after the marking and before the session goes. The count of 0 shows that
    // the call's state is looked at when the session ends, not when the mark is set.
    for (std::int32_t state : {0x100, 0x200}) {
        auto ended = HeldSwitchboardCall();
        {
            Session s;
            s.Param(u"Call", Variant(static_cast<Platform::IDispatch*>(ended.Get())));
            EXPECT_EQ(s.Run(mark.Runner()), 0);
            ended->SetState(static_cast<KELvo::CCR_STATE>(state));
        }
        EXPECT_EQ(ended->Unholds(), 0) << state;
    }

    // Puts a plain number where the block keeps its marker in the session. The run has to fail
    // instead of taking the number for a marker.
    Session wrong;
    PutByName(wrong.session.Get(), Bstr(kUnholdMarkerName), Variant(std::int32_t{1}));
    EXPECT_LT(wrong.Run(mark.Runner()), 0);
}

// Swapped digits mean that a byte 0x1F is written as F1. Anything that compares these digests with
// ones from another source has to allow for that order.
TEST_F(CallControlTest, CryptWritesTheDigestWithEachBytesDigitsSwapped)
{
    BlockHarness<CCrypt> crypt;
    struct Case {
        // Without a value the InputValue parameter is not set at all, which must give the same
        // digest as the case listed before it. The integer case shows that the input need not be a
        // string.
        std::optional<Variant> input;
        const char16_t* digest;
    };
    const Case cases[] = {
        {Variant(u"abc"), u"09100589C32DF40B6D69F3D7821EF727"},
        {Variant(u""), u"4DD1C89DF8002B409E089089CE8F24E7"},
        {std::nullopt, u"4DD1C89DF8002B409E089089CE8F24E7"},
        {Variant(std::int32_t{123}), u"02C29B26CA9570B569B47051D232B407"},
    };
    for (const Case& c : cases) {
        Session s;
        if (c.input) s.Param(u"InputValue", *c.input);
        EXPECT_EQ(s.Run(crypt.Runner()), 0);
        EXPECT_EQ(s.Get(u"ReturnValue"), Variant(c.digest)) << Bstr(c.digest).Utf8();
    }
}

// Returns a marker text when the key cannot be opened, which keeps an absent key apart from one
// that exists without a default value. The checks for implemented categories and for removal rely
// on that difference.
std::string DefaultValue(const std::string& path)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return "(missing)";
    std::string text;
    key.QueryString("", text);
    return text;
}

TEST(CallToolsRegistration, TheModuleNamesItselfInItsStringTable)
{
    EXPECT_EQ(LoadModuleString(100).Utf8(), "TAPI Service Blocks Module");
}

// Every lookup here depends on the registration at the top and has to come before UnregisterModule
// at the end.
TEST(CallToolsRegistration, AssignCanBeFoundByEveryNameItsKeysGive)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALL_TOOL_MODULE), Platform::S_OK);
    const std::string clsid = "{cbd5e801-bde2-49af-9093-da7b4300e616}";
    EXPECT_EQ(DefaultValue("CLSID\\" + clsid + "\\ProgID"), "KELvo.ServiceBlock.Proprietary.Assign.1");
    EXPECT_EQ(DefaultValue("KELvo.ServiceBlock.Proprietary.Assign\\CurVer"), "KELvo.ServiceBlock.Proprietary.Assign.1");
    // Both ProgIDs must carry the description and resolve to a class, though CurVer above names
    // only the Proprietary one.
    for (const char* progId : {"KELvo.ServiceBlock.PAA.Assign.1", "KELvo.ServiceBlock.Proprietary.Assign.1"}) {
        EXPECT_EQ(DefaultValue(std::string(progId)), "Assigning Value Service Block") << progId;
        Platform::CLSID found{};
        EXPECT_EQ(Platform::CLSIDFromProgID(Platform::Utf8ToUtf16(progId), &found), Platform::S_OK) << progId;
    }
    // The class ids of the other blocks are not repeated here: each is found through its ProgID
    // and then used to check that its category keys exist.
    for (const char* name : {"PopCall", "PushCall", "FAInfo", "MarkForUnHold", "RelatedCall", "CreateCallSession", "AddToConference",
                             "ConsultativeCall", "Crypt", "WaitForLine"}) {
        const std::string progId = std::string("KELvo.ServiceBlock.Proprietary.") + name + ".1";
        Platform::CLSID found{};
        ASSERT_EQ(Platform::CLSIDFromProgID(Platform::Utf8ToUtf16(progId), &found), Platform::S_OK) << progId;
        for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "{EE3623B4-02CE-11D3-9602-00000101371B}"})
            EXPECT_NE(DefaultValue("CLSID\\" + Platform::GuidToString(found) + "\\Implemented Categories\\" + category),
                      "(missing)")
                << progId;
    }
    EXPECT_EQ(Platform::UnregisterModule(KELVO_CALL_TOOL_MODULE), Platform::S_OK);
    // The second ProgID of Assign has to disappear with the module as well, not just the one that
    // CurVer names.
    EXPECT_EQ(DefaultValue("KELvo.ServiceBlock.PAA.Assign.1"), "(missing)");
}

} // namespace
} // namespace KELvo::CallTools::Tests
