// Change notifications: delivered after a commit and never after a rollback, in call order
// per subscription, filtered by group (exact case), folder and name, with the stored value
// when asked for; cookies cancel, also from inside a delivery, and sinks are never
// released on the thread that cancels.
//
// "Nothing arrived" is shown without waiting for time to pass: a marker change committed
// afterwards reaches the same subscription, and a subscription's deliveries come in order,
// so anything posted before the marker would have come first.
#include "Components/ProfileStore/tests/ManagerFixture.h"

#include "Components/ProfileStore/PropertyNotificationManager.h"

#include <algorithm>
#include <optional>

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;
using Security::CPeerTokenScope;

class NotifyChanges : public ManagerTest {
protected:
    // The cases subscribe as the server does; the checks of the caller have a case of their own.
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The token scope opens only after the base fixture is set up and closes before it is torn
        // down, so the base's own work runs outside it. The optional allows this; a plain member
        // would live from construction to destruction.
        asServer_.emplace(ServerCaller());
    }
    void TearDown() override
    {
        asServer_.reset();
        ManagerTest::TearDown();
    }

    // Writes a marker through an object of its own and waits for the sink to hear it;
    // returns the other changes heard up to it.
    std::vector<HeardChange> HeardBeforeMarker(CRecordingSink* sink, std::u16string_view group = u"Shared")
    {
        // Markers already heard are counted first, so a sink can be used again in one case: with
        // one marker heard before, the wait ends at the second.
        const std::size_t markers = Markers(sink->Heard());
        EXPECT_EQ(Group(group)->PutPropertyValue(Bstr(u"Marker"), Bstr(u"M"), Variant(std::int32_t{0})), S_OK);
        const auto heard = sink->WaitUntil([&](const auto& changes) { return Markers(changes) > markers; });
        std::vector<HeardChange> others;
        // The result covers everything the sink has heard since it was made, not only what came
        // after the previous marker, so expected sizes must include earlier changes.
        for (const auto& change : heard)
            if (change.folder != u"Marker") others.push_back(change);
        return others;
    }
    static std::size_t Markers(const std::vector<HeardChange>& heard)
    {
        return std::count_if(heard.begin(), heard.end(), [](const auto& c) { return c.folder == u"Marker"; });
    }

    ComPtr<IUnknown> AdviseAll(CRecordingSink* sink, bool needValue = true)
    {
        // Releasing the returned cookie cancels the subscription, so the caller must hold it for
        // as long as the sink should hear anything.
        ComPtr<IUnknown> cookie;
        EXPECT_EQ(Notifications()->AdviseAll(static_cast<IPropertyNotification*>(sink),
                                             needValue ? VARIANT_TRUE : VARIANT_FALSE, cookie.Put()),
                  S_OK);
        return cookie;
    }

private:
    std::optional<CPeerTokenScope> asServer_;
};

std::vector<std::u16string> NamesOf(const std::vector<HeardChange>& heard)
{
    std::vector<std::u16string> names;
    for (const auto& change : heard) names.push_back(change.name);
    return names;
}

TEST_P(NotifyChanges, ABatchIsHeardInCallOrderAfterItsCommitAndNeverAfterARollback)
{
    auto sink = CRecordingSink::Make();
    ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
    ComPtr<IPropertyGroup> group = Group(u"Shared");

    ASSERT_EQ(group->BeginBatch(), S_OK);
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(name), Variant(std::int32_t{1})), S_OK);
    // While the batch holds the database (SQLite lets no other writer in), its changes wait
    // at the manager; nothing has been posted.
    EXPECT_EQ(CPropertyNotificationManager::Acquire()->PendingOperations(), 1u);
    EXPECT_TRUE(sink->Heard().empty()) << "heard before the commit";
    ASSERT_EQ(group->AbortBatch(), S_OK);
    EXPECT_EQ(CPropertyNotificationManager::Acquire()->PendingOperations(), 0u);
    // Any of the three posted by mistake would have arrived before the marker written here, and
    // would be in the result.
    EXPECT_TRUE(HeardBeforeMarker(sink.Get()).empty()) << "heard after the rollback";

    ASSERT_EQ(group->BeginBatch(), S_OK);
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(name), Variant(std::int32_t{1})), S_OK);
    ASSERT_EQ(group->EndBatch(), S_OK);
    // Four changes are awaited because the sink still holds the marker from the rollback check;
    // the comparison below skips it with begin() + 1 and leaves One, Two, Three.
    const auto heard = sink->WaitFor(4);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(NamesOf({heard.begin() + 1, heard.end()}), (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
    EXPECT_EQ(CPropertyNotificationManager::Acquire()->PendingOperations(), 0u);
}

TEST_P(NotifyChanges, AFailedWriteIsNotHeardAndLeavesNothingPending)
{
    auto sink = CRecordingSink::Make();
    ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    // A null can't be stored, so the write fails after the call was made. The pending count of 0
    // below shows that a failed write clears its own entry, as an aborted batch does.
    EXPECT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant::Null()), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(HeardBeforeMarker(sink.Get()).empty());
    EXPECT_EQ(CPropertyNotificationManager::Acquire()->PendingOperations(), 0u);
}

TEST_P(NotifyChanges, EachSubscriptionHearsAChangeOnce)
{
    auto all = CRecordingSink::Make(), one = CRecordingSink::Make(), twice = CRecordingSink::Make();
    ComPtr<IUnknown> allCookie = AdviseAll(all.Get());
    ComPtr<IUnknown> oneCookie, first, second;
    ASSERT_EQ(Notifications()->AdviseOne(static_cast<IPropertyNotification*>(one.Get()), Bstr(u"Shared"), VARIANT_TRUE,
                                         oneCookie.Put()),
              S_OK);
    first = AdviseAll(twice.Get());
    second = AdviseAll(twice.Get());
    ASSERT_EQ(Group(u"Shared")->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
    // The property write is the first change; this call and the next each add a marker to the same
    // group, which makes the three changes counted for the third sink.
    EXPECT_EQ(HeardBeforeMarker(all.Get()).size(), 1u);
    EXPECT_EQ(HeardBeforeMarker(one.Get()).size(), 1u);
    // The same sink advised twice is two subscriptions and isn't merged into one: 2 x 3 gives 6.
    EXPECT_EQ(twice->WaitFor(6).size(), 6u);             // two subscriptions, three changes
}

TEST_P(NotifyChanges, GroupFiltersCompareExactly)
{
    struct Case {
        const char* what;
        // A null string and an empty one are different filters: null lets every group through,
        // while empty matches only the group whose name is empty.
        Bstr filter;
        const char16_t* written;
        bool heard;
    } cases[] = {
        {"same spelling", Bstr(u"Alice"), u"Alice", true},
        {"other case", Bstr(u"Alice"), u"ALICE", false},
        {"null filter", Bstr(), u"Bob", true},
        {"empty filter, named group", Bstr(u""), u"Bob", false},
        {"empty filter, empty group", Bstr(u""), u"", true},
    };
    for (const auto& c : cases) {
        auto sink = CRecordingSink::Make();
        // The cookie belongs to one round and is released at its end, so an earlier round's
        // subscription doesn't carry over into the next.
        ComPtr<IUnknown> cookie;
        ASSERT_EQ(Notifications()->AdviseOne(static_cast<IPropertyNotification*>(sink.Get()), c.filter, VARIANT_FALSE,
                                             cookie.Put()),
                  S_OK)
            << c.what;
        ASSERT_EQ(Group(c.written)->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
        // The marker goes to the group the filter names, so it is heard in every case.
        const auto heard = HeardBeforeMarker(sink.Get(), c.filter.IsNull() ? u"Shared" : c.filter.View());
        EXPECT_EQ(heard.size(), c.heard ? 1u : 0u) << c.what;
        // The emptiness test keeps heard[0] from being read when the size check above has failed,
        // since an EXPECT lets the case go on.
        if (c.heard && !heard.empty()) {
            EXPECT_EQ(heard[0].group, c.written) << c.what;
            EXPECT_TRUE(heard[0].value.IsEmpty()) << c.what << ": no value asked for";
        }
    }
}

TEST_P(NotifyChanges, PropertySubscriptionsCanHearTheCurrentValueAtOnce)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"Set"), Variant(Bstr(u"now"))), S_OK);
    // The rows show the two flags apart and together: 2 delivers the current value during the
    // call, 1 attaches the value to later changes, and 3 does both. A property that was never
    // written is still delivered at once, with an empty value.
    struct Case {
        std::int32_t flags;
        const char16_t* name;
        Variant atOnce;    // what the advise call delivers itself
        Variant later;     // what a later write of 5 delivers
        bool hearsAtOnce;
    } cases[] = {
        {2, u"Never", Variant(), Variant(), true},
        {2, u"Set", Variant(Bstr(u"now")), Variant(), true},
        {3, u"Set", Variant(Bstr(u"now")), Variant(std::int32_t{5}), true},
        {1, u"Set", Variant(), Variant(std::int32_t{5}), false},
    };
    for (const auto& c : cases) {
        auto sink = CRecordingSink::Make();
        const std::thread::id advising = std::this_thread::get_id();
        ComPtr<IUnknown> cookie;
        ASSERT_EQ(Notifications()->AdviseProperty(static_cast<IPropertyNotification*>(sink.Get()), Bstr(u"Shared"),
                                                  Bstr(u"F"), Bstr(c.name), c.flags, cookie.Put()),
                  S_OK);
        // No wait is needed: a delivery at once happens inside the advise call, on the advising
        // thread, so it has been heard by the time the call returns.
        auto heard = sink->Heard();
        ASSERT_EQ(heard.size(), c.hearsAtOnce ? 1u : 0u) << c.flags;
        if (c.hearsAtOnce) {
            EXPECT_EQ(heard[0].value, c.atOnce) << c.flags;
            EXPECT_EQ(heard[0].thread, advising);
        }
        // This write comes first on purpose. If the name filter let it through, it would arrive
        // before the write of 5 and be the last change at the check of the name below.
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"Other"), Variant(std::int32_t{4})), S_OK);
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(c.name), Variant(std::int32_t{5})), S_OK);
        heard = sink->WaitFor(heard.size() + 1);
        ASSERT_EQ(heard.size(), c.hearsAtOnce ? 2u : 1u) << c.flags << ": only its own property";
        EXPECT_EQ(heard.back().name, c.name);
        EXPECT_EQ(heard.back().value, c.later) << c.flags;
        // The stored value goes back to "now", which the later rows expect to hear at once.
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(c.name), Variant(Bstr(u"now"))), S_OK);
        // Waiting for this last delivery lets the round end with its sink having heard all that
        // was written for it; for flag 2 that is the third change.
        sink->WaitFor(heard.size() + 1);
    }
}

TEST_P(NotifyChanges, HeardValuesAreTheStoredOnesAndErasesCarryNone)
{
    auto sink = CRecordingSink::Make();
    ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    // 3.7 is stored as the whole number 4, and the sink must hear the stored form, VT_I4, not the
    // double that was passed in.
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(3.7)), S_OK);
    ASSERT_EQ(group->EraseProperty(Bstr(u"F"), Bstr(u"P")), S_OK);
    // An erase with an empty name is heard as one change whose name is empty, not as one change
    // for each property of the folder.
    ASSERT_EQ(group->EraseProperty(Bstr(u"F"), Bstr(u"")), S_OK);
    // The text form "B1" restores a boolean, heard as true, so a restore carries its value as a
    // write does.
    ASSERT_EQ(group->RestoreProperty(Bstr(u"F"), Bstr(u"P"), Bstr(u"B1")), S_OK);
    const auto heard = sink->WaitFor(4);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0].value, Variant(std::int32_t{4}));
    EXPECT_EQ(heard[0].value.Type(), VT_I4);
    EXPECT_TRUE(heard[1].value.IsEmpty());
    EXPECT_EQ(heard[2].name, u"");
    EXPECT_TRUE(heard[2].value.IsEmpty());
    EXPECT_EQ(heard[3].value, Variant(true));
}

TEST_P(NotifyChanges, RemovingAGroupIsNotHeard)
{
    auto sink = CRecordingSink::Make();
    ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
    ASSERT_EQ(Group(u"Bob")->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
    // The write is heard before the group is removed, so the one change counted at the end is
    // known to be this one.
    sink->WaitFor(1);
    {
        // The administrator's scope is nested in the fixture's server scope and ends with the
        // block, so the marker below is written as the server again.
        CPeerTokenScope call(AdminCaller());
        ASSERT_EQ(manager_->RemoveGroup(Bstr(u"Bob")), S_OK);
    }
    // The single change is the write from before; a notice of the removal would make it two.
    EXPECT_EQ(HeardBeforeMarker(sink.Get()).size(), 1u);
}

TEST_P(NotifyChanges, ACookieReleasedInsideADeliveryStopsLaterChangesWithoutDeadlock)
{
    auto sink = CRecordingSink::Make();
    ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    // The hook runs for each delivery and may touch the cookie each time. The lock guards it, and
    // the null test lets only the first delivery release it and open the gate.
    std::mutex cookieLock;
    Testing::Gate committed, released;
    // The hook blocks until the test thread opens the gate, so this case relies on deliveries
    // running on another thread; on the committing thread EndBatch would never return.
    sink->SetHook([&] {
        // Not before both changes were posted: a cancel stops what is dispatched after it.
        committed.Wait();
        std::lock_guard lock(cookieLock);
        if (cookie) {
            cookie = nullptr;
            released.Open();
        }
    });
    // One commit of two changes, both posted before the cancel: both arrive.
    ASSERT_EQ(group->BeginBatch(), S_OK);
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"A"), Variant(std::int32_t{1})), S_OK);
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"B"), Variant(std::int32_t{2})), S_OK);
    ASSERT_EQ(group->EndBatch(), S_OK);
    committed.Open();
    // Passing this gate means the release inside the delivery returned, which is the proof that
    // cancelling there doesn't wait for the delivery it is called from.
    ASSERT_TRUE(released.Wait());
    EXPECT_EQ(NamesOf(sink->WaitFor(2)), (std::vector<std::u16string>{u"A", u"B"}));

    // A second subscription shows when later changes have been dispatched.
    auto witness = CRecordingSink::Make();
    // The witness subscribes after A and B, so the first change it hears is C. By then C has been
    // dispatched, and the first sink must still stand at two.
    ComPtr<IUnknown> witnessCookie = AdviseAll(witness.Get());
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"C"), Variant(std::int32_t{3})), S_OK);
    witness->WaitFor(1);
    EXPECT_EQ(sink->Heard().size(), 2u);
}

TEST_P(NotifyChanges, SinksAreNotReleasedOnTheCancellingThread)
{
    // These are declared outside the block because the sink's callback writes to them after the
    // block may have ended. The thread id is stored before the gate opens and read after the wait,
    // so the two threads don't race on it.
    std::thread::id releasedOn;
    Testing::Gate gone;
    {
        auto sink = CRecordingSink::Make();
        sink->m_destroyed = [&](std::thread::id thread) {
            releasedOn = thread;
            gone.Open();
        };
        ComPtr<IUnknown> cookie = AdviseAll(sink.Get());
        ASSERT_EQ(Group(u"Shared")->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
        sink->WaitFor(1);
        // From here only the subscription holds the sink.
        sink = nullptr;
        // The order matters: had the cookie gone first, the test's own pointer could have been the
        // last reference, and the sink would have died on this thread through no doing of the
        // subscription.
        cookie = nullptr;
    }
    ASSERT_TRUE(gone.Wait());
    EXPECT_NE(releasedOn, std::this_thread::get_id());
}

TEST_P(NotifyChanges, AdviseChecksItsCallerAndArguments)
{
    auto sink = CRecordingSink::Make();
    IUnknown* unknown = static_cast<IPropertyNotification*>(sink.Get());
    ComPtr<IUnknown> cookie;
    // The interface is obtained as the server, while each call runs as the caller of its row, so
    // the rows show that the check is made at the call and not when the interface is handed out.
    ComPtr<IPropertyNotificationManager> notifications = Notifications();
    struct Case {
        const char* what;
        const Token& caller;
        // The call is kept as a function so that it runs inside the caller's token scope in the
        // loop; called while the table is built, every row would run as the server.
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"user, all groups", AliceCaller(), [&] { return notifications->AdviseAll(unknown, VARIANT_TRUE, cookie.Put()); },
         KELVO_HR(0xC0040401)},
        {"user, own group", AliceCaller(),
         [&] { return notifications->AdviseOne(unknown, Bstr(u"alice"), VARIANT_TRUE, cookie.Put()); }, S_OK},
        {"user, null group", AliceCaller(),
         [&] { return notifications->AdviseOne(unknown, Bstr(), VARIANT_TRUE, cookie.Put()); }, KELVO_HR(0xC0040401)},
        {"user, shared property", AliceCaller(),
         [&] { return notifications->AdviseProperty(unknown, Bstr(u"Shared"), Bstr(u"F"), Bstr(u"P"), 0, cookie.Put()); },
         KELVO_HR(0xC0040401)},
        {"server, all groups", ServerCaller(),
         [&] { return notifications->AdviseAll(unknown, VARIANT_TRUE, cookie.Put()); }, S_OK},
        {"administrator, all groups", AdminCaller(),
         [&] { return notifications->AdviseAll(unknown, VARIANT_TRUE, cookie.Put()); }, S_OK},
        {"null sink", AdminCaller(), [&] { return notifications->AdviseAll(nullptr, VARIANT_TRUE, cookie.Put()); },
         E_INVALIDARG},
        {"null cookie", AdminCaller(), [&] { return notifications->AdviseAll(unknown, VARIANT_TRUE, nullptr); },
         E_INVALIDARG},
        {"sink without the interface", AdminCaller(),
         [&] { return notifications->AdviseAll(manager_.Get(), VARIANT_TRUE, cookie.Put()); }, E_NOINTERFACE},
    };
    // Alice may listen to her own group, even spelled "alice", but a null group means all groups
    // and is refused to her as AdviseAll is. The argument rows use the administrator, so the
    // caller check can't hide the argument error.
    for (const auto& c : cases) {
        CPeerTokenScope call(c.caller);
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (c.expected == S_OK) { EXPECT_TRUE(cookie) << c.what; }
    }
    // This scope lasts to the end of the case and also covers the call through the group object.
    CPeerTokenScope call(AdminCaller());
    // The null sink is tried again to read its description straight after the failure, before
    // another call can replace the error information.
    EXPECT_EQ(notifications->AdviseAll(nullptr, VARIANT_TRUE, cookie.Put()), E_INVALIDARG);
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - _in && _ret");
    // Group objects answer the same methods.
    ComPtr<IPropertyNotificationManager> onGroup;
    // A subscription can thus also be made by a client that holds only a group; AdviseAll called
    // there isn't narrowed to that group's caller rules, and the administrator gets S_OK as
    // before.
    ASSERT_EQ(Group(u"Shared")->QueryInterface(IID_IPropertyNotificationManager, onGroup.PutVoid()), S_OK);
    EXPECT_EQ(onGroup->AdviseAll(unknown, VARIANT_TRUE, cookie.Put()), S_OK);
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(NotifyChanges);

} // namespace
} // namespace KELvo::ProfileStore::Tests
