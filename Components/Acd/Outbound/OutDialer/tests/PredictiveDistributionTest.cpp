// The predictive distribution: what its states and its end tell the pacing side, the
// attempt token that outlives it, and the members it does not serve.
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictiveDistribution.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;

class CPacingRecorder final : public IPredictiveAttempts {
public:
    std::vector<std::string> reports;
    void AttemptDialling(CPredictiveRequest*, const Bstr& id, const Bstr&) override { reports.push_back("dialling " + id.Utf8()); }
    void AttemptConnected(CPredictiveRequest*, const Bstr&, const Bstr&) override { reports.push_back("connected"); }
    void AttemptFailed(CPredictiveRequest*, const Bstr&, const Bstr&, bool result) override
    {
        reports.push_back(result ? "failed with result" : "failed without result");
    }
    void AttemptReleased(const Bstr& id, const Bstr& campaign, bool withAgent) override
    {
        reports.push_back("released " + id.Utf8() + " " + campaign.Utf8() + (withAgent ? " with an agent" : ""));
    }
};

// Looks the id up in the shared table at the time of the call, so it is used after SetUp has
// registered the states.
std::int32_t State(const char16_t* name) { return OutboundStates().Id(name); }

// A subscriber of the distribution that tells on which thread it went.
class CBreakSink final : public Platform::ComObject<CBreakSink, Acd::IACDDistributionNotification> {
public:
    // Shared between test and sink because the sink writes to it from its own destructor, when
    // nothing inside the sink can be read any more.
    struct Gone {
        std::atomic<bool> gone{false};
        std::atomic<std::thread::id> thread{};
    };
    explicit CBreakSink(std::shared_ptr<Gone> gone) : gone_(std::move(gone)) {}
    ~CBreakSink() override
    {
        // The thread id is stored before the flag, so a test that polls gone and sees true can
        // read the id of the thread that ran the destructor.
        gone_->thread = std::this_thread::get_id();
        gone_->gone = true;
    }
    HRESULT OnBreakConnection() override { return Platform::S_OK; }

private:
    std::shared_ptr<Gone> gone_;
};

class PredictiveDistributionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        request.session = ComPtr<IACDCustomerSession>(customer.Get());
        request.requestId = Bstr(u"R1");
        request.campaignId = Bstr(u"C1");
    }
    // Without a token argument the caller keeps nothing of the attempt, and its release is
    // reported as the distribution goes. With one, the caller decides when that happens.
    ComPtr<IACDDistribution> Make(ComPtr<Platform::IUnknown>* token = nullptr)
    {
        return CreatePredictiveDistribution(pacing, &request, nullptr, token);
    }

    std::shared_ptr<CPacingRecorder> pacing = std::make_shared<CPacingRecorder>();
    std::shared_ptr<CNotes> notes = std::make_shared<CNotes>();
    ComPtr<CCustomerSessionStandIn> customer = CCustomerSessionStandIn::Make(notes);
    // Handed over by address, so it is a fixture member and outlives the distributions the tests
    // create.
    CPredictiveRequest request;
};

TEST_F(PredictiveDistributionTest, StatesAndTheEndAsReports)
{
    // The first line of each list comes from creation alone, as the row without states shows.
    // Online is provisional: with nothing after it the attempt ends as connected, but a following
    // Answering Machine Detected makes it a failure and no connected line appears. Dialing next
    // adds a second dialling line for the same request.
    struct Case {
        const char* what;
        std::vector<const char16_t*> states;
        bool finish;
        std::vector<std::string> reports;
    } cases[] = {
        {"person: connected at once, Finish adds nothing", {u"Human Detected"}, true,
         {"dialling R1", "connected", "released R1 C1"}},
        {"online, released without Finish", {u"Online"}, false, {"dialling R1", "connected", "released R1 C1"}},
        {"busy", {u"Busy"}, true, {"dialling R1", "failed with result", "released R1 C1"}},
        {"no state at all", {}, true, {"dialling R1", "failed without result", "released R1 C1"}},
        {"machine after online", {u"Online", u"Answering Machine Detected"}, true,
         {"dialling R1", "failed with result", "released R1 C1"}},
        {"dialling the next number", {u"Dialing next 2", u"No Answer"}, false,
         {"dialling R1", "dialling R1", "failed with result", "released R1 C1"}},
    };
    for (const Case& c : cases) {
        pacing->reports.clear();
        notes->Clear();
        {
            // The distribution is local to this block, so its release is already in the reports
            // when they are compared below.
            ComPtr<IACDDistribution> distribution = Make();
            for (const char16_t* state : c.states) EXPECT_EQ(distribution->ChangeState(State(state)), Platform::S_OK);
            if (c.finish) {
                EXPECT_EQ(distribution->Finish(), Platform::S_OK);
                // A second Finish succeeds too and must add no line; the expected lists hold one
                // outcome each.
                EXPECT_EQ(distribution->Finish(), Platform::S_OK);
            }
        }
        EXPECT_EQ(pacing->reports, c.reports) << c.what;
        // Every state goes on to the request.
        EXPECT_EQ(notes->Lines().size(), c.states.size()) << c.what;
    }
}

TEST_F(PredictiveDistributionTest, TheTokenKeepsTheAttemptCounted)
{
    ComPtr<Platform::IUnknown> token;
    {
        ComPtr<IACDDistribution> distribution = Make(&token);
        distribution->Finish();
    }
    // The distribution has ended and reported its outcome, but the released line is still missing
    // because the test holds the token.
    EXPECT_EQ(pacing->reports, (std::vector<std::string>{"dialling R1", "failed without result"}));
    token = nullptr;
    EXPECT_EQ(pacing->reports.back(), "released R1 C1");
}

TEST_F(PredictiveDistributionTest, TheReleaseTellsWhetherTheCustomerIsWithAnAgent)
{
    // The customer's parties as the token goes: an answered call handed to its agent loses
    // its context with the dialler's leg while the customer talks on.
    struct Case {
        std::int32_t parties;
        const char* report;
    } cases[] = {{-1, "released R1 C1"}, {0, "released R1 C1"}, {1, "released R1 C1 with an agent"}};
    for (const Case& c : cases) {
        pacing->reports.clear();
        // The customer is shared by all rows, so the count left by the previous row is put back
        // before a new attempt starts.
        customer->parties = -1;
        ComPtr<Platform::IUnknown> token;
        {
            ComPtr<IACDDistribution> distribution = Make(&token);
            distribution->ChangeState(State(u"Online"));
        }
        // Changed after the distribution has gone and while the token is all that is left, so the
        // expected line shows that the count is read at the release: 1 gives the agent suffix, 0
        // and -1 do not.
        customer->parties = c.parties;
        token = nullptr;
        EXPECT_EQ(pacing->reports.back(), c.report) << c.parties;
    }
}

TEST_F(PredictiveDistributionTest, ItsTokenIsFoundThroughTheDistribution)
{
    ComPtr<Platform::IUnknown> given, found;
    {
        ComPtr<IACDDistribution> distribution = Make(&given);
        found = PredictiveAttemptToken(distribution.Get());
    }
    // The lookup returns the very token handed out at creation, and as a second reference:
    // dropping given alone releases nothing, dropping found as well does.
    EXPECT_TRUE(found && found.Get() == given.Get());
    given = nullptr;
    EXPECT_EQ(pacing->reports, (std::vector<std::string>{"dialling R1", "failed without result"}));
    found = nullptr;
    EXPECT_EQ(pacing->reports.back(), "released R1 C1");

    auto other = CDistributionStandIn::Make(customer, notes);
    // A distribution of another kind has no such token, and neither has null; both give an empty
    // pointer rather than a failure.
    EXPECT_FALSE(PredictiveAttemptToken(static_cast<IACDDistribution*>(other.Get())));
    EXPECT_FALSE(PredictiveAttemptToken(nullptr));
}

TEST_F(PredictiveDistributionTest, WhatItDoesNotServe)
{
    ComPtr<IACDDistribution> distribution = Make();
    EXPECT_EQ(distribution->SetControl(nullptr), Platform::E_NOTIMPL);
    EXPECT_EQ(distribution->RemoveControl(nullptr), Platform::E_NOTIMPL);
    // Cancel answers S_OK but has no effect on the attempt: the comparison at the end still finds
    // the dialling line alone.
    EXPECT_EQ(distribution->Cancel(), Platform::S_OK);
    ComPtr<Platform::IUnknown> connection;
    EXPECT_EQ(distribution->get_Connection(connection.Put()), Platform::E_NOTIMPL);
    Acd::ACDDistributionKind kind{};
    ASSERT_EQ(distribution->get_DistributionKind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, Acd::ACDDistributionKind_Automatic);
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(distribution->get_CustomerSession(session.Put()), Platform::S_OK);
    EXPECT_EQ(session.Get(), static_cast<IACDCustomerSession*>(customer.Get()));

    ComPtr<Platform::IConnectionPointContainer> points;
    ASSERT_EQ(distribution->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(points->FindConnectionPoint(Acd::IACDSessionNotification::iid, point.Put()),
              static_cast<HRESULT>(0x80040200));
    ASSERT_EQ(points->FindConnectionPoint(Acd::IACDDistributionNotification::iid, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    // The interface of the right point was found, but the object offered is the customer session,
    // which is no distribution subscriber, so Advise refuses it.
    EXPECT_EQ(point->Advise(static_cast<IACDCustomerSession*>(customer.Get()), &cookie), static_cast<HRESULT>(0x80040202));
    // The object's own reports are unchanged by all this.
    EXPECT_EQ(pacing->reports, std::vector<std::string>{"dialling R1"});
}

TEST_F(PredictiveDistributionTest, AnUnadvisedSinkIsLetGoOnThePool)
{
    ComPtr<IACDDistribution> distribution = Make();
    ComPtr<Platform::IConnectionPointContainer> points;
    ASSERT_EQ(distribution->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(points->FindConnectionPoint(Acd::IACDDistributionNotification::iid, point.Put()), Platform::S_OK);
    auto first = std::make_shared<CBreakSink::Gone>(), second = std::make_shared<CBreakSink::Gone>();
    Platform::DWORD cookies[2] = {};
    // The pointer returned by Make is a temporary that goes at the end of the statement. From then
    // on the connection point's reference is what keeps the sink alive.
    ASSERT_EQ(point->Advise(static_cast<Acd::IACDDistributionNotification*>(CBreakSink::Make(first).Get()), &cookies[0]),
              Platform::S_OK);
    ASSERT_EQ(point->Advise(static_cast<Acd::IACDDistributionNotification*>(CBreakSink::Make(second).Get()), &cookies[1]),
              Platform::S_OK);
    EXPECT_NE(cookies[0], cookies[1]);
    // The newest subscriber first.
    ComPtr<Platform::IEnumConnections> all;
    ASSERT_EQ(point->EnumConnections(all.Put()), Platform::S_OK);
    // Three slots for two subscribers, so a fetched count of 2 also shows that there is no third.
    Platform::CONNECTDATA items[3] = {};
    Platform::ULONG fetched = 0;
    all->Next(3, items, &fetched);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].dwCookie, cookies[1]);
    EXPECT_EQ(items[1].dwCookie, cookies[0]);
    // Each returned entry carries a reference owned by the caller. Without these releases the
    // first sink would outlive its Unadvise and the wait below would time out.
    for (Platform::ULONG i = 0; i < fetched; ++i) items[i].pUnk->Release();
    all = nullptr;

    // A value that is neither cookie: with cookies 1 and 2 it would be 10.
    EXPECT_EQ(point->Unadvise(cookies[1] + cookies[0] + 7), static_cast<HRESULT>(0x80040200));
    ASSERT_EQ(point->Unadvise(cookies[0]), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(cookies[0]), static_cast<HRESULT>(0x80040200));
    // The last release happens on another thread at a time the test does not control, so it is
    // awaited and not checked at once.
    ASSERT_TRUE(::Testing::Eventually([&] { return first->gone.load(); }));
    EXPECT_NE(first->thread.load(), std::this_thread::get_id());
    // The one still advised goes with the distribution.
    EXPECT_FALSE(second->gone.load());
    // The point and its container are dropped first, since either could keep the distribution
    // alive. The remaining sink is then checked without waiting: it must be gone by the time the
    // last reset returns.
    point = nullptr;
    points = nullptr;
    distribution = nullptr;
    EXPECT_TRUE(second->gone.load());
}

} // namespace

} // namespace KELvo::Outbound::Tests
