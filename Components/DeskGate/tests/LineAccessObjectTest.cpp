// The line access object in process, over a session that answers everything and reports
// nothing of its own: the session is opened by the first advise with the connect record,
// the object's events go to its one advised sink, nothing reaches it after its last
// unadvise (the helper lets go of the object), and a session without users gives an empty
// list.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/DeskGate/WrapperLineGate.h"

namespace KELvo::DeskGate::Tests {
namespace {

using Platform::E_FAIL;

// The macro stands after a parameter list and supplies the override and the body. It takes no
// notice of the parameters, so it suits methods without an out-parameter; one that has to hand
// something back needs a body of its own.
#define KELVO_FAKE_OK(...) override { return S_OK; }

// The four methods with out-parameters are written by hand, because S_OK with the output left
// unset would let the gate read a value nobody wrote. Their answers, such as "700" for a parked
// call, are fixed so that a test can recognise them on the far side of InvokeMethod.
class CQuietSession final : public Platform::ComObject<CQuietSession, Platform::DispatchImpl<ILineGate>,
                                                      Platform::Via<Platform::IDispatch, ILineGate>> {
public:
    HRESULT SetEventFilter(std::int32_t) KELVO_FAKE_OK()
    HRESULT put_DoNotDisturb(Platform::VARIANT_BOOL) KELVO_FAKE_OK()
    HRESULT MakeCall(const Bstr&, const Bstr&, const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT MakeCall2(const Bstr&, const Bstr&, const Bstr&, const Bstr&, Bstr* id) override
    {
        *id = Bstr(u"{CALL}");
        return S_OK;
    }
    HRESULT DisconnectCall(const Bstr&) KELVO_FAKE_OK()
    HRESULT BlindTransfer(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT CompleteTransfer(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT AddToConference(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT HoldCall(const Bstr&) KELVO_FAKE_OK()
    HRESULT UnholdCall(const Bstr&) KELVO_FAKE_OK()
    HRESULT GenerateDigits(const Bstr&, const Bstr&, SGN_MODE) KELVO_FAKE_OK()
    HRESULT MuteCall(const Bstr&, Platform::VARIANT_BOOL) KELVO_FAKE_OK()
    HRESULT PutUserData(const Bstr&, IPropertyList*) KELVO_FAKE_OK()
    HRESULT PutSessionData(const Bstr&, IPropertyList*) KELVO_FAKE_OK()
    HRESULT AddUserMonitor(const Bstr&) KELVO_FAKE_OK()
    HRESULT AddUsersMonitor(const Variant&) KELVO_FAKE_OK()
    HRESULT RemoveUserMonitor(const Bstr&) KELVO_FAKE_OK()
    HRESULT RemoveAllUsersMonitor() KELVO_FAKE_OK()
    HRESULT TakeCall(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT ParkCall(const Bstr&, Bstr* address) override
    {
        *address = Bstr(u"700");
        return S_OK;
    }
    HRESULT UnparkCall(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT PickupCallFromAddress(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT PickupCallFromGroup(const Bstr&, const Bstr&) KELVO_FAKE_OK()
    HRESULT StartCallRecording(const Bstr&) KELVO_FAKE_OK()
    HRESULT StopCallRecording(const Bstr&) KELVO_FAKE_OK()
    HRESULT InterveneInCall(const Bstr&) KELVO_FAKE_OK()
    HRESULT CheckPhoneNumber(const Bstr&, Platform::VARIANT_BOOL* ok) override
    {
        *ok = Platform::VARIANT_FALSE;
        return S_OK;
    }
    // Success with a count of 0 and a null array is the edge case here: the gate has to turn it
    // into an empty string array without touching the pointer.
    HRESULT GetUsersInfo(std::int32_t* count, _UserStrings** users) override
    {
        *count = 0;
        *users = nullptr;
        return S_OK;
    }
};

// Opens sessions and keeps what it was given.
class CRecordingManager final : public Platform::ComObject<CRecordingManager, Platform::DispatchImpl<ILineGateManager>,
                                                          Platform::Via<Platform::IDispatch, ILineGateManager>> {
public:
    // A failing code set here makes Connect return it and leave both the sink and the session
    // pointer untouched.
    HRESULT refuse = S_OK;
    // One text for each attempt: user, machine and the two version numbers with blanks between, as
    // in "CORP\\alice DESK-A 1 2".
    std::vector<std::string> connects;
    // Keeps a reference to the event object handed to Connect, so that a test can raise events as
    // the session would, even after the desk has unadvised.
    ComPtr<Platform::IUnknown> sink;

    HRESULT Connect(const Bstr& user, const Bstr& machine, std::uint32_t ms, std::uint32_t ls, Platform::IUnknown* events,
                    ILineGate** session) override
    {
        // Recorded before the refusal is looked at, so refused attempts count too; the test of a
        // refused session relies on this when it expects exactly one.
        connects.push_back(user.Utf8() + " " + machine.Utf8() + " " + std::to_string(ms) + " " + std::to_string(ls));
        if (Platform::FAILED(refuse)) return refuse;
        sink = events;
        *session = CQuietSession::Make().Detach();
        return S_OK;
    }
    // The rest of the manager answers E_NOTIMPL, so these tests would show it if the line access
    // object came to need more than Connect.
    HRESULT get_Date(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_PropertyManager(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Locus(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_WhoAmI(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetVersion(std::uint32_t*, std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_PromptVault(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
};

// The sink of a desktop, reduced to a list: it keeps the order of the events, their names and the
// type of their data, but not the values.
class CRecordingDesk final : public Platform::ComObject<CRecordingDesk, IKelvoRemoteObjectEventNotification> {
public:
    std::vector<std::string> events;
    HRESULT InvokeEvent(IKelvoRemoteObject*, const Bstr& name, const Variant* data) override
    {
        // The number is the variant type, and -1 marks a null data pointer. That keeps "no data"
        // as an empty variant (0) apart from no variant at all.
        events.push_back(name.Utf8() + " " + std::to_string(data ? data->Type() : -1));
        return S_OK;
    }
};

class LineAccessObjectTest : public ::testing::Test {
protected:
    // Making the object opens no session yet. The parameters wait inside it until the first
    // advise, when the version 1 and 2 given here reach the manager as the last two numbers of its
    // record.
    ComPtr<CWrapperLineGate> Make()
    {
        LineGateConnectParams params;
        params.manager = manager_;
        params.user = Bstr(u"CORP\\alice");
        params.workstation = Bstr(u"DESK-A");
        params.versionHigh = 1;
        params.versionLow = 2;
        return CWrapperLineGate::Make(std::move(params));
    }
    // Goes the way a COM client goes, from the object to its container and from there to the point
    // for the one event interface. The container is released on return; the caller holds just the
    // point.
    ComPtr<Platform::IConnectionPoint> PointOf(CWrapperLineGate* gate)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        gate->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put()), S_OK);
        return point;
    }
    ComPtr<CRecordingManager> manager_ = CRecordingManager::Make();
};

TEST_F(LineAccessObjectTest, TheSessionsEventsReachTheDeskUntilItsLastUnadvise)
{
    auto gate = Make();
    auto desk = CRecordingDesk::Make();
    auto point = PointOf(gate.Get());
    Platform::DWORD cookie = 0;
    // The cast picks the event interface as the path to IUnknown for Advise.
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(desk.Get()), &cookie), S_OK);
    EXPECT_EQ(manager_->connects, (std::vector<std::string>{"CORP\\alice DESK-A 1 2"}));
    ComPtr<ISwitchboardClientCallSink> calls;
    ComPtr<ISwitchboardClientLinesSink> lines;
    ComPtr<ISwitchboardClientUserSink> users;
    // From here the test plays the session: it asks the sink the manager was given for its three
    // event interfaces and calls them directly.
    ASSERT_EQ(manager_->sink->QueryInterface(IID_ISwitchboardClientCallSink, calls.PutVoid()), S_OK);
    ASSERT_EQ(manager_->sink->QueryInterface(IID_ISwitchboardClientLinesSink, lines.PutVoid()), S_OK);
    ASSERT_EQ(manager_->sink->QueryInterface(IID_ISwitchboardClientUserSink, users.PutVoid()), S_OK);
    ClientPartyInfo party;
    ClientLineInfo line;
    LineGateUserInfo user;
    EXPECT_EQ(calls->OnCallAdded(Bstr(u"C")), S_OK);
    EXPECT_EQ(calls->OnDoNotDisturbChanged(2), S_OK);
    EXPECT_EQ(calls->OnPartyAdded(Bstr(u"C"), &party), S_OK);
    EXPECT_EQ(calls->OnPartyRemoved(Bstr(u"C"), Bstr(u"P")), S_OK);
    EXPECT_EQ(calls->OnAllCallsRemoved(), S_OK);
    EXPECT_EQ(lines->OnLineAdded(Bstr(u"L"), &line), S_OK);
    EXPECT_EQ(lines->OnAllLinesRemoved(), S_OK);
    EXPECT_EQ(users->OnUserInfoChanged(Bstr(u"U"), &user), S_OK);
    // The numbers are variant types: 8 is a string, 11 a boolean, 0 empty. Arrays add 8192, so
    // 8200 is an array of strings and 8204 an array of variants. The list also proves that the
    // events arrive in the order raised, with none lost or doubled.
    EXPECT_EQ(desk->events, (std::vector<std::string>{"OnCallAdded 8", "OnDoNotDisturbChanged 11", "OnPartyAdded 8204",
                                                      "OnPartyRemoved 8200", "OnAllCallsRemoved 0", "OnLineAdded 8204",
                                                      "OnAllLinesRemoved 0", "OnUserInfoChanged 8204"}));

    // The session keeps working without events; a session without users lists none.
    Variant out;
    EXPECT_EQ(gate->InvokeMethod(Bstr(u"GetUsersInfo"), nullptr, &out), S_OK);
    EXPECT_EQ(out.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
    EXPECT_EQ(out.Array()->Count(), 0u);
    // ParkCall needs the call's id, so a null argument is refused, while GetUsersInfo above takes
    // null because it has no input.
    EXPECT_EQ(gate->InvokeMethod(Bstr(u"ParkCall"), nullptr, &out), Platform::E_INVALIDARG);
    const Variant parked(u"C");
    EXPECT_EQ(gate->InvokeMethod(Bstr(u"ParkCall"), &parked, &out), S_OK);
    EXPECT_EQ(out, Variant(u"700"));

    // After the last unadvise the helper lets go: nothing more reaches the desk, the session
    // is still answered, and the object goes with its last reference.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie that was not given out is answered with S_OK as well, here after the one real
    // connection has gone.
    EXPECT_EQ(point->Unadvise(77), S_OK);
    // The test still holds the sink's interface, so the late event can be raised and succeeds, yet
    // the count below stays at the eight events listed earlier.
    EXPECT_EQ(calls->OnCallAdded(Bstr(u"late")), S_OK);
    EXPECT_EQ(desk->events.size(), 8u);
    EXPECT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(desk.Get()), &cookie), E_FAIL);
    const Variant call(u"C");
    EXPECT_EQ(gate->InvokeMethod(Bstr(u"HoldCall"), &call, nullptr), S_OK);
    // The point goes first, so that it cannot be what keeps the object alive. The extra reference
    // then outlives the smart pointer, and its Release must report 0 although the manager and the
    // test still hold the sink.
    point = nullptr;
    Platform::IUnknown* raw = static_cast<IKelvoRemoteObject*>(gate.Get());
    raw->AddRef();
    gate = nullptr;
    EXPECT_EQ(raw->Release(), 0u) << "the helper no longer holds the object";
}

TEST_F(LineAccessObjectTest, ARefusedSessionGivesTheSinkBackAndLeavesTheObjectUnusable)
{
    // A failing code of its own, different from E_FAIL, shows that Advise passes on the manager's
    // result. The second advise below is answered with E_FAIL instead, which comes from the object
    // itself.
    manager_->refuse = KELVO_HR(0xC0040319);
    auto gate = Make();
    auto desk = CRecordingDesk::Make();
    auto point = PointOf(gate.Get());
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(desk.Get()), &cookie), KELVO_HR(0xC0040319));
    EXPECT_EQ(cookie, 0u);
    const Variant call(u"C");
    // The same call with the same argument succeeds in the test above, so E_INVALIDARG here comes
    // from the session that was not opened.
    EXPECT_EQ(gate->InvokeMethod(Bstr(u"HoldCall"), &call, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(desk.Get()), &cookie), E_FAIL)
        << "one attempt only";
    // The second advise was turned down before it reached the manager, since the manager would
    // have recorded it.
    EXPECT_EQ(manager_->connects.size(), 1u);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
