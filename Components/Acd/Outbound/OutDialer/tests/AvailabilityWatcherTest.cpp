// The availability watcher of one agent over stand-in agent sessions: entries per session,
// the availability and agent-state reports, and the requests its per-session sinks relay.
#include "Components/Acd/Outbound/OutDialer/AvailabilityWatcher.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/StandInAgentSession.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;

// Each report becomes one line of text, so a test can compare a whole sequence, order included,
// with a single vector comparison.
class CReportRecorder final : public IAgentActivityReports {
public:
    std::vector<std::string> reports;
    // Entries are counted by address: repeated reports about one entry leave one element.
    // SessionRemoved does not erase from the set, so its pointers may be followed only while the
    // watcher still holds the entries.
    std::set<const CAgentEntryKey*> entries;
    void SessionState(const CAgentEntryKey* entry, std::int32_t state, bool available) override
    {
        entries.insert(entry);
        // The line carries the login name and not the session, so two sessions of one agent differ
        // here just by their last word, as in "state ann 5 available" and "state ann 5 busy".
        reports.push_back("state " + entry->loginName.Utf8() + " " + std::to_string(state) + (available ? " available" : " busy"));
    }
    void SessionRemoved(const CAgentEntryKey* entry) override { reports.push_back("removed " + entry->loginName.Utf8()); }
    void RequestConnected(const CAgentEntryKey* entry, const Bstr& request, const Bstr& queue) override
    {
        reports.push_back("connected " + entry->loginName.Utf8() + " " + request.Utf8() + " " + queue.Utf8());
    }
    void RequestDisconnected(const CAgentEntryKey* entry, const Bstr& request, const Bstr& queue) override
    {
        reports.push_back("disconnected " + entry->loginName.Utf8() + " " + request.Utf8() + " " + queue.Utf8());
    }
};

class CIdQueue final : public Platform::ComObject<CIdQueue, Platform::DispatchImpl<IACDQueueDefaults>> {
public:
    // The comma operator stores the result first and then yields S_OK as the return value.
    HRESULT get_QueueID(Bstr* out) override { return *out = Bstr(u"Q1"), Platform::S_OK; }
};

class CNamedRequest final
    : public Platform::ComObject<CNamedRequest, Platform::DispatchImpl<IACDCustomerSessionDefaults>> {
public:
    explicit CNamedRequest(const char16_t* id) : id_(id) {}
    HRESULT get_SessionID(Bstr* out) override { return *out = Bstr(id_), Platform::S_OK; }
    // Each call makes a new queue object. Detach passes its reference to the caller, who has to
    // release it; without it the ComPtr would release the queue before the caller could use it.
    HRESULT get_Queue(IACDQueue** out) override
    {
        *out = ComPtr<IACDQueue>(CIdQueue::Make().Get()).Detach();
        return Platform::S_OK;
    }

private:
    // The pointer is kept without a copy of the text, so the identifier must outlive the request;
    // the string literals used here do.
    const char16_t* id_;
};

class AvailabilityWatcherTest : public ::testing::Test {
protected:
    ComPtr<::Testing::StandInAgentSession> Session(const char16_t* id, const char16_t* login, bool available)
    {
        auto s = ::Testing::StandInAgentSession::Make();
        s->sessionId = Bstr(id);
        s->agent->loginName = Bstr(login);
        s->available = available;
        return s;
    }
    // The tests compare sessions by interface pointer, so the value handed to the watcher and the
    // value expected back both go through this one cast.
    static Acd::IACDAgentSession* As(const ComPtr<::Testing::StandInAgentSession>& s)
    {
        return static_cast<Acd::IACDAgentSession*>(s.Get());
    }
    // Notifications are fired through the session's own connection point. They reach the watcher
    // only if it has advised a sink there, which makes the subscription part of what is tested.
    template <class F>
    static void ToSinks(::Testing::StandInAgentSession& s, F&& f)
    {
        s.RequestPoint().Fire<Acd::IACDAgentSessionNotification>(std::forward<F>(f));
    }

    std::shared_ptr<CReportRecorder> recorder = std::make_shared<CReportRecorder>();
    // Members are initialised in declaration order, and the watcher takes the recorder, so the
    // recorder has to be declared above it.
    ComPtr<Acd::IACDAgentNotification> watcher = CreateAvailabilityWatcher(recorder);
    // Both sessions belong to the same login and start with opposite availability, so a mix-up
    // between the two entries shows in the reports.
    ComPtr<::Testing::StandInAgentSession> s1 = Session(u"S1", u"ann", true), s2 = Session(u"S2", u"ann", false);
};

TEST_F(AvailabilityWatcherTest, EntriesAndTheirReports)
{
    ASSERT_EQ(watcher->OnStateChanged(3), Platform::S_OK); // no entries: nothing to tell
    ASSERT_EQ(watcher->OnSessionCreated(As(s1)), Platform::S_OK);
    ASSERT_EQ(watcher->OnSessionCreated(As(s2)), Platform::S_OK);
    // A second creation of the same session keeps one entry with a fresh sink.
    ASSERT_EQ(watcher->OnSessionCreated(As(s1)), Platform::S_OK);
    // A leftover sink from the first creation would make the count 2 and relay each request of the
    // session twice.
    EXPECT_EQ(s1->RequestPoint().Sinks().size(), 1u);
    // The set is filled from SessionState alone, so this also shows that creating a session
    // reports its state. Three creations give two distinct entries.
    EXPECT_EQ(recorder->entries.size(), 2u);
    // An entry names its session: a predictive dial is distributed to it.
    std::set<Acd::IACDAgentSession*> sessions;
    for (const CAgentEntryKey* entry : recorder->entries) sessions.insert(entry->agentSession);
    EXPECT_EQ(sessions, (std::set<Acd::IACDAgentSession*>{As(s1), As(s2)}));
    // The reports made by the creations are dropped so that the next comparison sees just the
    // state change.
    recorder->reports.clear();

    // A changed agent state goes out once per entry with each one's own availability.
    ASSERT_EQ(watcher->OnStateChanged(5), Platform::S_OK);
    // The comparison includes order: the entry of S1 is reported before that of S2.
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"state ann 5 available", "state ann 5 busy"}));
    recorder->reports.clear();

    // Availability: reported when it changes, ignored for an unknown session.
    ASSERT_EQ(watcher->OnSessionAvailabilityChanged(As(s2), Platform::VARIANT_TRUE), Platform::S_OK);
    // S2 started as busy, so the first call changes it and gives one line. This second call brings
    // the same value and gives none, and the line still carries state 5 from the earlier state
    // change.
    ASSERT_EQ(watcher->OnSessionAvailabilityChanged(As(s2), Platform::VARIANT_TRUE), Platform::S_OK);
    auto stranger = Session(u"S9", u"zed", true);
    ASSERT_EQ(watcher->OnSessionAvailabilityChanged(As(stranger), Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"state ann 5 available"}));
    recorder->reports.clear();

    // Notifications that change nothing.
    EXPECT_EQ(watcher->OnQueueRemoved(Bstr(u"Q1")), Platform::S_OK);
    EXPECT_EQ(watcher->OnAgentSessionAddressChanged(As(s1), Bstr(u"2001")), Platform::S_OK);
    EXPECT_EQ(watcher->OnAgentTypeChanged(Acd::ACDAgentType_Agent), Platform::S_OK);
    EXPECT_EQ(watcher->OnAgentRoleChanged(static_cast<Acd::ACDAgentRole>(0)), Platform::S_OK);
    EXPECT_TRUE(recorder->reports.empty());
    // An added queue, even a null one, makes the watcher report again: two lines for the two
    // entries. Removing a queue, above, reports nothing.
    ASSERT_EQ(watcher->OnQueueAdded(nullptr), Platform::S_OK);
    EXPECT_EQ(recorder->reports.size(), 2u);
    recorder->reports.clear();

    // Closing identifies the session by its identifier, while creation passes the object, so the
    // watcher has to match "S1" to the entry it made earlier.
    ASSERT_EQ(watcher->OnSessionClosed(Bstr(u"S1")), Platform::S_OK);
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"removed ann"}));
    // Closing also withdraws the sink from the session's connection point.
    EXPECT_EQ(s1->RequestPoint().Sinks().size(), 0u);
    ReportAllRemoved(watcher.Get());
    EXPECT_EQ(recorder->reports.back(), "removed ann");
}

TEST_F(AvailabilityWatcherTest, RequestsOfASessionAreRelayed)
{
    ASSERT_EQ(watcher->OnSessionCreated(As(s1)), Platform::S_OK);
    recorder->reports.clear();
    auto r1 = CNamedRequest::Make(u"R1"), r2 = CNamedRequest::Make(u"R2");
    // Only this notification carries the request object; the later ones bring just an identifier.
    // The queue "Q1" in the expected lines therefore has to come from what was learned here.
    // Adding by itself reports nothing.
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestAdded(r1.Get()); });
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestAdded(r2.Get()); });
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestConnected(Bstr(u"R1")); });
    // R7 was not added before, so its connection is accepted without a report.
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestConnected(Bstr(u"R7")); });
    // Removal relays only a connected request; disconnection relays either.
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestRemoved(Bstr(u"R1")); });
    // R2 was added but did not connect, and its disconnection is still relayed. The repeat on the
    // next line gives no second report, since the first one ended the request.
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestDisconnected(Bstr(u"R2")); });
    ToSinks(*s1, [&](Acd::IACDAgentSessionNotification* sink) { return sink->OnRequestDisconnected(Bstr(u"R2")); });
    // Seven notifications give three lines: R1 connecting, R1 being removed while connected, which
    // is told as a disconnection, and the first disconnection of R2.
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"connected ann R1 Q1", "disconnected ann R1 Q1",
                                                           "disconnected ann R2 Q1"}));
    // After the session closes its sink relays nothing.
    ASSERT_EQ(watcher->OnSessionClosed(Bstr(u"S1")), Platform::S_OK);
    EXPECT_EQ(s1->RequestPoint().Sinks().size(), 0u);
}

TEST_F(AvailabilityWatcherTest, InitialSessionsOnAdvise)
{
    class CSessions final
        : public Platform::ComObject<CSessions, Platform::DispatchImpl<Acd::IACDAgentSessionCollection>> {
    public:
        std::vector<ComPtr<Acd::IACDAgentSession>> items;
        // Indexes start at zero. An index outside the list makes at() throw instead of returning a
        // failure code, so a caller has to stay below get_Count.
        HRESULT get_Item(std::int32_t i, Acd::IACDAgentSession** out) override
        {
            *out = ComPtr<Acd::IACDAgentSession>(items.at(static_cast<std::size_t>(i))).Detach();
            return Platform::S_OK;
        }
        // Enumeration is refused, so the watcher has to walk the collection through get_Count and
        // get_Item.
        HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
        HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(items.size()), Platform::S_OK; }
    };
    auto sessions = CSessions::Make();
    sessions->items = {ComPtr<Acd::IACDAgentSession>(As(s1)), ComPtr<Acd::IACDAgentSession>(As(s2))};
    // The first argument is the agent's current state. It shows up as the 4 in both reports
    // although no OnStateChanged was sent.
    ASSERT_EQ(watcher->InitOnAdvise(4, 0, sessions.Get(), nullptr), Platform::S_OK);
    // Sessions that exist at the time of the advise are reported like newly created ones, in
    // collection order and each with its own availability.
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"state ann 4 available", "state ann 4 busy"}));
}

} // namespace

} // namespace KELvo::Outbound::Tests
