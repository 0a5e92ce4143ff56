// Hot restart in process: commits through the store reach the manager through the
// configuration event proxy, and the running objects follow the new configuration while
// clients keep their proxies. A lookup made after a commit waits for the restart to end
// (the manager lock), so the cases look at the result without waiting otherwise.
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Com/Object.h"

#include <algorithm>

namespace KELvo::Orb::Tests {
namespace {

// Drives a running manager through configuration commits. A case usually writes its objects,
// commits them, starts the manager and takes proxies, then commits one change and compares the
// test objects' journal, the event ids and what the held proxies describe. The objects must be
// committed before the manager starts, and start-up traces are cleared or skipped so that only the
// restart is judged. CIdentities lets one case call BeforeCommit by hand instead of going through
// the store.
constexpr const char16_t* kTestProgId = u"KELvo.OrbTest.ActiveObject.1";

// A commit's list of identities, for the manager's own BeforeCommit.
class CIdentities final
    : public Platform::ComObject<CIdentities, Platform::DispatchImpl<IConfigIdentities>,
                                 Platform::Via<Platform::IDispatch, IConfigIdentities>> {
public:
    explicit CIdentities(std::vector<std::u16string> ids) : ids_(std::move(ids)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        *count = static_cast<std::int32_t>(ids_.size());
        return Platform::S_OK;
    }
    // The index is zero-based and must stay below get_Count: at() throws std::out_of_range
    // otherwise, and a negative index becomes a huge unsigned one and throws too.
    HRESULT get_Item(const Variant& index, Bstr* id) override
    {
        *id = Bstr(ids_.at(static_cast<std::size_t>(index.I4())));
        return Platform::S_OK;
    }
    // With no enumerator and no Exists, a reader of this list has to go by get_Count and get_Item.
    HRESULT get__NewEnum(IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Exists(const Bstr&, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }

private:
    std::vector<std::u16string> ids_;
};

class HotRestartTest : public ManagerTest {
protected:
    // A new object under the root, with its name and register flags.
    ComPtr<IConfigObject> Make(IConfigConnection* writer, const char16_t* name, std::int32_t flags)
    {
        ComPtr<IConfigObject> object = Child(Root(writer).Get(), name, kTestProgId);
        // Name is a property apart from the path. After Change sets it to "InPlace2" the object is
        // still found under "InPlace", while the journal and Describe show the new name.
        Set(object.Get(), u"Name", Variant(name));
        Set(object.Get(), u"Flags", Variant(flags));
        return object;
    }
    // Changes one property of the object at the path in a commit of its own; the commit's result.
    HRESULT Change(const char16_t* path, const char16_t* name, const Variant& value)
    {
        // A fresh connection for each change keeps it apart from whatever the case's own writer
        // holds, and leaves nothing pending from an earlier commit that was refused.
        ComPtr<IConfigConnection> writer = Connect();
        Variant object;
        // EXPECT instead of ASSERT, since ASSERT can only be used in functions that return void.
        EXPECT_EQ(Root(writer.Get())->get_Property(Bstr(path), &object), Platform::S_OK);
        ComPtr<IConfigObject> target;
        EXPECT_EQ(object.Dispatch()->QueryInterface(IID_IConfigObject, target.PutVoid()), Platform::S_OK);
        Set(target.Get(), name, value);
        // Returned unchecked, because the veto case needs this commit to fail.
        return writer->CommitTransaction();
    }
    ComPtr<IUnknown> Get(const char16_t* path, Platform::VARIANT_BOOL load = Platform::VARIANT_TRUE)
    {
        ComPtr<IUnknown> proxy;
        // SUCCEEDED also lets S_FALSE pass, so the proxy can come back null. With load set to
        // VARIANT_FALSE the lookup shows only what the restart left running.
        EXPECT_TRUE(Platform::SUCCEEDED(manager_->GetActiveObjectByPath(Bstr(path), load, proxy.Put())));
        return proxy;
    }
    // The journal's lines from the first that starts with `from` on.
    static std::vector<std::string> JournalFrom(const std::string& from)
    {
        auto journal = Journal();
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        auto it = std::find_if(journal.begin(), journal.end(), [&](const std::string& l) { return l.rfind(from, 0) == 0; });
        // When no line matches, both iterators are the end and the result is empty, which is how a
        // case shows that no reload was asked for.
        return {it, journal.end()};
    }
    bool Wrote(std::uint32_t id) const
    {
        auto ids = EventIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

TEST_F(HotRestartTest, ACommitThatTouchesNoLoadedObjectIsApprovedAtOnceAndReplacesTheConnection)
{
    ComPtr<IConfigConnection> writer = Connect();
    Make(writer.Get(), u"Loaded", 0x111);
    Make(writer.Get(), u"Idle", 0x111);
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    // Only Loaded runs from here on; Idle exists in the configuration alone, so changing it gives
    // the manager nothing to restart.
    Get(u"Loaded");
    events_->Clear();

    ASSERT_EQ(Change(u"Idle", u"Name", Variant(u"Idle2")), Platform::S_OK);
    writer = Connect();
    Make(writer.Get(), u"Later", 0x1);
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    // The manager reads through a connection made after the commits.
    EXPECT_EQ(Describe(Get(u"Later").Get()), "Later#1");
    EXPECT_FALSE(Wrote(MSG_ORB_RESTART_BEGINS));
    EXPECT_EQ(JournalFrom("beforereload"), std::vector<std::string>{});
}

TEST_F(HotRestartTest, RegisterFlagsChooseBetweenReloadInPlaceAndReplacementBehindTheProxy)
{
    struct Case {
        const char16_t* name;
        std::int32_t flags;
        std::vector<std::string> calls; // of the test objects, from the commit on
        // The number after # tells the instances apart: it is 2 when the same instance was loaded
        // and then reloaded, and 1 when a new instance has only been loaded.
        std::string described;          // through the proxy the client held before the commit
    };
    // The two flag values differ in the middle digit alone. 0x111 keeps the instance, which is
    // asked first and then reloaded: InPlace2#2. 0x101 builds a second instance and unloads the
    // first only after the new one has loaded: Replaced2#1.
    const Case cases[] = {
        {u"InPlace", 0x111, {"beforereload InPlace -> InPlace2", "reload InPlace2"}, "InPlace2#2"},
        {u"Replaced", 0x101, {"load Replaced2", "unload Replaced"}, "Replaced2#1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ComPtr<IConfigConnection> writer = Connect();
        Make(writer.Get(), c.name, c.flags);
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        StartManager();
        ComPtr<IUnknown> held = Get(c.name);
        // Cleared after the first lookup, because the whole journal is compared below and "load
        // InPlace" would otherwise stand at its head.
        ClearJournal();
        events_->Clear();

        ASSERT_EQ(Change(c.name, u"Name", Variant((std::u16string(c.name) + u"2").c_str())), Platform::S_OK);
        ComPtr<IUnknown> after = Get(c.name, Platform::VARIANT_FALSE); // waits for the restart to end
        // In both cases the client's proxy stays the one the manager hands out, even when the
        // instance behind it is a new one.
        EXPECT_EQ(after, held);
        EXPECT_EQ(Describe(held.Get()), c.described);
        EXPECT_EQ(Journal(), c.calls);
        EXPECT_TRUE(Wrote(MSG_ORB_RESTART_BEGINS));
        EXPECT_TRUE(Wrote(MSG_ORB_RESTART_COMPLETED));
        // Each case ends its manager, so that the next one starts with no running objects of its
        // predecessor.
        ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
        manager_ = nullptr;
    }
}

TEST_F(HotRestartTest, ReferrersAreReloadedAfterTheChangedObjectInRestartOrderAndUnnumberedLast)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> shared = Make(writer.Get(), u"Shared", 0x111);
    ComPtr<IConfigObject> numbered = Make(writer.Get(), u"Numbered", 0x111);
    // Without the 0x100 digit Plain gets no restart order, so it has to come after Numbered
    // although it is loaded before it.
    ComPtr<IConfigObject> plain = Make(writer.Get(), u"Plain", 0x011);
    for (IConfigObject* reader : {numbered.Get(), plain.Get()})
        Set(reader, u"Ref1", Variant(static_cast<Platform::IDispatch*>(shared.Get())));
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    Get(u"Plain");    // loads Shared (unnumbered readers first, to show the order is not load order)
    Get(u"Numbered");

    ASSERT_EQ(Change(u"Shared", u"Name", Variant(u"Shared2")), Platform::S_OK);
    Get(u"Shared", Platform::VARIANT_FALSE);
    // The restart runs in two passes: all three objects are asked before the first is reloaded.
    // Within each pass the changed object leads and its readers follow.
    const std::vector<std::string> expected = {
        "beforereload Shared -> Shared2", "beforereload Numbered -> Numbered", "beforereload Plain -> Plain",
        "reload Shared2",                 "reload Numbered",                   "reload Plain",
    };
    EXPECT_EQ(JournalFrom("beforereload"), expected);
}

TEST_F(HotRestartTest, AReplacedObjectsReadersHoldAProxyThatLaterRestartsRedirectToo)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> target = Make(writer.Get(), u"Target", 0x101);
    ComPtr<IConfigObject> reader = Make(writer.Get(), u"Reader", 0x101);
    Set(reader.Get(), u"Ref1", Variant(static_cast<Platform::IDispatch*>(target.Get())));
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    ComPtr<IUnknown> readerProxy = Get(u"Reader");
    // Goes through the reader's proxy on every call, because each restart puts a new reader
    // instance behind it and an interface kept from before would belong to the old one.
    auto referenced = [&] {
        ComPtr<ITestActiveObject> object;
        EXPECT_EQ(readerProxy->QueryInterface(IID_ITestActiveObject, object.PutVoid()), Platform::S_OK);
        ComPtr<IUnknown> ref;
        EXPECT_EQ(object->Referenced(ref.Put()), Platform::S_OK);
        return ref;
    };
    // The second round is the one that matters: by then the reader holds what the first restart
    // gave it, and that must lead on to Target3. The path stays "Target" throughout, as only Name
    // changes.
    for (const char16_t* name : {u"Target2", u"Target3"}) {
        ASSERT_EQ(Change(u"Target", u"Name", Variant(name)), Platform::S_OK);
        Get(u"Reader", Platform::VARIANT_FALSE);
        // The reader was replaced with the target; what it holds reaches the newest target.
        EXPECT_EQ(Describe(referenced().Get()), Bstr(name).Utf8() + "#1");
        EXPECT_EQ(Describe(Get(u"Target").Get()), Bstr(name).Utf8() + "#1");
    }
}

TEST_F(HotRestartTest, AVetoedReloadRefusesTheCommitAndLeavesTheOldObjectRunning)
{
    struct Case {
        const char16_t* name;
        std::int32_t flags;
        const char16_t* failing; // what the new configuration makes fail
    };
    // Each object fails at the step its flags lead to: the reload in place when it is asked
    // beforehand, the replacement when the new instance loads.
    const Case cases[] = {
        {u"InPlace", 0x111, u"FailBeforeReload"},
        {u"Replaced", 0x101, u"FailLoad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string name = Bstr(c.name).Utf8();
        ComPtr<IConfigConnection> writer = Connect();
        Make(writer.Get(), c.name, c.flags);
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        StartManager();
        ComPtr<IUnknown> held = Get(c.name);
        events_->Clear();

        // 0x80041111 has its top bit set, so as a signed result it is negative and counts as a
        // failure.
        EXPECT_TRUE(Platform::FAILED(Change(c.name, c.failing, Variant(std::int32_t(0x80041111)))));
        EXPECT_EQ(Get(c.name, Platform::VARIANT_FALSE), held);
        // Still the old name and number 1: the old instance was neither reloaded nor replaced.
        EXPECT_EQ(Describe(held.Get()), name + "#1");
        EXPECT_TRUE(Wrote(MSG_ORB_RESTART_ROLLED_BACK));
        EXPECT_FALSE(Wrote(MSG_ORB_RESTART_COMPLETED));
        // The server runs on: a later commit reloads as usual.
        ASSERT_EQ(Change(c.name, u"Name", Variant(u"Next")), Platform::S_OK);
        Get(c.name, Platform::VARIANT_FALSE);
        // Only the prefix is compared, because a reload in place and a replacement leave different
        // numbers behind the name.
        EXPECT_EQ(Describe(held.Get()).rfind("Next#", 0), 0u) << Describe(held.Get());
        ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
        manager_ = nullptr;
    }
}

// Calls BeforeCommit and AfterCommit directly, with Gone's identity in the third list, the deleted
// ones. Nothing is deleted in the store itself, so the outcome rests on what the manager is told.
TEST_F(HotRestartTest, DeletedObjectsAreDetachedAndASecondAfterCommitIsAnError)
{
    ComPtr<IConfigConnection> writer = Connect();
    const std::u16string id = Id(Make(writer.Get(), u"Gone", 0x1).Get());
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    ComPtr<IUnknown> held = Get(u"Gone");
    ComPtr<IConfigConnection> view = Connect(CFG_MODE_READONLY);

    ComPtr<CIdentities> none = CIdentities::Make(std::vector<std::u16string>{});
    ComPtr<CIdentities> deleted = CIdentities::Make(std::vector<std::u16string>{id});
    // Starts as false so that the check below sees a value the manager has written.
    Platform::VARIANT_BOOL approved = Platform::VARIANT_FALSE;
    ASSERT_EQ(manager_->BeforeCommit(none.Get(), none.Get(), deleted.Get(), view.Get(), &approved), Platform::S_OK);
    EXPECT_EQ(approved, Platform::VARIANT_TRUE);
    ASSERT_EQ(manager_->AfterCommit(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_FALSE(Get(u"Gone", Platform::VARIANT_FALSE) == held); // waits for the completion
    EXPECT_EQ(Describe(held.Get()), "failed " + std::to_string(ORB_E_PROXY_DISCONNECTED));

    events_->Clear();
    // The first AfterCommit used up the pending BeforeCommit. A further one has nothing to finish,
    // so it fails and writes exactly one event.
    EXPECT_EQ(manager_->AfterCommit(Platform::VARIANT_TRUE), Platform::E_UNEXPECTED);
    EXPECT_EQ(EventIds(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(MSG_ORB_E_UNEXPECTED_AFTER_COMMIT)});
}

TEST_F(HotRestartTest, AfterShutdownCommitsLeaveTheManagerAlone)
{
    ComPtr<IConfigConnection> writer = Connect();
    Make(writer.Get(), u"X", 0x111);
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    ComPtr<IUnknown> held = Get(u"X");
    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    // The manager object still exists here but has shut down. The commit must succeed without it,
    // and the held proxy stays disconnected instead of being led to X2.
    ASSERT_EQ(Change(u"X", u"Name", Variant(u"X2")), Platform::S_OK);
    EXPECT_EQ(Describe(held.Get()), "failed " + std::to_string(ORB_E_PROXY_DISCONNECTED));
    // A running manager answers an unpaired AfterCommit with E_UNEXPECTED; after Shutdown the same
    // call is accepted and does nothing visible.
    EXPECT_EQ(manager_->AfterCommit(Platform::VARIANT_TRUE), Platform::S_OK);
}

} // namespace
} // namespace KELvo::Orb::Tests
