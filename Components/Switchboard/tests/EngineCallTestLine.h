// A parent line for tests of calls and call hubs without the line classes: it runs the
// calls' posted steps when the test says so (in posting order), answers can-answer,
// can-hold and can-unhold as told, writes the line operations the calls ask of it into a
// journal, and raises the calls' events on a real queued connection point. A recorder
// subscribes to it (and to hubs) and writes each event as a line of text.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Model/CallStateNames.h"
#include "Components/Switchboard/tests/EngineTestLine.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace Testing {

using KELvo::ISwitchboardCallInternal;

class CCallTestLine final : public Platform::ComObject<CCallTestLine, Platform::IConnectionPointContainer>,
                            public KELvo::ICallParentLine {
public:
    static constexpr bool aggregatable = false;
    explicit CCallTestLine(KELvo::SwitchboardLineKind kind) : kind_(kind) {}

    // Opened once the line and all its members are gone: a test waits for it at its end, so
    // that a call released late on another thread never outlives the test's process.
    std::shared_ptr<Testing::Gate> Gone() const { return gone_.gate; }

    // A call keeps its line alive through the line object; here that object keeps this one
    // alive in turn (through its journal), until the test lets go at its end.
    static Platform::ComPtr<CCallTestLine> New(KELvo::SwitchboardLineKind kind = KELvo::SwitchboardLineKind_Virtual)
    {
        auto line = Make(kind);
        auto keeper = std::make_shared<Keeper>();
        keeper->line = line;
        line->object_ = CTestLine::Make(u"L", u"{00000000-0000-0000-0000-000000000001}",
                                        std::shared_ptr<LineJournal>(keeper, &keeper->journal), kind);
        return line;
    }
    // Ends the test's hold: the line goes with the last call that still holds it.
    void LetGo() { object_ = nullptr; }

    bool canAnswer = true, canHold = true, canUnhold = true;

    // Runs the posted steps, those posted meanwhile included; returns how many ran.
    int RunSteps()
    {
        int n = 0;
        while (!steps_.empty()) {
            auto step = std::move(steps_.front());
            steps_.pop_front();
            try {
                step->Run();
            } catch (const Platform::ComError&) {
                // A failed step reaches nobody, as on the line's queue.
            }
            ++n;
        }
        return n;
    }
    std::size_t PendingSteps() const { return steps_.size(); }
    std::vector<std::string> Journal() const { return journal_; }
    void ClearJournal() { journal_.clear(); }
    KELvo::CQueuedConnectionPoint<KELvo::ISwitchboardLinePrivateEventNotification>& Events() { return events_; }

    // IConnectionPointContainer
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        return events_.Find(riid, ppCP);
    }

    // ICallParentLine
    KELvo::ISwitchboardLineInternal* LineObject() override { return object_.Get(); }
    KELvo::SwitchboardLineKind CallLineKind() override { return kind_; }
    void PostCallStep(std::unique_ptr<KELvo::CTask> step) override { steps_.push_back(std::move(step)); }
    KELvo::CQueuedConnectionPoint<KELvo::ISwitchboardLinePrivateEventNotification>& PrivateEventSource() override
    {
        return events_;
    }
    KELvo::CLineCounterSlot& CounterSlot() override { return slot_; }
    void RemoveCall(ISwitchboardCallInternal* call, Platform::IUnknown* guard, KELvo::CCR_STATE finalState) override
    {
        Note("remove", finalState);
        Platform::ComPtr<KELvo::ISwitchboardCall> held(call);
        Platform::ComPtr<Platform::IUnknown> heldGuard(guard);
        events_.Raise([held, heldGuard, finalState](Platform::IUnknown* sink) {
            return static_cast<KELvo::ISwitchboardLinePrivateEventNotification*>(sink)->OnCallDeleted(held.Get(),
                                                                                                      finalState);
        });
    }
    void CallEnding(ISwitchboardCallInternal*) override { journal_.push_back("ending"); }
    // With the state the call shows at that moment: the pickup group must have it before
    // anyone can see it ringing.
    void CallRinging(ISwitchboardCallInternal* call) override
    {
        KELvo::CCR_STATE state = KELvo::CCR_STATE_UNKNOWN;
        call->get_State(&state);
        Note("ringing", state);
    }
    void CallAccepted(ISwitchboardCallInternal*) override { journal_.push_back("accepted"); }
    void CallAnswer(ISwitchboardCallInternal*) override { journal_.push_back("answer"); }
    void CallHold(ISwitchboardCallInternal*) override { journal_.push_back("hold"); }
    void CallUnhold(ISwitchboardCallInternal*) override { journal_.push_back("unhold"); }
    void CallRingback(ISwitchboardCallInternal*) override { journal_.push_back("ringback"); }
    void CallConnected(ISwitchboardCallInternal*) override { journal_.push_back("connected"); }
    void CallRemoteHold(ISwitchboardCallInternal*) override { journal_.push_back("remote hold"); }
    void CallRemoteUnhold(ISwitchboardCallInternal*) override { journal_.push_back("remote unhold"); }
    void CallPeerDisconnected(ISwitchboardCallInternal*, std::int32_t reason) override
    {
        journal_.push_back("peer disconnected " + std::to_string(reason));
    }
    bool CanAnswer(ISwitchboardCallInternal*) override { return canAnswer; }
    bool CanHold(ISwitchboardCallInternal*) override { return canHold; }
    bool CanUnhold(ISwitchboardCallInternal*) override { return canUnhold; }

private:
    struct Keeper {
        Platform::ComPtr<CCallTestLine> line;
        LineJournal journal;
    };
    void Note(const char* what, KELvo::CCR_STATE state)
    {
        journal_.push_back(std::string(what) + " " + Platform::Utf16ToUtf8(KELvo::CallStateName(state)));
    }

    struct OpenWhenGone {
        std::shared_ptr<Testing::Gate> gate = std::make_shared<Testing::Gate>();
        ~OpenWhenGone() { gate->Open(); }
    };
    OpenWhenGone gone_; // first, so the last member to go
    KELvo::SwitchboardLineKind kind_;
    Platform::ComPtr<CTestLine> object_;
    std::deque<std::unique_ptr<KELvo::CTask>> steps_;
    std::vector<std::string> journal_;
    KELvo::CLineCounterSlot slot_;
    KELvo::CQueuedConnectionPoint<KELvo::ISwitchboardLinePrivateEventNotification> events_{this};
};

// Writes every event it gets as text, naming calls by their ThisID and lines by their Name;
// a test waits for a number of events and compares the lines with a table. One recorder per
// subscription: it answers the events of the PBX, of lines (public and private), of calls
// and of call hubs alike.
class CEventRecorder final
    : public Platform::ComObject<CEventRecorder, KELvo::ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<KELvo::ISwitchboardLineEventNotification,
                                               KELvo::ISwitchboardLinePrivateEventNotification>,
                                 KELvo::ISwitchboardCallHubEventNotification, KELvo::ISwitchboardEventNotification,
                                 KELvo::ISwitchboardEventNotification2,
                                 KELvo::ISwitchboardCallResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    using HRESULT = Platform::HRESULT;
    using Bstr = Platform::Bstr;
    using CallPtr = KELvo::ISwitchboardCall*;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    // False when fewer than n events came within the patience.
    bool WaitFor(int n) { return count_.WaitFor(n); }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        lines_.clear();
        base_ = count_.Value();
    }
    bool WaitForMore(int n) { return count_.WaitFor(base_ + n); }

    // Line events (OnShutdown is also the PBX's)
    HRESULT OnShutdown() override { return Add("shutdown"); }
    HRESULT OnRingModeChanged(std::int32_t) override { return Add("ring mode"); }
    HRESULT OnStateChanged(KELvo::SwitchboardLineState s) override { return Add("line state " + std::to_string(s)); }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Add("busy"); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Add("dnd"); }
    HRESULT OnInitSwitchboardLine(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                  Platform::VARIANT_BOOL) override
    {
        return Add("init");
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, KELvo::SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Add("init private");
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Add("configuration"); }
    HRESULT OnForwardInfoChanged(KELvo::ISwitchboardForwardInfo*) override { return Add("forward"); }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Add("message waiting"); }
    HRESULT OnCallCreated(CallPtr c, const KELvo::SwitchboardCallInfo* info) override
    {
        return Add("created " + Id(c) + " " + State(info->State));
    }
    HRESULT OnCallDeleted(CallPtr c, KELvo::CCR_STATE s) override { return Add("deleted " + Id(c) + " " + State(s)); }
    HRESULT OnAppSpecificChanged(CallPtr c, std::int32_t v) override
    {
        return Add("app specific " + Id(c) + " " + std::to_string(v));
    }
    HRESULT OnConnectedIDChanged(CallPtr c, const Bstr& id, const Bstr& name) override
    {
        return Add("connected id " + Id(c) + " " + Text(id) + " " + Text(name));
    }
    HRESULT OnCallStateChanged(CallPtr c, KELvo::CCR_STATE s, std::int32_t ops) override
    {
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(ops));
        return Add("state " + Id(c) + " " + State(s) + " " + mask);
    }
    HRESULT OnCallHubChanged(CallPtr c, KELvo::ISwitchboardCallHub* hub, std::int32_t, const Bstr&,
                             const Bstr&) override
    {
        return Add("hub changed " + Id(c) + (hub ? " hub" : " none"));
    }
    HRESULT OnIsMuteChanged(CallPtr c, Platform::VARIANT_BOOL v) override
    {
        return Add("mute " + Id(c) + (v ? " on" : " off"));
    }
    HRESULT OnTreatmentChanged(CallPtr c, KELvo::SwitchboardCallTreatment t) override
    {
        return Add("treatment " + Id(c) + " " + std::to_string(t));
    }
    HRESULT OnMonitorDigit(CallPtr, unsigned char, KELvo::SDT_MODE, std::int32_t) override { return Add("digit"); }
    HRESULT OnMonitorCustomTone(CallPtr, std::int32_t, std::int32_t) override { return Add("tone"); }
    HRESULT OnGenerateComplete(CallPtr, KELvo::CE_REASON, std::int32_t, std::int32_t) override
    {
        return Add("generated");
    }
    HRESULT OnMonitorMedia(CallPtr, KELvo::SwitchboardMediaType, std::int32_t) override { return Add("media"); }

    // Hub events
    HRESULT OnCallAdded(KELvo::ISwitchboardCallHub*, CallPtr c, const KELvo::SwitchboardCallInfo*) override
    {
        return Add("added " + Id(c));
    }
    HRESULT OnCallStateChanged(KELvo::ISwitchboardCallHub*, CallPtr c, KELvo::CCR_STATE s) override
    {
        return Add("hub state " + Id(c) + " " + State(s));
    }
    HRESULT OnCallRemoved(KELvo::ISwitchboardCallHub*, CallPtr c) override { return Add("removed " + Id(c)); }
    HRESULT OnIdle(KELvo::ISwitchboardCallHub*) override { return Add("idle"); }
    HRESULT OnDataChanged(KELvo::ISwitchboardCallHub*, const Bstr& d) override { return Add("data " + Text(d)); }

    // PBX events
    HRESULT OnLineCreated(KELvo::ISwitchboardLine* l) override { return Add("line created " + Name(l)); }
    HRESULT OnLineDeleted(KELvo::ISwitchboardLine* l) override { return Add("line deleted " + Name(l)); }
    HRESULT OnShutdown2() override { return Add("shutdown2"); }
    HRESULT OnLinesCreated(std::uint32_t n, KELvo::ISwitchboardLine** l) override
    {
        return Add("lines created" + Names(n, l));
    }
    HRESULT OnLinesDeleted(std::uint32_t n, KELvo::ISwitchboardLine** l) override
    {
        return Add("lines deleted" + Names(n, l));
    }

    // Call events
    HRESULT OnResourceSelected(CallPtr c, std::int32_t, Platform::IUnknown*) override
    {
        return Add("selected " + Id(c));
    }
    HRESULT OnResourceSelectionFailed(CallPtr c, std::int32_t) override { return Add("selection failed " + Id(c)); }
    HRESULT OnResourceEvent(CallPtr c, Platform::IUnknown*, std::int32_t, const Platform::Variant*) override
    {
        return Add("resource event " + Id(c));
    }
    HRESULT BeforeMediaDisabled(CallPtr c) override { return Add("media disabled " + Id(c)); }
    HRESULT AfterMediaEnabled(CallPtr c) override { return Add("media enabled " + Id(c)); }
    HRESULT OnIdle(CallPtr c) override { return Add("call idle " + Id(c)); }

private:
    static std::string Text(const Bstr& s) { return s.IsNull() ? "(null)" : s.Utf8(); }
    static std::string State(KELvo::CCR_STATE s) { return Platform::Utf16ToUtf8(KELvo::CallStateName(s)); }
    static std::string Name(KELvo::ISwitchboardLine* line)
    {
        Bstr name;
        line->get_Name(&name);
        return Text(name);
    }
    static std::string Names(std::uint32_t n, KELvo::ISwitchboardLine** lines)
    {
        std::string s;
        for (std::uint32_t i = 0; i < n; ++i) s += " " + Name(lines[i]);
        return s;
    }
    static std::string Id(CallPtr c)
    {
        Bstr id;
        c->get_PartyID(KELvo::SwitchboardPartyType_This, &id);
        return Text(id);
    }
    HRESULT Add(std::string line)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back(std::move(line));
        }
        count_.Add();
        return Platform::S_OK;
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
    Counter count_;
    int base_ = 0;
};

// A switch hub that takes every party, up to `max` at once, and counts its shut-downs.
class CTestSwitchHub final : public Platform::ComObject<CTestSwitchHub, KELvo::ISwitchHub> {
public:
    explicit CTestSwitchHub(std::uint32_t max) : max_(max) {}
    Platform::HRESULT EnumerateParties(KELvo::IEnumResourceGroup**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT AddParty(KELvo::IResourceGroup*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT RemoveParty(KELvo::IResourceGroup*) override { return Platform::S_OK; }
    Platform::HRESULT get_MaxPartiesNum(std::uint32_t* ret) override
    {
        *ret = max_;
        return Platform::S_OK;
    }
    Platform::HRESULT Shutdown() override
    {
        ++shutdowns;
        return Platform::S_OK;
    }
    int shutdowns = 0;

private:
    std::uint32_t max_;
};

// A test with a line of its own, let go at the end; the test waits until the line is gone,
// so that a call released late on another thread never outlives the test's process.
class CallLineTest : public ::testing::Test {
protected:
    Platform::ComPtr<CCallTestLine> line_ = CCallTestLine::New();
    void TearDown() override
    {
        const auto gone = line_->Gone();
        line_->LetGo();
        line_ = nullptr;
        EXPECT_TRUE(gone->Wait()) << "the line outlived the test";
    }
};

} // namespace Testing
