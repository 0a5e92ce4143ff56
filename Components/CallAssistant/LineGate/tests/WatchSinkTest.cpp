// The intake sinks on their own, fed by a stand-in source: how a line's compound events are
// taken apart, what a client's line sink hands its owner, and how a hub sink counts its
// calls to tell that the hub went idle.
#include "Components/CallAssistant/LineGate/LineWatchSinkBase.h"
#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::LineGate::Tests {
namespace {

using namespace Platform;
using Strings = std::vector<std::string>;

// An event source with the one connection point the sink under test advises on.
class CSource final : public ComObject<CSource, ConnectionPointContainerImpl> {
public:
    explicit CSource(const IID& iid) { point_ = &AddConnectionPoint(iid); }
    std::size_t Sinks() const { return point_->Sinks().size(); }
    template <class I>
    I* Sink() const
    {
        auto sinks = point_->Sinks();
        return sinks.empty() ? nullptr : static_cast<I*>(sinks.front().Get());
    }

private:
    ConnectionPoint* point_;
};

// A line sink that writes down every single event the base hands it.
class CRecordingLineSink final
    : public ComObject<CRecordingLineSink, CLineWatchSinkBase, Via<ISwitchboardLineEventNotification, CLineWatchSinkBase>> {
public:
    Strings events;
    HRESULT OnStateChanged(SwitchboardLineState s) override { return Add("state " + std::to_string(s)); }
    HRESULT OnRingModeChanged(std::int32_t m) override { return Add("ring " + std::to_string(m)); }
    HRESULT OnIsBusyChanged(VARIANT_BOOL b) override { return Add("busy " + std::to_string(b)); }
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL d) override { return Add("dnd " + std::to_string(d)); }
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL w) override { return Add("mw " + std::to_string(w)); }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr& id, const Bstr&) override
    {
        return Add("connected '" + id.Utf8() + "'");
    }

protected:
    void OnCallStateChange(ISwitchboardCall*, CCR_STATE s) override { Add("call state " + std::to_string(s)); }
    void OnCallHubChange(ISwitchboardCall*, ISwitchboardCallHub* hub, std::int32_t id) override
    {
        Add(std::string("call hub ") + (hub ? "some" : "none") + " " + std::to_string(id));
    }
    void OnCallGone(ISwitchboardCall*) override { Add("call gone"); }

private:
    HRESULT Add(std::string e)
    {
        events.push_back(std::move(e));
        return S_OK;
    }
};

TEST(LineGateWatchSinks, ALinesFirstReportAndACallsDeletionAreTakenApartInOrder)
{
    auto sink = CRecordingLineSink::Make();
    ASSERT_EQ(sink->OnInitSwitchboardLinePrivate(3, SwitchboardLineState_OutOfOrder, VARIANT_TRUE, VARIANT_FALSE,
                                                 VARIANT_TRUE),
              S_OK);
    EXPECT_EQ(sink->events, (Strings{"state " + std::to_string(SwitchboardLineState_OutOfOrder), "ring 3", "busy -1",
                                     "dnd 0", "mw -1"}));
    sink->events.clear();
    ASSERT_EQ(sink->OnCallDeleted(nullptr, CCR_STATE_IDLE), S_OK);
    EXPECT_EQ(sink->events, (Strings{"call hub none 0", "connected ''", "call state 512", "call gone"}));
}

class RecordingOwner final : public ILineWatchOwner, public ICallHubWatchOwner {
public:
    Strings events;
    void HandleLineShutdown(const Bstr& id) override { events.push_back("shutdown " + id.Utf8()); }
    void HandleRingMode(const Bstr& id, std::int32_t m) override
    {
        events.push_back("ring " + id.Utf8() + " " + std::to_string(m));
    }
    void HandleLineBusy(const Bstr& id, VARIANT_BOOL b) override
    {
        events.push_back("busy " + id.Utf8() + " " + std::to_string(b));
    }
    void HandleHubOfCall(ISwitchboardCallHub*, ISwitchboardCall*) override { events.push_back("hub of call"); }
    void HandleCallCreated(ISwitchboardCall*) override { events.push_back("created"); }
    void HandleMuteChanged(ISwitchboardCall*, VARIANT_BOOL m) override { events.push_back("mute " + std::to_string(m)); }
    void HandleCallDeleted(ISwitchboardCall*) override { events.push_back("deleted"); }
    void HandleHubCallAdded(const Bstr& c, ISwitchboardCall*) override { events.push_back("added " + c.Utf8()); }
    void HandleHubCallState(const Bstr& c, ISwitchboardCall*, CCR_STATE s) override
    {
        events.push_back("state " + c.Utf8() + " " + std::to_string(s));
    }
    void HandleHubCallRemoved(const Bstr& c, ISwitchboardCall*) override { events.push_back("removed " + c.Utf8()); }
    void HandleHubIdle(const Bstr& c) override { events.push_back("idle " + c.Utf8()); }
};

TEST(LineGateWatchSinks, AClientLineSinkHandsOnRingBusyAndWhatBecomesOfCalls)
{
    RecordingOwner owner;
    auto line = CSource::Make(IID_ISwitchboardLinePrivateEventNotification);
    ComPtr<ISinkDetach> detach = CreateLineWatchSink(&owner, Bstr(u"L1"), line.Get());
    auto* sink = line->Sink<ISwitchboardLinePrivateEventNotification>();
    ASSERT_TRUE(sink);
    // The first report gives ring mode and busy once each; state, do-not-disturb and message
    // waiting are nobody's business here.
    sink->OnInitSwitchboardLinePrivate(2, SwitchboardLineState_InOrder, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE);
    EXPECT_EQ(owner.events, (Strings{"ring L1 2", "busy L1 -1"}));
    owner.events.clear();
    // A deleted call is only gone: it had no hub left, and its states come through its hub.
    sink->OnCallDeleted(nullptr, CCR_STATE_IDLE);
    EXPECT_EQ(owner.events, (Strings{"deleted"}));
    owner.events.clear();
    // A call created in a hub joins the hub before it is kept; one without a hub is kept only.
    SwitchboardCallInfo info{};
    sink->OnCallCreated(nullptr, &info);
    sink->OnIsMuteChanged(nullptr, VARIANT_TRUE);
    sink->OnCallStateChanged(nullptr, CCR_STATE_CONNECTED, 0);
    EXPECT_EQ(owner.events, (Strings{"created", "mute -1"}));
    owner.events.clear();
    // The line's shutdown ends the subscription before the owner hears of it; after Detach
    // nothing reaches the owner.
    sink->OnShutdown();
    EXPECT_EQ(owner.events, (Strings{"shutdown L1"}));
    EXPECT_EQ(line->Sinks(), 0u);
    detach->Detach();
    sink->OnRingModeChanged(1);
    EXPECT_EQ(owner.events.size(), 1u);
}

TEST(LineGateWatchSinks, AHubIsIdleWhenItsLastReportedCallIsRemoved)
{
    RecordingOwner owner;
    auto hub = CSource::Make(IID_ISwitchboardCallHubEventNotification);
    ComPtr<ISinkDetach> detach = CreateCallHubWatchSink(&owner, Bstr(u"H"), hub.Get());
    auto* sink = hub->Sink<ISwitchboardCallHubEventNotification>();
    ASSERT_TRUE(sink);
    sink->OnCallAdded(nullptr, nullptr, nullptr);
    sink->OnCallAdded(nullptr, nullptr, nullptr);
    sink->OnCallStateChanged(nullptr, nullptr, CCR_STATE_CONNECTED);
    sink->OnCallRemoved(nullptr, nullptr);
    EXPECT_EQ(owner.events, (Strings{"added H", "added H", "state H 64", "removed H"}));
    sink->OnCallRemoved(nullptr, nullptr);
    EXPECT_EQ(owner.events, (Strings{"added H", "added H", "state H 64", "removed H", "removed H", "idle H"}));
    owner.events.clear();
    sink->OnIdle(nullptr);
    sink->OnDataChanged(nullptr, Bstr(u"x"));
    EXPECT_EQ(owner.events, (Strings{"idle H"}));
    // Detached, it hears nothing more and lets go of its hub.
    detach->Detach();
    EXPECT_EQ(hub->Sinks(), 0u);
    sink = nullptr;
}

} // namespace
} // namespace KELvo::LineGate::Tests
