// Taking over calls between virtual lines: pickup from the line group and from an address,
// TakeCall, park and unpark. The group is a line group object that three of the lines
// share; the fourth line (X) places the calls and belongs to no group.
#include "Components/Crew/SerialTaskQueue.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/LineGroup.h"
#include "Components/Switchboard/tests/EngineQueueGate.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace {

using Testing::Eventually;

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Testing::CServiceStandIn;

using Testing::ErrorDescription;

// The creations, state changes and deletions a line's private subscriber saw, without
// the operations masks.
std::vector<std::string> CallStory(const std::vector<std::string>& events)
{
    std::vector<std::string> story;
    for (const auto& e : events) {
        if (e.rfind("OnCallStateChanged ", 0) == 0)
            story.push_back(e.substr(0, e.rfind(' ')));
        else if (e.rfind("OnCallCreated ", 0) == 0 || e.rfind("OnCallDeleted ", 0) == 0)
            story.push_back(e);
    }
    return story;
}

std::size_t CountOf(const std::vector<std::string>& events, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

Bstr Party(ISwitchboardCall* call, SwitchboardPartyType type)
{
    Bstr value;
    call->get_PartyID(type, &value);
    return value;
}

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

std::int32_t OriginOf(ISwitchboardCall* call)
{
    std::int32_t origin = -1;
    call->get_Origin(&origin);
    return origin;
}

ComPtr<ISwitchboardCallHub> HubOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCallHub> hub;
    call->get_CallHub(hub.Put());
    return hub;
}

// The configuration's view of the group: a value that hands out the group's interfaces.
class CGroupValue final : public Platform::ComObject<CGroupValue, Platform::DispatchImpl<IValue>> {
public:
    explicit CGroupValue(ComPtr<CLineGroup> group) : group_(std::move(group)) {}
    HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return group_->QueryInterface(riid, ppv); }

private:
    ComPtr<CLineGroup> group_;
};

// A step that holds the line's queue until the test lets it go.
// The gates are shared: the step may still be waking from them when the test has ended.
class CBlockingStep final : public CTask {
public:
    CBlockingStep(std::shared_ptr<Testing::Gate> started, std::shared_ptr<Testing::Gate> release)
        : started_(std::move(started)), release_(std::move(release)) {}
    void Run() override
    {
        started_->Open();
        release_->Wait();
    }

private:
    std::shared_ptr<Testing::Gate> started_, release_;
};

// A step that tells the test it ran: everything queued on the line before it has run too.
class CBarrierStep final : public CTask {
public:
    explicit CBarrierStep(Testing::Gate& gate) : gate_(gate) {}
    void Run() override { gate_.Open(); }

private:
    Testing::Gate& gate_;
};

class PickupTest : public Testing::TempStateRootTest {
protected:
    struct Line {
        ComPtr<CVirtualLine> line;
        ComPtr<CServiceStandIn> service = CServiceStandIn::Make();
    };

    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_DIAL_EVENT_REGISTRAR));
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        group_ = CLineGroup::Make();
        std::int32_t flags = 0;
        auto groupReader = Testing::CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-00000000A001}",
                                                          std::map<std::u16string, Platform::Variant>{
                                                              {u"SD", Platform::Variant(Bstr(u"O:BA"))}});
        ASSERT_EQ(group_->Load(groupReader.Get(), &flags), Platform::S_OK);
        EXPECT_EQ(flags, 1);
        x_.line = scenario_->AddLine(u"X", u"301");
        b_.line = scenario_->AddLine(u"B", u"302");
        c_.line = scenario_->AddLine(u"C", u"303");
        d_.line = scenario_->AddLine(u"D", u"304");
        for (auto [line, name, address] : {std::tuple{&b_, u"B", u"302"}, std::tuple{&c_, u"C", u"303"},
                                           std::tuple{&d_, u"D", u"304"}})
            JoinGroup(*line, name, address);
        scenario_->Load();
        for (Line* line : {&x_, &b_, &c_, &d_}) {
            line->service->Subscribe(line->line.Get());
            line->service->Wait(2);
        }
    }
    void TearDown() override
    {
        for (Line* line : {&x_, &b_, &c_, &d_}) {
            line->service->Unsubscribe();
            line->line = nullptr;
        }
        scenario_.reset();
        if (group_) group_->Unload();
        Testing::TempStateRootTest::TearDown();
    }

    // The line's configuration, hot-restarted with the group named in it.
    void JoinGroup(Line& line, const char16_t* name, const char16_t* address)
    {
        Bstr guid;
        ASSERT_EQ(line.line->get_Guid(&guid), Platform::S_OK);
        std::map<std::u16string, Platform::Variant> values;
        values[u"Name"] = Platform::Variant(Bstr(name));
        values[u"DialableAddress"] = Platform::Variant(Bstr(address));
        values[u"AddressTranslator"] = Platform::Variant(static_cast<IValue*>(&scenario_->Translator()));
        values[u"Provider"] = Platform::Variant(scenario_->Provider());
        values[u"Disabled"] = Platform::Variant(false);
        values[u"Group"] = Platform::Variant(static_cast<IValue*>(CGroupValue::Make(group_).Get()));
        auto reader = Testing::CScenarioReader::Make(std::u16string(guid.View()), std::move(values));
        ASSERT_EQ(line.line->Reload(reader.Get()), Platform::S_OK);
    }

    // Places a call from X to the line and waits until it rings there; gives the ringing call.
    // Nothing more is waited for: a call seen ringing is in its group already.
    ComPtr<ISwitchboardCall> Ring(Line& at, const char16_t* address)
    {
        const std::size_t before = CountOf(at.service->Events(), "OnCallStateChanged 0x21 ");
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(x_.line->PlaceCall(Bstr(address), nullptr, outgoing.Put()), Platform::S_OK);
        outgoing_.push_back(outgoing);
        at.service->WaitUntil([&](const auto& e) { return CountOf(e, "OnCallStateChanged 0x21 ") > before; });
        return at.service->LastCall();
    }

    // Waits until the steps queued on the line so far have run.
    void Barrier(Line& line)
    {
        Testing::Gate ran;
        line.line->WorkQueue().Post(new CBarrierStep(ran));
        EXPECT_TRUE(ran.Wait());
    }

    // Waits until the line's story has grown by n entries since the mark and gives the new part.
    std::vector<std::string> StorySince(Line& line, std::size_t mark, std::size_t n)
    {
        auto story = CallStory(line.service->WaitUntil([&](const auto& e) { return CallStory(e).size() >= mark + n; }));
        return {story.begin() + static_cast<std::ptrdiff_t>(std::min(mark, story.size())), story.end()};
    }
    std::size_t Mark(Line& line) { return CallStory(line.service->Events()).size(); }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CLineGroup> group_;
    Line x_, b_, c_, d_;
    std::vector<ComPtr<ISwitchboardCall>> outgoing_;
};

TEST_F(PickupTest, GroupPickupTakesTheOldestRingingCallButNotFromItsOwnLine)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    ComPtr<ISwitchboardCall> onC = Ring(c_, u"303");
    ASSERT_TRUE(onB && onC);

    // B's call is the oldest: B itself cannot take it, and the group is not searched further.
    ComPtr<ISwitchboardCall> picked;
    Platform::SetErrorInfo(0, nullptr);
    EXPECT_EQ(b_.line->PickupCallFromGroup(Bstr(u""), Bstr(), picked.Put()), Platform::E_FAIL);
    EXPECT_FALSE(picked);
    EXPECT_EQ(ErrorDescription(), "");

    const std::size_t markB = Mark(b_), markD = Mark(d_);
    const std::int32_t requests = ReadCounter(EngineCounter::PickupRequests);
    ASSERT_EQ(d_.line->PickupCallFromGroup(Bstr(), Bstr(u"{CREATOR}"), picked.Put()), Platform::S_OK);
    ASSERT_TRUE(picked);
    EXPECT_EQ(ReadCounter(EngineCounter::PickupRequests), requests + 1);

    // The new call is already on D when the method returns; B's call ended as picked up, in
    // a hub of its own; the caller now meets D.
    ComPtr<ISwitchboardLine> parent;
    ASSERT_EQ(picked->get_Parent(parent.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(parent.Get(), static_cast<ISwitchboardPrivateLine*>(d_.line.Get())));
    EXPECT_EQ(OriginOf(picked.Get()), SwitchboardCallOrigin_Pickup);
    Bstr creator;
    picked->get_CreatorGuid(&creator);
    EXPECT_EQ(creator, Bstr(u"{CREATOR}"));
    EXPECT_EQ(StorySince(b_, markB, 1), (std::vector<std::string>{"OnCallStateChanged 0x10B"}));
    EXPECT_EQ(StorySince(d_, markD, 2),
              (std::vector<std::string>{"OnCallCreated 0x20 0x3", "OnCallStateChanged 0x21"}));
    Barrier(d_);
    EXPECT_EQ(StateOf(onB.Get()), 0x10B);
    EXPECT_FALSE(Platform::IsSameObject(HubOf(onB.Get()).Get(), HubOf(picked.Get()).Get()));
    EXPECT_TRUE(Platform::IsSameObject(HubOf(outgoing_[0].Get()).Get(), HubOf(picked.Get()).Get()));
    EXPECT_EQ(Party(picked.Get(), SwitchboardPartyType_Caller), Bstr(u"301"));
    EXPECT_EQ(Party(picked.Get(), SwitchboardPartyType_Redirecting), Bstr(u"302"));
    EXPECT_EQ(Party(picked.Get(), SwitchboardPartyType_Redirection), Bstr(u"304"));

    // C's call is the oldest now, ahead of the call D just took (which rings in the group too).
    ASSERT_EQ(b_.line->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::S_OK);
    Bstr from;
    picked->get_PartyID(SwitchboardPartyType_Redirecting, &from);
    EXPECT_EQ(from, Bstr(u"303"));
    EXPECT_EQ(d_.line->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::E_FAIL)
        << "the oldest call left rings on D itself";
}

TEST_F(PickupTest, AnsweredCallsArePrunedAndAnEmptyGroupGivesNothing)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    ComPtr<ISwitchboardCall> onC = Ring(c_, u"303");
    const std::size_t mark = Mark(b_);
    ASSERT_EQ(onB->Answer(), Platform::S_OK);
    StorySince(b_, mark, 1);

    ComPtr<ISwitchboardCall> picked;
    ASSERT_EQ(d_.line->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::S_OK);
    EXPECT_EQ(Party(picked.Get(), SwitchboardPartyType_Redirecting), Bstr(u"303"));
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_CONNECTED) << "the answered call stays where it is";

    ASSERT_EQ(picked->Answer(), Platform::S_OK);
    d_.service->WaitUntil([](const auto& e) { return CountOf(e, "OnCallStateChanged 0x40 ") >= 1; });
    EXPECT_EQ(c_.line->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::E_FAIL);
    EXPECT_FALSE(picked);
}

TEST_F(PickupTest, AddressPickupTakesTheFirstRingingCallOfTheNamedLine)
{
    ComPtr<ISwitchboardCall> picked;
    EXPECT_EQ(d_.line->PickupCallFromAddress(Bstr(u"302"), Bstr(), picked.Put()), Platform::E_FAIL)
        << "nothing rings on B";

    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    // X is in no group: address pickup does not need one.
    ASSERT_EQ(x_.line->PickupCallFromAddress(Bstr(u"302"), Bstr(), picked.Put()), Platform::S_OK);
    ASSERT_TRUE(picked);
    EXPECT_EQ(OriginOf(picked.Get()), SwitchboardCallOrigin_Pickup);
    EXPECT_EQ(Party(picked.Get(), SwitchboardPartyType_Redirection), Bstr(u"301"));
    b_.service->WaitUntil([](const auto& e) { return CountOf(e, "OnCallStateChanged 0x10B ") >= 1; });
    EXPECT_EQ(StateOf(onB.Get()), 0x10B);

    // The call was taken from the group's list as well: nothing is left to pick up.
    EXPECT_EQ(c_.line->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::E_FAIL);
}

TEST_F(PickupTest, TakeCallMovesANamedCallInAnyTransferableState)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    const std::size_t mark = Mark(b_);
    ASSERT_EQ(onB->Answer(), Platform::S_OK);
    StorySince(b_, mark, 1);

    const std::int32_t requests = ReadCounter(EngineCounter::TakeCallRequests);
    ComPtr<ISwitchboardCall> taken;
    ASSERT_EQ(c_.line->TakeCall(onB.Get(), Bstr(u"{TAKER}"), taken.Put()), Platform::S_OK);
    ASSERT_TRUE(taken);
    EXPECT_EQ(ReadCounter(EngineCounter::TakeCallRequests), requests + 1);
    EXPECT_EQ(OriginOf(taken.Get()), SwitchboardCallOrigin_Pickup);
    EXPECT_EQ(StateOf(onB.Get()), 0x10B);
    EXPECT_TRUE(Platform::IsSameObject(HubOf(outgoing_[0].Get()).Get(), HubOf(taken.Get()).Get()));

    // The ended call cannot be taken again.
    EXPECT_EQ(d_.line->TakeCall(onB.Get(), Bstr(), taken.Put()), static_cast<HRESULT>(SWITCHBOARD_E_INVALID_CALL_STATE));
    EXPECT_FALSE(taken);
}

TEST_F(PickupTest, RefusalsOfThePickupOperations)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    struct Case {
        const char* name;
        std::function<HRESULT(ISwitchboardCall**)> call;
        HRESULT expected;
        const char* description; // a part of the error text, or null for none
    };
    CVirtualLine* x = x_.line.Get();
    CVirtualLine* d = d_.line.Get();
    const Case cases[] = {
        {"group identifier of one character",
         [&](ISwitchboardCall** out) { return d->PickupCallFromGroup(Bstr(u"7"), Bstr(), out); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_GROUPID), "Pickup group ID is incorrect."},
        {"line without a group",
         [&](ISwitchboardCall** out) { return x->PickupCallFromGroup(Bstr(), Bstr(), out); },
         static_cast<HRESULT>(SWITCHBOARD_E_OPERATION_UNAVAILABLE), "unavailable"},
        {"address of the line itself",
         [&](ISwitchboardCall** out) { return d->PickupCallFromAddress(Bstr(u"304"), Bstr(), out); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_ADDRESS), "304"},
        {"null source call", [&](ISwitchboardCall** out) { return d->TakeCall(nullptr, Bstr(), out); },
         Platform::E_POINTER, nullptr},
        {"park number of letters", [&](ISwitchboardCall** out) { return d->UnparkCall(Bstr(u"abc"), Bstr(), out); },
         Platform::E_INVALIDARG, nullptr},
        {"park number 0", [&](ISwitchboardCall** out) { return d->UnparkCall(Bstr(u" 0"), Bstr(), out); },
         Platform::E_INVALIDARG, nullptr},
        {"nothing parked under the number",
         [&](ISwitchboardCall** out) { return d->UnparkCall(Bstr(u"12"), Bstr(), out); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_PARK_ADDRESS), "Park address is incorrect."},
        {"negative park number", [&](ISwitchboardCall** out) { return d->UnparkCall(Bstr(u"-1"), Bstr(), out); },
         static_cast<HRESULT>(SWITCHBOARD_E_INVALID_PARK_ADDRESS), "Park address is incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::SetErrorInfo(0, nullptr);
        ISwitchboardCall* out = reinterpret_cast<ISwitchboardCall*>(0x1);
        EXPECT_EQ(c.call(&out), c.expected);
        EXPECT_EQ(out, nullptr);
        if (c.description)
            EXPECT_NE(ErrorDescription().find(c.description), std::string::npos) << ErrorDescription();
        else
            EXPECT_EQ(ErrorDescription(), "");
    }
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_ACCEPTED) << "no refusal touched the ringing call";
}

TEST_F(PickupTest, ParkNumbersAreDecimalAndReusedOnceTheirCallLeftTheParkLine)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    ComPtr<ISwitchboardCall> onC = Ring(c_, u"303");
    const std::int32_t parked = ReadCounter(EngineCounter::ParkedCalls);

    Bstr first, second;
    ASSERT_EQ(onB->Park(&first), Platform::S_OK);
    ASSERT_EQ(onC->Park(&second), Platform::S_OK);
    EXPECT_EQ(first, Bstr(u"1"));
    EXPECT_EQ(second, Bstr(u"2"));
    EXPECT_EQ(ReadCounter(EngineCounter::ParkedCalls), parked + 2);

    // The parked party left its hub for one of its own and waits there, forwarded.
    b_.service->WaitUntil([](const auto& e) { return CountOf(e, "OnCallStateChanged 0x109 ") >= 1; });
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_DISCONNECTED_FORWARDED);
    ComPtr<ISwitchboardCallHub> ownHub = HubOf(onB.Get());
    ASSERT_TRUE(ownHub);
    ComPtr<ISwitchboardCalls> members;
    ASSERT_EQ(ownHub->get_Calls(members.Put()), Platform::S_OK);
    std::int32_t count = 0;
    members->get_Count(&count);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(Platform::IsSameObject(ownHub.Get(), HubOf(outgoing_[0].Get()).Get()));

    // Unparked with leading blanks, a sign and trailing text, as a number is read.
    ComPtr<ISwitchboardCall> unparked;
    ASSERT_EQ(d_.line->UnparkCall(Bstr(u"  +1 please"), Bstr(u"{U}"), unparked.Put()), Platform::S_OK);
    ASSERT_TRUE(unparked);
    EXPECT_EQ(OriginOf(unparked.Get()), SwitchboardCallOrigin_Unpark);
    EXPECT_TRUE(Platform::IsSameObject(HubOf(outgoing_[0].Get()).Get(), HubOf(unparked.Get()).Get()))
        << "the caller meets the line that unparked it";

    // The park line's service ends the call that was taken away; only then is its number free.
    ComPtr<IUnknown> parkObject;
    ASSERT_EQ(scenario_->Pbx().ParkLine()->Get(parkObject.Put()), Platform::S_OK);
    ComPtr<ISwitchboardPrivateLine> parkLine;
    ASSERT_EQ(parkObject->QueryInterface(IID_ISwitchboardPrivateLine, parkLine.PutVoid()), Platform::S_OK);
    auto parkService = CServiceStandIn::Make();
    parkService->Subscribe(parkLine.Get());
    ComPtr<IEnumSwitchboardCall> onParkLine;
    ASSERT_EQ(parkLine->EnumerateCalls(onParkLine.Put()), Platform::S_OK);
    for (;;) {
        ISwitchboardCall* call = nullptr;
        std::uint32_t fetched = 0;
        if (onParkLine->Next(1, &call, &fetched) != Platform::S_OK || !fetched) break;
        ComPtr<ISwitchboardCall> held = ComPtr<ISwitchboardCall>::Attach(call);
        if (InStateGroup(StateOf(held.Get()), kGroupDisconnected)) EXPECT_EQ(held->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    }
    parkService->WaitUntil([](const auto& e) { return CountOf(e, "OnCallDeleted ") >= 1; });
    parkService->Unsubscribe();
    EXPECT_EQ(ReadCounter(EngineCounter::ParkedCalls), parked + 1);
    EXPECT_EQ(d_.line->UnparkCall(Bstr(u"1"), Bstr(), unparked.Put()),
              static_cast<HRESULT>(SWITCHBOARD_E_INVALID_PARK_ADDRESS));

    // Number 1 is free again; 2 is still taken.
    ComPtr<ISwitchboardCall> onB2 = Ring(b_, u"302");
    Bstr third;
    ASSERT_EQ(onB2->Park(&third), Platform::S_OK);
    EXPECT_EQ(third, Bstr(u"1"));
}

TEST_F(PickupTest, AClientWaitingInParkOnALineThatStopsGetsUnexpected)
{
    ComPtr<ISwitchboardCall> onB = Ring(b_, u"302");
    auto started = std::make_shared<Testing::Gate>(), release = std::make_shared<Testing::Gate>();
    b_.line->WorkQueue().Post(new CBlockingStep(started, release));
    // Expectations only until the line is stopped and the step let go: the test must reach
    // both whatever happens before.
    EXPECT_TRUE(started->Wait());
    EXPECT_TRUE(Testing::DrainQueue(x_.line->WorkQueue()));

    // A park request that passed its checks holds the call and its hub in its step until the
    // step runs or is dropped. The stop must come only then: before, the stop's dropped
    // disconnect ends the call and the request is refused for the call's state. Only call
    // steps go on the line's queue, and nothing else steps the call while the test waits:
    // the queue holding one more task is the request's step, queued behind the held one.
    // (The references of the call and the hub tell it only by chance: events raised before
    // hold both until their subscribers have them, so a count taken then is too high.)
    const std::size_t queued = b_.line->WorkQueue().GetPendingCount();
    auto park = std::async(std::launch::async, [&] {
        Bstr number;
        return onB->Park(&number);
    });
    EXPECT_TRUE(Eventually([&] { return b_.line->WorkQueue().GetPendingCount() > queued; }))
        << "the park request was queued behind the held step; tasks on the line's queue "
        << b_.line->WorkQueue().GetPendingCount() << " (before " << queued << ")";
    // The stop disconnects the calls and waits for them in steps on the engine's clock;
    // the queue is held, so they stay until the stop gives up and drops what is queued.
    auto stop = std::async(std::launch::async, [&] { return b_.line->Stop(); });
    while (stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const auto sleeps = scenario_->Clock().sleepsBegun();
        scenario_->Clock().advance(std::chrono::milliseconds(50));
        scenario_->Clock().waitForSleepsBegun(sleeps + 1, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(stop.get(), Platform::S_OK);
    ASSERT_EQ(park.wait_for(Testing::kPatience), std::future_status::ready) << "the waiting client was let go";
    EXPECT_EQ(park.get(), Platform::E_UNEXPECTED);
    release->Open();
    // The stopped line dropped the call's own disconnect step as well, and ran it as it
    // dropped it: the call has ended and given its resources back.
    EXPECT_EQ(StateOf(onB.Get()), CCR_STATE_IDLE);
    // The call's last steps run on the line's queue behind the released step and let go of
    // the hub there; they must be done before the scenario closes the engine's timers.
    EXPECT_TRUE(Testing::DrainQueue(b_.line->WorkQueue()));
}

// A reader that has no property at all and says so, as the store does for a missing one.
class CMissingReader final : public Platform::ComObject<CMissingReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    static constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070490);
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr&, std::int32_t, std::int32_t, Platform::Variant*) override { return kMissing; }
};

TEST(LineGroupTest, TheGroupTakesNoHotRestartAndIsItsOwnWorkingObject)
{
    auto group = CLineGroup::Make();
    // The security descriptor is required: a missing one fails the load with the reader's error.
    std::int32_t flags = 0;
    EXPECT_EQ(group->Load(CMissingReader::Make().Get(), &flags), CMissingReader::kMissing);
    auto empty = Testing::CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-00000000A002}",
                                                std::map<std::u16string, Platform::Variant>{});
    EXPECT_EQ(group->BeforeReload(empty.Get()), Platform::E_FAIL);
    EXPECT_EQ(group->Reload(empty.Get()), Platform::E_FAIL);
    EXPECT_EQ(group->Ping(), Platform::S_OK);
    ComPtr<IUnknown> self;
    ASSERT_EQ(group->Get(self.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(self.Get(), static_cast<IWorkingObjectPool*>(group.Get())));
    ComPtr<ISwitchboardGroupInternal> internal;
    EXPECT_EQ(self->QueryInterface(IID_ISwitchboardGroupInternal, internal.PutVoid()), Platform::S_OK);
}

// Lines whose stored "Group" names the group object itself, as the configuration tools
// write it: they reach the group through its active proxy, whose group is looked up at
// each pickup. Once the group is not there (its object unloaded), a pickup fails with the
// manager's 0x80040205, and the lines' calls still ring.
class StoredGroupTest : public Testing::TempStateRootTest {
protected:
    static ComPtr<ISwitchboardCall> RingingCallOf(CVirtualLine* line)
    {
        ComPtr<IEnumSwitchboardCall> calls;
        if (line->EnumerateCalls(calls.Put()) != Platform::S_OK) return nullptr;
        for (;;) {
            ComPtr<ISwitchboardCall> next;
            std::uint32_t fetched = 0;
            if (calls->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched == 0) return nullptr;
            if (StateOf(next.Get()) == CCR_STATE_ACCEPTED) return next;
        }
    }
};

TEST_F(StoredGroupTest, AStoredGroupIsLookedUpThroughItsProxyAndAGroupNotThereFailsThePickup)
{
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_DIAL_EVENT_REGISTRAR));
    Testing::SwitchboardScenario scenario;
    auto stored = scenario.AddPickupGroup();
    auto x = scenario.AddLine(u"X", u"301");
    auto b = scenario.AddLine(u"B", u"302", false, stored.Get());
    auto d = scenario.AddLine(u"D", u"304", false, stored.Get());
    scenario.Load();

    std::vector<ComPtr<ISwitchboardCall>> outgoing(2);
    ASSERT_EQ(x->PlaceCall(Bstr(u"302"), nullptr, outgoing[0].Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return RingingCallOf(b.Get()) != nullptr; }));
    ComPtr<ISwitchboardCall> picked;
    ASSERT_EQ(d->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), Platform::S_OK);
    EXPECT_EQ(OriginOf(picked.Get()), SwitchboardCallOrigin_Pickup);
    picked->Disconnect(CCR_DISCONNECT_NORMAL);

    // The group's object goes, as at a shutdown of the manager.
    ComPtr<IUnknown> proxy;
    ASSERT_EQ(scenario.Manager().GetActiveObjectByPath(Bstr(u"Scenario\\Groups\\0"), Platform::VARIANT_TRUE,
                                                       proxy.Put()),
              Platform::S_OK);
    ComPtr<IActiveProxy> update;
    ASSERT_EQ(proxy->QueryInterface(IActiveProxy::iid, update.PutVoid()), Platform::S_OK);
    ASSERT_EQ(update->UpdateRef(nullptr, nullptr), Platform::S_OK);

    ASSERT_EQ(x->PlaceCall(Bstr(u"302"), nullptr, outgoing[1].Put()), Platform::S_OK);
    EXPECT_TRUE(Eventually([&] { return RingingCallOf(b.Get()) != nullptr; })) << "B's call rings all the same";
    EXPECT_EQ(d->PickupCallFromGroup(Bstr(), Bstr(), picked.Put()), static_cast<HRESULT>(ORB_E_PROXY_NOT_FOUND));
    EXPECT_FALSE(picked);
    for (auto& call : outgoing) call->Disconnect(CCR_DISCONNECT_NORMAL);
}

} // namespace
