// Following the store's commits: an index built from a seeded store, a follower fed by a
// subscriber on the store's commit notifications, and what each commit tells the locator's
// subscribers. The expected sequences are what a reader of the locator's contract writes down
// for each change: terminals added, users added, lines added, logons and logouts, then
// terminals, users and lines deleted. Lines of one kind of event come in identity order,
// which a case cannot know, so a run of them is compared as a set.
#include "Components/Locus/LocatorCommit.h"
#include "Components/Locus/LocatorLoader.h"
#include "Components/Locus/tests/LocatorStoreTest.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using Platform::GUID;
using Platform::HRESULT;
using SettingsStore::Tests::CRecordingSubscriber;
using SettingsStore::Tests::kAliceId;
using SettingsStore::Tests::kBobId;
using SettingsStore::Tests::Subscription;

std::string Text(const Bstr& text) { return text.IsNull() ? "<null>" : text.Utf8(); }

// One event as a subscriber sees it: the user by logon name, the line by line id, the
// terminal number; "-" for an argument left null.
struct Seen {
    LM_EVENT event;
    std::string user, line, number;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "{" << static_cast<int>(seen.event) << " user=" << seen.user << " line=" << seen.line
               << " number=" << seen.number << "}";
}

class RecordingEvents final : public ILocatorEvents {
public:
    void FireEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line, const Bstr& terminalNumber) override
    {
        Seen seen{event, "-", "-", terminalNumber.IsNull() ? "-" : terminalNumber.Utf8()};
        if (user) {
            Bstr logon;
            user->get_LogonName(&logon);
            seen.user = Text(logon);
        }
        if (line) {
            Bstr id;
            line->get_LineId(&id);
            seen.line = Text(id);
        }
        seen_.push_back(std::move(seen));
    }

    // What was seen since the last call; a run of line events of one kind becomes one entry
    // whose line is the sorted, comma-separated list of their line ids.
    std::vector<Seen> Take()
    {
        std::vector<Seen> out;
        for (Seen& seen : seen_) {
            const bool lineEvent = seen.event == LME_LINE_ADDED || seen.event == LME_LINE_DELETED;
            if (lineEvent && !out.empty() && out.back().event == seen.event) {
                out.back().line += "," + seen.line;
                continue;
            }
            out.push_back(std::move(seen));
        }
        seen_.clear();
        for (Seen& seen : out) seen.line = SortedList(seen.line);
        return out;
    }

    static std::string SortedList(const std::string& list)
    {
        std::vector<std::string> items;
        for (std::size_t begin = 0; begin <= list.size();) {
            const std::size_t end = std::min(list.find(',', begin), list.size());
            items.push_back(list.substr(begin, end - begin));
            begin = end + 1;
        }
        std::sort(items.begin(), items.end());
        std::string joined;
        for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
        return joined;
    }

private:
    std::vector<Seen> seen_;
};

// An identity list of a commit made in another process, as this process's proxy of it answers:
// the local-only batch call is not carried (E_NOTIMPL), the rest is; once the committer's
// process has gone, every call fails as a call into a vanished process does.
class AnotherProcessIdentities final
    : public Platform::ComObject<AnotherProcessIdentities, Platform::DispatchImpl<IConfigIdentities>,
                                 Platform::Via<Platform::IDispatch, IConfigIdentities>> {
public:
    explicit AnotherProcessIdentities(IConfigIdentities* real) : real_(real) {}

    HRESULT get_Count(std::int32_t* count) override { return gone ? Platform::RPC_E_DISCONNECTED : real_->get_Count(count); }
    HRESULT get_Item(const Variant& index, Bstr* id) override
    {
        return gone ? Platform::RPC_E_DISCONNECTED : real_->get_Item(index, id);
    }
    HRESULT get__NewEnum(Platform::IUnknown** out) override
    {
        return gone ? Platform::RPC_E_DISCONNECTED : real_->get__NewEnum(out);
    }
    HRESULT Exists(const Bstr& id, Platform::VARIANT_BOOL* exists) override
    {
        return gone ? Platform::RPC_E_DISCONNECTED : real_->Exists(id, exists);
    }
    HRESULT GetItems(std::int32_t, std::int32_t, GUID*, std::int32_t*) override { return Platform::E_NOTIMPL; }

    bool gone = false;

private:
    ComPtr<IConfigIdentities> real_;
};

// What the locator's own subscription does with a commit: hands it to the follower under the
// locator's lock, never vetoing, and keeps what AfterCommit answered.
class FollowingSink final : public Platform::ComObject<FollowingSink, IConfigEventNotification> {
public:
    explicit FollowingSink(LocatorCommitFollower& follower) : follower_(follower) {}

    HRESULT BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                         IConfigConnection*, Platform::VARIANT_BOOL* approved) override
    {
        std::lock_guard lock(LocatorLock());
        if (fromAnotherProcess) {
            ComPtr<AnotherProcessIdentities> lists[3];
            IConfigIdentities* given[3] = {created, changed, deleted};
            for (int i = 0; i < 3; ++i) {
                if (!given[i]) continue;
                lists[i] = AnotherProcessIdentities::Make(given[i]);
                handedOver.push_back(lists[i]);
            }
            follower_.BeforeCommit(lists[0].Get(), lists[1].Get(), lists[2].Get());
        } else {
            follower_.BeforeCommit(created, changed, deleted);
        }
        *approved = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    HRESULT AfterCommit(Platform::VARIANT_BOOL success) override
    {
        std::lock_guard lock(LocatorLock());
        last = follower_.AfterCommit(success != Platform::VARIANT_FALSE);
        Bstr description = SettingsStore::Tests::ErrorDescription();
        lastDescription = description.IsNull() ? "" : description.Utf8();
        return last;
    }

    HRESULT last = Platform::S_OK;
    std::string lastDescription;
    // Whether commits come as from another process (a tool, a console), and the lists so
    // handed over.
    bool fromAnotherProcess = false;
    std::vector<ComPtr<AnotherProcessIdentities>> handedOver;

private:
    LocatorCommitFollower& follower_;
};

// An identity list as a commit hands it over, which notes how it is read.
class CountingIdentities final
    : public Platform::ComObject<CountingIdentities, Platform::DispatchImpl<IConfigIdentities>,
                                 Platform::Via<Platform::IDispatch, IConfigIdentities>> {
public:
    explicit CountingIdentities(std::vector<GUID> ids) : ids_(std::move(ids)) {}

    HRESULT get_Count(std::int32_t* count) override
    {
        *count = static_cast<std::int32_t>(ids_.size());
        return Platform::S_OK;
    }
    HRESULT get_Item(const Variant&, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Exists(const Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT GetItems(std::int32_t begin, std::int32_t count, GUID* ids, std::int32_t* fetched) override
    {
        largestAsk = std::max(largestAsk, count);
        std::int32_t n = 0;
        for (; n < count && static_cast<std::size_t>(begin + n) < ids_.size(); ++n) ids[n] = ids_[begin + n];
        *fetched = n;
        handedOut += n;
        return n == count ? Platform::S_OK : Platform::S_FALSE;
    }

    std::int32_t largestAsk = 0;
    std::int32_t handedOut = 0;

private:
    std::vector<GUID> ids_;
};

class LocatorCommitTest : public LocatorStoreTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocatorStoreTest::SetUp());
        flaky_ = CFlakyConfiguration::Make(Configuration(), false);
        terminalA_ = AddTerminal(u"201", u"Desk A");
        terminalB_ = AddTerminal(u"202", u"Desk B");
        ASSERT_NO_FATAL_FAILURE(Commit());
        ASSERT_NO_THROW(BuildLocatorIndex(index_, Configuration()));
        follower_ = std::make_unique<LocatorCommitFollower>(index_, ComPtr<IConfiguration>(flaky_.Get()), events_);
        sink_ = FollowingSink::Make(*follower_);
        subscription_ = std::make_unique<Subscription>(Configuration(), sink_.Get());
    }
    void TearDown() override
    {
        subscription_.reset();
        follower_.reset();
        LocatorStoreTest::TearDown();
    }

    // A commit the locator must have applied; what its subscribers heard.
    std::vector<Seen> Applied()
    {
        Commit();
        EXPECT_EQ(sink_->last, Platform::S_OK) << sink_->lastDescription;
        return events_.Take();
    }

    // A user of the directory imported as one who works at terminals of the configuration.
    ComPtr<ICtkUser> ImportDynamic(const char16_t* id)
    {
        ComPtr<ICtkUser> user = ImportUser(id);
        if (user) { EXPECT_EQ(user->put_TerminalType(LM_TERMINAL_DYNAMIC), Platform::S_OK) << ErrorDescription().Utf8(); }
        return user;
    }

    // The line ids of the virtual PBX, as the toolkit lists them.
    std::set<std::string> ToolkitLines()
    {
        std::set<std::string> names;
        std::int32_t count = 0;
        EXPECT_EQ(lines_->get_Count(&count), Platform::S_OK) << ErrorDescription().Utf8();
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            EXPECT_EQ(lines_->get_Item(Variant(i), line.Put()), Platform::S_OK) << ErrorDescription().Utf8();
            Bstr name;
            if (line) line->get_Name(&name);
            names.insert(Text(name));
        }
        return names;
    }
    static std::string Joined(const std::set<std::string>& names)
    {
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
        return joined;
    }
    static std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b)
    {
        std::set<std::string> out;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
        return out;
    }
    template <class Line>
    static std::string NameOf(Line* line)
    {
        Bstr name;
        EXPECT_EQ(line->get_Name(&name), Platform::S_OK);
        return Text(name);
    }
    static ComPtr<ICtkSwitchboardGenericLine> AttendantLineOf(ICtkUser* user)
    {
        ComPtr<ICtkUserVirtualLines> own;
        ComPtr<ICtkUserVirtualLine> entry;
        ComPtr<ICtkSwitchboardVirtualLine> line;
        EXPECT_EQ(user->get_VirtualLines(own.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        if (own) {
            EXPECT_EQ(own->FindLineByServiceType(Bstr(u"{29D7CC3E-9D61-4C5C-9E3E-6BC7F73914A7}"), entry.Put()),
                      Platform::S_OK);
        }
        if (entry) { EXPECT_EQ(entry->get_SwitchboardLine(line.Put()), Platform::S_OK); }
        ComPtr<ICtkSwitchboardGenericLine> generic;
        if (line) line->QueryInterface(IID_ICtkSwitchboardGenericLine, generic.PutVoid());
        return generic;
    }

    // Who a terminal of the index says is at it: its owner and its logged-on users.
    std::string AtTerminal(const char16_t* number)
    {
        std::lock_guard lock(LocatorLock());
        ComPtr<CLmTerminal> terminal = index_->FindTerminalByNumber(Bstr(number));
        if (!terminal) return "no terminal";
        Bstr owner;
        const HRESULT ownerHr = terminal->get_Owner(&owner);
        ComPtr<ILmUsers> users;
        EXPECT_EQ(terminal->get_LoggedOnUsers(users.Put()), Platform::S_OK);
        std::int32_t count = 0;
        users->get_Count(&count);
        std::string text = "owner=" + (ownerHr == Platform::S_OK ? Text(owner) : std::string("none")) + " users=";
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ILmUserInfo> user;
            users->get_Item(i, user.Put());
            Bstr logon;
            if (user) user->get_LogonName(&logon);
            text += (i ? "," : "") + Text(logon);
        }
        return text;
    }
    ComPtr<CLmUser> IndexedUser(const char16_t* logonName)
    {
        std::lock_guard lock(LocatorLock());
        return index_->FindUserByLogonName(Bstr(logonName));
    }
    std::string StubOf(ICtkUser* user) { return NameOf(StubLineOf(user).Get()); }
    static std::string SidOf(ICtkUser* user)
    {
        Bstr sid;
        EXPECT_EQ(user->get_SID(&sid), Platform::S_OK);
        return Text(sid);
    }
    std::size_t IndexSize()
    {
        std::lock_guard lock(LocatorLock());
        std::size_t n = 0;
        index_->ForEachUser([&](const GUID&, CLmUser&) { ++n; });
        index_->ForEachLine([&](const GUID&, CLmLine&) { ++n; });
        index_->ForEachTerminal([&](const GUID&, CLmTerminal&) { ++n; });
        return n;
    }

    std::shared_ptr<LocatorIndex> index_ = LocatorIndex::Create();
    RecordingEvents events_;
    ComPtr<CFlakyConfiguration> flaky_;
    std::unique_ptr<LocatorCommitFollower> follower_;
    ComPtr<FollowingSink> sink_;
    std::unique_ptr<Subscription> subscription_;
    ComPtr<ICtkTerminal> terminalA_, terminalB_;
};

TEST_P(LocatorCommitTest, UserCreatedAtATerminalIsAddedWithItsLinesAndLogsOn)
{
    const std::set<std::string> before = ToolkitLines();
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    LogOn(alice.Get(), terminalA_.Get());
    const std::vector<Seen> seen = Applied();
    const std::set<std::string> made = Minus(ToolkitLines(), before);
    ASSERT_FALSE(made.empty());

    EXPECT_EQ(seen, (std::vector<Seen>{
                        {LME_USER_ADDED, "LAB\\alice", "-", "-"},
                        {LME_LINE_ADDED, "-", Joined(made), "-"},
                        {LME_USER_LOGON, "LAB\\alice", StubOf(alice.Get()), "201"},
                    }));
    EXPECT_EQ(AtTerminal(u"201"), "owner=" + SidOf(alice.Get()) + " users=LAB\\alice");
}

TEST_P(LocatorCommitTest, LogonFromOneTerminalToAnotherAndLogoff)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ComPtr<ICtkUser> bob = ImportDynamic(kBobId);
    ASSERT_TRUE(alice && bob);
    LogOn(alice.Get(), terminalA_.Get());
    LogOn(bob.Get(), terminalA_.Get());
    Applied();
    ASSERT_EQ(AtTerminal(u"202"), "owner=none users=");
    const std::string stub = StubOf(alice.Get());

    LogOn(alice.Get(), terminalB_.Get());
    EXPECT_EQ(Applied(), (std::vector<Seen>{
                             {LME_USER_LOGOUT, "LAB\\alice", stub, "201"},
                             {LME_USER_LOGON, "LAB\\alice", stub, "202"},
                         }));
    // Each terminal answers with who is at it now: the one who left is gone from A, the one
    // who came is at B.
    EXPECT_EQ(AtTerminal(u"201"), "owner=" + SidOf(bob.Get()) + " users=LAB\\bob");
    EXPECT_EQ(AtTerminal(u"202"), "owner=" + SidOf(alice.Get()) + " users=LAB\\alice");

    // A user of dynamic terminals who logs off is at no terminal afterwards: a logout only.
    LogOn(alice.Get(), nullptr);
    EXPECT_EQ(Applied(), (std::vector<Seen>{{LME_USER_LOGOUT, "LAB\\alice", stub, "202"}}));
    EXPECT_EQ(AtTerminal(u"202"), "owner=none users=");
}

TEST_P(LocatorCommitTest, ChangedAccessRightsReloadTheUserWithoutAnEvent)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    Applied();
    ComPtr<CLmUser> record = IndexedUser(u"LAB\\alice");
    ASSERT_TRUE(record);
    Platform::VARIANT_BOOL granted = Platform::VARIANT_TRUE;
    (void)record->get_AccessRight(Bstr(u"MakeCalls"), &granted);
    ASSERT_EQ(granted, Platform::VARIANT_FALSE);

    ASSERT_EQ(alice->put_AccessRight(Bstr(u"MakeCalls"), Platform::VARIANT_TRUE), Platform::S_OK)
        << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), std::vector<Seen>{});
    // The same record, reloaded in place.
    EXPECT_EQ(record->get_AccessRight(Bstr(u"MakeCalls"), &granted), Platform::S_OK);
    EXPECT_EQ(granted, Platform::VARIANT_TRUE);
}

TEST_P(LocatorCommitTest, LongIdentityListsAreReadInBatchesToTheLast)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    Applied();
    // The locator hears nothing of the next commit: the change reaches it only through the
    // list handed over below, where the user comes last, after objects the store never had.
    subscription_.reset();
    ASSERT_EQ(alice->put_AccessRight(Bstr(u"MakeCalls"), Platform::VARIANT_TRUE), Platform::S_OK);
    Commit();
    std::vector<GUID> ids;
    for (int i = 0; i < 600; ++i) ids.push_back(Platform::NewGuid());
    ids.push_back(IdentityOf(alice.Get()));
    auto changed = CountingIdentities::Make(std::move(ids));
    auto none = CountingIdentities::Make(std::vector<GUID>{});
    {
        std::lock_guard lock(LocatorLock());
        follower_->BeforeCommit(none.Get(), changed.Get(), none.Get());
        EXPECT_EQ(follower_->AfterCommit(true), Platform::S_OK);
    }
    EXPECT_EQ(changed->handedOut, 601);
    EXPECT_EQ(changed->largestAsk, 256);
    ComPtr<CLmUser> record = IndexedUser(u"LAB\\alice");
    ASSERT_TRUE(record);
    Platform::VARIANT_BOOL granted = Platform::VARIANT_FALSE;
    EXPECT_EQ(record->get_AccessRight(Bstr(u"MakeCalls"), &granted), Platform::S_OK);
    EXPECT_EQ(granted, Platform::VARIANT_TRUE);
    EXPECT_EQ(events_.Take(), std::vector<Seen>{});
}

TEST_P(LocatorCommitTest, ChangedPersonalAttendantLineReloadsTheLineAndItsOwner)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    Applied();
    ComPtr<ICtkSwitchboardGenericLine> attendant = AttendantLineOf(alice.Get());
    ASSERT_TRUE(attendant);
    ComPtr<CLmUser> owner = IndexedUser(u"LAB\\alice");
    ASSERT_TRUE(owner);

    // The user's dialable address lives on its personal attendant line: only the line is
    // written, and the user answers with the new address all the same.
    ASSERT_EQ(attendant->put_UserDialableAddresses(Bstr(u"5550")), Platform::S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), std::vector<Seen>{});
    Bstr address;
    EXPECT_EQ(owner->get_DialableAddress(&address), Platform::S_OK);
    EXPECT_EQ(Text(address), "5550");
    std::lock_guard lock(LocatorLock());
    ComPtr<CLmLine> line = index_->FindLineById(Bstr::FromUtf8(NameOf(attendant.Get())));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Fields().info.Kind, LMLK_PERSONAL_ATTENDANT_LINE);
    EXPECT_EQ(Text(line->Fields().info.strCurrentOwner), SidOf(alice.Get()));
}

TEST_P(LocatorCommitTest, RemovedUserIsDeletedWithItsLines)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    Applied();
    const std::set<std::string> before = ToolkitLines();

    RemoveUser(kAliceId);
    const std::vector<Seen> seen = Applied();
    const std::set<std::string> removed = Minus(before, ToolkitLines());
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {LME_USER_DELETED, "LAB\\alice", "-", "-"},
                        {LME_LINE_DELETED, "-", Joined(removed), "-"},
                    }));
    EXPECT_FALSE(IndexedUser(u"LAB\\alice"));
    std::lock_guard lock(LocatorLock());
    for (const std::string& name : removed) EXPECT_FALSE(index_->FindLineById(Bstr::FromUtf8(name))) << name;
}

TEST_P(LocatorCommitTest, TerminalsAddedAndRemoved)
{
    AddTerminal(u"203", u"Desk C", u"WS3");
    EXPECT_EQ(Applied(), (std::vector<Seen>{{LME_TERMINAL_ADDED, "-", "-", "203"}}));

    // The terminals' list removes by address (or by the object itself).
    ASSERT_EQ(terminals_->Remove(Variant(Bstr(u"202"))), Platform::S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), (std::vector<Seen>{{LME_TERMINAL_DELETED, "-", "-", "202"}}));
    EXPECT_EQ(AtTerminal(u"202"), "no terminal");
    EXPECT_NE(AtTerminal(u"203"), "no terminal");
}

TEST_P(LocatorCommitTest, ChangedTerminalIsUpdatedInPlaceAndItsUsersFollowIt)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    LogOn(alice.Get(), terminalA_.Get());
    Applied();
    ComPtr<CLmTerminal> record;
    {
        std::lock_guard lock(LocatorLock());
        record = index_->FindTerminalByNumber(Bstr(u"201"));
    }
    ASSERT_TRUE(record);

    ASSERT_EQ(terminalA_->put_DisplayName(Bstr(u"Front desk")), Platform::S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), std::vector<Seen>{});
    EXPECT_EQ(Text(record->Fields().info.strDescription), "Front desk");

    // Only the terminal is written; its user is at the same terminal under a new number.
    const std::string stub = StubOf(alice.Get());
    ASSERT_EQ(terminalA_->put_Address(Bstr(u"209")), Platform::S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), (std::vector<Seen>{
                             {LME_USER_LOGOUT, "LAB\\alice", stub, "201"},
                             {LME_USER_LOGON, "LAB\\alice", stub, "209"},
                         }));
    EXPECT_EQ(AtTerminal(u"201"), "no terminal");
    EXPECT_EQ(AtTerminal(u"209"), "owner=" + SidOf(alice.Get()) + " users=LAB\\alice");
}

TEST_P(LocatorCommitTest, CommitOfOtherClassesChangesNothing)
{
    const std::size_t records = IndexSize();
    ComPtr<ICtkNumberingScheme> scheme;
    ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), Platform::S_OK);
    ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"7")), Platform::S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(Applied(), std::vector<Seen>{});
    EXPECT_EQ(IndexSize(), records);
}

TEST_P(LocatorCommitTest, FailedCommitAppliesNothing)
{
    const std::size_t records = IndexSize();
    // A second subscriber refuses the commit, so the store ends it without success.
    auto refusing = CRecordingSubscriber::Make();
    refusing->vote = Platform::VARIANT_FALSE;
    Subscription refusal(Configuration(), refusing.Get());
    ImportDynamic(kAliceId);
    EXPECT_TRUE(Platform::FAILED(connection_->CommitTransaction()));
    ASSERT_EQ(refusing->Commits().size(), 1u);
    EXPECT_EQ(events_.Take(), std::vector<Seen>{});
    EXPECT_EQ(IndexSize(), records);
}

TEST_P(LocatorCommitTest, FailedApplicationIsAppliedWithTheNextCommit)
{
    const std::set<std::string> before = ToolkitLines();
    ComPtr<ICtkUser> bob = ImportDynamic(kBobId);
    ASSERT_TRUE(bob);
    LogOn(bob.Get(), terminalB_.Get());
    flaky_->failures = 1;
    Commit();
    EXPECT_EQ(sink_->last, kNoSession);
    EXPECT_EQ(sink_->lastDescription, "No session is free");
    EXPECT_EQ(events_.Take(), std::vector<Seen>{});
    EXPECT_FALSE(IndexedUser(u"LAB\\bob"));
    const std::set<std::string> made = Minus(ToolkitLines(), before);

    // The next commit brings what the failed one named along with its own.
    AddTerminal(u"204", u"Desk D");
    EXPECT_EQ(Applied(), (std::vector<Seen>{
                             {LME_TERMINAL_ADDED, "-", "-", "204"},
                             {LME_USER_ADDED, "LAB\\bob", "-", "-"},
                             {LME_LINE_ADDED, "-", Joined(made), "-"},
                             {LME_USER_LOGON, "LAB\\bob", StubOf(bob.Get()), "202"},
                         }));
    EXPECT_EQ(AtTerminal(u"202"), "owner=" + SidOf(bob.Get()) + " users=LAB\\bob");

    // Applied once: a later commit does not bring it again.
    AddTerminal(u"205", u"Desk E");
    EXPECT_EQ(Applied(), (std::vector<Seen>{{LME_TERMINAL_ADDED, "-", "-", "205"}}));
}

TEST_P(LocatorCommitTest, FailedRemovalAndLogonAreAppliedWithTheNextCommit)
{
    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ComPtr<ICtkUser> bob = ImportDynamic(kBobId);
    ASSERT_TRUE(alice && bob);
    LogOn(bob.Get(), terminalA_.Get());
    Applied();
    const std::set<std::string> before = ToolkitLines();
    const std::string stub = StubOf(bob.Get());

    RemoveUser(kAliceId);
    LogOn(bob.Get(), terminalB_.Get());
    flaky_->failures = 1;
    Commit();
    EXPECT_EQ(sink_->last, kNoSession);
    EXPECT_EQ(events_.Take(), std::vector<Seen>{});
    const std::set<std::string> removed = Minus(before, ToolkitLines());

    AddTerminal(u"204", u"Desk D");
    EXPECT_EQ(Applied(), (std::vector<Seen>{
                             {LME_TERMINAL_ADDED, "-", "-", "204"},
                             {LME_USER_LOGOUT, "LAB\\bob", stub, "201"},
                             {LME_USER_LOGON, "LAB\\bob", stub, "202"},
                             {LME_USER_DELETED, "LAB\\alice", "-", "-"},
                             {LME_LINE_DELETED, "-", Joined(removed), "-"},
                         }));
    EXPECT_EQ(AtTerminal(u"201"), "owner=none users=");
    EXPECT_EQ(AtTerminal(u"202"), "owner=" + SidOf(bob.Get()) + " users=LAB\\bob");
}

// A user added by a tool while the server runs: the commit comes from the tool's process, whose
// lists answer only item by item. Her personal attendant line has its owner, as the attendant's
// block asks for a call of that line; a failed application with such lists is applied again
// after the tool has gone.
TEST_P(LocatorCommitTest, CommitsOfAnotherProcessAreFollowedAfterItHasGone)
{
    sink_->fromAnotherProcess = true;
    ComPtr<ICtkUser> bob = ImportDynamic(kBobId);
    ASSERT_TRUE(bob);
    const std::vector<Seen> applied = Applied();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.front(), (Seen{LME_USER_ADDED, "LAB\\bob", "-", "-"}));
    ComPtr<ICtkSwitchboardGenericLine> attendant = AttendantLineOf(bob.Get());
    ASSERT_TRUE(attendant);
    {
        std::lock_guard lock(LocatorLock());
        ComPtr<CLmLine> line = index_->FindLineById(Bstr::FromUtf8(NameOf(attendant.Get())));
        ASSERT_TRUE(line);
        EXPECT_EQ(Text(line->Fields().info.strCurrentOwner), SidOf(bob.Get()));
    }

    ComPtr<ICtkUser> alice = ImportDynamic(kAliceId);
    ASSERT_TRUE(alice);
    flaky_->failures = 1;
    Commit();
    EXPECT_EQ(sink_->last, kNoSession);
    EXPECT_FALSE(IndexedUser(u"LAB\\alice"));
    for (const auto& list : sink_->handedOver) list->gone = true;
    sink_->fromAnotherProcess = false;

    AddTerminal(u"204", u"Desk D");
    Applied();
    EXPECT_TRUE(IndexedUser(u"LAB\\alice"));
}

KELVO_LOCATOR_STORE_CASES(LocatorCommitTest);

} // namespace
} // namespace KELvo::Locus::Tests
