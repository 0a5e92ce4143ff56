// FAInfo on the fake telephony context and the fake user locator: a user at phone line
// "Phone201" reaches the service line "FA900" while other calls of that line are live.
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::CallTools::Tests {
namespace {

using namespace Testing;

// Runs the FAInfo block on a session whose own call is on the service line FA900 and whose other
// party is on Ann's Phone201. Tests build Ann's live calls with UserCall, pass them to Run, which
// lists them on the address and runs the block, and then read the session's values through Flag
// and Is. The related id of party selects the original call; it starts as 99, which no call here
// has, so a test that wants a certain original sets it first. The locator, the context and the
// clock are shared by all steps of one test.
class FAInfoTest : public CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        AddLine(u"Phone201", u"201", LMLK_INTERNAL_LINE, u"ann");
        AddLine(u"FA900", u"900", LMLK_FLASH_ASSISTANT_LINE);
        AddLine(u"Trunk", u"0", LMLK_EXTERNAL_LINE);
        AddLine(u"Ivr", u"950", LMLK_IVR_LINE);
        // Ann's two assistant numbers come back from the block as DA and PAM. A test that adds her
        // again without them switches off the flags that depend on them.
        LmUserInfo user{};
        user.strUserId = Bstr(u"ann");
        user.strDisplayName = Bstr(u"Ann");
        user.strDialAssistant = Bstr(u"*71");
        user.strPersonalAttendantAdmin = Bstr(u"*72");
        locator.AddUser(user);
        // A record assistant line owned by Ann is what makes CanStartRecording true, and its
        // number is returned as RAPhoneNumber.
        AddLine(u"RA201", u"7201", LMLK_RECORD_ASSISTANT_LINE, u"ann");
        // With a live party already in the group the block finds it on the first attempt. Without
        // one it would pause on the fake clock, and a plain Run would have nobody to advance it.
        context->SetGroup({own, party});
    }
    void AddLine(const char16_t* id, const char16_t* number, LM_LINEKIND kind, const char16_t* owner = nullptr)
    {
        LmLineInfo line{};
        line.Kind = kind;
        line.strLineId = Bstr(id);
        line.strDialableNumber = Bstr(number);
        locator.AddLine(line);
        // A line without an owner belongs to no user; only Phone201 and RA201 are given to Ann.
        if (owner) locator.SetOwner(id, owner);
    }
    // A live call of the user's line with a switchboard call, numbered as it came, with
    // the far end (held) in its group.
    ComPtr<CFakeCall> UserCall(std::int32_t sequence, std::int32_t id, std::int32_t related = 0)
    {
        // The related id defaults to 0, which makes the call an ordinary one. Giving the id of
        // another call makes it that call's consultation.
        auto call = CFakeCall::Make(u"Phone201", Tel::CS_CONNECTED, id);
        call->SetInfo(Tel::CIL_RELATEDCALLID, related);
        auto sw = CFakeSwitchboardCall::Make(nullptr);
        call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(sw.Get()));
        context->SetSequenceNumber(call.Get(), sequence);
        // The far end is on the external Trunk line, so a call from here has no service line in
        // its group unless a test replaces the group.
        auto farEnd = CFakeCall::Make(u"Trunk", Tel::CS_HOLD);
        context->SetGroupOf(call.Get(), {call, farEnd});
        return call;
    }
    // The expected number is checked against the result of the run, while the returned value is
    // the FIReturnValue the block wrote to the session. Tests of failing runs use only the first.
    Variant Run(std::vector<ComPtr<CFakeCall>> onLine, std::int32_t expected = 0)
    {
        onLine.push_back(party); // the party call itself is never listed
        context->SetCallsOnAddress(onLine);
        EXPECT_EQ(session.Run(block->Runner()), expected);
        return session.Get(u"FIReturnValue");
    }
    // One 20 ms pause of the run, once it has begun.
    void Pause(std::uint64_t& begun)
    {
        // Waits for the next sleep to have begun before moving the clock. Time moved earlier would
        // not count towards that sleep, and the run would stay asleep.
        ASSERT_TRUE(clock.waitForSleepsBegun(++begun));
        clock.advance(std::chrono::milliseconds(20));
    }
    bool Flag(const char16_t* name) { return session.Get(name) == Variant(true); }
    bool Is(const char16_t* name, const ComPtr<CFakeCall>& call)
    {
        // A null call stands for a value that must be empty. Otherwise the type is checked before
        // Dispatch is used, and the two are compared as COM objects.
        const Variant value = session.Get(name);
        return call ? value.Type() == Platform::VT_DISPATCH && SameObject(value.Dispatch(), call->Info())
                    : value.IsEmpty();
    }
    // The cast holds because UserCall puts a fake switchboard call behind each call it makes.
    ComPtr<CFakeSwitchboardCall> SwitchboardOf(CFakeCall* call)
    {
        ComPtr<KELvo::ISwitchboardCall> sw;
        call->get_SwitchboardCall(sw.Put());
        return ComPtr<CFakeSwitchboardCall>(static_cast<CFakeSwitchboardCall*>(sw.Get()));
    }

    FakeLocator locator; // before the block, which takes the locator as it loads
    std::unique_ptr<BlockHarness<CFAInfo>> block = std::make_unique<BlockHarness<CFAInfo>>();
    ComPtr<CFakeCall> own = CFakeCall::Make(u"FA900", Tel::CS_CONNECTED, 1);
    ComPtr<CFakeCall> party = [] {
        auto call = CFakeCall::Make(u"Phone201", Tel::CS_CONNECTED, 2);
        call->SetInfo(Tel::CIL_RELATEDCALLID, 99);
        return call;
    }();
    Session session{own};
    // A reference to the session's own context, so it has to be declared after session. What a
    // test changes through it is what the block sees.
    ComPtr<CFakeTapiContext>& context = session.context;
};

TEST_F(FAInfoTest, LoadTakesTheUserLocatorAndFailsWithoutIt)
{
    EXPECT_EQ(block->loaded, Platform::S_OK);
    EXPECT_EQ(block->registerFlags, 1);
    // The block made with the fixture has loaded by now, so the refusal only meets the second one,
    // whose load must return the locator's error unchanged.
    locator.FailCreation(Platform::E_ACCESSDENIED);
    BlockHarness<CFAInfo> refused;
    EXPECT_EQ(refused.loaded, Platform::E_ACCESSDENIED);
}

// The party's related id 99 matches neither 30 nor 31, so the lowest sequence number decides: 3
// comes before 7 even though that call is listed second. The call with 7 becomes the next one, and
// there is no previous one.
TEST_F(FAInfoTest, WithoutAMatchingIdTheFirstCallInSequenceIsTheOriginal)
{
    auto later = UserCall(7, 30);
    auto first = UserCall(3, 31);
    EXPECT_EQ(Run({later, first}), Variant(std::int32_t{0}));
    EXPECT_TRUE(Is(u"OriginalCall", first));
    EXPECT_TRUE(Is(u"MainCall", first));
    EXPECT_TRUE(Is(u"ConsultativeCall", nullptr));
    EXPECT_TRUE(Is(u"PartyCall", party));
    EXPECT_TRUE(Is(u"NextCall", later));
    EXPECT_TRUE(Is(u"PrevCall", nullptr));
    EXPECT_EQ(session.Get(u"PartyName"), Variant(u"Phone201"));
    EXPECT_TRUE(session.Get(u"CoupledCall").IsEmpty());
    for (const char16_t* on : {u"CanCreateConsultative", u"CanMakeCall", u"CanParkCall", u"CanHoldCall",
                               u"CanDisconnectCall", u"HaveOriginalCall", u"HaveNextCall", u"CanStartRecording",
                               u"CanMuteCall", u"CanLaunchPAAA"})
        EXPECT_TRUE(Flag(on)) << Bstr(on).Utf8();
    // With a single call and no consultation there is nothing to transfer, join or swap. The
    // recording, mute and intervene flags are off because no test step has set up what they need.
    for (const char16_t* off : {u"CanCompleteTransfer", u"CanCompleteConference", u"SwapToConsult", u"SwapToOriginal",
                                u"HavePrevCall", u"CanStopRecording", u"CanUnmuteCall", u"CanIntervent"})
        EXPECT_EQ(session.Get(off), Variant(false)) << Bstr(off).Utf8();
    EXPECT_EQ(session.Get(u"DA"), Variant(u"*71"));
    EXPECT_EQ(session.Get(u"PAM"), Variant(u"*72"));
    EXPECT_EQ(session.Get(u"RAPhoneNumber"), Variant(u"7201"));
}

// The consultation names 10 as its related call, which ties it to main. Party id 10 makes main the
// original and 11 makes it the consultation, while MainCall and ConsultativeCall stay the same;
// only the coupled call and the direction of the swap turn round.
TEST_F(FAInfoTest, AMainCallAndItsConsultationSwapFromWhicheverIsTheOriginal)
{
    auto main = UserCall(1, 10);
    auto consultation = UserCall(2, 11, 10);
    for (std::int32_t originalId : {10, 11}) {
        party->SetInfo(Tel::CIL_RELATEDCALLID, originalId);
        Run({main, consultation});
        const bool onMain = originalId == 10;
        EXPECT_TRUE(Is(u"OriginalCall", onMain ? main : consultation));
        EXPECT_TRUE(Is(u"MainCall", main));
        EXPECT_TRUE(Is(u"ConsultativeCall", consultation));
        EXPECT_TRUE(Is(u"CoupledCall", onMain ? consultation : main));
        EXPECT_EQ(Flag(u"SwapToConsult"), onMain);
        EXPECT_EQ(Flag(u"SwapToOriginal"), !onMain);
        EXPECT_TRUE(Flag(u"CanCompleteTransfer"));
        EXPECT_TRUE(Flag(u"CanCompleteConference"));
        EXPECT_FALSE(Flag(u"CanCreateConsultative"));
        // Both calls belong to the original's pair, so neither may show up as a neighbour.
        EXPECT_TRUE(Is(u"NextCall", nullptr));
        EXPECT_TRUE(Is(u"PrevCall", nullptr));
    }
}

// The party's id 21 makes b the original. The neighbours follow the sequence numbers 1, 2, 3 and
// not the order c, a, b in which the calls are listed.
TEST_F(FAInfoTest, NeighboursSkipTheOriginalsPairAndConferenceMembersOfAListedHost)
{
    auto a = UserCall(1, 20);
    auto b = UserCall(2, 21);
    auto c = UserCall(3, 22);
    party->SetInfo(Tel::CIL_RELATEDCALLID, 21);
    Run({c, a, b});
    EXPECT_TRUE(Is(u"PrevCall", a));
    EXPECT_TRUE(Is(u"NextCall", c));
    EXPECT_TRUE(Flag(u"HavePrevCall"));

    // C becomes B's consultation; D follows, and a conference member standing for the
    // host of its id is left out.
    c->SetInfo(Tel::CIL_RELATEDCALLID, 21);
    // Host and member share this hub of three entries and the id 40, and differ in their origin,
    // 64 against 1. The member's number 4 would put it before the host's 5, so NextCall gives the
    // host only if the member is left out.
    auto conference = CFakeCallHub::Make(std::vector<ComPtr<Tel::ITCallInfo>>(3));
    auto host = UserCall(5, 40);
    host->SetInfo(Tel::CIL_ORIGIN, 64);
    host->SetCallHub(ComPtr<Tel::ITCallHub>(conference.Get()));
    auto member = UserCall(4, 40);
    member->SetInfo(Tel::CIL_ORIGIN, 1);
    member->SetCallHub(ComPtr<Tel::ITCallHub>(conference.Get()));
    Run({c, a, b, host, member});
    EXPECT_TRUE(Is(u"ConsultativeCall", c));
    EXPECT_TRUE(Is(u"NextCall", host));

    // Of equal numbers the call listed later stands first.
    auto twin = UserCall(1, 23);
    Run({a, twin, b});
    EXPECT_TRUE(Is(u"PrevCall", a));
    Run({twin, a, b});
    EXPECT_TRUE(Is(u"PrevCall", twin));
}

// One call and one session go through all the cases, and no case undoes its changes. The order
// therefore matters, and each case names only the flags it is about.
TEST_F(FAInfoTest, TheUsersAssistantsAndTheOriginalCallsStateGiveTheRest)
{
    auto call = UserCall(1, 50);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<const char16_t*> on, off;
    };
    const Case cases[] = {
        {"a service line in the original call's group",
         [&] { context->SetGroupOf(call.Get(), {call, CFakeCall::Make(u"Ivr")}); },
         {u"CanParkCall", u"CanLaunchPAAA"},
         {u"CanCreateConsultative", u"CanMakeCall"}},
        {"the far end held and the right to intervene",
         [&] {
             // Replacing the group also removes the service line of the case before, which is why
             // the consultation and new-call flags come back on here.
             context->SetGroupOf(call.Get(), {call, CFakeCall::Make(u"Trunk", Tel::CS_HOLD)});
             locator.SetAccessRight(u"ann", u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}", true);
         },
         {u"CanIntervent", u"CanCreateConsultative", u"CanMakeCall"},
         {}},
        {"no dial assistant",
         [&] {
             // Adding Ann again under the same id gives her a record without the two assistant
             // numbers. Parking does not depend on them and stays possible.
             LmUserInfo user{};
             user.strUserId = Bstr(u"ann");
             locator.AddUser(user);
         },
         {u"CanParkCall"},
         {u"CanCreateConsultative", u"CanMakeCall", u"CanLaunchPAAA"}},
        {"no record assistant", [&] { locator.RemoveLine(u"RA201"); }, {u"CanMuteCall"}, {u"CanStartRecording", u"CanStopRecording"}},
        {"a recording runs",
         [&] {
             // A call kept under this key is what the block takes for a running recording. RA201
             // was removed by the case before, so stopping a recording does not need the record
             // assistant line.
             SwitchboardOf(call.Get())->KeepCallToDisconnectOnIdle(u"{F6477794-D53B-44a2-A0C1-58C870E76828}",
                                                                   ComPtr<KELvo::ISwitchboardCall>(CFakeSwitchboardCall::Make(nullptr).Get()));
         },
         {u"CanStopRecording"},
         {u"CanStartRecording"}},
        {"muted", [&] { SwitchboardOf(call.Get())->SetMute(true); }, {u"CanUnmuteCall"}, {u"CanMuteCall"}},
    };
    for (const Case& c : cases) {
        c.arrange();
        Run({call});
        for (const char16_t* name : c.on) EXPECT_TRUE(Flag(name)) << c.what << ": " << Bstr(name).Utf8();
        for (const char16_t* name : c.off) EXPECT_EQ(session.Get(name), Variant(false)) << c.what << ": " << Bstr(name).Utf8();
    }
    // Read after the last case, since no case gives back the dial assistant or the line RA201 once
    // they are gone.
    EXPECT_TRUE(session.Get(u"DA") == Variant(u""));
    EXPECT_TRUE(session.Get(u"RAPhoneNumber") == Variant(u""));
}

// The block looks for another live party up to 50 times with 49 pauses of 20 ms between, 980 ms in
// all. The first part lets the party arrive during the last pause, the second never lets one
// arrive.
TEST_F(FAInfoTest, TheSessionCallAloneForASecondOrNoOtherLiveCallGivesBranchOne)
{
    auto call = UserCall(1, 60);
    context->SetCallsOnAddress({call});
    context->SetGroup({own});
    // Taken before the run starts, so that its first pause is counted even if it begins at once.
    std::uint64_t begun = clock.sleepsBegun();
    auto run = session.Start(block->Runner());
    for (int pause = 0; pause < 48; ++pause) Pause(begun);
    // After 48 pauses this waits for the 49th to begin, so the group changes while the block is
    // asleep and only the last attempt can see the party.
    ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1));
    context->SetGroup({own, party}); // the party arrives for the last attempt
    clock.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(run.get(), 0);
    EXPECT_TRUE(Is(u"PartyCall", party));

    Session alone{own};
    // A disconnected call does not count as another party, so this run uses up all its pauses and
    // ends with 1. HaveNextCall is still written as false, while PartyCall stays empty.
    alone.context->SetGroup({own, CFakeCall::Make(u"Phone201", Tel::CS_DISCONNECTED)});
    begun = clock.sleepsBegun();
    auto lonely = alone.Start(block->Runner());
    for (int pause = 0; pause < 49; ++pause) Pause(begun);
    EXPECT_EQ(lonely.get(), 1);
    EXPECT_EQ(alone.Get(u"FIReturnValue"), Variant(std::int32_t{1}));
    EXPECT_EQ(alone.Get(u"HaveNextCall"), Variant(false));
    EXPECT_TRUE(alone.Get(u"PartyCall").IsEmpty());

    // Now the party is there at once, but Ann's only other call has ended and the party itself
    // does not count. The run gives 1 without any pause, so nothing has to move the clock.
    call->SetState(Tel::CS_DISCONNECTED);
    Session none{own};
    none.context->SetGroup({own, party});
    none.context->SetCallsOnAddress({call, party});
    EXPECT_EQ(none.Run(block->Runner()), 1);
    EXPECT_EQ(none.Get(u"FIReturnValue"), Variant(std::int32_t{1}));
    EXPECT_TRUE(none.Get(u"PartyName").IsEmpty());
}

TEST_F(FAInfoTest, AFailingLookupFailsTheRun)
{
    auto call = UserCall(1, 70);
    // The locator knows no line called Unknown, and its error becomes the result of the run.
    context->SetGroupOf(call.Get(), {call, CFakeCall::Make(u"Unknown")});
    Run({call}, static_cast<HRESULT>(LME_OBJECT_NOT_FOUND));
    context->SetGroupOf(call.Get(), {call});
    // Built by hand instead of through UserCall, so it has no sequence number. Asking for one
    // fails with E_NOTIMPL, and that must end the run instead of leaving the call out.
    auto unnumbered = CFakeCall::Make(u"Phone201", Tel::CS_CONNECTED, 71);
    unnumbered->SetInfo(Tel::CIL_RELATEDCALLID, 0);
    unnumbered->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(CFakeSwitchboardCall::Make(nullptr).Get()));
    Run({call, unnumbered}, Platform::E_NOTIMPL);
}

} // namespace
} // namespace KELvo::CallTools::Tests
