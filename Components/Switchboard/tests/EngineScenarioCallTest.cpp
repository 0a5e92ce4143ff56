// Whole calls between virtual lines through the public interfaces: one line places a call
// to another's address, the service on the called line answers, holds and hangs up, and
// every subscriber's events are compared with what the call should have told it.
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/tests/EngineCallTestLine.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::CServiceStandIn;

// The creations, state changes and deletions among the private events of a line, with the
// operations masks left out, so that a table of states reads as the calls' story (the
// connected identities are checked on the calls themselves).
std::vector<std::string> CallStory(const std::vector<std::string>& events)
{
    std::vector<std::string> story;
    for (const auto& e : events) {
        if (e.rfind("OnCallCreated ", 0) != 0 && e.rfind("OnCallStateChanged ", 0) != 0 &&
            e.rfind("OnCallDeleted ", 0) != 0)
            continue;
        if (e.rfind("OnCallStateChanged ", 0) == 0) {
            story.push_back(e.substr(0, e.rfind(' ')));
            continue;
        }
        story.push_back(e);
    }
    return story;
}

Bstr Party(ISwitchboardCall* call, SwitchboardPartyType type, bool name)
{
    Bstr value;
    if (name)
        call->get_PartyIDName(type, &value);
    else
        call->get_PartyID(type, &value);
    return value;
}

class ScenarioCallTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        scenario_->Load();
        serviceA_->Subscribe(a_.Get());
        serviceB_->Subscribe(b_.Get());
        serviceA_->Wait(2);
        serviceB_->Wait(2);
    }
    void TearDown() override
    {
        serviceA_->Unsubscribe();
        serviceB_->Unsubscribe();
        a_ = nullptr;
        b_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    // Waits until the line's story has n entries.
    std::vector<std::string> Story(CServiceStandIn& service, std::size_t n)
    {
        return CallStory(service.WaitUntil([&](const auto& events) { return CallStory(events).size() >= n; }));
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    ComPtr<CServiceStandIn> serviceA_ = CServiceStandIn::Make();
    ComPtr<CServiceStandIn> serviceB_ = CServiceStandIn::Make();
};

TEST_F(ScenarioCallTest, ACallToAnotherLineRingsIsAnsweredAndConnectsBothSides)
{
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(outgoing);

    // The offer tells the outgoing call to proceed; the accepted offer makes it ring back.
    EXPECT_EQ(Story(*serviceA_, 3), (std::vector<std::string>{"OnCallCreated 0x10 0x100", "OnCallStateChanged 0x13",
                                                              "OnCallStateChanged 0x14"}));
    EXPECT_EQ(Story(*serviceB_, 2), (std::vector<std::string>{"OnCallCreated 0x20 0x0", "OnCallStateChanged 0x21"}));

    ComPtr<ISwitchboardCall> offered = serviceB_->LastCall();
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->Answer(), Platform::S_OK);
    EXPECT_EQ(Story(*serviceA_, 4).back(), "OnCallStateChanged 0x40");
    EXPECT_EQ(Story(*serviceB_, 3).back(), "OnCallStateChanged 0x40");

    // Each side is connected to the other's identity.
    EXPECT_EQ(Party(outgoing.Get(), SwitchboardPartyType_Connected, false), Bstr(u"302"));
    EXPECT_EQ(Party(outgoing.Get(), SwitchboardPartyType_Connected, true), Bstr(u"B"));
    EXPECT_EQ(Party(offered.Get(), SwitchboardPartyType_Connected, false), Bstr(u"301"));
    EXPECT_EQ(Party(offered.Get(), SwitchboardPartyType_Connected, true), Bstr(u"A"));
    // The caller fields of both sides name the calling line and the dialled address.
    EXPECT_EQ(Party(offered.Get(), SwitchboardPartyType_Caller, false), Bstr(u"301"));
    EXPECT_EQ(Party(offered.Get(), SwitchboardPartyType_Called, false), Bstr(u"302"));

    // Both calls are found on their lines by their identifiers, as given.
    Bstr guid;
    ASSERT_EQ(outgoing->get_Guid(&guid), Platform::S_OK);
    ComPtr<ISwitchboardCall> found;
    EXPECT_EQ(a_->FindCallByGuid(guid, found.Put()), Platform::S_OK);
    EXPECT_EQ(found.Get(), outgoing.Get());
    std::u16string lower(guid.View());
    for (auto& c : lower) c = static_cast<char16_t>(std::tolower(c));
    EXPECT_EQ(a_->FindCallByGuid(Bstr(lower), found.Put()), Platform::E_INVALIDARG);

    // The service holds and takes the call back: the holding side goes on hold and returns.
    ASSERT_EQ(offered->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    EXPECT_EQ(Story(*serviceB_, 4).back(), "OnCallStateChanged 0x80");
    ASSERT_EQ(offered->Unhold(), Platform::S_OK);
    EXPECT_EQ(Story(*serviceB_, 5).back(), "OnCallStateChanged 0x40");
    serviceB_->Clear();

    // The hang-up: the call that hangs up ends at once; its peer is disconnected normally
    // and stays so on a virtual line until its own user ends it.
    ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    const auto storyA = serviceA_->WaitUntil([](const auto& e) { return !e.empty() && e.back() == "OnCallDeleted 0x200"; });
    EXPECT_EQ(CallStory(storyA).front(), "OnCallCreated 0x10 0x100");
    EXPECT_EQ(CallStory(storyA).back(), "OnCallDeleted 0x200");
    EXPECT_EQ(Story(*serviceB_, 1).back(), "OnCallStateChanged 0x100");
    ComPtr<ISwitchboardCalls> callsOfB;
    ASSERT_EQ(b_->get_Calls(callsOfB.Put()), Platform::S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(callsOfB->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_EQ(Story(*serviceB_, 2), (std::vector<std::string>{"OnCallStateChanged 0x100", "OnCallDeleted 0x200"}));
    EXPECT_EQ(callsOfB->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(ScenarioCallTest, ANewSubscriberLearnsTheCallsAndTheCollectionsFollowTheList)
{
    ComPtr<ISwitchboardCall> first, second;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, first.Put()), Platform::S_OK);
    ComPtr<IEnumSwitchboardCall> before;
    ASSERT_EQ(a_->EnumerateCalls(before.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCalls> live;
    ASSERT_EQ(a_->get_Calls(live.Put()), Platform::S_OK);
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, second.Put()), Platform::S_OK);

    auto late = CServiceStandIn::Make();
    late->Subscribe(a_.Get());
    auto privateOf = [](const std::vector<std::string>& events) {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("public ", 0) != 0) out.push_back(e);
        return out;
    };
    // The initial events come first, before anything the calls do later.
    const auto privateEvents = privateOf(late->WaitUntil([&](const auto& e) { return privateOf(e).size() >= 3; }));
    ASSERT_GE(privateEvents.size(), 3u);
    EXPECT_EQ(privateEvents[0], "OnInitSwitchboardLinePrivate 0 0 0 0 0");
    EXPECT_EQ(privateEvents[1].rfind("OnCallCreated ", 0), 0u);
    EXPECT_EQ(privateEvents[2].rfind("OnCallCreated ", 0), 0u);
    late->Unsubscribe();

    // The enumerator kept its copy; the collection shows the list as it is now.
    ISwitchboardCall* items[3] = {};
    std::uint32_t fetched = 0;
    before->Next(3, items, &fetched);
    EXPECT_EQ(fetched, 1u);
    for (std::uint32_t i = 0; i < fetched; ++i) items[i]->Release();
    std::int32_t count = 0;
    ASSERT_EQ(live->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<ISwitchboardCall> item;
    EXPECT_EQ(live->get_Item(1, item.Put()), Platform::S_OK);
    EXPECT_EQ(item.Get(), second.Get());
    EXPECT_EQ(live->get_Item(2, item.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(live->get_Item(-1, item.Put()), Platform::E_INVALIDARG);
}

// Null and empty stay apart: a null text reads back null, an empty one empty.
void ExpectSameText(const Bstr& got, const Bstr& want, const char* what)
{
    EXPECT_EQ(got.IsNull(), want.IsNull()) << what;
    EXPECT_EQ(got, want) << what;
}

TEST_F(ScenarioCallTest, CallerFieldsOfParametersReachBothCalls)
{
    struct Case {
        const char* name;
        std::int32_t flags;
        Bstr callingId, callingName;
        // the outgoing call's own identity and origin, both calls' caller identity, the
        // offered call's origin
        Bstr thisId, thisName;
        std::int32_t origin;
        Bstr callerId, callerName;
        std::int32_t offeredOrigin;
    };
    const Case cases[] = {
        {"null calling number", 0, Bstr(), Bstr(), Bstr(u"301"), Bstr(u"A"), 0x100, Bstr(u"301"), Bstr(u"A"), 0},
        {"empty calling number keeps the own number", 0, Bstr(u""), Bstr(), Bstr(u"301"), Bstr(u"A"), 0x1100, Bstr(u""),
         Bstr(u"A"), 0x1000},
        {"given number and name", 0, Bstr(u"555"), Bstr(u"Front"), Bstr(u"555"), Bstr(u"Front"), 0x1100, Bstr(u"555"),
         Bstr(u"Front"), 0x1000},
        {"blocked", SwitchboardPlaceCallFlag_BlockCallingID, Bstr(u"555"), Bstr(u"Front"), Bstr(u"555"), Bstr(u"Front"),
         0x100, Bstr(), Bstr(), 0},
    };
    auto created = [](const std::vector<std::string>& events) {
        return std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("OnCallCreated", 0) == 0; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ISwitchboardPlaceCallParameters> params;
        ASSERT_EQ(a_->CreatePlaceCallParams(params.Put()), Platform::S_OK);
        params->put_Flags(c.flags);
        params->put_CallingID(c.callingId);
        params->put_CallingIDName(c.callingName);
        const auto before = created(serviceB_->Events());
        ComPtr<ISwitchboardCall> outgoing;
        ASSERT_EQ(a_->PlaceCall2(Bstr(u"302"), params.Get(), outgoing.Put()), Platform::S_OK);
        serviceB_->WaitUntil([&](const auto& events) { return created(events) > before; });
        ComPtr<ISwitchboardCall> offered = serviceB_->LastCall();
        ASSERT_TRUE(offered);
        std::int32_t origin = 0;
        outgoing->get_Origin(&origin);
        EXPECT_EQ(origin, c.origin);
        offered->get_Origin(&origin);
        EXPECT_EQ(origin, c.offeredOrigin);
        ExpectSameText(Party(outgoing.Get(), SwitchboardPartyType_This, false), c.thisId, "own number");
        ExpectSameText(Party(outgoing.Get(), SwitchboardPartyType_This, true), c.thisName, "own name");
        for (ISwitchboardCall* call : {outgoing.Get(), offered.Get()}) {
            ExpectSameText(Party(call, SwitchboardPartyType_Caller, false), c.callerId, "caller number");
            ExpectSameText(Party(call, SwitchboardPartyType_Caller, true), c.callerName, "caller name");
            ExpectSameText(Party(call, SwitchboardPartyType_Called, false), Bstr(u"302"), "called number");
        }
        outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
        offered->Disconnect(CCR_DISCONNECT_NORMAL);
    }
}

TEST_F(ScenarioCallTest, ParametersMadeByACallRelateANewCallToIt)
{
    ComPtr<ISwitchboardCall> ended;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, ended.Put()), Platform::S_OK);
    ASSERT_EQ(ended->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    ComPtr<ISwitchboardCall> alive;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, alive.Put()), Platform::S_OK);
    serviceA_->WaitUntil([](const auto& e) { return std::count(e.begin(), e.end(), "OnCallDeleted 0x200") >= 1; });
    // The deletion is heard before the ending call lets go of its idle guard.
    ASSERT_TRUE(Testing::Eventually([&] {
        ComPtr<Platform::IUnknown> guard;
        return ended->get_IdleGuard(guard.Put()) == Platform::S_FALSE;
    }));

    EXPECT_EQ(alive->CreatePlaceCallParams(nullptr), Platform::E_INVALIDARG);
    struct Case {
        const char* name;
        ISwitchboardCall* related;
        ISwitchboardCall* expected; // the new call's RelatedCall
    };
    // A call that has ended gives no idle guard, and a call is related only to a call that does.
    const Case cases[] = {{"a live call", alive.Get(), alive.Get()}, {"an ended call", ended.Get(), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ISwitchboardPlaceCallParameters> params;
        ASSERT_EQ(alive->CreatePlaceCallParams(params.Put()), Platform::S_OK);
        // A new object: empty but for the media type.
        SwitchboardMediaType media{};
        EXPECT_EQ(params->get_MediaType(&media), Platform::S_OK);
        EXPECT_EQ(media, SwitchboardMediaType_Audio);
        ComPtr<ISwitchboardCall> none;
        EXPECT_EQ(params->get_RelatedCall(none.Put()), Platform::S_FALSE);

        ASSERT_EQ(params->put_RelatedCall(c.related), Platform::S_OK);
        ComPtr<ISwitchboardCall> consultation;
        ASSERT_EQ(a_->PlaceCall2(Bstr(u"302"), params.Get(), consultation.Put()), Platform::S_OK);
        ComPtr<ISwitchboardCall> related;
        consultation->get_RelatedCall(related.Put());
        EXPECT_EQ(related.Get(), c.expected);
        // The parameters object keeps its own reference.
        ComPtr<ISwitchboardCall> kept;
        EXPECT_EQ(params->get_RelatedCall(kept.Put()), Platform::S_OK);
        EXPECT_EQ(kept.Get(), c.related);
        consultation->Disconnect(CCR_DISCONNECT_NORMAL);
    }
}

TEST_F(ScenarioCallTest, ANewSubscriberOfALineWithTwoCallsHearsThemInCreationOrderFirst)
{
    // Each call shows the number it was placed with, so that the subscriber can tell them apart.
    ComPtr<ISwitchboardCall> calls[2];
    const char16_t* numbers[] = {u"1", u"2"};
    for (int i = 0; i < 2; ++i) {
        ComPtr<ISwitchboardPlaceCallParameters> params;
        ASSERT_EQ(a_->CreatePlaceCallParams(params.Put()), Platform::S_OK);
        params->put_CallingID(Bstr(numbers[i]));
        ASSERT_EQ(a_->PlaceCall2(Bstr(u"302"), params.Get(), calls[i].Put()), Platform::S_OK);
    }
    // Both ring back before the new subscriber comes.
    Story(*serviceA_, 6);

    auto late = Testing::CEventRecorder::Make();
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(a_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(late.Get()), &cookie), Platform::S_OK);
    ASSERT_EQ(calls[0]->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(late->WaitFor(4));
    EXPECT_EQ(late->Lines(), (std::vector<std::string>{"init private", "created 1 CCR_STATE_RINGBACK",
                                                       "created 2 CCR_STATE_RINGBACK", "deleted 1 CCR_STATE_IDLE"}));
    point->Unadvise(cookie);
}

TEST_F(ScenarioCallTest, AFailedOfferEndsTheOutgoingCallAndPlaceCallFails)
{
    b_->Unload(); // a stopped line creates no calls
    const std::int32_t requests = ReadCounter(EngineCounter::PlaceCallRequests);
    ComPtr<ISwitchboardCall> outgoing;
    EXPECT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::E_UNEXPECTED);
    EXPECT_FALSE(outgoing);
    EXPECT_EQ(ReadCounter(EngineCounter::PlaceCallRequests), requests + 1);
    const auto story = CallStory(serviceA_->WaitUntil(
        [](const auto& e) { return !CallStory(e).empty() && CallStory(e).back().rfind("OnCallDeleted", 0) == 0; }));
    ASSERT_GE(story.size(), 2u);
    EXPECT_EQ(story.front(), "OnCallCreated 0x10 0x100");
    EXPECT_EQ(story.back(), "OnCallDeleted 0x200") << "no call is left behind without a peer";
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(a_->get_Calls(calls.Put()), Platform::S_OK);
    std::int32_t count = -1;
    calls->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// The called line's service may answer a call as soon as the line holds it, before the
// offer's own accept is done: the caller's PlaceCall succeeds all the same and the call goes
// on connected, or, when the service hangs up at once too, ends as a call does. The answer
// races the offer, so the round repeats.
TEST_F(ScenarioCallTest, ACallAnsweredBeforeItsOfferIsDoneIsPlaced)
{
    for (int round = 0; round < 60; ++round) {
        const bool hangUp = round % 2 == 1;
        std::atomic<bool> stop{false};
        std::atomic<bool> answered{false};
        std::thread answerer([&] {
            while (!stop) {
                if (ComPtr<ISwitchboardCall> offered = b_->FirstLiveCall()) {
                    answered = offered->Answer() == Platform::S_OK;
                    if (hangUp)
                        offered->Disconnect(CCR_DISCONNECT_NORMAL);
                    return;
                }
            }
        });
        ComPtr<ISwitchboardCall> outgoing;
        const HRESULT placed = a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put());
        // A placed call stays on the called line until the answerer has found it.
        if (placed != Platform::S_OK) stop = true;
        answerer.join();
        ASSERT_EQ(placed, Platform::S_OK) << "round " << round;
        ASSERT_TRUE(answered) << "round " << round;
        const auto state = [&] {
            CCR_STATE s = CCR_STATE_UNKNOWN;
            outgoing->get_State(&s);
            return s;
        };
        if (!hangUp) {
            ASSERT_TRUE(Testing::Eventually([&] { return state() == CCR_STATE_CONNECTED; })) << std::hex << state();
            ASSERT_EQ(outgoing->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        } else {
            // The far end's hang-up reaches the caller as it always does.
            ASSERT_TRUE(Testing::Eventually([&] { return state() >= CCR_STATE_DISCONNECTED_; })) << std::hex << state();
            outgoing->Disconnect(CCR_DISCONNECT_NORMAL);
        }
        ASSERT_TRUE(Testing::Eventually([&] { return a_->HasNoLiveCall() && b_->HasNoLiveCall(); }));
    }
}

TEST_F(ScenarioCallTest, AHotRestartToDisabledTellsSubscribersThenEndsTheCalls)
{
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, outgoing.Put()), Platform::S_OK);
    Story(*serviceB_, 2);
    serviceB_->Clear();
    auto disabled = scenario_->LineReader(u"B", u"302", true);
    ASSERT_EQ(b_->Reload(disabled.Get()), Platform::S_OK);
    const auto events = serviceB_->WaitUntil([](const auto& e) { return !e.empty() && e.back() == "OnCallDeleted 0x200"; });
    std::vector<std::string> privateEvents;
    for (const auto& e : events)
        if (e.rfind("public ", 0) != 0 && e.rfind("OnConnectedIDChanged", 0) != 0) privateEvents.push_back(e);
    ASSERT_GE(privateEvents.size(), 3u);
    EXPECT_EQ(privateEvents[0], "OnConfigurationChanged B 302");
    EXPECT_EQ(privateEvents[1], "OnStateChanged 1");
    EXPECT_EQ(privateEvents.back(), "OnCallDeleted 0x200");

    // Offered to the line while it is out of order: the offered call ends at once as failed,
    // and the caller's call is told so.
    serviceA_->Clear();
    serviceB_->Clear();
    ComPtr<ISwitchboardCall> again;
    EXPECT_EQ(a_->PlaceCall(Bstr(u"302"), nullptr, again.Put()), Platform::S_OK);
    EXPECT_EQ(Story(*serviceB_, 2), (std::vector<std::string>{"OnCallCreated 0x20 0x0", "OnCallDeleted 0x200"}));
    // The first call's own end may still reach A's service after the clear: look for the
    // second call's failure among what comes.
    const char* failed = "OnCallStateChanged 0x106";
    const auto caller = CallStory(serviceA_->WaitUntil([&](const auto& e) {
        const auto story = CallStory(e);
        return std::find(story.begin(), story.end(), failed) != story.end();
    }));
    EXPECT_NE(std::find(caller.begin(), caller.end(), std::string("OnCallCreated 0x10 0x100")), caller.end());
    ASSERT_FALSE(caller.empty());
    EXPECT_EQ(caller.back(), failed);
}

} // namespace
