// UserManager as the toolkit reaches it: the Locus module registered through the fake
// event-log registrar and the dispatcher made through the class registry, forwarding to
// fake components of the category. What it tells the event log is read from an in-memory
// sink.
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Components/Locus/tests/UserComponentFakes.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"

#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;

// One literal serves as the source expected on each logged event, the name looked up in the
// registrar's records and the name the cases try to unregister, so all of these must agree.
constexpr char kSource[] = "Kelvo User Management";
// Win32 error 126 (0x7E) in the form of an HRESULT. The literal is unsigned and above the largest
// positive HRESULT, hence the cast; the result is negative and so counts as a failure.
constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007Eu);

// The components every dispatch case installs, out of class-id order so that the order
// of the calls is the category index's. F is registered but outside the category.
constexpr GUID kRefusing = MakeGuid("{10000000-0000-0000-0000-00000000000A}");
// Installed with an empty ProgID, so that calls and events have to name it by its class id.
constexpr GUID kNoProgId = MakeGuid("{20000000-0000-0000-0000-00000000000B}");
constexpr GUID kFailingDelete = MakeGuid("{30000000-0000-0000-0000-00000000000C}");
constexpr GUID kMissing = MakeGuid("{40000000-0000-0000-0000-00000000000D}");
constexpr GUID kWilling = MakeGuid("{50000000-0000-0000-0000-00000000000E}");
// Its class can be created and would accept both operations, so its absence from the calls can
// only come from the category lookup.
constexpr GUID kOutside = MakeGuid("{60000000-0000-0000-0000-00000000000F}");

// The three results are for making the object, CreateUser and DeleteUser, in that order. S_FALSE
// is a success code, and the delete cases expect no event for it: a dispatcher that compared with
// S_OK instead of testing for failure would be caught here.
const FakeComponent kWillingComponent{kWilling, u"KELvo.Test.Willing.1", S_OK, S_OK, S_FALSE};
// By leading digit of the class id the order of installation is 5, 3, 6, 1, 4, 2, while the calls
// are expected as 2, 3, 5 and the creation failures as 1, 4. Of the two trailing flags, the first
// makes the module file missing and the second puts the class in the category.
const FakeComponent kMixedComponents[] = {
    kWillingComponent,
    {kFailingDelete, u"KELvo.Test.FailingDelete.1", S_OK, S_OK, E_FAIL},
    {kOutside, u"KELvo.Test.Outside.1", S_OK, S_OK, S_OK, false, false},
    {kRefusing, u"KELvo.Test.Refusing.1", E_FAIL},
    {kMissing, u"KELvo.Test.Missing.1", S_OK, S_OK, S_OK, true},
    {kNoProgId, u"", S_OK, E_ACCESSDENIED, E_FAIL},
};

// Holds only what differs between events. The defaulted comparison lets a whole vector be checked
// at once, which also fixes the order and the number of events.
struct ExpectedEvent {
    std::uint32_t id;
    std::vector<std::string> inserts;
    std::string text;
    bool operator==(const ExpectedEvent&) const = default;
};
// GoogleTest prints mismatches through this operator. The id is written in hexadecimal to match
// the constants below, and the stream is set back to decimal for whatever is printed next.
std::ostream& operator<<(std::ostream& out, const ExpectedEvent& e)
{
    out << std::hex << e.id << std::dec << " [";
    for (const auto& s : e.inserts) out << s << ";";
    return out << "] " << e.text;
}

class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registrar has to be chosen before the module is registered, because registration
        // also writes the event source through it and fails when it cannot. A failed ASSERT here
        // keeps the test body from running.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(RegisterModule(KELVO_LOCUS_MODULE), S_OK);
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
    }
    void TearDown() override { Log::RemoveSink(events_); }

    // ASSERT macros need a function returning void, so a failed creation is only recorded here and
    // a null pointer comes back. Callers therefore assert the pointer before they use it.
    static ComPtr<IUserManagement> MakeManager()
    {
        ComPtr<IUserManagement> manager;
        EXPECT_EQ(CoCreateInstance(CLSID_UserManager, nullptr, CLSCTX_ALL, IID_IUserManagement, manager.PutVoid()),
                  S_OK);
        return manager;
    }
    // The dispatcher's events since the last call, each checked for what every one of them
    // shares: the source, the warning type and category 0.
    std::vector<ExpectedEvent> TakeEvents()
    {
        std::vector<ExpectedEvent> found;
        for (const Log::EventEntry& e : events_->Entries()) {
            EXPECT_EQ(e.source, kSource);
            EXPECT_EQ(e.type, Log::EventType::Warning);
            EXPECT_EQ(e.category, 0);
            found.push_back({e.id, e.inserts, e.text});
        }
        // Without this the second case of a loop would be compared with the events of the first as
        // well.
        events_->Clear();
        return found;
    }

    std::shared_ptr<Log::MemorySink> events_;
};

// Five components are in the category and three of them can be made. Each operation runs once
// through the interface and once by name through IDispatch, and both ways must give the same
// calls, the same events and S_OK.
TEST_F(UserManagerTest, EveryComponentOfTheCategoryIsCalledAndFailuresAreOnlyLogged)
{
    FakeUserComponents components;
    for (const FakeComponent& c : kMixedComponents)
        components.Install(c);
    ComPtr<IUserManagement> manager = MakeManager();
    ASSERT_TRUE(manager);

    const std::string noProgId = "{20000000-0000-0000-0000-00000000000B}";
    // The components that could be made, in the index's order, each called once.
    const auto calls = [&](const std::string& op) {
        // The fakes record a call as name, operation and user id. Classes 1 and 4 are absent
        // because no object of them ever exists to be called.
        return std::vector<std::string>{noProgId + " " + op + " {U1}", "KELvo.Test.FailingDelete.1 " + op + " {U1}",
                                        "KELvo.Test.Willing.1 " + op + " {U1}"};
    };
    // Shared by both operations, since the object is made before either method can run on it. The
    // text has no trailing line break although the message stored in the module ends in one, so
    // the break must be gone by the time the entry reaches the sink.
    const ExpectedEvent refused{0x80040400u, {"0X80004005", "KELvo.Test.Refusing.1"},
                                "Error 0X80004005 on creation of user management component: KELvo.Test.Refusing.1."};
    // The module's file is missing: the class registry's CO_E_DLLNOTFOUND.
    const ExpectedEvent missing{
        0x80040400u, {"0X8004018A", "KELvo.Test.Missing.1"},
        "Error 0X8004018A on creation of user management component: KELvo.Test.Missing.1."};
    // In class-id order: 1 cannot be made, 2 refuses the user, 4 cannot be made. Components 3 and
    // 5 succeed and leave no event.
    const std::vector<ExpectedEvent> createEvents{
        refused, {0x80040401u, {"0X80070005", noProgId}, "Error 0X80070005 on user creation in: " + noProgId + "."},
        missing};
    // Here 2 and 3 both fail with E_FAIL, so two deletion events stand between the two creation
    // events. Component 5 answers S_FALSE and is not logged.
    const std::vector<ExpectedEvent> deleteEvents{
        refused,
        {0x80040402u, {"0X80004005", noProgId}, "Error 0X80004005 on user deletion in: " + noProgId + "."},
        {0x80040402u,
         {"0X80004005", "KELvo.Test.FailingDelete.1"},
         "Error 0X80004005 on user deletion in: KELvo.Test.FailingDelete.1."},
        missing};
    const struct Case {
        const char16_t* member;
        bool lateBound;
        std::vector<std::string> calls;
        std::vector<ExpectedEvent> events;
    } cases[] = {
        {u"CreateUser", false, calls("create"), createEvents},
        {u"DeleteUser", false, calls("delete"), deleteEvents},
        {u"CreateUser", true, calls("create"), createEvents},
        {u"DeleteUser", true, calls("delete"), deleteEvents},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.member) + (c.lateBound ? " late-bound" : ""));
        // The fakes' list of calls grows over all cases, so each case compares only the tail it
        // added. With three calls per case, this is 0, 3, 6 and 9.
        const std::size_t before = components.Calls().size();
        HRESULT hr = E_UNEXPECTED;
        if (c.lateBound) {
            ComPtr<IDispatch> late;
            ASSERT_EQ(manager.As(&late), S_OK);
            // By name, the id travels inside a VARIANT. The expected calls are the same as for the
            // direct case, so it has to reach the components unchanged.
            const Variant id(Bstr(u"{U1}"));
            Variant result;
            hr = DispatchCall(late.Get(), c.member, DISPATCH_METHOD, &id, 1, &result);
        } else {
            // The view compares characters; comparing the two pointers would compare addresses.
            hr = std::u16string_view(c.member) == u"CreateUser" ? manager->CreateUser(Bstr(u"{U1}"))
                                                               : manager->DeleteUser(Bstr(u"{U1}"));
        }
        EXPECT_EQ(hr, S_OK) << "failures of components are not the caller's";
        const auto made = components.Calls();
        EXPECT_EQ(std::vector<std::string>(made.begin() + static_cast<std::ptrdiff_t>(before), made.end()), c.calls);
        EXPECT_EQ(TakeEvents(), c.events);
        EXPECT_EQ(components.Live(), 0) << "every component is released after the call";
        // The answer "not found" is the proof: a source still registered under this name would
        // have been there to remove.
        EXPECT_EQ(Log::UnregisterSource(kSource), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            << "the source is not left registered";
    }
}

// One manager lives through all the installations, so a dispatcher that kept the list of
// components from its creation or its first call would fail here.
TEST_F(UserManagerTest, ComponentsAreFoundAnewOnEveryCall)
{
    FakeUserComponents components;
    ComPtr<IUserManagement> manager = MakeManager();
    ASSERT_TRUE(manager);
    // The class is registered but outside the category, so the lookup runs and finds nothing to
    // call.
    components.Install({kOutside, u"KELvo.Test.Outside.1", S_OK, S_OK, S_OK, false, false});
    EXPECT_EQ(manager->CreateUser(Bstr(u"{U1}")), S_OK) << "an empty category";
    EXPECT_EQ(manager->DeleteUser(Bstr(u"{U1}")), S_OK);
    EXPECT_TRUE(components.Calls().empty());
    EXPECT_TRUE(TakeEvents().empty());

    components.Install(kWillingComponent);
    EXPECT_EQ(manager->CreateUser(Bstr(u"{U2}")), S_OK);
    // Installed between the two calls, so only DeleteUser can meet it. That is why a single event
    // is expected below.
    components.Install({kFailingDelete, u"KELvo.Test.FailingDelete.1", E_OUTOFMEMORY});
    EXPECT_EQ(manager->DeleteUser(Bstr(u"")), S_OK) << "the id is passed on unchecked";
    // The second entry ends in a space because the empty id is appended after it.
    EXPECT_EQ(components.Calls(), (std::vector<std::string>{"KELvo.Test.Willing.1 create {U2}",
                                                            "KELvo.Test.Willing.1 delete "}));
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u) << "one event per call for a class that cannot be created";
    EXPECT_EQ(events[0].inserts, (std::vector<std::string>{"0X8007000E", "KELvo.Test.FailingDelete.1"}));
}

// The mixed set contains components whose delete fails, so there are failures that a dispatcher
// could have kept a text for.
TEST_F(UserManagerTest, TheDispatcherKeepsNoErrorText)
{
    FakeUserComponents components;
    for (const FakeComponent& c : kMixedComponents)
        components.Install(c);
    ComPtr<IUserManagement> manager = MakeManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->DeleteUser(Bstr(u"{U1}")), S_OK);
    // The old value shows that the method really writes its result: a string left untouched would
    // not be null afterwards.
    Bstr text(u"stale");
    EXPECT_EQ(manager->get_ErrorDescription(&text), S_OK);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(manager->get_ErrorDescription(nullptr), E_INVALIDARG);
    for (const std::string& call : components.Calls())
        EXPECT_EQ(call.find(" describe "), std::string::npos) << "a component's text is never read";

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(manager.As(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUserManagement), S_OK);
    // Only the dispatcher's own interface is claimed; the interfaces it builds on get S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

// An object that aggregates the dispatcher, as a component of another module may.
class COuter final : public ComObject<COuter, ISupportErrorInfo> {
public:
    // Differs on purpose from the dispatcher, which answers S_OK for IID_IUserManagement, so the
    // result tells which of the two objects was asked.
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

TEST_F(UserManagerTest, TheDispatcherCanBeAggregated)
{
    // Declared first and so released last: the interfaces obtained below delegate their reference
    // counts to this object and must be gone before it.
    ComPtr<COuter> outer = COuter::Make();
    ComPtr<IUnknown> inner;
    // COM allows only IID_IUnknown to be asked for when an outer object is passed. The pointer
    // returned is the inner object's own IUnknown, the one interface that does not delegate to the
    // outer object.
    ASSERT_EQ(CoCreateInstance(CLSID_UserManager, outer.Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()), S_OK);
    ComPtr<IUserManagement> manager;
    ASSERT_EQ(inner.As(&manager), S_OK);
    ComPtr<ISupportErrorInfo> throughOuter;
    // The query on an inner interface goes to the outer object, which has this interface itself
    // and hands out its own.
    ASSERT_EQ(manager.As(&throughOuter), S_OK);
    EXPECT_EQ(throughOuter->InterfaceSupportsErrorInfo(IID_IUserManagement), S_FALSE) << "the outer object answers";
    EXPECT_EQ(manager->CreateUser(Bstr(u"{U1}")), S_OK);
}

TEST_F(UserManagerTest, RegistrationWritesTheClassAndTheEventSourceAndKeepsTheCategories)
{
    const std::string clsid = "CLSID\\{CF47FE41-8E36-42B5-889A-1F426610FB56}";
    // An empty name stands for the key's default value. The last two rows are used by index (10
    // and 11) after the module is unregistered, so a row added above them shifts those indexes.
    const struct {
        std::string path, name, value;
    } values[] = {
        {clsid, "", "User Manager"},
        {clsid + "\\ProgID", "", "KELvo.UserManagement.Manager.1"},
        {clsid + "\\VersionIndependentProgID", "", "KELvo.UserManagement.Manager"},
        {clsid + "\\InprocServer32", "", KELVO_LOCUS_MODULE},
        {clsid + "\\InprocServer32", "ThreadingModel", "Free"},
        {clsid + "\\TypeLib", "", "{16BA9B22-7D98-4497-B1F4-52B0D9E84DC0}"},
        {"KELvo.UserManagement.Manager.1", "", "User Manager"},
        {"KELvo.UserManagement.Manager", "", "User Manager"},
        {"KELvo.UserManagement.Manager\\CurVer", "", "KELvo.UserManagement.Manager.1"},
        {"KELvo.UserManagement.Manager\\CLSID", "", "{CF47FE41-8E36-42B5-889A-1F426610FB56}"},
        {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
        {"Component Categories\\{C62EDA8D-9D81-4823-82FC-1BF75015FC6D}", "409", "KELvo User Management"},
    };
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists(clsid + "\\Implemented Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"));
    // As a member of the category it forwards to, the dispatcher would create another dispatcher
    // on each call, and that one the next, without end.
    EXPECT_FALSE(ClassImplementsCategory(CLSID_UserManager, CATID_KelvoUserManagement))
        << "the dispatcher must never call itself";

    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    std::string text;
    EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_LOCUS_MODULE);
    EXPECT_EQ(source.QueryString("DisplayNameFile", text), 0);
    EXPECT_EQ(text, KELVO_LOCUS_MODULE);
    std::uint32_t number = 0;
    EXPECT_EQ(source.QueryDword("DisplayNameID", number), 0);
    // Message 1 of the module holds the display name of the source; the last test checks its text.
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(source.QueryDword("TypesSupported", number), 0);
    // Error (1), warning (2) and information (4) together.
    EXPECT_EQ(number, 7u);
    EXPECT_NE(source.QueryString("CategoryMessageFile", text), 0) << "the source has no categories";
    EXPECT_NE(source.QueryString("ParameterMessageFile", text), 0);

    // Unregistering takes away what belongs to the class and its event source, but not the
    // category keys, which registration only shares.
    ASSERT_EQ(UnregisterModule(KELVO_LOCUS_MODULE), S_OK);
    EXPECT_FALSE(KeyExists(clsid));
    EXPECT_FALSE(KeyExists("KELvo.UserManagement.Manager"));
    EXPECT_FALSE(KeyExists("KELvo.UserManagement.Manager.1"));
    EXPECT_TRUE(KeyExists(values[10].path)) << "the categories stay for the other classes in them";
    EXPECT_TRUE(KeyExists(values[11].path));
    // The source is looked up again by name, because the key opened above does not tell whether
    // the name still exists.
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

// Both registering and unregistering have to hand on the registrar's error unchanged, or the
// loader's error when there is no registrar to load.
TEST_F(UserManagerTest, ARegistrarThatFailsFailsTheRegistration)
{
    // Opening a library that is already loaded yields the same instance, so the result set through
    // this handle is the one the registration meets.
    void* registrar = dlopen(KELVO_FAKE_EVENT_REGISTRAR, RTLD_NOW);
    ASSERT_NE(registrar, nullptr);
    auto failWith = reinterpret_cast<void (*)(HRESULT)>(dlsym(registrar, "FakeEventRegistrarFailWith"));
    ASSERT_NE(failWith, nullptr);
    // In the second case the registrar would agree (S_OK), so the expected error can only come
    // from the library that cannot be loaded.
    const struct {
        const char* what;
        std::string library;
        HRESULT registrarResult;
        HRESULT expected;
    } cases[] = {
        {"registrar refuses", KELVO_FAKE_EVENT_REGISTRAR, E_ACCESSDENIED, E_ACCESSDENIED},
        {"no registrar", "/nonexistent/EventRegistrar.so", S_OK, kModuleNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Testing::UseEventRegistrar(c.library));
        failWith(c.registrarResult);
        EXPECT_EQ(RegisterModule(KELVO_LOCUS_MODULE), c.expected);
        EXPECT_EQ(UnregisterModule(KELVO_LOCUS_MODULE), c.expected);
        // Set back so that the failure does not reach a later test, whose SetUp expects
        // registration to succeed. SetUp also chooses the fake library again after the nonexistent
        // path.
        failWith(S_OK);
    }
    dlclose(registrar);
}

TEST_F(UserManagerTest, TheModuleHasItsTextsInEnglishAndRussian)
{
    ComPtr<IUserManagement> manager = MakeManager(); // keeps the module loaded
    ASSERT_TRUE(manager);
    const Log::ModuleHandle module = Log::FindModule(KELVO_LOCUS_MODULE);
    ASSERT_NE(module, nullptr);
    const struct {
        std::uint32_t id;
        const char* english;
    } texts[] = {
        {0x00000001u, "Kelvo User Management\r\n"},
        {0x80040400u, "Error %1 on creation of user management component: %2.\r\n"},
        {0x80040401u, "Error %1 on user creation in: %2.\r\n"},
        {0x80040402u, "Error %1 on user deletion in: %2.\r\n"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.english);
        EXPECT_EQ(Log::LoadMessage(module, t.id, Log::LANG_ENGLISH_US), t.english);
        const auto russian = Log::LoadMessage(module, t.id, Log::LANG_RUSSIAN);
        ASSERT_TRUE(russian.has_value());
        // Equal texts would mean that the lookup fell back to English or that the message was
        // never translated.
        EXPECT_NE(*russian, t.english) << "a translation of its own";
        EXPECT_TRUE(russian->ends_with("\r\n"));
        // Message 1 is a plain name. The others need both places, %1 for the error code and %2 for
        // the component, or a translated event would lose one of them.
        const bool inserts = t.id != 1;
        EXPECT_EQ(russian->find("%1") != std::string::npos, inserts);
        EXPECT_EQ(russian->find("%2") != std::string::npos, inserts);
    }
}

} // namespace
} // namespace KELvo::Locus::Tests
