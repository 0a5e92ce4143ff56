// The event-log registrar over the settings store: its layout, its edge cases as one table,
// the bounded wait for its mutex, and the library as the modules load it.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Logging/EventLog/Registrar.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace Reg = Platform::Registry;
namespace Registrar = KELvo::EventRegistrar;
using Platform::HRESULT;
using Platform::S_OK;

// HRESULT_FROM_WIN32 sets the failure bit and the Win32 facility over the code: 2 becomes
// 0x80070002, the very text the failure events below carry as their first insert.
constexpr HRESULT kFileNotFound = Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND);
// 1460 is 0x5B4, so this is 0x800705B4, the ERROR_TIMEOUT result that the stuck-mutex test also
// expects in the event's text.
constexpr HRESULT kTimeout = Platform::HRESULT_FROM_WIN32(1460);

// A value as the test compares it: text for strings, a number for REG_DWORD.
using Value = std::variant<std::string, std::uint32_t>;
using Values = std::map<std::string, Value>;

Reg::Key Machine() { return Reg::Key::Root(Reg::RootKey::LocalMachine); }

// Every value of a key; nullopt when the key is not there.
std::optional<Values> ReadKey(const std::string& path)
{
    // A key that exists but holds no values gives an empty map, not nullopt. Tests rely on the
    // difference to tell an emptied key from a removed one.
    Reg::Key key;
    if (Machine().Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::vector<std::string> names;
    key.ValueNames(names);
    Values values;
    for (const auto& name : names) {
        std::uint32_t number = 0;
        std::string text;
        // The number is tried first and the string only if that fails. A value of neither type
        // still gets an entry, so an exact comparison of the map fails instead of overlooking it.
        if (key.QueryDword(name, number) == 0)
            values[name] = number;
        else if (key.QueryString(name, text) == 0)
            values[name] = text;
        else
            values[name] = std::string("<other type>");
    }
    // The map sorts by name, so comparisons through ReadKey say nothing of the order in which
    // values were written; a test of that order has to ask ValueNames itself.
    return values;
}

std::string SourceKey(const std::string& source) { return std::string(Registrar::kSuiteLogKey) + "\\" + source; }
std::string ApplicationKey(const std::string& source)
{
    return std::string(Registrar::kApplicationLogKey) + "\\" + source;
}

// With only a source name this writes exactly what kModuleSource lists: display name id 1, types
// 7, three categories and no parameter file. Change a default here and kModuleSource must change
// with it.
HRESULT Register(const char16_t* source, const char16_t* parameterFile = nullptr, std::uint32_t displayNameId = 1,
                 const char16_t* categoryFile = u"/opt/kelvo/libMod.so", std::uint32_t categoryCount = 3)
{
    return Registrar::RegisterSource(source, u"/opt/kelvo/libMod.so", u"/opt/kelvo/libMod.so", categoryFile,
                                     parameterFile, displayNameId, 7, categoryCount);
}

// The clock is never advanced, so the wait for the mutex cannot run out here; cases that need a
// timeout must drive a clock of their own.
HRESULT SelfRegister()
{
    Testing::VirtualClock clock;
    return Registrar::RegisterLog(clock);
}

// Collects the events written while it lives.
class EventCapture {
public:
    // Only events written after this point are seen, so where a test constructs the capture
    // decides which calls it judges.
    EventCapture() { Platform::EventLog::AddSink(sink_); }
    ~EventCapture() { Platform::EventLog::RemoveSink(sink_); }
    std::vector<Platform::EventLog::EventEntry> Entries() const { return sink_->Entries(); }

private:
    // Made by the member initialiser, so the sink already exists when the constructor body
    // registers it.
    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
};

// What one case expects of the registrar's failure report: none, or this event.
struct ExpectedEvent {
    // An id of 0 stands for "no event at all"; the {} in the table's successful cases relies on
    // this default.
    std::uint32_t id = 0;
    std::vector<std::string> inserts;
    std::string text;
};

// One row of the table. Arrange and check may be null and are then skipped, while act is called
// unconditionally. The rows are written as aggregates, so the order of the members is part of the
// table's syntax.
struct EdgeCase {
    std::string name;
    std::function<void()> arrange;
    std::function<HRESULT()> act;
    HRESULT result;
    ExpectedEvent event;
    std::function<void()> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each parameter, so root_ is set up before a case's arrange
// and torn down after its check, and no case sees the keys of another.
class EventLogRegistrarEdgeCase : public ::testing::TestWithParam<EdgeCase> {
protected:
    Testing::TempStateRoot root_;
};

TEST_P(EventLogRegistrarEdgeCase, GivesItsResultLayoutAndEvent)
{
    const EdgeCase& c = GetParam();
    if (c.arrange) c.arrange();
    // Constructed after arrange, so events from the set-up calls do not count against the case.
    EventCapture events;
    EXPECT_EQ(c.act(), c.result);
    const auto entries = events.Entries();
    if (c.event.id == 0) {
        // The streamed text is evaluated only when the expectation fails, which is just when there
        // is a first entry to read.
        EXPECT_TRUE(entries.empty()) << entries.front().text;
    } else {
        // Exactly one event: a second report of the same failure fails the case. It must be an
        // ASSERT, because front() on an empty list would be undefined.
        ASSERT_EQ(entries.size(), 1u);
        const auto& e = entries.front();
        EXPECT_EQ(e.source, "KELvo Event Log");
        EXPECT_EQ(e.id, c.event.id);
        EXPECT_EQ(e.type, Platform::EventLog::EventType::Error);
        EXPECT_EQ(e.category, 4);
        EXPECT_EQ(e.inserts, c.event.inserts);
        EXPECT_EQ(e.text, c.event.text);
    }
    if (c.check) c.check();
}

// The complete set of values the default Register call leaves. It is compared as a whole, so a
// leftover value fails as surely as a missing one. The u suffixes make the numbers match the
// variant's REG_DWORD alternative.
const Values kModuleSource{{"EventMessageFile", "/opt/kelvo/libMod.so"},
                           {"TypesSupported", 7u},
                           {"DisplayNameFile", "/opt/kelvo/libMod.so"},
                           {"DisplayNameID", 1u},
                           {"CategoryCount", 3u},
                           {"CategoryMessageFile", "/opt/kelvo/libMod.so"}};

// The name function turns each case's name into part of its test name, so names must be unique and
// made of letters and digits. The expected texts end in a space because the third insert is empty:
// "... '%2'. %3" with "Mod" and "" gives "... 'Mod'. ".
INSTANTIATE_TEST_SUITE_P(
    Table, EventLogRegistrarEdgeCase,
    ::testing::Values(
        EdgeCase{"RegisterBeforeSelfRegistration", nullptr, [] { return Register(u"Mod"); }, kFileNotFound,
                 {0x80040402, {"0x80070002", "Mod", ""}, "Error 0x80070002 during registering of event source 'Mod'. "},
                 [] { EXPECT_FALSE(ReadKey(SourceKey("Mod"))); }},
        EdgeCase{"RegisterTwiceKeepsOnlyTheSecondCall",
                 [] {
                     ASSERT_EQ(SelfRegister(), S_OK);
                     // Differs from the second call in three values: a parameter file, another
                     // category file and 9 categories. Equality with kModuleSource afterwards
                     // shows that the old key was cleared and not merely written over, since the
                     // second call has no parameter file to replace the first one's.
                     ASSERT_EQ(Register(u"Mod", u"/opt/kelvo/params.so", 1, u"/opt/kelvo/cats.so", 9), S_OK);
                 },
                 [] { return Register(u"Mod"); }, S_OK, {}, [] { EXPECT_EQ(ReadKey(SourceKey("Mod")), kModuleSource); }},
        EdgeCase{"RegisterMovesTheSourceOutOfTheApplicationLog",
                 [] {
                     ASSERT_EQ(SelfRegister(), S_OK);
                     Reg::Key old;
                     // Stands for a source registered under the Application log earlier;
                     // registering the same name in the suite's log has to take this key away.
                     ASSERT_EQ(Machine().Create(ApplicationKey("Mod"), old), 0);
                     ASSERT_EQ(old.SetString("EventMessageFile", "/old/libMod.so"), 0);
                 },
                 [] { return Register(u"Mod"); }, S_OK, {},
                 [] {
                     EXPECT_FALSE(ReadKey(ApplicationKey("Mod")));
                     EXPECT_EQ(ReadKey(SourceKey("Mod")), kModuleSource);
                 }},
        EdgeCase{"NoDisplayNameIdAndNoCategoryFile", [] { ASSERT_EQ(SelfRegister(), S_OK); },
                 [] { return Register(u"Mod", nullptr, 0, nullptr, 5); }, S_OK, {},
                 [] {
                     // An id of 0 drops DisplayNameFile as well as DisplayNameID, although a file
                     // was passed, and a null category file drops the count of 5 along with it.
                     // Half a pair is never written.
                     EXPECT_EQ(ReadKey(SourceKey("Mod")),
                               (Values{{"EventMessageFile", "/opt/kelvo/libMod.so"}, {"TypesSupported", 7u}}));
                 }},
        EdgeCase{"EmptySourceNameIsRefused", [] { ASSERT_EQ(SelfRegister(), S_OK); },
                 [] { return Register(u""); }, Platform::E_INVALIDARG,
                 {0x80040402, {"0x80070057", "", ""}, "Error 0x80070057 during registering of event source ''. "},
                 // The log's own sources are still there.
                 [] { EXPECT_TRUE(ReadKey(SourceKey("Event Log"))); }},
        EdgeCase{"UnregisterAnUnknownSource", [] { ASSERT_EQ(SelfRegister(), S_OK); },
                 [] { return Registrar::UnregisterSource(u"Nobody"); }, kFileNotFound,
                 {0x80040403, {"0x80070002", "Nobody", ""},
                  "Error 0x80070002 during unregistering of event source 'Nobody'. "},
                 nullptr},
        EdgeCase{"UnregisterLeavesTheApplicationLogAlone",
                 [] {
                     ASSERT_EQ(SelfRegister(), S_OK);
                     ASSERT_EQ(Register(u"Mod"), S_OK);
                     Reg::Key other;
                     // Created after Register, since registering would have removed it. Only this
                     // order leaves the name in both logs for UnregisterSource to choose between.
                     ASSERT_EQ(Machine().Create(ApplicationKey("Mod"), other), 0);
                 },
                 [] { return Registrar::UnregisterSource(u"Mod"); }, S_OK, {},
                 [] {
                     EXPECT_FALSE(ReadKey(SourceKey("Mod")));
                     // The key was created without values, so ReadKey gives an empty map; the
                     // optional still tests true because the key is there.
                     EXPECT_TRUE(ReadKey(ApplicationKey("Mod")));
                 }},
        EdgeCase{"SelfRegistrationTwiceKeepsModuleSources",
                 [] {
                     ASSERT_EQ(SelfRegister(), S_OK);
                     ASSERT_EQ(Register(u"Mod"), S_OK);
                     Reg::Key own;
                     ASSERT_EQ(Machine().Open(SourceKey("Event Log"), own), 0);
                     // A value self-registration does not write itself. It must be gone after the
                     // second run, which shows that the registrar's own sources are rebuilt while
                     // module sources such as Mod stay.
                     ASSERT_EQ(own.SetString("ParameterMessageFile", "/stale"), 0);
                     Reg::Key settings;
                     ASSERT_EQ(Machine().Create(Registrar::kSettingsKey, settings), 0);
                     // With this string set, the second run must name it as the log's File in
                     // place of the default path that the first run wrote.
                     ASSERT_EQ(settings.SetString("FileName", "/srv/log/kelvo events.jsonl"), 0);
                 },
                 SelfRegister, S_OK, {},
                 [] {
                     EXPECT_EQ(ReadKey(SourceKey("Mod")), kModuleSource);
                     const auto own = ReadKey(SourceKey("Event Log"));
                     ASSERT_TRUE(own);
                     EXPECT_FALSE(own->count("ParameterMessageFile"));
                     EXPECT_EQ(ReadKey(std::string(Registrar::kSuiteLogKey))->at("File"),
                               Value("/srv/log/kelvo events.jsonl"));
                 }},
        EdgeCase{"UnregistrationTwice",
                 [] {
                     ASSERT_EQ(SelfRegister(), S_OK);
                     ASSERT_EQ(Registrar::UnregisterLog(), S_OK);
                     // Made again by hand: the failing second run must not reach it.
                     Reg::Key reporting;
                     ASSERT_EQ(Machine().Create(ApplicationKey("KELvo Event Log"), reporting), 0);
                 },
                 Registrar::UnregisterLog, kFileNotFound,
                 {0x80040401, {"0x80070002", ""}, "Error 0x80070002 during unregistering of Kelvo Call Center Server logfile. "},
                 [] { EXPECT_TRUE(ReadKey(ApplicationKey("KELvo Event Log"))); }}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

class EventLogRegistrarTest : public Testing::TempStateRootTest {};

// The keys self-registration leaves, value by value in the order written, and what
// unregistration takes away again.
TEST_F(EventLogRegistrarTest, SelfRegistrationWritesTheLogLayoutAndUnregistrationRemovesIt)
{
    ASSERT_EQ(SelfRegister(), S_OK);
    const std::string own = Registrar::OwnPath();
    // Checked first because the expectations below compare against this path; an empty one would
    // let blank file values pass.
    ASSERT_FALSE(own.empty());
    // Whole-map equality: self-registration leaves DllFileName and nothing else in the settings
    // key.
    EXPECT_EQ(ReadKey(std::string(Registrar::kSettingsKey)), (Values{{"DllFileName", own}}));
    // No FileName setting exists in this test, so File falls back to the event log's path under
    // the state root.
    EXPECT_EQ(ReadKey(std::string(Registrar::kSuiteLogKey)), (Values{{"File", Platform::EventLog::EventLogPath()},
                                                                     {"MaxSize", 0x9D0000u},
                                                                     {"PrimaryModule", "Kelvo Component"},
                                                                     {"Retention", 0u},
                                                                     {"DisplayNameFile", own},
                                                                     {"DisplayNameID", 0x300u}}));
    // The two sources share all their values but the display name id, so one expectation serves
    // both and the streamed name tells which one failed.
    for (const auto& [source, id] : {std::pair<std::string, std::uint32_t>{"Kelvo Component", 0x302},
                                     std::pair<std::string, std::uint32_t>{"Event Log", 0x301}})
        EXPECT_EQ(ReadKey(SourceKey(source)), (Values{{"EventMessageFile", own},
                                                      {"TypesSupported", 7u},
                                                      {"DisplayNameFile", own},
                                                      {"DisplayNameID", id},
                                                      {"CategoryCount", 7u},
                                                      {"CategoryMessageFile", own}}))
            << source;
    Reg::Key reporting;
    ASSERT_EQ(Machine().Open(ApplicationKey("KELvo Event Log"), reporting, Reg::KEY_READ), 0);
    std::vector<std::string> names;
    // Read as a list and not through ReadKey, whose map would lose the order being checked.
    reporting.ValueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"DisplayNameFile", "DisplayNameID", "CategoryCount",
                                               "CategoryMessageFile", "EventMessageFile", "TypesSupported"}));
    // One more than the 7 categories of the suite's own two sources.
    EXPECT_EQ(ReadKey(ApplicationKey("KELvo Event Log"))->at("CategoryCount"), Value(8u));

    ASSERT_EQ(Registrar::UnregisterLog(), S_OK);
    // The settings key itself stays and is only emptied, hence an empty map here, where the two
    // log keys below must be gone altogether.
    EXPECT_EQ(ReadKey(std::string(Registrar::kSettingsKey)), Values{});
    EXPECT_FALSE(ReadKey(std::string(Registrar::kSuiteLogKey)));
    EXPECT_FALSE(ReadKey(ApplicationKey("KELvo Event Log")));
}

// A holder of the mutex that never lets go stops self-registration after 30 s, not for ever.
TEST_F(EventLogRegistrarTest, StuckMutexEndsSelfRegistrationWithATimeout)
{
    Platform::Sync::Mutex held;
    std::promise<void> release;
    std::promise<void> taken;
    // The mutex is taken and released on a thread of its own: a mutex belongs to the thread that
    // took it, so the same thread must also let it go.
    std::thread holder([&] {
        // Created already owned, so the mutex is held by the time taken is signalled.
        ASSERT_EQ(Platform::Sync::Mutex::Create(true, Registrar::kMutexName, held), S_OK);
        taken.set_value();
        release.get_future().wait();
        held.Release();
    });
    taken.get_future().wait();
    EventCapture events;
    Testing::VirtualClock clock;
    // RegisterLog blocks until its wait ends, so it runs on another thread while this one moves
    // the clock.
    auto registration = std::async(std::launch::async, [&] { return Registrar::RegisterLog(clock); });
    // Time must not move before the wait has read its start; otherwise the start would already
    // include the advance and the deadline would lie later than 30000 ms on this clock.
    ASSERT_TRUE(clock.waitForReadings(2));
    clock.advance(std::chrono::milliseconds(Registrar::kMutexWaitMs - 1));
    const auto readings = clock.readings();
    // At 29999 ms the registration must still be waiting. Two further readings show that it has
    // looked at the advanced clock and gone round again, so the check below does not merely catch
    // it before it noticed.
    ASSERT_TRUE(clock.waitForReadings(readings + 2));
    EXPECT_EQ(registration.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The last millisecond completes the 30000 and ends the wait; get() then blocks until the
    // thread has returned its result.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(registration.get(), kTimeout);
    // Released only after the result is in, so the registration cannot have ended by obtaining the
    // mutex.
    release.set_value();
    holder.join();

    const auto entries = events.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 0x80040400u);
    EXPECT_EQ(entries[0].text, "Error 0x800705B4 during registering of Kelvo Call Center Server logfile. ");
    // The wait comes before any key of the log is created, so a timeout leaves no half-made log
    // behind.
    EXPECT_FALSE(ReadKey(std::string(Registrar::kSuiteLogKey)));
}

// The library as the set-up and the modules use it: loaded by path for its
// self-registration, then by DllFileName for a module's source, with its texts in both
// languages.
TEST_F(EventLogRegistrarTest, LibraryRegistersItselfAndTheModulesSources)
{
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so its registrar functions are
    // reached through dlsym and not mixed with those linked into the test.
    void* library = dlopen(KELVO_EVENT_REGISTRAR, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto selfRegister = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(selfRegister, nullptr);
    ASSERT_EQ(selfRegister(), S_OK);
    const auto module = Platform::EventLog::FindModule(KELVO_EVENT_REGISTRAR);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Platform::EventLog::LoadMessage(module, 0x301, Platform::EventLog::LANG_RUSSIAN),
              "Регистратор источников событий\r\n");
    // LoadMessage gives the raw text, with its placeholders and closing line break; the event
    // texts in the table above show the same message filled in and without the break.
    EXPECT_EQ(Platform::EventLog::LoadMessage(module, 0x80040402, Platform::EventLog::LANG_ENGLISH_US),
              "Error %1 during registering of event source '%2'. %3\r\n");
    EXPECT_EQ(Platform::EventLog::LoadMessage(module, 8, Platform::EventLog::LANG_RUSSIAN),
              "Для внутреннего использования в регистраторе событий\r\n");
    dlclose(library);

    // From here the library is reached as a module reaches it, by the DllFileName that its own
    // self-registration stored, which must be the path it was loaded from.
    EXPECT_EQ(KELvo::EventRegistrarFileName(), KELVO_EVENT_REGISTRAR);
    // The single module path serves as event, display name and category file; with id 1, types 7
    // and 3 categories the result equals kModuleSource.
    ASSERT_EQ(KELvo::RegisterModuleEventSource("/opt/kelvo/libMod.so", u"Mod", 1, 7, 3, false), S_OK);
    EXPECT_EQ(ReadKey(SourceKey("Mod")), kModuleSource);
    ASSERT_EQ(KELvo::UnregisterModuleEventSource(u"Mod"), S_OK);
    EXPECT_FALSE(ReadKey(SourceKey("Mod")));
    // The first removal took the key, so the second one reports 0x80070002 through the library
    // just as the direct call does.
    EXPECT_EQ(KELvo::UnregisterModuleEventSource(u"Mod"), kFileNotFound);
}

} // namespace
