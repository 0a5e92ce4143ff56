// The phone session over the live distributor: its binding to the agent's queue and user,
// the call list the distributor's requests and their controls make, what the desktops hear
// of it (OnInit to every subscriber, publication, state, parties and operations), locked
// calls through post-processing, the close reasons and phone states; and the agent
// tracker's phone session per phone-kind agent session.
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/tests/PhoneFixture.h"

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using Strings = std::vector<std::string>;

class PhoneSessionTest : public PhoneFixture {
protected:
    IUnknown* Unk(CControlStandIn* c) { return static_cast<IAgentCallControl*>(c); }
    // The events after the first n, once there are n + more.
    Strings EventsAfter(std::size_t n, int more)
    {
        // A failed wait is recorded but does not stop the helper, so fewer than n events may be
        // there below.
        EXPECT_TRUE(EventCount(static_cast<int>(n) + more));
        Strings all = Events();
        // The clamp keeps the start iterator within the vector after a failed wait. The whole tail
        // is returned, not just `more` entries, so an unexpected extra event that has already
        // arrived breaks the caller's comparison.
        return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
    }
    // A request handed over with a control that answers its information; its call id 1.
    ComPtr<CControlStandIn> PublishedCall(ComPtr<IACDCustomerSession>& request, ComPtr<IACDDistribution>& distribution)
    {
        request = Hand(&distribution);
        auto control = CControlStandIn::Make(CControlStandIn::kCall);
        // EXPECT is used here because the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(distribution->SetControl(Unk(control.Get())), S_OK);
        EXPECT_TRUE(EventCount(2)); // OnInit, OnCallAdded
        // Publication alone is not enough: a report raised before the session subscribes to the
        // control would reach nobody, and the test's later counts would be off.
        EXPECT_TRUE(Testing::Eventually([&] { return control->Subscribers() == 1; }));
        return control;
    }
};
INSTANTIATE_TEST_SUITE_P(Sqlite, PhoneSessionTest, ::testing::Values(Acd::Tests::Backend::Sqlite), Acd::Tests::BackendName);

TEST_P(PhoneSessionTest, AnAgentWithoutAPersonalQueueHasNone)
{
    ComPtr<IACDQueueInternal> internal;
    ASSERT_EQ(personal_->QueryInterface(IID_IACDQueueInternal, internal.PutVoid()), S_OK);
    // Ann is taken out of the personal queue before Init, so the queue lookup finds nothing for
    // her and the binding raises.
    ASSERT_EQ(internal->RemoveAgent(ann_.Get()), S_OK);
    auto phone = CCallCenterPhoneSessionCS::Make();
    const auto [hr, text] = Acd::Tests::Raised([&] { phone->Init(PhoneSessionContext{agentSession_, connection_, {}, u""}); });
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(text, "Assertion failed - m_pPersonalQueue");
}

TEST_P(PhoneSessionTest, TheAgentsAccountIsTheTrusteeAndAnUnknownAccountFailsTheBinding)
{
    OpenPhone();
    EXPECT_EQ(phone_->Trustee().Utf8(), Bstr(kAnnSid).Utf8());
    auto stranger = MakeAgent(u"KELVO\\zed", u"Zed");
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(stranger->OpenAgentSession(Bstr(u"Phone"), Bstr(), VARIANT_FALSE, session.Put()), S_OK);
    auto phone = CCallCenterPhoneSessionCS::Make();
    const auto [hr, text] = Acd::Tests::Raised([&] { phone->Init(PhoneSessionContext{session, connection_, {}, u""}); });
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80040993));
    // Finding the text at position 0 with rfind is a prefix test; the rest of the message is left
    // open.
    EXPECT_EQ(text.rfind("Assertion failed - ", 0), 0u) << text;
    session->Close();
}

TEST_P(PhoneSessionTest, AnAgentWithoutALoginIsBoundToTheSystemUserLookedUpOnce)
{
    // The binding step of a session whose agent has no login name.
    CPhoneLineRules first;
    // This first binding has to run while the directory is still there, because it fills the cache
    // that the second one relies on.
    ASSERT_NO_THROW(first.Bind(Bstr(u"")));
    EXPECT_EQ(first.Trustee().Utf8(), Bstr(kSystemSid).Utf8());
    // Without the directory the cached account still serves, and only that one.
    services_.DropDirectory();
    // A new object rather than a second Bind on the first one, which shows that the cached account
    // is shared between instances.
    CPhoneLineRules second;
    ASSERT_NO_THROW(second.Bind(Bstr(u"")));
    EXPECT_EQ(second.Trustee().Utf8(), Bstr(kSystemSid).Utf8());
    // A named login still needs the directory, so it must fail now; the cached system account must
    // not be handed out in its place.
    CPhoneLineRules third;
    EXPECT_NE(Acd::Tests::Raised([&] { third.Bind(Bstr(u"KELVO\\ann")); }).first, S_OK);
}

TEST_P(PhoneSessionTest, ASecondSubscriptionSendsOnInitToEveryClient)
{
    OpenPhone();
    EXPECT_EQ(Events(), Strings{"1 session-1 43200 Phone  2 5 <pcalls count=\"0\"></pcalls>"});
    auto second = Subscribe(phone_.Get(), DIID_DCallCenterPhoneSessionCSEvents);
    ASSERT_TRUE(second->received.WaitFor(1));
    ASSERT_TRUE(EventCount(2));
    EXPECT_EQ(Events().size(), 2u);
    // The first subscriber gets the same OnInit a second time, so a client must accept a repeated
    // OnInit as a fresh picture and not as a new session.
    EXPECT_EQ(Events()[1], Events()[0]);
    EXPECT_EQ(second->Received().size(), 1u);
}

TEST_P(PhoneSessionTest, ACallWhoseControlsNeverAnswerStaysUnpublishedAndSilent)
{
    OpenPhone();
    ComPtr<IACDDistribution> distribution;
    Hand(&distribution);
    auto control = CControlStandIn::Make(CControlStandIn::kCall);
    // With the information call failing, the session subscribes to the control but has nothing to
    // publish the call with.
    control->infoResult = E_FAIL;
    ASSERT_EQ(distribution->SetControl(Unk(control.Get())), S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return control->Subscribers() == 1; }));
    control->CallState(2, 0, 0x401);
    ComPtr<CCallDistribution> d;
    // The call is listed under its id although no client has been told of it; being listed and
    // being published are separate steps.
    EXPECT_TRUE(phone_->GetDistribution(1, d));
    ASSERT_EQ(distribution->Finish(), S_OK);
    // The removal takes effect some time after Finish returns, hence the wait.
    ASSERT_TRUE(Testing::Eventually([&] { return !phone_->GetDistribution(1, d); }));
    EXPECT_EQ(control->Subscribers(), 0);
    // A fresh OnInit comes after anything the call could have raised.
    auto second = Subscribe(phone_.Get(), DIID_DCallCenterPhoneSessionCSEvents);
    ASSERT_TRUE(EventCount(2));
    const Strings events = Events();
    ASSERT_EQ(events.size(), 2u);
    // The second event being another OnInit proves that neither the state report nor the removal
    // raised anything in between.
    EXPECT_EQ(events[1].substr(0, 2), "1 ");
    EXPECT_NE(events[1].find("<pcalls count=\"0\"></pcalls>"), std::string::npos);
}

TEST_P(PhoneSessionTest, APublishedCallSendsOneEventPerReport)
{
    OpenPhone();
    ComPtr<IACDCustomerSession> request;
    ComPtr<IACDDistribution> distribution;
    auto control = PublishedCall(request, distribution);
    Bstr requestId;
    ASSERT_EQ(request->get_SessionID(&requestId), S_OK);
    const Strings added = Events();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].rfind("4 1 <pcall version=\"2\" id=\"" + requestId.Utf8() + "\" dn=\"\" address=\"\" kind=\"Inbound\"", 0), 0u)
        << added[1];
    // The mask 134217728 is 0x08000000: the control permits nothing yet, and the session itself
    // adds the bit that marks the call as lockable.
    EXPECT_NE(added[1].find("party_numbers=\"5551000\" party_names=\"Caller\" op_mask=\"134217728\" state=\"1\" parties=\"1\" "
                            "call_id=\"1\" call_type=\"0\""),
              std::string::npos)
        << added[1];
    // State and operations together: only the state event, which carries the operations.
    control->CallState(2, 12, 0x401);
    // The last number is the control's mask with the lockable bit added: 0x08000000 + 0x401 =
    // 134217728 + 1025 = 134218753.
    EXPECT_EQ(EventsAfter(2, 1), Strings{"6 1 2 12 134218753"});
    // The state stays 2 and just the second value moves from 12 to 13, which is no state event;
    // the mask going from 0x401 to 0x400 is what gets reported.
    control->CallState(2, 13, 0x400);
    EXPECT_EQ(EventsAfter(3, 1), Strings{"8 1 134218752"});
    control->CallParties(2, u"Caller;Ann", u"5551000;2001", 1, 0x400);
    EXPECT_EQ(EventsAfter(4, 1), Strings{"7 1 2 Caller;Ann 5551000;2001 1 134218752"});
    // The same parties again with a new mask: the parties event is dropped and the operations
    // event goes out alone.
    control->CallParties(2, u"Caller;Ann", u"5551000;2001", 1, 0x600);
    EXPECT_EQ(EventsAfter(5, 1), Strings{"8 1 134219264"});
    ASSERT_EQ(phone_->LockCall(1), S_OK);
    // Locking raised no event of its own; the new bit shows up with this report: 0x10000000 +
    // 0x600 = 268435456 + 1536 = 268436992.
    control->CallState(4, 0, 0x600);
    EXPECT_EQ(EventsAfter(6, 1), Strings{"6 1 4 0 268436992"}) << "the locked bit replaces the lockable one";
    // The control of the held call goes: the hold's end, then nothing is permitted.
    control->heldState = 4;
    ASSERT_EQ(distribution->RemoveControl(Unk(control.Get())), S_OK);
    // The request's call outlives its last control, unlike a consultation call. Its mask falls to
    // the locked bit alone, 0x10000000.
    EXPECT_EQ(EventsAfter(7, 1), Strings{"8 1 268435456"});
    // Unlocking comes before Finish because a call still locked at its removal would stay listed
    // until UnlockCall, and the closing event would not come.
    ASSERT_EQ(phone_->UnlockCall(1), S_OK);
    ASSERT_EQ(distribution->Finish(), S_OK);
    EXPECT_EQ(EventsAfter(8, 1), Strings{"5 1"});
}

TEST_P(PhoneSessionTest, AConsultationCallIsAnEntryOfItsOwn)
{
    OpenPhone();
    ComPtr<IACDCustomerSession> request;
    ComPtr<IACDDistribution> distribution;
    auto control = PublishedCall(request, distribution);
    auto consultative = CControlStandIn::Make(CControlStandIn::kCall);
    // A control that reports a consultation gets an entry with the next id, 2, instead of joining
    // the request's call 1.
    consultative->consultation = ComPtr<IUnknown>(static_cast<IAgentCallControl*>(CControlStandIn::Make(0).Get()));
    consultative->numbers = u"2002";
    ASSERT_EQ(distribution->SetControl(Unk(consultative.Get())), S_OK);
    const Strings events = EventsAfter(2, 1);
    ASSERT_TRUE(Testing::Eventually([&] { return consultative->Subscribers() == 1; }));
    EXPECT_EQ(events[0].rfind("4 2 <pcall", 0), 0u) << events[0];
    EXPECT_NE(events[0].find("party_numbers=\"2002\""), std::string::npos);
    ASSERT_EQ(distribution->RemoveControl(Unk(consultative.Get())), S_OK);
    EXPECT_EQ(EventsAfter(3, 1), Strings{"5 2"}) << "its last control gone, the consultation call goes";
    ASSERT_EQ(distribution->Finish(), S_OK);
    EXPECT_EQ(EventsAfter(4, 1), Strings{"5 1"});
}

TEST_P(PhoneSessionTest, ARequestSeenAgainGetsANewHigherId)
{
    OpenPhone();
    ComPtr<IACDCustomerSession> request = Hand();
    ComPtr<CCallDistribution> d;
    ASSERT_TRUE(Testing::Eventually([&] { return phone_->GetDistribution(1, d); }));
    ASSERT_EQ(phone_->OnRequestRemoved(request.Get()), S_OK);
    EXPECT_FALSE(phone_->GetDistribution(1, d));
    ASSERT_EQ(phone_->OnRequestAdded(request.Get()), S_OK);
    // Id 1 is not given out again, so a client holding the old id cannot reach the new entry by
    // mistake.
    EXPECT_FALSE(phone_->GetDistribution(1, d));
    EXPECT_TRUE(phone_->GetDistribution(2, d));
    ASSERT_EQ(phone_->OnRequestAdded(request.Get()), S_OK);
    EXPECT_FALSE(phone_->GetDistribution(3, d)) << "a request still listed keeps its id";
}

TEST_P(PhoneSessionTest, ALockedCallRemovedByTheDistributorWaitsForUnlockCall)
{
    OpenPhone();
    ComPtr<IACDCustomerSession> request;
    ComPtr<IACDDistribution> distribution;
    auto control = PublishedCall(request, distribution);
    ASSERT_EQ(phone_->LockCall(1), S_OK);
    // Calls the session's handler directly, so the effects checked next are in place when it
    // returns and need no wait.
    ASSERT_EQ(phone_->OnRequestRemoved(request.Get()), S_OK);
    std::int32_t state = 0;
    ASSERT_EQ(request->get_State(&state), S_OK);
    EXPECT_EQ(state, CustomerState(u"Postprocessing"));
    EXPECT_EQ(control->Subscribers(), 0) << "its controls are let go";
    ComPtr<IACDCustomerSession> kept;
    // The entry must remain reachable by its id, otherwise the client could not unlock it and
    // post-processing would never end.
    EXPECT_TRUE(phone_->GetRequestByCallID(1, kept));
    ASSERT_EQ(phone_->UnlockCall(1), S_OK);
    // Position 2 is the first event after publication, so the removal of the locked call was
    // silent and the unlock announced it.
    EXPECT_EQ(EventsAfter(2, 1), Strings{"5 1"});
    ASSERT_EQ(request->get_State(&state), S_OK);
    EXPECT_EQ(state, CustomerState(u"Postprocessing Ended"));
    EXPECT_FALSE(phone_->GetRequestByCallID(1, kept));
    // The first unlock removed the entry, so a second one meets an unknown id; CheckComResult
    // turns the failed result into the raised error being examined.
    const auto [hr, text] = Acd::Tests::Raised([&] { CheckComResult(phone_->UnlockCall(1)); });
    EXPECT_EQ(hr, kErrUnknownCall);
    EXPECT_EQ(phone_->LockCall(1), kErrUnknownCall);
}

TEST_P(PhoneSessionTest, CloseReasonsAndPhoneStates)
{
    OpenPhone();
    for (std::int32_t reason : {11, -1, 7, 0})
        ASSERT_EQ(phone_->OnSessionEnded(reason, Bstr(u"why")), S_OK);
    // Reasons 7 and 0 pass through unchanged, while 11 and -1 are both replaced by 268435456
    // (0x10000000).
    EXPECT_EQ(EventsAfter(1, 4), (Strings{"3 268435456 why", "3 268435456 why", "3 7 why", "3 0 why"}));
    struct Row {
        const char16_t* state;
        const char* event; // none: the phone state stays
    };
    // The rows depend on their order, since an event is sent when the phone state changes: the
    // second Idle is silent because the first already set 0 and the two rows between left it
    // there.
    const Row rows[] = {
        {u"Idle", "2 0"},          {u"Busy", nullptr},         {u"Do not Disturb", nullptr}, {u"Idle", nullptr},
        {u"Alerting", "2 1"},      {u"Connected Inbound", "2 3"}, {u"Transfer Finished", nullptr},
        {u"Disconnected", "2 4"},  {u"No Free Lines", "2 5"},  {u"Connected VoiceMail", "2 3"},
    };
    Strings expected;
    for (const Row& r : rows) {
        ASSERT_EQ(phone_->OnStateChanged(StateDisplayNames().AgentSession(r.state), VARIANT_TRUE), S_OK);
        if (r.event) expected.push_back(r.event);
    }
    // The five events skipped are OnInit and the four close events above; six of the ten rows add
    // one each.
    EXPECT_EQ(EventsAfter(5, static_cast<int>(expected.size())), expected);
}

TEST_P(PhoneSessionTest, TheTrackerFollowsPhoneKindSessionsOnly)
{
    locator_.AddUser(u"ann-id", u"KELVO\\ann", u"Ann", u"2001");
    ASSERT_TRUE(AgentReady("KELVO\\ann"));
    ComPtr<ICallCenterAgentCS> agent;
    ASSERT_EQ(AgentFor("KELVO\\ann", agent), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(agent->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    auto desk = Subscribe(container.Get(), DIID_DCallCenterAgentCSEvents);
    ASSERT_TRUE(desk->received.WaitFor(1));
    // The root hears of every session after the tracker handled it.
    auto picture = Subscribe(&Root(), DIID_DCallCenterCSEvents);
    // Waiting for the root's event 9 with this session's id gives the later check of the desk's
    // silence its meaning: the tracker has already dealt with the session.
    auto heard = [&](IACDAgentSession* session) {
        Bstr id;
        EXPECT_EQ(session->get_SessionID(&id), S_OK);
        return Testing::Eventually([&] {
            for (const ReceivedEvent& e : picture->Received())
                if (e.id == 9 && e.args[0].Str().Utf8() == id.Utf8()) return true;
            return false;
        });
    };
    // The session open when the tracker started has its phone session in OnInit.
    IDispatch* initial = desk->Received()[0].args.at(6).Dispatch();
    ASSERT_NE(initial, nullptr);
    // Identifies a phone session from outside: subscribing triggers OnInit, whose first argument
    // is the agent session's id. The sink is detached only after that event has arrived.
    auto idOf = [](IDispatch* phone) {
        ComPtr<IConnectionPointContainer> c;
        EXPECT_EQ(phone->QueryInterface(IID_IConnectionPointContainer, c.PutVoid()), S_OK);
        auto sink = CDeskEventSink::Make(DIID_DCallCenterPhoneSessionCSEvents);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(c->FindConnectionPoint(DIID_DCallCenterPhoneSessionCSEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
        EXPECT_TRUE(sink->received.WaitFor(1));
        point->Unadvise(cookie);
        return sink->Received()[0].args.at(0).Str().Utf8();
    };
    Bstr firstId;
    ASSERT_EQ(agentSession_->get_SessionID(&firstId), S_OK);
    EXPECT_EQ(idOf(initial), firstId.Utf8());

    // Another phone session while that one is open, and a data session: no new phone session.
    ComPtr<IACDAgentSession> second, data;
    ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"PhoneEx"), Bstr(), VARIANT_FALSE, second.Put()), S_OK);
    ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Data"), Bstr(), VARIANT_FALSE, data.Put()), S_OK);
    ASSERT_TRUE(heard(second.Get()));
    ASSERT_TRUE(heard(data.Get()));
    // The first one closing removes it; a phone session opened then is added.
    ASSERT_EQ(agentSession_->Close(), S_OK);
    ASSERT_TRUE(desk->received.WaitFor(2));
    // Event 4 reports the removal and carries the closed session's id. The PhoneEx session is
    // still open at this point but is not taken up as a replacement.
    EXPECT_EQ(desk->Received()[1].id, 4);
    EXPECT_EQ(desk->Received()[1].args.at(0).Str().Utf8(), firstId.Utf8());
    ComPtr<IACDAgentSession> third;
    ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Garniture"), Bstr(), VARIANT_FALSE, third.Put()), S_OK);
    ASSERT_TRUE(desk->received.WaitFor(3));
    ASSERT_EQ(desk->Received()[2].id, 3);
    Bstr thirdId;
    ASSERT_EQ(third->get_SessionID(&thirdId), S_OK);
    // The added phone session belongs to the session opened after the removal, not to the PhoneEx
    // one that had been waiting.
    EXPECT_EQ(idOf(desk->Received()[2].args.at(0).Dispatch()), thirdId.Utf8());
    // Counted before the remaining sessions are closed, since closing the tracked one can raise a
    // further removal event.
    EXPECT_EQ(desk->Received().size(), 3u);
    third->Close();
    data->Close();
    second->Close();
    agentSession_.Reset();
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
