// The phone session's cases over the live distributor: an agent "KELVO\ann" with a "Phone"
// agent session, the services beside the distributor (PhoneLineServices.h), the well-known
// state names registered, and control objects standing in for the agent
// state monitor's, the voice-mail handler's and the outbound module's. Requests are handed
// to the agent session by manual distribution, so the distributor itself tells the session.
#pragma once
#include "Components/Acd/AgentDesk/PhoneSession.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"
#include "Components/Acd/AgentDesk/tests/PhoneLineServices.h"
#include "Components/Acd/Common/AcdStateNames.h"

#include <optional>
#include <set>

namespace KELvo::Acd::Desk::Tests {

using Platform::IID;

// A control object offering the control interfaces of `offered` (bits: 1 call control, 2
// playback, 4 recording, 8 dialling) with their connection points, and the call
// information and consultation call a case sets. Every control method is written down.
class CControlStandIn final
    : public Platform::ComObject<CControlStandIn, IAgentCallControl, IAgentCallRecording, IACDPlaybackControl,
                                 IOutboundDialControl, IAgentCallInfo, Platform::ConnectionPointContainerImpl> {
    using Base = Platform::ComObject<CControlStandIn, IAgentCallControl, IAgentCallRecording, IACDPlaybackControl,
                                     IOutboundDialControl, IAgentCallInfo, Platform::ConnectionPointContainerImpl>;

public:
    // Each value is a single bit, so a case can combine them: kCall | kDial is 9 and offers call
    // control and dialling, while playback and recording are refused.
    enum : int { kCall = 1, kPlayback = 2, kRecording = 4, kDial = 8 };
    explicit CControlStandIn(int offered) : offered_(offered)
    {
        // All four connection points are made whatever `offered_` holds, so Subscribers() and the
        // firing methods need no null tests. `offered_` hides control interfaces only, in
        // QueryInterface.
        callEvents_ = &AddConnectionPoint(IAgentCallEvents::iid);
        playbackEvents_ = &AddConnectionPoint(IACDPlaybackEvents::iid);
        recordingEvents_ = &AddConnectionPoint(IAgentCallEvents2::iid);
        dialEvents_ = &AddConnectionPoint(IOutboundDialEvents::iid);
    }

    // Lets one class act as controls of different abilities by refusing an interface whose bit is
    // clear. IAgentCallInfo goes with kCall, as IAgentCallControl does. An interface not named
    // here goes to the base, which is how the connection points stay reachable with any
    // `offered_`. With kCall alone, a request for IOutboundDialControl tests 1 & 8, gets 0 and is
    // refused.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        const bool refused = (riid == IAgentCallControl::iid && !(offered_ & kCall)) ||
                             (riid == IAgentCallInfo::iid && !(offered_ & kCall)) ||
                             (riid == IACDPlaybackControl::iid && !(offered_ & kPlayback)) ||
                             (riid == IAgentCallRecording::iid && !(offered_ & kRecording)) ||
                             (riid == IOutboundDialControl::iid && !(offered_ & kDial));
        if (refused) {
            *ppv = nullptr;
            // COM callers may look at the pointer after a failure, so it is cleared before
            // E_NOINTERFACE is returned.
            return Platform::E_NOINTERFACE;
        }
        return Base::QueryInterface(riid, ppv);
    }

    // What GetInfo answers.
    HRESULT infoResult = Platform::S_OK;
    // GetInfo reads these without taking lock_, so a case sets them before it hands the object to
    // the distribution.
    std::int32_t state = 1, parties = 1, operations = 0;
    std::u16string numbers = u"5551000", names = u"Caller";
    // Kept apart from `state`: GetState answers this value and GetInfo the other, and neither is
    // changed by CallState.
    std::int32_t heldState = 2; // GetState
    Platform::ComPtr<Platform::IUnknown> consultation;

    // Returns a copy made under the lock, so a case can compare it while another thread still adds
    // calls.
    std::vector<std::string> Calls()
    {
        std::lock_guard g(lock_);
        return calls_;
    }
    // Adds the sinks of all four points. Cases wait on this before they fire an event, because an
    // event fired with no sink advised reaches nobody and is not repeated.
    int Subscribers() const
    {
        return int(callEvents_->Sinks().size() + playbackEvents_->Sinks().size() + recordingEvents_->Sinks().size() +
                   dialEvents_->Sinks().size());
    }
    // Reaches the sinks of the call events only, and leaves `state` and `operations` as they are:
    // a GetInfo made afterwards still answers the old values unless the case changes them too.
    void CallState(std::int32_t s, std::int32_t duration, std::int32_t ops)
    {
        callEvents_->Fire<IAgentCallEvents>([&](IAgentCallEvents* e) { return e->OnCallStateChanged(s, duration, ops); });
    }
    // The event carries the name before the number, the reverse of GetInfo, which gives the number
    // first.
    void CallParties(std::int32_t count, const char16_t* nm, const char16_t* nb, std::int32_t type, std::int32_t ops)
    {
        callEvents_->Fire<IAgentCallEvents>(
            [&](IAgentCallEvents* e) { return e->OnCallPartiesChanged(count, Bstr(nm), Bstr(nb), type, ops); });
    }
    void DialState(std::int32_t s, std::int32_t duration, std::int32_t ops)
    {
        dialEvents_->Fire<IOutboundDialEvents>([&](IOutboundDialEvents* e) { return e->OnStateChanged(s, duration, ops); });
    }
    // VARIANT_TRUE is -1, not 1, so the bool is translated rather than cast.
    void RecordingPossible(bool possible)
    {
        recordingEvents_->Fire<IAgentCallEvents2>([&](IAgentCallEvents2* e) {
            return e->OnRecordingPossible(possible ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
        });
    }
    void PlaybackIdle(bool possible)
    {
        playbackEvents_->Fire<IACDPlaybackEvents>([&](IACDPlaybackEvents* e) {
            return e->PlaybackIdle(possible ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
        });
    }

    // The call is noted before `infoResult` is looked at, so a query made to fail still shows in
    // Calls(). On failure the out parameters are not written.
    HRESULT GetInfo(std::int32_t* s, Bstr* nb, Bstr* nm, std::int32_t* count, std::int32_t* ops) override
    {
        Note("GetInfo");
        if (Platform::FAILED(infoResult)) return infoResult;
        *s = state;
        *nb = Bstr(numbers);
        *nm = Bstr(names);
        *count = parties;
        *ops = operations;
        return Platform::S_OK;
    }
    // Goes through GetInfo and is therefore noted as "GetInfo"; the list of calls does not tell
    // the two methods apart.
    HRESULT GetCallInfo(std::int32_t* s, Bstr* nb, Bstr* nm, std::int32_t* count, std::int32_t* ops) override
    {
        return GetInfo(s, nb, nm, count, ops);
    }
    // The methods that end in Note answer S_OK whatever the state or the operations are. A refusal
    // that a case sees for one of them thus comes from the phone session and leaves no entry here.
    HRESULT Answer() override { return Note("Answer"); }
    HRESULT BlindTransfer(const Bstr& a) override { return Note("BlindTransfer " + a.Utf8()); }
    HRESULT ConsultativeCall(const Bstr& a) override { return Note("ConsultativeCall " + a.Utf8()); }
    HRESULT CompleteTransfer() override { return Note("CompleteTransfer"); }
    HRESULT CompleteConference() override { return Note("CompleteConference"); }
    HRESULT Disconnect() override { return Note("Disconnect"); }
    HRESULT PlayInConference(const Bstr& f) override { return Note("PlayInConference " + f.Utf8()); }
    HRESULT Hold() override { return Note("Hold"); }
    HRESULT Unhold() override { return Note("Unhold"); }
    HRESULT SetMute() override { return Note("SetMute"); }
    HRESULT SetLoud() override { return Note("SetLoud"); }
    HRESULT ConsultativePlay(const Bstr& f) override { return Note("ConsultativePlay " + f.Utf8()); }
    // Not noted, unlike GetInfo, so reading the state does not upset a case that compares the
    // whole list of calls.
    HRESULT GetState(std::int32_t* s) override
    {
        *s = heldState;
        return Platform::S_OK;
    }
    HRESULT GenerateDigits(const Bstr& d) override { return Note("GenerateDigits " + d.Utf8()); }
    HRESULT Reserved() override { return Platform::E_NOTIMPL; }
    HRESULT StartRecord() override { return Note("StartRecord"); }
    HRESULT StopRecord() override { return Note("StopRecord"); }
    HRESULT SetFileName(const Bstr&) override { return Platform::E_NOTIMPL; }
    // The noted word is not always the method's name: Replay is noted as "StartPlay", StopPlayback
    // as "StopPlay", Reserved1 as "PausePlay" and Reserved2 as "RewindPlay" with its value. Cases
    // have to compare with the noted words.
    HRESULT Replay() override { return Note("StartPlay"); }
    HRESULT StopPlayback() override { return Note("StopPlay"); }
    HRESULT Reserved1() override { return Note("PausePlay"); }
    HRESULT Reserved2(std::int32_t v) override { return Note("RewindPlay " + std::to_string(v)); }
    HRESULT get_SupportedOperations(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT StartDial() override { return Note("StartDial"); }
    HRESULT CancelDial() override { return Note("CancelDial"); }
    HRESULT PostponeDial(std::int32_t t) override { return Note("PostponeDial " + std::to_string(t)); }
    // The temporary pointer takes a reference of its own and Detach passes that one to the caller,
    // so the member keeps its own. With no consultation set the result is null with S_FALSE, which
    // counts as success, so a caller has to look at the pointer as well.
    HRESULT GetConsultationCall(Platform::IUnknown** call) override
    {
        *call = Platform::ComPtr<Platform::IUnknown>(consultation).Detach();
        return *call ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // Answers S_OK so that a control method can note its call and return in one expression.
    HRESULT Note(std::string what)
    {
        std::lock_guard g(lock_);
        calls_.push_back(std::move(what));
        return Platform::S_OK;
    }
    int offered_;
    Platform::ConnectionPoint* callEvents_;
    Platform::ConnectionPoint* playbackEvents_;
    Platform::ConnectionPoint* recordingEvents_;
    Platform::ConnectionPoint* dialEvents_;
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// What a phone session's call reports reach: a report interface writing down each call.
class CReportRecorder final : public IPhoneCallReport {
public:
    // Lines start with a word for the kind of report, and the operations come last in hexadecimal:
    // id 1, state 1, "5551000", "Caller", one party and operations 10 give "info 1 1 5551000
    // Caller 1 a".
    void ReportCallInfo(std::int32_t id, std::int32_t s, const Bstr& nb, const Bstr& nm, std::int32_t n, std::int32_t ops) override
    {
        Add("info " + std::to_string(id) + " " + std::to_string(s) + " " + nb.Utf8() + " " + nm.Utf8() + " " +
            std::to_string(n) + " " + Hex(ops));
    }
    void ReportCallState(std::int32_t id, std::int32_t s, std::int32_t d, std::int32_t ops) override
    {
        Add("state " + std::to_string(id) + " " + std::to_string(s) + " " + std::to_string(d) + " " + Hex(ops));
    }
    // Name before number here, while an "info" line has the number first.
    void ReportCallParties(std::int32_t id, std::int32_t n, const Bstr& nm, const Bstr& nb, std::int32_t t, std::int32_t ops) override
    {
        Add("parties " + std::to_string(id) + " " + std::to_string(n) + " " + nm.Utf8() + " " + nb.Utf8() + " " +
            std::to_string(t) + " " + Hex(ops));
    }
    void ReportCallOperations(std::int32_t id, std::int32_t ops) override { Add("ops " + std::to_string(id) + " " + Hex(ops)); }

    // Empties the list in the same locked step, so the next Take shows only the reports that came
    // in between and none is lost or seen twice.
    std::vector<std::string> Take()
    {
        std::lock_guard g(lock_);
        return std::exchange(lines_, {});
    }
    // The cast gives %x the unsigned value it needs. 32 bits make at most eight digits, so 16
    // characters suffice: 26 gives "1a" and -1 gives "ffffffff".
    static std::string Hex(std::int32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(v));
        return b;
    }

private:
    void Add(std::string line)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// SetUp makes the agent, its session and the personal queue, but no phone session. A case calls
// OpenPhone first and Hand afterwards as needed. Events and EventCount read `desktop_`, which is
// null until OpenPhone has run.
class PhoneFixture : public DeskFixture {
protected:
    void SetUp() override
    {
        DeskFixture::SetUp();
        RegisterStateNames(connection_.Get());
        // Started before MakeAgent, so the account table already holds "KELVO\ann" when the agent
        // of that name is made.
        services_.Start();
        ann_ = MakeAgent(u"KELVO\\ann", u"Ann");
        ASSERT_TRUE(ann_);
        ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, agentSession_.Put()), Platform::S_OK);
        ASSERT_EQ(ann_->get_PersonalQueue(personal_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        // The distributions end before their agent session does.
        for (auto& d : distributions_) d->Finish();
        distributions_.clear();
        for (auto& r : requests_) r->Close();
        requests_.clear();
        // The requests leave the agent session some time after they close, so this waits for the
        // count to reach 0. A failed query gives -1 and keeps the wait going instead of passing
        // for an empty session.
        if (agentSession_) EXPECT_TRUE(Testing::Eventually([&] { return Parties() == 0; }));
        // Null when the case never called OpenPhone. The phone session is told of the end while
        // the agent session it works on is still open.
        if (phone_) phone_->SessionClosed();
        phone_.Reset();
        if (agentSession_) agentSession_->Close();
        agentSession_.Reset();
        personal_.Reset();
        ann_.Reset();
        // The services go after the agent's objects have been let go and before the base tears
        // down, the reverse of the order in SetUp.
        services_.Stop();
        DeskFixture::TearDown();
    }

    // The phone session of the agent session, with a desktop subscribed.
    void OpenPhone()
    {
        phone_ = CCallCenterPhoneSessionCS::Make();
        SessionRecord record;
        record.type = u"Phone";
        record.id = u"session-1";
        // Lies before the current value of `now_`, so the session has already been running for a
        // while when it is opened.
        record.startTime = now_.load() - 0.5;
        ASSERT_NO_THROW(phone_->Init(PhoneSessionContext{agentSession_, connection_, record, u"ann-user"}));
        desktop_ = Subscribe(phone_.Get(), DIID_DCallCenterPhoneSessionCSEvents);
        ASSERT_TRUE(desktop_->received.WaitFor(1)); // OnInit
    }
    // A request of the personal queue handed to the agent session; its distribution kept.
    Platform::ComPtr<IACDCustomerSession> Hand(Platform::ComPtr<IACDDistribution>* distribution = nullptr)
    {
        // The steps below use EXPECT because ASSERT cannot be used in a function that returns a
        // value; after a failed step the rest still runs.
        Platform::ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(personal_->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        Platform::ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        Bstr id;
        EXPECT_EQ(request->get_SessionID(&id), Platform::S_OK);
        // A second manager, this time the agent session's: the request's own manager ended its
        // initialisation, and this one takes the request by its id.
        Platform::ComPtr<IACDSessionManager> sessionManager;
        EXPECT_EQ(agentSession_->QueryInterface(IID_IACDSessionManager, sessionManager.PutVoid()), Platform::S_OK);
        Platform::ComPtr<IACDDistribution> d;
        EXPECT_EQ(sessionManager->Distribute(id, d.Put()), Platform::S_OK);
        // Kept even when the caller receives the distribution too, so TearDown can finish and
        // close whatever a case leaves open.
        distributions_.push_back(d);
        requests_.push_back(request);
        if (distribution) *distribution = d;
        return request;
    }
    // -1 means that the session could not be asked, which callers must be able to tell from 0, no
    // party.
    std::int32_t Parties()
    {
        Platform::ComPtr<IACDCustomerSessionCollection> parties;
        if (Platform::FAILED(agentSession_->get_Parties(parties.Put())) || !parties) return -1;
        std::int32_t count = -1;
        parties->get_Count(&count);
        return count;
    }
    // The events of the desktop, as text lines.
    std::vector<std::string> Events()
    {
        // A line is the event's id followed by its arguments, each after a blank: event 5 with the
        // arguments 1 and "abc" becomes "5 1 abc".
        std::vector<std::string> out;
        for (const ReceivedEvent& e : desktop_->Received()) {
            std::string line = std::to_string(e.id);
            for (const Variant& a : e.args) {
                if (a.Type() == Platform::VT_BSTR)
                    line += " " + a.Str().Utf8();
                else {
                    // Success is judged by the type of `text`, not by the result of ChangeType: an
                    // argument that did not become a string shows as "?" and keeps its place in
                    // the line.
                    Variant text;
                    Platform::ChangeType(text, a, Platform::VT_BSTR);
                    line += " " + (text.Type() == Platform::VT_BSTR ? text.Str().Utf8() : std::string("?"));
                }
            }
            out.push_back(line);
        }
        return out;
    }
    // The count includes the OnInit that OpenPhone waited for, so a case expecting two further
    // events waits for 3.
    bool EventCount(int n) { return desktop_->received.WaitFor(n); }
    std::int32_t CustomerState(const char16_t* name) { return StateDisplayNames().CustomerSession(name); }

    // Declared before the other members and so destroyed after them, when no pointer below holds
    // an object any more.
    PhoneLineServices services_;
    Platform::ComPtr<IACDAgent> ann_;
    Platform::ComPtr<IACDAgentSession> agentSession_;
    Platform::ComPtr<IACDQueue> personal_;
    Platform::ComPtr<CCallCenterPhoneSessionCS> phone_;
    Platform::ComPtr<CDeskEventSink> desktop_;
    std::vector<Platform::ComPtr<IACDDistribution>> distributions_;
    std::vector<Platform::ComPtr<IACDCustomerSession>> requests_; // closed at the end

};

} // namespace KELvo::Acd::Desk::Tests
