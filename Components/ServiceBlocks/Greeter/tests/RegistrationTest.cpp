// The built module's registration: its event source first, each class's keys and
// categories (the group hunter's required telephony-context category included), and
// unregistration that removes the classes before the event source.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;
using Platform::HRESULT;

constexpr char kSource[] = "Greeter";
// Relative to a class's CLSID key, like the implemented categories checked further down.
constexpr char kRequired[] = "Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}";

struct Class {
    const char *clsid, *progId, *name;
};
// The order is the one in which the module removes its classes, and the last test depends on it
// through the indexes. Each ProgID ends in a version of one digit, which the key checks cut off.
const Class kClasses[] = {
    {"{4F492052-2467-40E0-BCDD-5E4B517ED5C0}", "KELvo.ServiceBlock.AA.Engine.1", "Auto Attendant Engine Service Block"},
    {"{FFB2324A-A02B-4BDA-9DDB-55EBC639D46F}", "KELvo.ServiceBlock.AA.Menu.1", "Auto Attendant Menu Service Block"},
    {"{93D07580-DD56-4CE5-BB95-C1AB0AC79A93}", "KELvo.ServiceBlock.AA.Router.1", "Auto Attendant Router Service Block"},
    {"{54A061FF-87CD-45C2-AF7D-4BA3E3530FBE}", "KELvo.ServiceBlock.AA.GroupHunter.1",
     "Auto Attendant Group Hunter Service Block"},
};

// Registers the built module before each test and removes it afterwards. The event registrar is a
// fake in a library of its own, which can be told to refuse its next calls with a chosen result.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
        // Opening a library that is already loaded gives the same instance, so a failure set
        // through this handle is seen by the module as well.
        registrar_ = ::dlopen(KELVO_EVENT_REGISTRAR, RTLD_NOW); // the library the module loads too
        ASSERT_NE(registrar_, nullptr) << ::dlerror();
        failWith_ = reinterpret_cast<void (*)(HRESULT)>(::dlsym(registrar_, "FakeEventRegistrarFailWith"));
        ASSERT_NE(failWith_, nullptr);
        ASSERT_EQ(Platform::RegisterModule(KELVO_GREETER_MODULE), Platform::S_OK);
    }
    void TearDown() override
    {
        // The fake must accept calls again first, or a refusal left by the test would keep the
        // event source registered. Both checks for null cover a SetUp that stopped early, since
        // TearDown runs even then.
        if (failWith_) failWith_(Platform::S_OK);
        Platform::UnregisterModule(KELVO_GREETER_MODULE);
        if (registrar_) ::dlclose(registrar_);
    }

    void* registrar_ = nullptr;
    void (*failWith_)(HRESULT) = nullptr;
};

TEST_F(RegistrationTest, EveryClassHasItsKeysAndCategories)
{
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // Both start at 0, so a value that cannot be read shows up as a mismatch below.
    std::uint32_t displayName = 0, types = 0;
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_GREETER_MODULE);
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    // Message 1 in the module's table, the text read in the messages test below, serves as the
    // display name.
    EXPECT_EQ(displayName, 1u);
    // The bits for error (1), warning (2) and information (4) events together.
    EXPECT_EQ(types, 7u);
    EXPECT_EQ(Text(source, "CategoryMessageFile"), ""); // no category file
    EXPECT_EQ(Text(source, "ParameterMessageFile"), "");
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        // Drops the final ".1": "KELvo.ServiceBlock.AA.Menu.1" becomes
        // "KELvo.ServiceBlock.AA.Menu".
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key key;
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        Reg::Key sub;
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("VersionIndependentProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), vi);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), KELVO_GREETER_MODULE);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "{EE3623B4-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(std::string("Implemented Categories\\") + category, sub, Reg::KEY_READ), 0) << category;
        // Only the group hunter needs a session with a telephony context of its own choosing.
        EXPECT_EQ(key.Open(kRequired, sub, Reg::KEY_READ) == 0,
                  std::string(c.progId) == "KELvo.ServiceBlock.AA.GroupHunter.1");
        // The lookup must also work from the names: the version-independent name leads to the
        // current ProgID, and that leads back to the same CLSID.
        Reg::Key curVer;
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
        Reg::Key progIdClass;
        ASSERT_TRUE(Opens(std::string(c.progId) + "\\CLSID", &progIdClass));
        EXPECT_EQ(Text(progIdClass), c.clsid);
    }
}

TEST_F(RegistrationTest, TheEventSourceComesFirstAndGoesLast)
{
    // A source the registrar refuses: no class is registered.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_GREETER_MODULE), Platform::S_OK);
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
    failWith_(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Platform::RegisterModule(KELVO_GREETER_MODULE), Platform::E_ACCESSDENIED);
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;

    // The classes go before the source: the registrar's refusal to remove the source comes
    // after every class key is gone.
    failWith_(Platform::S_OK);
    // A full registration is needed again before the second half, so that there are classes to
    // remove when the registrar starts to refuse.
    ASSERT_EQ(Platform::RegisterModule(KELVO_GREETER_MODULE), Platform::S_OK);
    failWith_(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Platform::UnregisterModule(KELVO_GREETER_MODULE), Platform::E_ACCESSDENIED);
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
    // The refusal leaves the source in place while every class is gone, which shows the order;
    // TearDown lifts the refusal and removes the source.
    EXPECT_TRUE(Testing::RegisteredEventSource(kSource).IsOpen());
}

TEST(GreeterMessagesTest, TheModuleSpeaksEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    // Needs no registration, as the messages are read straight from the loaded module. It stays
    // loaded until the last one has been compared.
    void* module = ::dlopen(KELVO_GREETER_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const Log::ModuleHandle handle = Log::FindModule(KELVO_GREETER_MODULE);
    // Within this test the name hides the registry helper Text used above. The expected texts keep
    // %1 and %2 as they are, because the message is loaded without filling in its inserts, and
    // they include the closing line break.
    struct Text {
        std::uint32_t id;
        Platform::EventLog::LANGID language;
        const char* text;
    } const texts[] = {
        {1, 1033, "Kelvo Auto Attendant\r\n"},
        {1, 1049, "Kelvo Auto Attendant\r\n"},
        {0xC0040100, 1033,
         "Infinite loop detected in Auto Attendant Scenario %1.\r\nService block URL: %2. Scenario is terminated.\r\n"},
        {0xC0040100, 1049,
         "Обнаружен бесконечный цикл в телефонном сценарии %1.\r\nURL зацикленного блока: %2. Сценарий остановлен.\r\n"},
        {0xC00404FF, 1033, "Can't get zuvud uzodaruzev item \"%2\\%1\"\r\n"},
        {0xC00404FF, 1049, "Не удалось открыть элемент медиатеки \"%2\\%1\"\r\n"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(testing::Message() << std::hex << t.id << " " << std::dec << t.language);
        // A message missing in one language shows as "(none)" in the failure output, and the loop
        // goes on to the next.
        EXPECT_EQ(Log::LoadMessage(handle, t.id, t.language).value_or("(none)"), t.text);
    }
    ::dlclose(module);
}

// The class store as it is, except that one class's keys cannot be removed.
class CStoreKeepingOneClass final : public Platform::RegistrationStore {
public:
    // Takes shared ownership of the real store, so that store lives at least as long as this
    // wrapper.
    CStoreKeepingOneClass(std::shared_ptr<Platform::RegistrationStore> inner, std::string clsid)
        : inner_(std::move(inner)), clsid_(std::move(clsid))
    {
    }
    HRESULT CreateKey(std::string_view key) override { return inner_->CreateKey(key); }
    HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value) override
    {
        return inner_->SetValue(key, name, value);
    }
    std::optional<std::string> GetValue(std::string_view key, std::string_view name) override
    {
        return inner_->GetValue(key, name);
    }
    bool KeyExists(std::string_view key) override { return inner_->KeyExists(key); }
    std::vector<std::string> Subkeys(std::string_view key) override { return inner_->Subkeys(key); }
    // Refuses a key that contains the CLSID and passes on the others. "CLSID\" followed by the
    // router's identifier is kept, while a key named after its ProgID can still be deleted.
    HRESULT DeleteTree(std::string_view key) override
    {
        return Kept(key) ? Platform::E_ACCESSDENIED : inner_->DeleteTree(key);
    }
    HRESULT DeleteValue(std::string_view key, std::string_view name) override
    {
        return Kept(key) ? Platform::E_ACCESSDENIED : inner_->DeleteValue(key, name);
    }

private:
    // A plain, case-sensitive search anywhere in the path, so subkeys of the class are kept too.
    bool Kept(std::string_view key) const { return key.find(clsid_) != std::string_view::npos; }
    std::shared_ptr<Platform::RegistrationStore> inner_;
    std::string clsid_;
};

TEST_F(RegistrationTest, AClassThatCannotBeRemovedLeavesTheEventSource)
{
    // The store is process-wide, so the real one is kept here and put back right after the call,
    // before the checks. The keys are then read through it, and TearDown can remove what this test
    // leaves behind.
    const auto store = Platform::GetRegistrationStore();
    Platform::SetRegistrationStore(std::make_shared<CStoreKeepingOneClass>(store, kClasses[2].clsid)); // the router
    const HRESULT hr = Platform::UnregisterModule(KELVO_GREETER_MODULE);
    Platform::SetRegistrationStore(store);
    EXPECT_TRUE(Platform::FAILED(hr));
    EXPECT_FALSE(Opens(std::string("CLSID\\") + kClasses[0].clsid)); // engine and menu came first
    EXPECT_FALSE(Opens(std::string("CLSID\\") + kClasses[1].clsid));
    // Removal stops at the first class that fails: classes 0 and 1 are gone, 2 is refused, and 3
    // is left untouched along with the event source, which would have come last.
    EXPECT_TRUE(Opens(std::string("CLSID\\") + kClasses[3].clsid)); // the group hunter was not reached
    EXPECT_TRUE(Testing::RegisteredEventSource(kSource).IsOpen());
}

} // namespace
