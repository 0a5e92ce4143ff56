// The facade objects' event connection point, one case per rule: events reach each desktop
// on its own queue in the order raised, a busy desktop is called again every 200 ms of the
// module clock while the others go on, a failed connection ends every subscription of its
// sink, a desktop 100000 events behind gets nothing more, and the subscription step runs for
// each new subscription alone and takes it back when it fails.
#include "Components/Acd/AgentDesk/FacadeEvents.h"
#include "Components/Acd/AgentDesk/tests/DeskEventSink.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// Drives a CDeliveryConnectionPoint with scripted sinks under a virtual clock, one table row per
// rule. CEventOwner supplies the point and its subscription step, Fixture raises numbered events
// and moves the clock, and CDeskEventSink records what arrives. DISPID 1 marks the event posted on
// subscription and DISPID 2 the numbered ones, so the counts waited for include one OnInit per
// subscription. Deliveries come asynchronously, so each case waits on a sink's counter before it
// compares contents.
constexpr IID kEvents = MakeGuid("{3F1C2E55-7B0A-4D7E-9C61-5A2B8E4D1F07}");
constexpr HRESULT kServerUnavailable = KELVO_HR(0x800706BA);

// An object with the one point; its subscription step posts OnInit (DISPID 1) with the
// subscription's cookie, or fails when the case says so.
class CEventOwner final : public ComObject<CEventOwner, IConnectionPointContainer> {
public:
    CEventOwner()
    {
        point.SetAdviseHook([this](DWORD cookie) {
            // The event is posted before the step can fail, so the failing case covers a
            // subscription that already has something in its queue.
            point.RaiseInvokeTo(cookie, 1, {Variant(static_cast<std::int32_t>(cookie))});
            if (failStep) ThrowComErrorDescription(E_FAIL, std::string_view("step failed"));
        });
    }
    // Subscriptions are ended while the point and the lock it uses are still whole.
    ~CEventOwner() override { point.UnadviseAll(); }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint** pp) override
    {
        // The caller gets a counted reference, as COM requires of an out pointer. The requested
        // interface is not looked at, since the owner has one point.
        point.AddRef();
        *pp = &point;
        return S_OK;
    }

    // Declared before `point`, which receives its address: members are built in this order and
    // destroyed in reverse, so the lock exists for the point's whole life.
    std::recursive_mutex lock;
    CDeliveryConnectionPoint point{this, kEvents, kFacadeEvents, &lock};
    bool failStep = false;
};

// Picks out one DISPID's numbers in order of arrival, so comparing with a list checks order,
// losses and duplicates together.
std::vector<std::int32_t> Numbers(CDeskEventSink& sink, DISPID id)
{
    std::vector<std::int32_t> out;
    for (const ReceivedEvent& e : sink.Received())
        if (e.id == id) out.push_back(e.args.at(0).I4());
    return out;
}

struct Fixture {
    Fixture() { SetModuleClock(&clock); }
    ~Fixture()
    {
        // The owner goes first, so its subscriptions end while the virtual clock is still
        // installed.
        owner.Reset();
        SetModuleClock(nullptr);
    }
    ComPtr<CDeskEventSink> NewSink() { return CDeskEventSink::Make(kEvents); }
    DWORD Advise(CDeskEventSink* sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(owner->point.Advise(sink, &cookie), S_OK);
        return cookie;
    }
    void RaiseNumbers(int from, int to)
    {
        for (int i = from; i <= to; ++i) owner->point.RaiseInvoke(2, {Variant(static_cast<std::int32_t>(i))});
    }
    // Lets the busy desktops' retries run until the sink has taken n events.
    bool RetryUntil(CDeskEventSink& sink, int n)
    {
        // Each round moves the virtual clock by one retry interval, then gives the delivering
        // thread up to 50 ms of real time. The 50 rounds limit a failing case to about 2.5 seconds
        // of waiting. Here n is the sink's total, OnInit included: five numbers need n = 6.
        for (int round = 0; round < 50 && sink.received.Value() < n; ++round) {
            clock.advance(std::chrono::milliseconds(kBusyRetryMs));
            sink.received.WaitFor(n, std::chrono::milliseconds(50));
        }
        return sink.received.Value() >= n;
    }

    Testing::VirtualClock clock;
    ComPtr<CEventOwner> owner = CEventOwner::Make();
};

struct PointCase {
    const char* name;
    // An ASSERT that fails inside the function leaves just that function; the Fixture is still
    // destroyed by the test body.
    std::function<void(Fixture&)> run;
};

const PointCase kCases[] = {
    {"BusyDesktopGetsEverythingInOrderWhileOthersGoOn",
     [](Fixture& f) {
         auto busy = f.NewSink(), other = f.NewSink();
         f.Advise(busy.Get());
         f.Advise(other.Get());
         // OnInit must be in before the cues are set, or it would use up a busy answer and the
         // count of 1 checked below would not hold.
         ASSERT_TRUE(busy->received.WaitFor(1));
         busy->CueAnswers({RPC_E_SERVERCALL_RETRYLATER, RPC_E_SERVERCALL_RETRYLATER, RPC_E_SERVERCALL_RETRYLATER});
         f.RaiseNumbers(1, 5);
         // The other desktop has everything with no time passing.
         ASSERT_TRUE(other->received.WaitFor(6));
         EXPECT_EQ(Numbers(*other, 2), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
         // Exact, with no race: the retry waits for the virtual clock, which has not moved yet.
         EXPECT_EQ(busy->received.Value(), 1);
         ASSERT_TRUE(f.RetryUntil(*busy, 6));
         EXPECT_EQ(Numbers(*busy, 2), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
         EXPECT_EQ(busy->Calls(), 9); // OnInit, three busy answers, five events
         for (LCID lcid : busy->Locales()) EXPECT_EQ(lcid, 1024u);
     }},
    {"FailedConnectionDropsEverySubscriptionOfItsSink",
     [](Fixture& f) {
         for (HRESULT failure : {kServerUnavailable, RPC_E_DISCONNECTED}) {
             auto gone = f.NewSink(), stays = f.NewSink();
             const DWORD first = f.Advise(gone.Get());
             const DWORD second = f.Advise(gone.Get());
             f.Advise(stays.Get());
             ASSERT_TRUE(gone->received.WaitFor(2));
             // Set after both OnInits have arrived, so the failure meets the numbered event. Both
             // subscriptions share the sink, and the count is expected to fall from three to one.
             gone->AnswerAlways(failure);
             f.RaiseNumbers(1, 1);
             ASSERT_TRUE(Testing::Eventually([&] { return f.owner->point.SubscriberCount() == 1; }));
             EXPECT_EQ(f.owner->point.Unadvise(first), CONNECT_E_NOCONNECTION);
             EXPECT_EQ(f.owner->point.Unadvise(second), CONNECT_E_NOCONNECTION);
             f.RaiseNumbers(2, 2);
             // Three events are OnInit and the numbers 1 and 2: the surviving desktop misses
             // nothing while the other is dropped.
             ASSERT_TRUE(stays->received.WaitFor(3));
             EXPECT_EQ(Numbers(*stays, 2), (std::vector<std::int32_t>{1, 2}));
             // Clears the surviving sink too, so the second failure code starts from an empty
             // point and its count can come down to 1 again.
             f.owner->point.UnadviseAll();
         }
     }},
    {"DesktopFarBehindGetsNothingMoreEvenAfterItCatchesUp",
     [](Fixture& f) {
         auto slow = f.NewSink(), other = f.NewSink();
         f.Advise(slow.Get());
         f.Advise(other.Get());
         ASSERT_TRUE(slow->received.WaitFor(1));
         Testing::Gate gate;
         // The next call stops inside Invoke, so the numbers raised below pile up in this
         // desktop's queue while the other's drains.
         slow->HoldAt(&gate);
         const int limit = static_cast<int>(kEventBacklogLimit);
         // With the limit at 100000 this raises 1 to 100010; the held desktop is expected to get 1
         // to 100000 and lose the last ten.
         f.RaiseNumbers(1, limit + 10);
         // Cleared before the gate opens, so later calls do not look at it; Open then frees the
         // call already waiting.
         slow->HoldAt(nullptr);
         gate.Open();
         ASSERT_TRUE(slow->received.WaitFor(1 + limit, std::chrono::seconds(120)));
         f.RaiseNumbers(limit + 11, limit + 11);
         // The total is OnInit plus all limit + 11 numbers. Waiting for the other desktop shows
         // that the last number was really sent out before the slow one is checked for not having
         // it.
         ASSERT_TRUE(other->received.WaitFor(1 + limit + 11, std::chrono::seconds(120)));
         const auto got = Numbers(*slow, 2);
         ASSERT_EQ(got.size(), kEventBacklogLimit);
         EXPECT_EQ(got.back(), limit);
         EXPECT_EQ(f.owner->point.SubscriberCount(), 2u); // still linked
     }},
    {"TwoAdvisesOfOneSinkAreTwoSubscriptionsEachWithItsOnInit",
     [](Fixture& f) {
         auto sink = f.NewSink();
         const DWORD a = f.Advise(sink.Get());
         const DWORD b = f.Advise(sink.Get());
         EXPECT_NE(a, b);
         ASSERT_TRUE(sink->received.WaitFor(2));
         auto inits = Numbers(*sink, 1);
         // The two OnInits may arrive in either order, so they are sorted; the expected list
         // relies on the first cookie being the lower.
         std::sort(inits.begin(), inits.end());
         EXPECT_EQ(inits, (std::vector<std::int32_t>{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)}));
         f.RaiseNumbers(7, 7);
         ASSERT_TRUE(sink->received.WaitFor(4));
         EXPECT_EQ(Numbers(*sink, 2), (std::vector<std::int32_t>{7, 7}));
         ComPtr<IEnumConnections> all;
         ASSERT_EQ(f.owner->point.EnumConnections(all.Put()), S_OK);
         // Room for three, so an unexpected extra subscription would show in `fetched`.
         CONNECTDATA items[3];
         ULONG fetched = 0;
         all->Next(3, items, &fetched);
         EXPECT_EQ(fetched, 2u);
         // Next hands over a reference with each item, which the caller must release.
         for (ULONG i = 0; i < fetched; ++i) items[i].pUnk->Release();
         EXPECT_EQ(f.owner->point.Unadvise(a), S_OK);
         EXPECT_EQ(f.owner->point.Unadvise(a), CONNECT_E_NOCONNECTION);
     }},
    {"FailingSubscriptionStepFailsAdviseAndLeavesNothing",
     [](Fixture& f) {
         auto sink = f.NewSink();
         f.owner->failStep = true;
         // A non-zero start shows that the failing Advise really wrote 0.
         DWORD cookie = 77;
         EXPECT_EQ(f.owner->point.Advise(sink.Get(), &cookie), E_FAIL);
         EXPECT_EQ(cookie, 0u);
         EXPECT_EQ(f.owner->point.SubscriberCount(), 0u);
         f.owner->failStep = false;
         f.RaiseNumbers(1, 1);
         auto later = f.NewSink();
         f.Advise(later.Get());
         f.RaiseNumbers(2, 2);
         // OnInit and number 2 make two; number 1 was raised before this sink subscribed. Its
         // arrival gives a point in time after which the failed sink can be checked for having
         // received neither number.
         ASSERT_TRUE(later->received.WaitFor(2));
         EXPECT_TRUE(Numbers(*sink, 2).empty());
     }},
    {"SinkWithoutTheEventInterfaceCannotConnect",
     [](Fixture& f) {
         auto stranger = CDeskEventSink::Make(MakeGuid("{00000000-1111-2222-3333-444444444444}"));
         DWORD cookie = 5;
         EXPECT_EQ(f.owner->point.Advise(stranger.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
         EXPECT_EQ(cookie, 0u);
         // The sink is still the refused one, so E_INVALIDARG instead of CONNECT_E_CANNOTCONNECT
         // shows that the missing cookie pointer is noticed first.
         EXPECT_EQ(f.owner->point.Advise(stranger.Get(), nullptr), E_INVALIDARG);
         cookie = 5;
         EXPECT_EQ(f.owner->point.Advise(nullptr, &cookie), E_POINTER);
         EXPECT_EQ(cookie, 0u);
     }},
};

// gtest finds this by argument-dependent lookup and prints the case's name in failure messages in
// place of the struct's raw bytes.
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class FacadeConnectionPointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(FacadeConnectionPointTest, Rule)
{
    // A new point and clock for each row, so no subscription or elapsed time carries over.
    Fixture f;
    GetParam().run(f);
}

// The row's name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, FacadeConnectionPointTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace KELvo::Acd::Desk::Tests
