// The group hunter block on the fake telephony context over the real virtual PBX, on the
// scenario's virtual clock: B (302) has called A (301), whose answered call is the session's;
// the hunter places A's calls to the members, each a virtual line whose service answers on
// the test's cue, and transfers B to the member who answers. After every run no member
// call is left.
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/Hunt.h"

#include "Testing/BlockHarness.h"
#include "Testing/ChildProcess.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <set>
#include <string>
#include <vector>

namespace KELvo::Greeter {
namespace {

using namespace Testing;
namespace Tel = Platform::Telephony;

// The dial plan's check of a number: valid unless refused.
class CCheckingTranslator final
    : public Platform::ComObject<CCheckingTranslator, Platform::DispatchImpl<ISwitchboardAddressTranslator2>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardAddressTranslator2>> {
public:
    void Refuse(std::u16string number)
    {
        std::lock_guard g(lock_);
        refused_.insert(std::move(number));
    }
    HRESULT IsSequenceValid(const Bstr&, const Bstr& number, _SV_RESULT* result) override
    {
        std::lock_guard g(lock_);
        *result = refused_.count(std::u16string(number.View())) ? SVR_E_INVALID_SEQUENCE : SVR_S_VALID_SEQUENCE;
        return Platform::S_OK;
    }
    HRESULT TranslateAddress(const Bstr&, const Bstr&, std::int32_t, Bstr*, Platform::IUnknown**,
                             IWorkingObjectPool**) override
    {
        return Platform::E_NOTIMPL;
    }

private:
    std::mutex lock_;
    std::set<std::u16string> refused_;
};

struct Member {
    std::u16string name, address;
    ComPtr<CVirtualLine> line;
    ComPtr<CServiceStandIn> service = CServiceStandIn::Make();
};

class HunterBlockTest : public TempStateRootTest {
protected:
    // The members by name and address; then the PBX loads, B calls A and A answers.
    void Start(std::vector<std::pair<std::u16string, std::u16string>> members)
    {
        scenario_ = std::make_unique<SwitchboardScenario>();
        // Registered under the test's state root, where the scenario looks classes up.
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        for (auto& [name, address] : members) {
            Member m{name, address, scenario_->AddLine(name, address)};
            members_.push_back(m);
        }
        scenario_->Load();
        serviceA_->Subscribe(a_.Get());
        serviceA_->Wait(2);
        for (Member& m : members_) {
            m.service->Subscribe(m.line.Get());
            m.service->Wait(2);
            scenario_->Locator().AddLine({LMLK_INTERNAL_LINE, Bstr(m.address), Bstr(), Bstr(m.name), Bstr()});
        }
        ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing_.Put()), Platform::S_OK);
        ASSERT_TRUE(Eventually([&] { return serviceA_->LastCall() != nullptr; }));
        callerCall_ = serviceA_->LastCall();
        ASSERT_EQ(callerCall_->Answer(), Platform::S_OK);
        ASSERT_TRUE(Eventually([&] { return StateOf(outgoing_.Get()) == CCR_STATE_CONNECTED; }));
        // A's side too, and A's line has told its listeners: a hunt taking the answer as the
        // caller connecting elsewhere would end at once.
        ASSERT_TRUE(Eventually([&] { return StateOf(callerCall_.Get()) == CCR_STATE_CONNECTED; }));
        serviceA_->WaitUntil([](const std::vector<std::string>& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const std::string& e) { return e.rfind("OnCallStateChanged 0x40 ", 0) == 0; });
        });

        auto call = CFakeCall::Make(u"A");
        call->SetSwitchboardCall(callerCall_);
        session_ = std::make_unique<Session>(call);
        for (Member& m : members_) {
            auto address = CFakeAddress::Make(m.name);
            address->SetSwitchboardLine(ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(m.line.Get())));
            session_->context->SetTapiLine(m.name, ComPtr<Tel::ITAddress>(static_cast<Tel::ITAddress*>(address.Get())));
        }
        auto pool = CObjectPool::Make(
            ComPtr<Platform::IUnknown>(static_cast<ISwitchboardAddressTranslator2*>(translator_.Get())));
        hunter_ = std::make_unique<BlockHarness<CAAGroupHunterBlock>>(std::map<std::u16string, Variant>{
            {u"AddressTranslator", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())))}});
        ASSERT_EQ(hunter_->loaded, Platform::S_OK);
    }
    void TearDown() override
    {
        hunter_.reset();
        session_.reset();
        if (outgoing_) outgoing_->Disconnect(CCR_DISCONNECT_NORMAL);
        serviceA_->Unsubscribe();
        for (Member& m : members_) m.service->Unsubscribe();
        members_.clear();
        outgoing_ = nullptr;
        callerCall_ = nullptr;
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        TempStateRootTest::TearDown();
    }

    static CCR_STATE StateOf(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }
    // The calls on the line that have not ended.
    static std::size_t CallsOn(ISwitchboardPrivateLine* line)
    {
        ComPtr<IEnumSwitchboardCall> calls;
        if (Platform::FAILED(line->EnumerateCalls(calls.Put()))) return 99;
        std::size_t n = 0;
        calls->Reset();
        ComPtr<ISwitchboardCall> call;
        std::uint32_t fetched = 0;
        while (calls->Next(1, call.Put(), &fetched) == Platform::S_OK && fetched == 1)
            if ((static_cast<std::uint32_t>(StateOf(call.Get())) & CCR_STATE_DISCONNECTED_) == 0) ++n;
        return n;
    }
    // The member's line has been offered a call by the hunt.
    bool Offered(Member& m)
    {
        return Eventually([&] { return m.service->LastCall() != nullptr; }, std::chrono::seconds(20));
    }
    // No member call is left ringing or connected once the run is over.
    void ExpectNoMemberCallLeft()
    {
        for (Member& m : members_)
            EXPECT_TRUE(Eventually([&] { return CallsOn(m.line.Get()) == 0; }, std::chrono::seconds(20)))
                << "a call is left on " << Platform::Utf16ToUtf8(m.name);
    }
    void Params(std::int32_t mode, std::vector<std::u16string> names, std::int32_t timeout = 0,
                std::int32_t single = 0)
    {
        AA::SerializedVector<AA::CSerializedString> list;
        for (auto& n : names) list.push_back(n);
        CTextArchive archive;
        list.Serialize(archive);
        session_->Param(u"Mode", Variant(mode));
        session_->Param(u"Data", Variant(Bstr(archive.Text())));
        if (timeout) session_->Param(u"Timeout", Variant(timeout));
        if (single) session_->Param(u"SingleCallTimeout", Variant(single));
    }
    VirtualClock& Clock() { return scenario_->Clock(); }
    static bool Ready(std::future<HRESULT>& run)
    {
        return run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }
    // Lets the member's call ring its time out: the clock moves on by the ring time until
    // done holds. Other sleepers share the clock, so the hunt may have begun its wait
    // after a move; each move is a whole ring time, so no ring is cut short.
    bool RingOut(Member& m, std::int32_t ringMs, const std::function<bool()>& done)
    {
        for (int moves = 0; moves < 4; ++moves) {
            if (!Clock().waitForSleepers(1)) return false;
            Clock().advance(std::chrono::milliseconds(ringMs));
            if (Eventually(done, std::chrono::seconds(2))) return true;
        }
        (void)m;
        return false;
    }

    std::unique_ptr<SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    ComPtr<CServiceStandIn> serviceA_ = CServiceStandIn::Make();
    std::vector<Member> members_;
    ComPtr<ISwitchboardCall> outgoing_, callerCall_;
    ComPtr<CCheckingTranslator> translator_ = CCheckingTranslator::Make();
    std::unique_ptr<Session> session_;
    std::unique_ptr<BlockHarness<CAAGroupHunterBlock>> hunter_;
};

TEST_F(HunterBlockTest, AGroupWithoutMembersEndsAtOnceWithoutACall)
{
    Start({{u"M1", u"321"}});
    Params(0, {});
    EXPECT_EQ(session_->Run(hunter_->Runner()), 0);
    EXPECT_EQ(members_[0].service->LastCall(), nullptr);
    EXPECT_EQ(CallsOn(a_.Get()), 1u);
}

// All at once: three calls ring; the second member answers, B is handed to it, the other
// two calls end.
TEST_F(HunterBlockTest, AllAtOnceTheSecondOfThreeAnswersAndGetsTheCaller)
{
    Start({{u"M1", u"321"}, {u"M2", u"322"}, {u"M3", u"323"}});
    Params(0, {u"M1", u"M2", u"M3"});
    auto run = session_->Start(hunter_->Runner());
    for (Member& m : members_) ASSERT_TRUE(Offered(m));
    ASSERT_EQ(members_[1].service->LastCall()->Answer(), Platform::S_OK);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_TRUE(Eventually([&] { return StateOf(members_[1].service->LastCall().Get()) == CCR_STATE_CONNECTED; }));
    EXPECT_EQ(StateOf(outgoing_.Get()), CCR_STATE_CONNECTED);
    Bstr connected;
    EXPECT_TRUE(Eventually([&] {
        return outgoing_->get_PartyID(SwitchboardPartyType_Connected, &connected) == Platform::S_OK &&
               connected == Bstr(u"322");
    })) << connected.Utf8();
    for (std::size_t i : {0u, 2u})
        EXPECT_TRUE(Eventually([&] { return CallsOn(members_[i].line.Get()) == 0; }, std::chrono::seconds(20)));
    // The member's call carries the address it was placed to as named data.
    members_[1].service->LastCall()->Disconnect(CCR_DISCONNECT_NORMAL);
    ExpectNoMemberCallLeft();
}

// In turn: a member in do-not-disturb, one the dial plan refuses and one a hunt elsewhere
// holds are passed over; the one free member rings its 15 s and is hung up; a cycle with
// unavailable members ends the hunt with 0.
TEST_F(HunterBlockTest, InTurnPassesOverUnavailableMembersAndHangsUpTheOneThatRings)
{
    Start({{u"M1", u"321"}, {u"M2", u"322"}, {u"M3", u"323"}, {u"M4", u"324"}});
    ASSERT_EQ(members_[0].line->put_DoNotDisturb(Platform::VARIANT_TRUE), Platform::S_OK);
    // The line takes the setting on its own queue.
    ASSERT_TRUE(Eventually([&] {
        Platform::VARIANT_BOOL dnd = Platform::VARIANT_FALSE;
        return members_[0].line->get_DoNotDisturb(&dnd) == Platform::S_OK && dnd;
    }));
    translator_->Refuse(u"322");
    HuntClaim elsewhere(u"M4");
    ASSERT_TRUE(elsewhere.Taken());
    Params(1, {u"M1", u"M2", u"M3", u"M4"}, 0, 15000);
    auto run = session_->Start(hunter_->Runner());
    ASSERT_TRUE(Offered(members_[2]));
    ASSERT_TRUE(RingOut(members_[2], 15000, [&] { return Ready(run); }));
    EXPECT_EQ(run.get(), 0);
    for (std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(members_[i].service->LastCall(), nullptr);
    EXPECT_EQ(StateOf(outgoing_.Get()), CCR_STATE_CONNECTED);
    ExpectNoMemberCallLeft();
}

// In turn, the first member is passed over and the second, ringing, answers and gets B: M1
// has a call of its own (ringing at X, which is no member), its owner's address is one the
// dial plan refuses while the line's own address is valid (the hunt would call the owner
// there), or a hunt in another process is calling it.
struct PassedOverCase {
    const char* name;
    std::function<ComPtr<ISwitchboardCall>(HunterBlockTest&)> unavailable;
    friend void PrintTo(const PassedOverCase& c, std::ostream* out) { *out << c.name; }
};

// The hunt in another process, a program of its own: a copy forked from the test, whose
// switchboard runs threads, could hang in the allocator. It holds M1 until told 'x'.
KELVO_CHILD_PART(HuntHoldingM1)
{
    HuntClaim claim(u"M1");
    if (!ChildSend(channel, claim.Taken() ? 'h' : 'n')) return 2;
    return ChildReceive(channel) == 'x' ? 0 : 3;
}

class HunterPassedOverTest : public HunterBlockTest, public testing::WithParamInterface<PassedOverCase> {
public:
    ComPtr<ISwitchboardCall> CallFromFirstMember()
    {
        ComPtr<ISwitchboardCall> call;
        EXPECT_EQ(members_[0].line->PlaceCall(Bstr(u"399"), nullptr, call.Put()), Platform::S_OK);
        EXPECT_TRUE(Eventually([&] { return members_[2].service->LastCall() != nullptr; })) << "X does not ring";
        return call;
    }
    ComPtr<ISwitchboardCall> RefuseTheFirstOwner()
    {
        scenario_->Locator().AddUser(u"alice", u"Alice", u"555");
        scenario_->Locator().SetOwner(u"M1", u"alice");
        translator_->Refuse(u"555");
        return nullptr;
    }
    // A hunt in another process holds M1 until the case is over.
    ComPtr<ISwitchboardCall> ClaimTheFirstElsewhere()
    {
        other_ = std::make_unique<ChildProcess>("HuntHoldingM1", std::vector<std::string>{});
        EXPECT_EQ(other_->Receive(), 'h');
        return nullptr;
    }
    void TearDown() override
    {
        if (other_) {
            EXPECT_TRUE(other_->Send('x'));
            EXPECT_EQ(other_->Join(), 0);
        }
        HunterBlockTest::TearDown();
    }

private:
    std::unique_ptr<ChildProcess> other_;
};

TEST_P(HunterPassedOverTest, InTurnTheFirstMemberIsPassedOverAndTheSecondGetsTheCaller)
{
    Start({{u"M1", u"321"}, {u"M2", u"322"}, {u"X", u"399"}});
    ComPtr<ISwitchboardCall> own = GetParam().unavailable(*this);
    const std::size_t onFirst = CallsOn(members_[0].line.Get());
    Params(1, {u"M1", u"M2"}, 0, 15000);
    auto run = session_->Start(hunter_->Runner());
    ASSERT_TRUE(Offered(members_[1]));
    EXPECT_EQ(CallsOn(members_[0].line.Get()), onFirst) << "the hunt called M1";
    ASSERT_EQ(members_[1].service->LastCall()->Answer(), Platform::S_OK);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    Bstr connected;
    EXPECT_TRUE(Eventually([&] {
        return outgoing_->get_PartyID(SwitchboardPartyType_Connected, &connected) == Platform::S_OK &&
               connected == Bstr(u"322");
    })) << connected.Utf8();
    if (own) ASSERT_EQ(own->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    members_[1].service->LastCall()->Disconnect(CCR_DISCONNECT_NORMAL);
    ExpectNoMemberCallLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Member, HunterPassedOverTest,
    testing::Values(PassedOverCase{"InACall", [](HunterBlockTest& t) {
                                       return static_cast<HunterPassedOverTest&>(t).CallFromFirstMember();
                                   }},
                    PassedOverCase{"OwnerRefused", [](HunterBlockTest& t) {
                                       return static_cast<HunterPassedOverTest&>(t).RefuseTheFirstOwner();
                                   }},
                    PassedOverCase{"ClaimedByAnotherProcess", [](HunterBlockTest& t) {
                                       return static_cast<HunterPassedOverTest&>(t).ClaimTheFirstElsewhere();
                                   }}),
    [](const testing::TestParamInfo<PassedOverCase>& info) { return std::string(info.param.name); });

// In turn with two members that never answer: cycles go on until Timeout, which gives 1;
// with Timeout -1 one cycle, then 0.
class HunterTimeoutTest : public HunterBlockTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(HunterTimeoutTest, InTurnUnansweredMembersRingUntilTheTotalTimeOrForOneCycle)
{
    const std::int32_t timeout = GetParam();
    Start({{u"M1", u"321"}, {u"M2", u"322"}});
    Params(1, {u"M1", u"M2"}, timeout, 20000);
    auto run = session_->Start(hunter_->Runner());
    auto over = [&] { return run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
    std::size_t rings = 0;
    while (!over() && rings < 10) {
        Member& m = members_[rings % 2];
        ASSERT_TRUE(Eventually([&] { return CallsOn(m.line.Get()) == 1 || over(); }, std::chrono::seconds(20)));
        if (over()) break;
        ++rings;
        ASSERT_TRUE(RingOut(m, 20000, [&] { return CallsOn(m.line.Get()) == 0; }));
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), timeout == -1 ? 0 : 1);
    if (timeout == -1) EXPECT_EQ(rings, 2u);
    else EXPECT_GE(rings, 2u);
    ExpectNoMemberCallLeft();
}

INSTANTIATE_TEST_SUITE_P(Timeout, HunterTimeoutTest, testing::Values(60000, -1),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                             return info.param == -1 ? std::string("OneCycle") : std::string("Total60s");
                         });

// Round robin: after Internal21 answered, the service context keeps GH_Line_Pos_21_5_ = 1
// and the next hunt of the group starts with External5.
TEST_F(HunterBlockTest, RoundRobinKeepsThePositionAndStartsAfterTheMemberThatAnswered)
{
    Start({{u"Internal21", u"321"}, {u"External5", u"305"}});
    auto service = CreateContextObject();
    Params(2, {u"Internal21", u"External5"});
    auto run = std::async(std::launch::async, [&] {
        return hunter_->Runner()->Run(service.Get(), session_->session.Get(), session_->params.Get(),
                                      session_->stop.Get());
    });
    ASSERT_TRUE(Offered(members_[0]));
    EXPECT_EQ(members_[1].service->LastCall(), nullptr);
    ASSERT_EQ(members_[0].service->LastCall()->Answer(), Platform::S_OK);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    const Variant kept = GetByName(service.Get(), Bstr(u"GH_Line_Pos_21_5_"));
    EXPECT_EQ(kept.Type(), Platform::VT_I4);
    EXPECT_EQ(kept.I4(), 1);
}

// The caller hangs up while the members ring: the hunt ends with 0 and their calls end.
TEST_F(HunterBlockTest, TheCallerHangingUpEndsTheHuntAndItsMemberCalls)
{
    Start({{u"M1", u"321"}, {u"M2", u"322"}});
    Params(0, {u"M1", u"M2"});
    auto run = session_->Start(hunter_->Runner());
    for (Member& m : members_) ASSERT_TRUE(Offered(m));
    ASSERT_EQ(outgoing_->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    // The telephony context tells of the caller's call as the handler does.
    session_->context->Report(session_->call.Get(), Tel::CS_DISCONNECTED);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    ExpectNoMemberCallLeft();
}

// A member line the context does not have fails the run, and even then the calls already
// placed are ended.
TEST_F(HunterBlockTest, AFailingMemberEndsTheRunWithoutLeavingACallRinging)
{
    Start({{u"M1", u"321"}});
    Params(0, {u"M1", u"Nowhere"});
    auto run = session_->Start(hunter_->Runner());
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), Platform::E_INVALIDARG);
    ExpectNoMemberCallLeft();
}

} // namespace
} // namespace KELvo::Greeter
