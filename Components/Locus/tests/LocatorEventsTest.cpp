// The locator's connection point over an index of a few records: cookies and their reuse,
// the filters, what SetEventFilter tells a subscriber of the current state, and the order
// and independence of the subscribers when an event is raised.
#include "Components/Locus/LocatorEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace KELvo::Locus {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::GUID;
using Platform::HRESULT;
using Platform::S_OK;

GUID Id(int n)
{
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(n);
    return g;
}

// A null string becomes "-" while an empty one becomes nothing at all, so the expected texts can
// tell the two apart.
std::string Text(const Bstr& b) { return b.IsNull() ? "-" : Platform::Utf16ToUtf8(b.View()); }

// A subscriber that writes down every event as "event user line number" (logon name, line
// id, terminal number; "-" for null) and answers with result_. Its hook runs after it has
// written the event down.
class CRecordingSink final : public Platform::ComObject<CRecordingSink, ILmNotificationEvent> {
public:
    // A null user or line leaves its string null, so that column reads "-". The event is written
    // as its decimal value: a terminal added as T-300 gives "64 - - T-300".
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line, const Bstr& number) override
    {
        Bstr logonName, lineId;
        if (user) user->get_LogonName(&logonName);
        if (line) line->get_LineId(&lineId);
        heard.push_back(std::to_string(event) + " " + Text(logonName) + " " + Text(lineId) + " " + Text(number));
        // The hook runs while the locator is still inside its dispatch or replay, so a test can
        // call back into the connection point from here.
        if (hook) hook();
        return result;
    }

    std::vector<std::string> heard;
    HRESULT result = S_OK;
    // Calling an empty std::function throws, hence the check in OnLmEvent. The tests set lambdas
    // that capture their locals by reference, so no event may reach the sink once the test body
    // has returned.
    std::function<void()> hook;
};

// Something that is no subscriber of the locator.
class COtherSink final : public Platform::ComObject<COtherSink, Platform::IDispatch> {
public:
    // No test relies on these answers. What counts is that the class offers IDispatch and not
    // ILmNotificationEvent, which is what makes Advise refuse it.
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
};

// The object whose reference count the point shares.
class CContainer final : public Platform::ComObject<CContainer, Platform::IConnectionPointContainer> {
public:
    explicit CContainer(const LocatorIndex& index) : events(this, index) {}
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override
    {
        return events.EnumConnectionPoints(ppEnum);
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        return events.FindConnectionPoint(riid, ppCP);
    }
    // Held by value, so it lives exactly as long as the container. A pointer to the point must
    // therefore keep the container alive, which is why the two share one count.
    LocatorEvents events;
};

// Four users: alice works at terminal T-300, which lists her, and T-301 lists her too (so
// she is told twice); bob works at his own telephone 102; carol is listed by T-301 but works
// nowhere; dave works at his own telephone but has no stub line. A terminal list may name
// somebody the index does not hold.
class LocatorEventsTest : public ::testing::Test {
protected:
    // Identities, insertion and names all run in the same order here, so the expected lists in the
    // tests do not show which of these a replay follows.
    void SetUp() override
    {
        // The stub number is the link from a user to a line: alice's 9001 is the dialable number
        // of stub-alice, added below, and so her logon events carry that line.
        AddUser(1, u"alice", LM_TERMINAL_DYNAMIC, u"T-300", u"9001", u"101");
        AddUser(2, u"bob", LM_TERMINAL_STATIC, nullptr, u"9002", u"102");
        AddUser(3, u"carol", LM_TERMINAL_DYNAMIC, nullptr, u"9003", u"103");
        // With no stub number there is no line to report, so dave is told as an added user but not
        // as logged on, although he has his own telephone.
        AddUser(4, u"dave", LM_TERMINAL_BOTH, nullptr, nullptr, u"104");
        AddStub(11, u"stub-alice", u"9001");
        AddStub(12, u"stub-bob", u"9002");
        AddStub(13, u"stub-carol", u"9003");
        // S-nobody matches no user, so a replay of logons has to pass over it and still tell of
        // alice.
        AddTerminal(21, u"T-300", {u"S-alice", u"S-nobody"});
        AddTerminal(22, u"T-301", {u"S-carol", u"S-alice"});
    }

    // A null terminal or stub stays a null string rather than an empty one. The user id is "S-"
    // plus the name, the form the terminal lists use: alice is listed as S-alice.
    void AddUser(int n, const char16_t* name, LM_USER_TERMINAL_TYPES type, const char16_t* terminal,
                 const char16_t* stub, const char16_t* address)
    {
        LmUserFields f;
        f.identity = Id(n);
        f.info.strUserId = Bstr(std::u16string(u"S-") + name);
        f.info.strLogonName = Bstr(name);
        f.info.nTerminalType = type;
        f.info.strTerminal = terminal ? Bstr(terminal) : Bstr();
        f.info.strStub = stub ? Bstr(stub) : Bstr();
        f.info.strDialableAddress = Bstr(address);
        // The key and the identity inside the record come from the same number and have to agree.
        // AddStub and AddTerminal keep the same rule.
        index_->InsertUser(Id(n), MakeUser(std::move(f), index_));
    }
    void AddStub(int n, const char16_t* lineId, const char16_t* number)
    {
        LmLineFields f;
        f.identity = Id(n);
        f.info.Kind = LMLK_STUB_LINE;
        f.info.strLineId = Bstr(lineId);
        f.info.strDialableNumber = Bstr(number);
        index_->InsertLine(Id(n), MakeLine(std::move(f)));
    }
    void AddTerminal(int n, const char16_t* number, std::vector<const char16_t*> users)
    {
        LmTerminalFields f;
        f.identity = Id(n);
        f.info.strDialableNumber = Bstr(number);
        for (const char16_t* u : users)
            f.userIds.emplace_back(u);
        index_->InsertTerminal(Id(n), MakeTerminal(std::move(f), index_));
    }

    // EXPECT is used because ASSERT cannot stand in a function that returns a value. If Advise
    // fails, the caller may go on with 0, which is no valid cookie, and its next call on the point
    // is refused.
    DWORD Advise(CRecordingSink* sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(events().Advise(static_cast<ILmNotificationEvent*>(sink), &cookie), S_OK);
        return cookie;
    }
    LocatorEvents& events() { return container_->events; }

    // Has to be declared before container_: members are initialised in this order, and container_
    // dereferences the index in its initialiser. Destruction runs the other way, so the connection
    // point goes before the fixture lets go of the index. SetUp fills the index only after both
    // exist.
    std::shared_ptr<LocatorIndex> index_ = LocatorIndex::Create();
    ComPtr<CContainer> container_ = CContainer::Make(*index_);
};

using Heard = std::vector<std::string>;

TEST_F(LocatorEventsTest, SetEventFilterTellsTheStateForItsBits)
{
    const Heard users{"4 alice - -", "4 bob - -", "4 carol - -", "4 dave - -"};
    const Heard lines{"8 - stub-alice -", "8 - stub-bob -", "8 - stub-carol -"};
    const Heard terminals{"64 - - T-300", "64 - - T-301"};
    // T-300 gives alice once. T-301 gives nothing for carol, who has no terminal, and alice again,
    // with her own terminal T-300 and not the T-301 that lists her. Bob follows with his telephone
    // 102, and dave is left out for want of a stub line.
    const Heard logons{"256 alice stub-alice T-300", "256 alice stub-alice T-300", "256 bob stub-bob 102"};
    auto join = [](std::initializer_list<Heard> parts) {
        Heard all;
        for (const Heard& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* what;
        // Signed, so -1 has every bit set.
        std::int32_t mask;
        Heard heard;
    };
    // The order of a replay is fixed and does not follow the values or the order of the bits in
    // the mask. Deletions and logouts describe no current state, so their bits replay nothing.
    const std::vector<Case> cases{
        {"users added", LME_USER_ADDED, users},
        {"lines added", LME_LINE_ADDED, lines},
        {"terminals added", LME_TERMINAL_ADDED, terminals},
        {"logons: terminals' users, then own telephones", LME_USER_LOGON, logons},
        {"bits without replay", LME_USER_DELETED | LME_LINE_DELETED | LME_TERMINAL_DELETED | LME_USER_LOGOUT, {}},
        {"no bits", 0, {}},
        {"every bit, in the fixed order", -1, join({users, lines, terminals, logons})},
        {"logons and users: users first", LME_USER_LOGON | LME_USER_ADDED, join({users, logons})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sink = CRecordingSink::Make();
        auto bystander = CRecordingSink::Make();
        const DWORD cookie = Advise(sink.Get());
        const DWORD other = Advise(bystander.Get());
        // The bystander listens for everything, so a replay that went to all subscribers would
        // show up in it. Setting its filter replays the whole state to it, which is why its list
        // is cleared before the call under test.
        ASSERT_EQ(events().SetEventFilter(other, -1), S_OK);
        bystander->heard.clear();

        ASSERT_EQ(events().SetEventFilter(cookie, c.mask), S_OK);
        EXPECT_EQ(sink->heard, c.heard);
        EXPECT_TRUE(bystander->heard.empty());
        // Told again on every call, also for bits that were set already.
        sink->heard.clear();
        ASSERT_EQ(events().SetEventFilter(cookie, c.mask), S_OK);
        EXPECT_EQ(sink->heard, c.heard);

        // Both leave at the end of the round; otherwise the subscribers of earlier cases would
        // stay connected during the later ones.
        EXPECT_EQ(events().Unadvise(cookie), S_OK);
        EXPECT_EQ(events().Unadvise(other), S_OK);
    }
}

TEST_F(LocatorEventsTest, EventsReachFilteredSubscribersInCookieOrder)
{
    std::vector<std::string> order;
    auto first = CRecordingSink::Make(), second = CRecordingSink::Make(), third = CRecordingSink::Make(),
         unfiltered = CRecordingSink::Make();
    // Each sink's own list cannot show who was called before whom, so all the hooks write to one
    // shared list.
    first->hook = [&] { order.push_back("first"); };
    second->hook = [&] { order.push_back("second"); };
    third->hook = [&] { order.push_back("third"); };
    unfiltered->hook = [&] { order.push_back("unfiltered"); };
    const DWORD c1 = Advise(first.Get()), c2 = Advise(second.Get()), c3 = Advise(third.Get());
    Advise(unfiltered.Get()); // advised, never filtered: hears nothing
    // Filters set in the reverse order: the calls still go by cookie.
    ASSERT_EQ(events().SetEventFilter(c3, LME_USER_LOGOUT | LME_TERMINAL_DELETED), S_OK);
    // None of the bits set here is replayed, so order is still empty when the first event is
    // raised. This mask lacks the logout bit, which is what leaves the second subscriber out
    // later.
    ASSERT_EQ(events().SetEventFilter(c2, LME_TERMINAL_DELETED), S_OK);
    ASSERT_EQ(events().SetEventFilter(c1, LME_USER_LOGOUT | LME_TERMINAL_DELETED), S_OK);

    events().FireEvent(LME_TERMINAL_DELETED, nullptr, nullptr, Bstr(u"T-300"));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    order.clear();
    // The id was stored as S-alice, so this lookup also depends on user ids being compared without
    // regard to case.
    ComPtr<ILmUserInfo> alice = index_->FindUserById(Bstr(u"s-ALICE"));
    ComPtr<ILmLineInfo> stub = index_->FindLineById(Bstr(u"stub-alice"));
    // Logout is 512 and the second subscriber's mask is 128, which have no bit in common, so it is
    // passed over between the first and the third.
    events().FireEvent(LME_USER_LOGOUT, alice.Get(), stub.Get(), Bstr(u"T-300"));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(first->heard, (Heard{"128 - - T-300", "512 alice stub-alice T-300"}));
    // No mask contains the user-added bit. The list was not cleared, so an unchanged list means
    // that nobody was called.
    events().FireEvent(LME_USER_ADDED, alice.Get(), nullptr, Bstr());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(unfiltered->heard.empty());
    // A new mask replaces the old one.
    order.clear();
    // A mask of 0 silences the third subscriber without ending its connection. The second still
    // lacks the logout bit, so only the first is left to hear the event.
    ASSERT_EQ(events().SetEventFilter(c3, 0), S_OK);
    events().FireEvent(LME_USER_LOGOUT, alice.Get(), stub.Get(), Bstr(u"T-300"));
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
}

TEST_F(LocatorEventsTest, AFailingSubscriberDoesNotStopTheOthers)
{
    auto failing = CRecordingSink::Make(), next = CRecordingSink::Make();
    failing->result = Platform::E_FAIL;
    // Setting the filter replays T-300 and T-301 to the sink. The call still returns S_OK although
    // the sink answers both with E_FAIL: a subscriber's failure is not passed on to whoever sets
    // the filter.
    ASSERT_EQ(events().SetEventFilter(Advise(failing.Get()), LME_TERMINAL_ADDED), S_OK);
    ASSERT_EQ(events().SetEventFilter(Advise(next.Get()), LME_TERMINAL_ADDED), S_OK);
    // The replay to the failing one went on past its first failure.
    EXPECT_EQ(failing->heard.size(), 2u);
    // This sink had the same two terminals replayed to it. They are cleared so that only the
    // raised event is compared.
    next->heard.clear();
    // The failing sink has the lower cookie and is called first, so the other one hears this only
    // if the loop goes on after a failure. T-302 is not in the index: an event is passed on as
    // given, without a lookup.
    events().FireEvent(LME_TERMINAL_ADDED, nullptr, nullptr, Bstr(u"T-302"));
    EXPECT_EQ(next->heard, (Heard{"64 - - T-302"}));
}

TEST_F(LocatorEventsTest, CookiesAreReusedWithoutTheirFilter)
{
    auto a = CRecordingSink::Make(), b = CRecordingSink::Make(), c = CRecordingSink::Make();
    const DWORD ca = Advise(a.Get()), cb = Advise(b.Get());
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    ASSERT_EQ(events().SetEventFilter(ca, LME_TERMINAL_DELETED), S_OK);
    ASSERT_EQ(events().Unadvise(ca), S_OK);
    EXPECT_EQ(Advise(c.Get()), ca); // the freed slot is taken first
    // The new subscriber holds cookie 1, whose former owner had asked for this event. It must hear
    // nothing, since Unadvise has to discard the mask along with the connection.
    events().FireEvent(LME_TERMINAL_DELETED, nullptr, nullptr, Bstr(u"T-300"));
    EXPECT_TRUE(a->heard.empty());
    EXPECT_TRUE(c->heard.empty());
    // Slot 1 is taken again and slot 2 was not freed, so the next cookie is 3. A sink that has
    // left may be advised anew.
    EXPECT_EQ(Advise(a.Get()), 3u);
}

TEST_F(LocatorEventsTest, RefusedCallsChangeNothing)
{
    auto sink = CRecordingSink::Make();
    auto other = COtherSink::Make();
    // Starts at a value other than 0, so that the check after the loop shows that a refused Advise
    // cleared it.
    DWORD cookie = 99;
    struct Case {
        const char* what;
        // Kept as a function so that each call is made in the loop, under its own trace, and not
        // while the table is being built.
        std::function<HRESULT()> call;
        HRESULT hr;
    };
    const std::vector<Case> cases{
        {"advise a sink without the event interface",
         [&] { return events().Advise(static_cast<Platform::IDispatch*>(other.Get()), &cookie); },
         Platform::CONNECT_E_CANNOTCONNECT},
        {"advise no sink", [&] { return events().Advise(nullptr, &cookie); }, Platform::E_POINTER},
        {"advise without a cookie to fill",
         [&] { return events().Advise(static_cast<ILmNotificationEvent*>(sink.Get()), nullptr); },
         Platform::E_POINTER},
        {"unadvise cookie 0", [&] { return events().Unadvise(0); }, Platform::CONNECT_E_NOCONNECTION},
        {"unadvise a cookie never given", [&] { return events().Unadvise(1); }, Platform::CONNECT_E_NOCONNECTION},
        {"filter for a cookie never given", [&] { return events().SetEventFilter(1, LME_TERMINAL_DELETED); },
         Platform::CONNECT_E_NOCONNECTION},
        {"filter for cookie 0", [&] { return events().SetEventFilter(0, -1); }, Platform::CONNECT_E_NOCONNECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.hr);
    }
    EXPECT_EQ(cookie, 0u);
    // The refused filter was not kept for the cookie that comes next.
    EXPECT_EQ(Advise(sink.Get()), 1u);
    events().FireEvent(LME_TERMINAL_DELETED, nullptr, nullptr, Bstr(u"T-300"));
    EXPECT_TRUE(sink->heard.empty());
    // A cookie that is gone is refused again.
    ASSERT_EQ(events().Unadvise(1), S_OK);
    EXPECT_EQ(events().Unadvise(1), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events().SetEventFilter(1, -1), Platform::CONNECT_E_NOCONNECTION);
}

TEST_F(LocatorEventsTest, SubscribersMayUnadviseFromInsideAnEvent)
{
    auto leaving = CRecordingSink::Make(), victim = CRecordingSink::Make(), last = CRecordingSink::Make();
    const DWORD cl = Advise(leaving.Get()), cv = Advise(victim.Get()), cz = Advise(last.Get());
    for (DWORD c : {cl, cv, cz})
        ASSERT_EQ(events().SetEventFilter(c, LME_LINE_DELETED), S_OK);
    // It takes itself and the next one away; the third still hears the event.
    leaving->hook = [&] {
        // The local pointers still hold both sinks after the point lets go of them, so the running
        // hook and the lists read below stay valid.
        events().Unadvise(cl);
        events().Unadvise(cv);
    };
    // The cookies are 1, 2 and 3. The victim was connected when the event was raised but is gone
    // when its turn comes, so the connection has to be looked up again before each call and not
    // taken from a list made at the start.
    events().FireEvent(LME_LINE_DELETED, nullptr, nullptr, Bstr());
    EXPECT_EQ(leaving->heard.size(), 1u);
    EXPECT_TRUE(victim->heard.empty());
    EXPECT_EQ(last->heard.size(), 1u);

    // Leaving in the middle of the replay ends the replay.
    auto replayed = CRecordingSink::Make();
    const DWORD cr = Advise(replayed.Get());
    // Has to be set before the filter, because the replay runs inside SetEventFilter.
    replayed->hook = [&] { events().Unadvise(cr); };
    // Returns S_OK even though the connection no longer exists when the call comes back. Of the
    // four users only alice, the first, has been told.
    ASSERT_EQ(events().SetEventFilter(cr, LME_USER_ADDED), S_OK);
    EXPECT_EQ(replayed->heard, (Heard{"4 alice - -"}));
}

TEST_F(LocatorEventsTest, ConnectionsAreListedByCookie)
{
    auto a = CRecordingSink::Make(), b = CRecordingSink::Make(), c = CRecordingSink::Make();
    Advise(a.Get());
    const DWORD cb = Advise(b.Get());
    Advise(c.Get());
    // Leaves a gap in the middle, so the list has to skip the free slot and still report the
    // original cookies 1 and 3.
    ASSERT_EQ(events().Unadvise(cb), S_OK);
    ComPtr<Platform::IEnumConnections> list;
    ASSERT_EQ(events().EnumConnections(list.Put()), S_OK);
    Platform::CONNECTDATA items[4]{};
    Platform::ULONG fetched = 0;
    // Four are asked for and two exist, so Next fills two entries and answers S_FALSE, as COM
    // enumerators do when they run short.
    EXPECT_EQ(list->Next(4, items, &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].dwCookie, 1u);
    EXPECT_EQ(items[1].dwCookie, 3u);
    // Raw addresses are compared because the static types differ: the entry holds an IUnknown
    // pointer, the sink was advised as ILmNotificationEvent.
    EXPECT_EQ(static_cast<void*>(items[0].pUnk), static_cast<void*>(static_cast<ILmNotificationEvent*>(a.Get())));
    EXPECT_EQ(static_cast<void*>(items[1].pUnk), static_cast<void*>(static_cast<ILmNotificationEvent*>(c.Get())));
    // Next hands out each pointer with a reference that the caller must release. The loop stops at
    // fetched because the remaining entries are null.
    for (Platform::ULONG i = 0; i < fetched; ++i)
        items[i].pUnk->Release();

    // The point answers for its container and the one interface.
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container_->FindConnectionPoint(IID_ILmNotificationEvent, point.Put()), S_OK);
    Platform::IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ILmNotificationEvent);
    ComPtr<Platform::IConnectionPointContainer> owner;
    ASSERT_EQ(point->GetConnectionPointContainer(owner.Put()), S_OK);
    EXPECT_EQ(owner.Get(), static_cast<Platform::IConnectionPointContainer*>(container_.Get()));
    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(container_->EnumConnectionPoints(points.Put()), S_OK);
    Platform::IConnectionPoint* listed[2]{};
    // Asking for two shows that there is exactly one point: one entry comes back, with S_FALSE.
    EXPECT_EQ(points->Next(2, listed, &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // Both ways to the point must give the same object, not a new one for each request.
    EXPECT_EQ(listed[0], point.Get());
    listed[0]->Release();
    ComPtr<Platform::IConnectionPoint> none;
    // An interface without a connection point is refused, and the caller's pointer stays null.
    EXPECT_EQ(container_->FindConnectionPoint(Platform::IID_IDispatch, none.Put()), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(none);
}

} // namespace
} // namespace KELvo::Locus
