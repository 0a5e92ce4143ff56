// The manager object in process: start-up, lookups by path and identifier with the loader's
// register flags and errors, concurrent lookups, and Shutdown.
#include "Components/Orb/OrbHost.h"
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>
#include <unistd.h>

namespace KELvo::Orb::Tests {
namespace {

// Tests a manager that lives in the test process. The cases write configuration objects through a
// writer connection and commit them before StartManager, then look them up and judge the result by
// return codes, proxy identity, the test objects' journal, the event log and the manager's own
// entries. Cases that run in a loop end each manager with Shutdown and release it, so that counts
// and restart orders begin anew. The later tests cover cyclic references, lookups that race with
// Shutdown, and what still answers after it.
constexpr const char16_t* kTestProgId = u"KELvo.OrbTest.ActiveObject.1";

GUID ToGuid(const std::u16string& text)
{
    GUID id;
    EXPECT_EQ(Platform::GuidFromString(text, &id), Platform::S_OK);
    return id;
}

// Compares whole lines, so "load Slow" does not count "loaded Slow" as well.
std::size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(ManagerTest, StartUpWritesEventOneCreatesUseHostsAndTheServerUpEventForTheManagersLife)
{
    StartManager();
    ASSERT_TRUE(manager_);
    const auto entries = events_->Entries();
    ASSERT_FALSE(entries.empty());
    // The first entry is taken, so nothing may be logged ahead of the start event.
    const auto& started = entries.front();
    EXPECT_EQ(started.id, MSG_ORB_STARTED);
    EXPECT_EQ(started.source, kManagerEventSource);
    EXPECT_EQ(started.category, Platform::EventLog::CategoryStartup);
    ASSERT_EQ(started.inserts.size(), 3u);
    EXPECT_EQ(started.inserts[0].rfind("Kelvo Call Center Server\nVersion ", 0), 0u) << started.inserts[0];
    // A number with exactly two decimals, such as 12.50; the value itself varies and is not
    // compared.
    EXPECT_TRUE(std::regex_match(started.inserts[1], std::regex(R"([0-9]+\.[0-9]{2})"))) << started.inserts[1];
    EXPECT_EQ(started.inserts[2], "Configuration provider for MSSQL7");

    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB", key),
              0);
    // Starts as 7 so that the 0 expected below must have come from the registry.
    std::uint32_t useHosts = 7;
    EXPECT_EQ(key.QueryDword("UseHosts", useHosts), 0);
    EXPECT_EQ(useHosts, 0u);

    Platform::Sync::Event serverUp;
    EXPECT_EQ(Platform::Sync::Event::Open(kServerUpEventName, serverUp), Platform::S_OK);
    // The test's own handle is closed after each probe, so that only the manager's is left when
    // the last check expects the event to be gone.
    serverUp.Close();
    // Shutdown leaves the event until the object goes.
    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(Platform::Sync::Event::Open(kServerUpEventName, serverUp), Platform::S_OK);
    serverUp.Close();
    // Drops the test's reference to the manager; the event ends with the object, not with
    // Shutdown.
    manager_ = nullptr;
    EXPECT_TRUE(Platform::FAILED(Platform::Sync::Event::Open(kServerUpEventName, serverUp)));
}

TEST_F(ManagerTest, RegisterFlagsDecideWhetherTheInstanceIsKeptAndGivenARestartOrder)
{
    struct Case {
        std::int32_t flags;
        bool kept;
        std::uint32_t restartOrder; // of the entry when kept
    };
    // With no flag set the object is loaded anew for every lookup and has no entry. One digit of
    // the three is enough to keep it, and only 0x100 adds a restart order.
    const Case cases[] = {
        {0x0, false, kNoRestartOrder},  {0x1, true, kNoRestartOrder},   {0x10, true, kNoRestartOrder},
        {0x100, true, 1},               {0x111, true, 1},               {0x110, true, 1},
    };
    ComPtr<IConfigConnection> writer = Connect();
    std::vector<std::u16string> ids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Gives O0 to O5. One digit is appended, so the scheme holds for at most ten cases.
        const std::u16string name = u"O" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        ComPtr<IConfigObject> object = Child(Root(writer.Get()).Get(), name.c_str(), kTestProgId);
        Set(object.Get(), u"Name", Variant(name.c_str()));
        Set(object.Get(), u"Flags", Variant(cases[i].flags));
        ids.push_back(Id(object.Get()));
    }
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each case in a manager of its own, so every numbered load is the first one.
        const Case& c = cases[i];
        SCOPED_TRACE(c.flags);
        StartManager();
        const std::u16string path = u"O" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        ComPtr<IUnknown> first, second;
        ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, first.Put()), Platform::S_OK);
        // The second lookup goes by identifier, so a kept instance must be found by either key.
        ASSERT_EQ(manager_->GetActiveObjectByID(Bstr(ids[i]), Platform::VARIANT_TRUE, second.Put()), Platform::S_OK);
        const std::string load = "load " + Bstr(path).Utf8();
        // A name of its own for each case keeps the counts apart in the journal. A kept object is
        // loaded once and both lookups give the same proxy; the one with flags 0 is loaded twice
        // and gives two.
        EXPECT_EQ(Count(Journal(), load), c.kept ? 1u : 2u);
        EXPECT_EQ(first == second, c.kept);
        std::optional<CObjectEntry> entry = manager_->FindRunning(ToGuid(ids[i]));
        ASSERT_EQ(entry.has_value(), c.kept);
        if (entry) {
            EXPECT_EQ(entry->registerFlags, static_cast<std::uint32_t>(c.flags));
            EXPECT_EQ(entry->restartOrder, c.restartOrder);
            EXPECT_FALSE(entry->loadEvent); // the first Load has ended
        }
        ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
        manager_ = nullptr;
    }
}

TEST_F(ManagerTest, ReferrersAreRecordedAsTheReferencedObjectsFlagsAndTheReadersFlagsSay)
{
    struct Case {
        std::int32_t targetFlags;
        std::int32_t refFlags; // what the readers ask of GetPropertyValue
        bool firstRecorded;
        bool secondRecorded;
    };
    // The first two rows differ only in the lowest digit of the target's flags, which decides
    // whether the reader whose request loads the target is recorded. The third shows that the
    // reader must ask as well.
    const Case cases[] = {
        {0x111, 1, true, true},   // recorded for every reader
        {0x110, 1, false, true},  // not by the load itself; every later reader is
        {0x111, 0, false, false}, // readers that do not ask are never recorded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetFlags << "/" << c.refFlags);
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> root = Root(writer.Get());
        ComPtr<IConfigObject> a = Child(root.Get(), u"A", kTestProgId);
        ComPtr<IConfigObject> b = Child(root.Get(), u"B", kTestProgId);
        // The target is A's own child under Ref1, and B's Ref1 is set to the same object, so both
        // readers reach one target by the same property name.
        ComPtr<IConfigObject> target = Child(a.Get(), u"Ref1", kTestProgId);
        Set(b.Get(), u"Ref1", Variant(static_cast<Platform::IDispatch*>(target.Get())));
        Set(target.Get(), u"Flags", Variant(c.targetFlags));
        for (IConfigObject* reader : {a.Get(), b.Get()}) Set(reader, u"RefFlags", Variant(c.refFlags));
        const GUID aId = ToGuid(Id(a.Get())), bId = ToGuid(Id(b.Get())), targetId = ToGuid(Id(target.Get()));
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);

        StartManager();
        ComPtr<IUnknown> proxy;
        // A has to come first: its load is what loads the target, while B finds the target already
        // running. In the other order the two expectations would change places.
        ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"A"), Platform::VARIANT_TRUE, proxy.Put()), Platform::S_OK);
        ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"B"), Platform::VARIANT_TRUE, proxy.Put()), Platform::S_OK);
        std::optional<CObjectEntry> entry = manager_->FindRunning(targetId);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->referrers.contains(aId), c.firstRecorded);
        EXPECT_EQ(entry->referrers.contains(bId), c.secondRecorded);
        // The sum of the two flags is the exact number of referrers, for 0x110 it is 0 + 1 = 1, so
        // an unexpected third one would be noticed too.
        EXPECT_EQ(entry->referrers.size(), size_t(c.firstRecorded) + size_t(c.secondRecorded));
        ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
        manager_ = nullptr;
    }
}

TEST_F(ManagerTest, ALookupWithoutLoadingFindsOnlyWhatRunsAndAnObjectWithoutAClassIsNoActiveObject)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> root = Root(writer.Get());
    Set(Child(root.Get(), u"Active", kTestProgId).Get(), u"Name", Variant(u"Active"));
    // The class is given but empty, which makes this a plain object and the lookup S_FALSE. A
    // child made without that argument is an error instead, as the failure cases below show.
    Child(root.Get(), u"Plain", u"");
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();

    ComPtr<IUnknown> proxy;
    // S_FALSE counts as success, so the exact code is compared and the proxy is checked
    // separately.
    EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Active"), Platform::VARIANT_FALSE, proxy.Put()), Platform::S_FALSE);
    EXPECT_FALSE(proxy);
    EXPECT_EQ(Count(Journal(), "load Active"), 0u);
    // Slashes at either end do not change which object is meant, and a leading backslash is
    // accepted below in the same way.
    EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(u"/Plain/"), Platform::VARIANT_TRUE, proxy.Put()), Platform::S_FALSE);
    EXPECT_FALSE(proxy);

    ComPtr<IUnknown> loaded, found;
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Active"), Platform::VARIANT_TRUE, loaded.Put()), Platform::S_OK);
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"\\Active"), Platform::VARIANT_FALSE, found.Put()), Platform::S_OK);
    EXPECT_EQ(loaded, found);
    EXPECT_EQ(Describe(found.Get()), "Active#1");

    // An interface the object lacks: E_NOINTERFACE, and the object stays loaded.
    ComPtr<IConfigObjectReader> none;
    EXPECT_EQ(manager_->_GetActiveObjectByPath(Bstr(u"Active"), Platform::VARIANT_TRUE, IID_IConfigObjectReader,
                                               none.PutVoid()),
              Platform::E_NOINTERFACE);
    ComPtr<ITestActiveObject> typed;
    // Asking without loading shows that the refused interface before it did not cost the object
    // its place.
    EXPECT_EQ(manager_->_GetActiveObjectByPath(Bstr(u"Active"), Platform::VARIANT_FALSE, IID_ITestActiveObject,
                                               typed.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(manager_->_GetActiveObjectByPath(Bstr(u"Plain"), Platform::VARIANT_TRUE, IID_ITestActiveObject,
                                               typed.PutVoid()),
              Platform::S_FALSE);
    // The pointer held the object from the call before, so this also shows that a lookup that
    // finds nothing leaves no old result behind.
    EXPECT_FALSE(typed);

    // Late-bound, the interface is its registry-form text and the object a VT_UNKNOWN of it.
    ComPtr<Platform::IDispatch> late;
    ASSERT_EQ(manager_->QueryInterface(Platform::IID_IDispatch, late.PutVoid()), Platform::S_OK);
    const Bstr typedIid(Platform::GuidToString16(IID_ITestActiveObject));
    // Text that is no identifier and a number are both a type mismatch, while a well-formed
    // identifier the object does not support gives E_NOINTERFACE as in the typed call.
    const struct {
        const char* what;
        Variant path, iid;
        HRESULT hr;
        bool object;
    } calls[] = {
        {"found", Variant(u"Active"), Variant(typedIid), Platform::S_OK, true},
        {"no active object", Variant(u"Plain"), Variant(typedIid), Platform::S_FALSE, false},
        {"lacking the interface", Variant(u"Active"),
         Variant(Bstr(Platform::GuidToString16(IID_IConfigObjectReader))), Platform::E_NOINTERFACE, false},
        {"an interface that is no identifier", Variant(u"Active"), Variant(u"ITestActiveObject"),
         Platform::DISP_E_TYPEMISMATCH, false},
        {"an interface as a number", Variant(u"Active"), Variant(std::int32_t(7)), Platform::DISP_E_TYPEMISMATCH,
         false},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        // Path, load and interface, in the order of the method's parameters. Load is false, so the
        // calls rely on Active still running from above.
        const Variant args[] = {c.path, Variant(false), c.iid};
        Variant result;
        EXPECT_EQ(Platform::DispatchCall(late.Get(), u"_GetActiveObjectByPath", Platform::DISPATCH_METHOD, args, 3,
                                         &result),
                  c.hr);
        // Both the type and a non-null pointer are required, so a failed call that left an empty
        // VT_UNKNOWN would not pass for an object.
        const bool object = result.Type() == Platform::VT_UNKNOWN && result.Unknown();
        ASSERT_EQ(object, c.object);
        if (object) EXPECT_EQ(Describe(result.Unknown()), "Active#1");
    }
}

TEST_F(ManagerTest, LookupFailuresCarryTheLoadersCodesTextsAndEvents)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> root = Root(writer.Get());
    Child(root.Get(), u"NoProgId");
    // The property is there but holds a number; it is reported just like a missing one.
    Set(Child(root.Get(), u"NumberProgId").Get(), u"__ProgID", Variant(std::int32_t(5)));
    Child(root.Get(), u"Unregistered", u"KELvo.Nothing.1");
    // A class identifier in place of a ProgID. It gets past the ProgID step and fails only when
    // the object is created.
    Child(root.Get(), u"UnknownClass", u"{0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7AFF}");
    ComPtr<IConfigObject> failing = Child(root.Get(), u"Failing", kTestProgId);
    Set(failing.Get(), u"Name", Variant(u"Failing"));
    // The object's own failure code. It has to reach the caller unchanged and appear in the event
    // as the text "80041234".
    Set(failing.Get(), u"FailLoad", Variant(std::int32_t(0x80041234)));
    Set(Child(root.Get(), u"Holder").Get(), u"Text", Variant(u"words"));
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();

    struct Case {
        const char16_t* path;
        HRESULT expected;
        std::vector<std::string> description; // parts of the error's description
        // Usually the same code the lookup returns. A failed load is the exception: the caller
        // gets the object's code and the log ORB_E_LOAD_FAILED.
        HRESULT event;                        // the warning written, 0 for none
        std::vector<std::string> inserts;
        bool resolves; // the path names an object: without loading, the lookup finds none
    };
    // Two paths do not lead to an object: one names a part that is missing, the other ends at a
    // text property. Neither writes an event, and both fail in the same way with or without
    // loading.
    const Case cases[] = {
        {u"Missing\\More", ORB_E_PROPERTY_NOT_FOUND, {"is not found:\r", "key:  \r", "path: Missing\\More\r\n"}, 0, {},
         false},
        {u"NoProgId", ORB_E_PROGID_NOT_SPECIFIED, {"path: NoProgId"}, ORB_E_PROGID_NOT_SPECIFIED, {"NoProgId"}, true},
        {u"/NumberProgId", ORB_E_PROGID_NOT_SPECIFIED, {"path: /NumberProgId"}, ORB_E_PROGID_NOT_SPECIFIED,
         {"/NumberProgId"}, true},
        {u"Unregistered", ORB_E_INVALID_PROGID, {"ProgID: KELvo.Nothing.1", "path:   Unregistered"},
         ORB_E_INVALID_PROGID, {"KELvo.Nothing.1", "Unregistered"}, true},
        {u"UnknownClass", ORB_E_CREATE_FAILED, {"{0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7AFF}"}, ORB_E_CREATE_FAILED, {},
         true},
        {u"Failing", static_cast<HRESULT>(0x80041234), {"refused by Failing"}, ORB_E_LOAD_FAILED,
         {"Failing", "80041234", "refused by Failing"}, true},
        {u"Holder\\Text", Platform::E_UNEXPECTED, {}, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.path).Utf8());
        // Cleared for each case, so that the entries counted below are its own.
        events_->Clear();
        ComPtr<IUnknown> proxy;
        EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(c.path), Platform::VARIANT_TRUE, proxy.Put()), c.expected);
        EXPECT_FALSE(proxy);
        // Read before the second lookup, which could replace the error information of the first.
        const std::string description = ErrorDescription();
        for (const std::string& part : c.description)
            EXPECT_NE(description.find(part), std::string::npos) << description;
        // Without loading, the class is not tried: a path that names an object gives S_FALSE
        // however broken that object is. The single event expected below also shows that this call
        // writes none.
        EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(c.path), Platform::VARIANT_FALSE, proxy.Put()),
                  c.resolves ? Platform::S_FALSE : c.expected);
        const auto written = events_->Entries();
        if (c.event == 0) {
            EXPECT_TRUE(written.empty());
            continue;
        }
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].id, static_cast<std::uint32_t>(c.event));
        EXPECT_EQ(written[0].type, Platform::EventLog::EventType::Warning);
        // An empty list means that the inserts are not compared, as for the class that cannot be
        // created.
        if (!c.inserts.empty()) EXPECT_EQ(written[0].inserts, c.inserts);
    }
    ComPtr<IUnknown> proxy;
    // A well-formed identifier that none of the objects made here was given; only failure is
    // required, not a particular code.
    EXPECT_TRUE(Platform::FAILED(manager_->GetActiveObjectByID(
        Bstr(u"{0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7AEE}"), Platform::VARIANT_TRUE, proxy.Put())));
}

TEST_F(ManagerTest, ObjectsThatReferToEachOtherLoadWithoutDeadlockAndHoldEachOthersProxy)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> a = Child(Root(writer.Get()).Get(), u"A", kTestProgId);
    ComPtr<IConfigObject> b = Child(a.Get(), u"Ref1", kTestProgId);
    Set(a.Get(), u"Name", Variant(u"A"));
    Set(b.Get(), u"Name", Variant(u"B"));
    // Closes the circle: loading A reads B, and loading B asks for A while A's own load has not
    // ended.
    Set(b.Get(), u"Ref1", Variant(static_cast<Platform::IDispatch*>(a.Get())));
    const std::u16string bId = Id(b.Get());
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();

    ComPtr<IUnknown> aProxy, bProxy;
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"A"), Platform::VARIANT_TRUE, aProxy.Put()), Platform::S_OK);
    // Asked for without loading, so B must already run as a result of A's load.
    ASSERT_EQ(manager_->GetActiveObjectByID(Bstr(bId), Platform::VARIANT_FALSE, bProxy.Put()), Platform::S_OK);
    auto referenced = [](IUnknown* proxy) {
        ComPtr<ITestActiveObject> object;
        EXPECT_EQ(proxy->QueryInterface(IID_ITestActiveObject, object.PutVoid()), Platform::S_OK);
        ComPtr<IUnknown> ref;
        EXPECT_EQ(object->Referenced(ref.Put()), Platform::S_OK);
        return ref;
    };
    // Each object must hold the very proxy a client gets. Together with the single load of each
    // below, this shows that the request from inside the circle did not start a second load.
    EXPECT_EQ(referenced(aProxy.Get()), bProxy);
    EXPECT_EQ(referenced(bProxy.Get()), aProxy);
    EXPECT_EQ(Count(Journal(), "load A"), 1u);
    EXPECT_EQ(Count(Journal(), "load B"), 1u);
}

// Two lookups of an object that is not loaded yet meet in the loader: one loads, the other
// waits for that load and gets the same proxy. Shutdown waits for both.
TEST_F(ManagerTest, ConcurrentLookupsOfOneObjectShareOneLoadAndShutdownWaitsForThem)
{
    // The names are passed to the object through its properties: it reports on the first that its
    // load has begun and waits on the second, which lets the test hold the load open.
    const std::string started = "Global\\OrbTestLoadStarted", release = "Global\\OrbTestLoadRelease";
    Platform::Sync::Event startedEvent, releaseEvent;
    ASSERT_EQ(Platform::Sync::Event::Create(true, false, started, startedEvent), Platform::S_OK);
    ASSERT_EQ(Platform::Sync::Event::Create(true, false, release, releaseEvent), Platform::S_OK);
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> slow = Child(Root(writer.Get()).Get(), u"Slow", kTestProgId);
    Set(slow.Get(), u"Name", Variant(u"Slow"));
    Set(slow.Get(), u"WaitEvent", Variant::FromUtf8(release));
    Set(slow.Get(), u"LoadStarted", Variant::FromUtf8(started));
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();

    auto lookup = [&] {
        ComPtr<IUnknown> proxy;
        HRESULT hr = manager_->GetActiveObjectByPath(Bstr(u"Slow"), Platform::VARIANT_TRUE, proxy.Put());
        // Both results are right, because the second lookup and Shutdown start without an agreed
        // order. One that comes too late is refused.
        EXPECT_TRUE(hr == Platform::S_OK || hr == ORB_E_HAS_SHUT_DOWN) << hr;
        return proxy;
    };
    auto first = std::async(std::launch::async, lookup);
    // From here on the first lookup is inside the load, so the other two calls are started against
    // a load that cannot end before the release.
    ASSERT_EQ(Platform::Sync::Wait(startedEvent, 10000), Platform::Sync::WAIT_OBJECT_0); // the load runs
    auto second = std::async(std::launch::async, lookup);
    auto shutdown = std::async(std::launch::async, [&] { return manager_->Shutdown(); });
    releaseEvent.Set();
    ComPtr<IUnknown> a = first.get(), b = second.get();
    EXPECT_TRUE(a); // it held the lock before Shutdown asked for it
    EXPECT_EQ(shutdown.get(), Platform::S_OK);
    // Either the second lookup came before Shutdown and shares the load, or after it and is refused.
    if (b) EXPECT_EQ(a, b);
    const auto journal = Journal();
    EXPECT_EQ(Count(journal, "load Slow"), 1u);
    // Shutdown unloaded the object only after its load had ended.
    auto loaded = std::find(journal.begin(), journal.end(), "loaded Slow");
    auto unloaded = std::find(journal.begin(), journal.end(), "unload Slow");
    // Checked first because the positions are compared next. If "loaded Slow" were missing, its
    // iterator would be the end and the comparison would fail by itself.
    ASSERT_NE(unloaded, journal.end());
    EXPECT_LT(loaded - journal.begin(), unloaded - journal.begin());
    manager_ = nullptr;
}

// Counts the shutdown notices it receives. The counter is atomic, so it stays correct whichever
// thread delivers them.
class CShutdownSink final : public Platform::ComObject<CShutdownSink, IORBEventNotification> {
public:
    HRESULT OnShutdown() override
    {
        ++calls;
        return Platform::S_OK;
    }
    std::atomic<int> calls{0};
};

TEST_F(ManagerTest, ShutdownUnloadsEveryObjectOnceDisconnectsItsProxiesAndRefusesLaterLookups)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> root = Root(writer.Get());
    for (const char16_t* name : {u"A", u"B"}) Set(Child(root.Get(), name, kTestProgId).Get(), u"Name", Variant(name));
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();
    ComPtr<CShutdownSink> sink = CShutdownSink::Make();
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(manager_->FindConnectionPoint(IID_IORBEventNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    // The cookie identifies this connection and is needed to end it with Unadvise at the close of
    // the test.
    ASSERT_EQ(point->Advise(static_cast<IORBEventNotification*>(sink.Get()), &cookie), Platform::S_OK);

    ComPtr<IUnknown> a, b;
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"A"), Platform::VARIANT_TRUE, a.Put()), Platform::S_OK);
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"B"), Platform::VARIANT_TRUE, b.Put()), Platform::S_OK);
    EXPECT_EQ(Describe(a.Get()), "A#1");

    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(sink->calls, 1);
    const auto journal = Journal();
    EXPECT_EQ(Count(journal, "unload A"), 1u);
    EXPECT_EQ(Count(journal, "unload B"), 1u);
    // The same proxy answered "A#1" before. It can still be called after Shutdown, but now reports
    // the disconnection instead of reaching an unloaded object.
    EXPECT_EQ(Describe(a.Get()), "failed " + std::to_string(ORB_E_PROXY_DISCONNECTED));
    // The stop event must be the last one, so nothing may be logged after it during Shutdown.
    EXPECT_EQ(EventIds().back(), MSG_ORB_STOPPED);

    ComPtr<IUnknown> later;
    EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(u"A"), Platform::VARIANT_TRUE, later.Put()), ORB_E_HAS_SHUT_DOWN);
    EXPECT_EQ(ErrorDescription(), "Active Object Manager has been shutted down.\r\n");
    EXPECT_EQ(manager_->GetActiveObjectByID(Bstr(u"{00000000-0000-0000-0000-000000000000}"), Platform::VARIANT_TRUE,
                                            later.Put()),
              ORB_E_HAS_SHUT_DOWN);
    // Unlike the lookups, _Ping goes on succeeding after Shutdown.
    EXPECT_EQ(manager_->_Ping(), Platform::S_OK);

    // A second Shutdown finds nothing to unload, and tells the sinks again.
    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    // One notice for each Shutdown call, two in all, while the journal still shows a single unload
    // of A.
    EXPECT_EQ(sink->calls, 2);
    EXPECT_EQ(Count(Journal(), "unload A"), 1u);
    point->Unadvise(cookie);
}

TEST_F(ManagerTest, TheInformationMembersReportThisBuild)
{
    StartManager();
    std::int32_t numbers[4] = {};
    ASSERT_EQ(manager_->get_VersionMajor(&numbers[0]), Platform::S_OK);
    ASSERT_EQ(manager_->get_VersionMinor(&numbers[1]), Platform::S_OK);
    ASSERT_EQ(manager_->get_BuildMajor(&numbers[2]), Platform::S_OK);
    ASSERT_EQ(manager_->get_BuildMinor(&numbers[3]), Platform::S_OK);
    Platform::VARIANT_BOOL debug = 0;
    ASSERT_EQ(manager_->get_IsDebugBuild(&debug), Platform::S_OK);
    Bstr info;
    ASSERT_EQ(manager_->get_Info(&info), Platform::S_OK);
    // The expected text is built from the four numbers just read, so the members must agree with
    // get_Info. With 1, 2, 3 and 4 the second line is "Version 1.2 (Build 3.4)", and a debug build
    // adds " DEBUG" before the bracket closes.
    char expected[128];
    std::snprintf(expected, sizeof expected, "Kelvo Call Center Server\nVersion %d.%d (Build %d.%d%s)\n", numbers[0],
                  numbers[1], numbers[2], numbers[3], debug ? " DEBUG" : "");
    // Only the beginning is compared; get_Info may go on after these two lines.
    EXPECT_EQ(info.Utf8().rfind(expected, 0), 0u) << info.Utf8();
    std::int32_t pid = 0;
    ASSERT_EQ(manager_->get__ProcessId(&pid), Platform::S_OK);
    // The manager runs inside the test, so its process id is the test's own.
    EXPECT_EQ(pid, static_cast<std::int32_t>(getpid()));
}

} // namespace
} // namespace KELvo::Orb::Tests
