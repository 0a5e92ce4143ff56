// The wrapper frame over stand-in distributor objects: the lazy subscription that follows its
// client sinks, a refused subscription, and events to every sink in order.
#include "Components/Acd/AgentDesk/RemoteWrapper.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// A distributor object whose session notifications can be subscribed, or not.
class CStandInSource final : public ComObject<CStandInSource, ConnectionPointContainerImpl> {
public:
    // The accepting flag decides whether the session notification's connection point exists at
    // all. Without it the wrapper has nothing to subscribe to, and Subscribers reports 0.
    explicit CStandInSource(bool accepting)
    {
        if (accepting) point_ = &AddConnectionPoint(IID_IACDSessionNotification);
    }
    std::size_t Subscribers() const { return point_ ? point_->Sinks().size() : 0; }

private:
    // Refers to the point held by the container base; null for a refusing source.
    ConnectionPoint* point_ = nullptr;
};

class CFrameWrapper final : public CRemoteWrapper<CFrameWrapper, IACDSessionNotification> {
public:
    explicit CFrameWrapper(IUnknown* source) : CRemoteWrapper(source) {}
    HRESULT InvokeMethod(const Bstr&, const Variant*, Variant*) override { return E_NOTIMPL; }
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    // The one notification here that raises an event. It gives the tests a way to send "State"
    // with an integer to the wrapper's sinks.
    HRESULT OnStateChanged(std::int32_t state) override
    {
        Raise(u"State", Variant(state));
        return S_OK;
    }
    HRESULT OnInitializationFinished() override { return S_OK; }
};

class CNamedSink final : public ComObject<CNamedSink, IKelvoRemoteObjectEventNotification> {
public:
    // Keeps a reference to the case's log, so the log has to outlive the sink; the cases declare
    // it before their sinks for that reason.
    CNamedSink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    HRESULT InvokeEvent(IKelvoRemoteObject*, const Bstr& event, const Variant* data) override
    {
        // Reads the data as an integer, which fits the "State" event: sink "a" and state 7 give "a
        // State 7".
        log_.push_back(name_ + " " + event.Utf8() + " " + std::to_string(data->I4()));
        return E_FAIL; // a failing sink does not stop the others
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

ComPtr<IConnectionPoint> PointOf(CFrameWrapper& wrapper)
{
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(wrapper.FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point.Put()), S_OK);
    return point;
}

TEST(RemoteWrapperTest, SubscribesWhileAtLeastOneClientListens)
{
    auto source = CStandInSource::Make(true);
    auto wrapper = CFrameWrapper::Make(source.Get());
    std::vector<std::string> log;
    auto a = CNamedSink::Make("a", log), b = CNamedSink::Make("b", log);
    ComPtr<IConnectionPoint> point = PointOf(*wrapper);
    DWORD first = 0, second = 0, third = 0;
    // The first client makes the wrapper subscribe at the source, taking its count from 0 to 1;
    // the second Advise must leave it at 1.
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(a.Get()), &first), S_OK);
    EXPECT_EQ(source->Subscribers(), 1u);
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(b.Get()), &second), S_OK);
    EXPECT_EQ(source->Subscribers(), 1u) << "one subscription for every client";
    // Called on the wrapper directly, not through the source. The log shows the sinks served in
    // the order they were advised.
    wrapper->OnStateChanged(7);
    EXPECT_EQ(log, (std::vector<std::string>{"a State 7", "b State 7"}));

    EXPECT_EQ(point->Unadvise(first), S_OK);
    EXPECT_TRUE(wrapper->Subscribed());
    // A cookie used twice must not count as another client leaving; otherwise the subscription
    // would end here while b still listens.
    EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(wrapper->Subscribed()) << "an unknown cookie changes nothing";
    // With b gone no client is left, and the wrapper gives up its subscription at the source.
    EXPECT_EQ(point->Unadvise(second), S_OK);
    EXPECT_FALSE(wrapper->Subscribed());
    EXPECT_EQ(source->Subscribers(), 0u);

    // A client that comes after the last one left starts a new subscription. Its cookie differs
    // from both earlier ones, so a stale cookie cannot remove the new sink.
    ASSERT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(a.Get()), &third), S_OK);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_TRUE(wrapper->Subscribed());
    EXPECT_EQ(source->Subscribers(), 1u);
    EXPECT_EQ(point->Unadvise(third), S_OK);
    EXPECT_EQ(source->Subscribers(), 0u);
}

TEST(RemoteWrapperTest, ARefusedSubscriptionFailsTheClientsAdvise)
{
    auto source = CStandInSource::Make(false);
    auto wrapper = CFrameWrapper::Make(source.Get());
    std::vector<std::string> log;
    auto a = CNamedSink::Make("a", log);
    ComPtr<IConnectionPoint> point = PointOf(*wrapper);
    // Starts as a non-zero value so that the 0 checked below proves the failed Advise wrote to it.
    DWORD cookie = 0xFFFF;
    EXPECT_EQ(point->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(a.Get()), &cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cookie, 0u);
    EXPECT_FALSE(wrapper->Subscribed());
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
    CONNECTDATA item{};
    ULONG fetched = 0;
    // Asking for one connection and getting S_FALSE means the list is empty: the client's sink was
    // taken out again when the subscription was refused.
    EXPECT_EQ(connections->Next(1, &item, &fetched), S_FALSE) << "the wrapper keeps no sink";
    // Raising an event with no sinks has no effect, and the refused client hears nothing.
    wrapper->OnStateChanged(1);
    EXPECT_TRUE(log.empty());
    // Only the remote objects' event interface has a point.
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(wrapper->FindConnectionPoint(IID_IACDSessionNotification, other.Put()), CONNECT_E_NOCONNECTION);
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
