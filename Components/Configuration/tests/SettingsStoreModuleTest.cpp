// The SettingsStore module as the class registry and its clients meet it: registration of
// its class and event source, the provider, connections, and the store's error codes with
// their English and Russian texts.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeLocales.h"

#include <dlfcn.h>

#include <algorithm>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_OK;

// The module is registered, loaded, asked for a provider and connections, and made to fail, and
// its registry entries, result codes and texts are compared with fixed tables. Much of the state
// involved is shared beyond a single object: the registration store, the chosen event registrar,
// the connect string, the event sinks and the language choice. Each test therefore sets what it
// depends on before it calls the module. The registrar is chosen before RegisterModule, and the
// connect string before get_Connection. The language is settled before the module loads, which is
// why that test runs in a child process.
constexpr const char* kClassKey = "CLSID\\{A3FE3683-FA0C-423D-9068-92AF1B759F3F}";

// Makes the fake registrar answer `hr` to every call while the object lives; it keeps the
// library loaded, so the module's own loading of it finds the same one.
class RegistrarRefusal {
public:
    // The export is looked up by name in the loaded library. Failures are reported with EXPECT,
    // since the fatal ASSERT macros return from the function and cannot be used in a constructor.
    explicit RegistrarRefusal(HRESULT hr) : library_(dlopen(KELVO_FAKE_EVENT_REGISTRAR, RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(library_, nullptr);
        failWith_ = library_ ? reinterpret_cast<void (*)(HRESULT)>(dlsym(library_, "FakeEventRegistrarFailWith"))
                             : nullptr;
        EXPECT_NE(failWith_, nullptr);
        if (failWith_) failWith_(hr);
    }
    // The answer is set back to S_OK before the library is released. dlclose only gives up one
    // reference, so a library still held elsewhere keeps its state, and the function pointer must
    // not be called once the library is unloaded.
    ~RegistrarRefusal()
    {
        if (failWith_) failWith_(S_OK);
        if (library_) dlclose(library_);
    }
    // A copy would call dlclose a second time for the same handle.
    RegistrarRefusal(const RegistrarRefusal&) = delete;
    RegistrarRefusal& operator=(const RegistrarRefusal&) = delete;

private:
    void* library_;
    // Stays null when the library or its export was not found, so the constructor and the
    // destructor both test it before calling.
    void (*failWith_)(HRESULT) = nullptr;
};

class SettingsStoreModuleTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each test, so each one starts with its
    // own store.
    Testing::ConfigStoreFixture store_;
};

TEST_F(SettingsStoreModuleTest, RegistrationWritesTheClassAndTheEventSource)
{
    // The registrar has to be in place first, because RegisterModule also registers the event
    // source and returns the registrar's failure as its own.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
    auto keys = Platform::GetRegistrationStore();
    const struct {
        // An empty name stands for the default value of the key. The rows form a chain a client
        // can follow: KELvo.Configuration leads through CurVer to KELvo.Configuration.2, whose
        // CLSID leads to the class key, and InprocServer32 there names the module.
        std::string key, name, value;
    } values[] = {
        {"KELvo.Configuration.2", "", "Configuration Provider for DB"},
        {"KELvo.Configuration.2\\CLSID", "", "{A3FE3683-FA0C-423D-9068-92AF1B759F3F}"},
        {"KELvo.Configuration", "", "Configuration Provider for DB"},
        {"KELvo.Configuration\\CurVer", "", "KELvo.Configuration.2"},
        {kClassKey, "", "Configuration Provider for DB"},
        {std::string(kClassKey) + "\\ProgID", "", "KELvo.Configuration.2"},
        {std::string(kClassKey) + "\\VersionIndependentProgID", "", "KELvo.Configuration"},
        {std::string(kClassKey) + "\\InprocServer32", "", KELVO_SETTINGS_STORE_MODULE},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Both"},
        {std::string(kClassKey) + "\\TypeLib", "", "{492C0047-D461-4FD9-9550-D08F5245BB92}"},
    };
    for (const auto& v : values)
        EXPECT_EQ(keys->GetValue(v.key, v.name), v.value) << v.key << " " << v.name;
    EXPECT_TRUE(keys->KeyExists(std::string(kClassKey) + "\\Programmable"));
    EXPECT_TRUE(Platform::ClassImplementsCategory(CLSID_Configuration, CATID_KelvoComponents));
    Bstr category;
    EXPECT_EQ(Platform::GetCategoryDescription(CATID_KelvoComponents, &category), S_OK);
    EXPECT_EQ(category, Bstr(u"KELvo Components"));

    Platform::Registry::Key source = Testing::RegisteredEventSource("Kelvo Configuration");
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    std::uint32_t id = 0, types = 0;
    // These queries return 0 on success. The module is its own message file and its own display
    // name file, so both values hold its path.
    EXPECT_EQ(source.QueryString("EventMessageFile", file), 0);
    EXPECT_EQ(file, KELVO_SETTINGS_STORE_MODULE);
    EXPECT_EQ(source.QueryString("DisplayNameFile", file), 0);
    EXPECT_EQ(file, KELVO_SETTINGS_STORE_MODULE);
    EXPECT_EQ(source.QueryDword("DisplayNameID", id), 0);
    // This id is one of the entries in the module's message table, so the display name can be
    // loaded from the file registered just above.
    EXPECT_EQ(id, 0x00040100u);
    EXPECT_EQ(source.QueryDword("TypesSupported", types), 0);
    EXPECT_EQ(types, 7u);
    // A non-zero result means the value is absent: no category file is registered for the source.
    EXPECT_NE(source.QueryString("CategoryMessageFile", file), 0);

    // Unregistering has to take away the class, its versioned name and the event source alike. The
    // source is looked up anew instead of being asked through the key opened earlier.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
    EXPECT_FALSE(keys->KeyExists(kClassKey));
    EXPECT_FALSE(keys->KeyExists("KELvo.Configuration.2"));
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo Configuration").IsOpen());
}

// RegisterModule passes the cause on unchanged. A library that cannot be loaded gives Win32 code
// 126, a library without the expected export gives 127, and a registrar that answers with an error
// has that very code returned.
TEST_F(SettingsStoreModuleTest, TheRegistrarsFailureIsTheRegistrationsResult)
{
    const struct {
        const char* what;
        std::string registrar;
        HRESULT refusal; // what the registrar is told to answer
        HRESULT expected;
    } cases[] = {
        {"no registrar named: the default name, which is not there", "", S_OK, Platform::HRESULT_FROM_WIN32(126)},
        {"a registrar that cannot be loaded", "/nonexistent/EventRegistrar.so", S_OK, Platform::HRESULT_FROM_WIN32(126)},
        {"a library without the export", KELVO_SETTINGS_STORE_MODULE, S_OK, Platform::HRESULT_FROM_WIN32(127)},
        {"a registrar that refuses", KELVO_FAKE_EVENT_REGISTRAR, Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Testing::UseEventRegistrar(c.registrar));
        // Made for every case, though only the last one tells the fake to refuse; the first three
        // name another registrar and pass S_OK. It lives to the end of the iteration, so the
        // refusal holds during RegisterModule and is withdrawn afterwards.
        RegistrarRefusal refusal(c.refusal);
        EXPECT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), c.expected);
        EXPECT_TRUE(Platform::GetRegistrationStore()->KeyExists(kClassKey)) << "the class was registered before";
    }
}

class SettingsStoreProviderTest : public SettingsStoreTest {};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(SettingsStoreProviderTest);

TEST_P(SettingsStoreProviderTest, ProviderAndConnections)
{
    Bstr type;
    EXPECT_EQ(provider_->get_ProviderType(&type), S_OK);
    EXPECT_EQ(type, Bstr(u"Configuration provider for MSSQL7"));
    std::int32_t length = 0;
    EXPECT_EQ(provider_->get_MaxNameLength(&length), S_OK);
    EXPECT_EQ(length, 255);
    // A null out pointer is answered with E_INVALIDARG, here and for a connection, instead of
    // being written through.
    EXPECT_EQ(provider_->get_MaxNameLength(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(provider_->get_Connection(1, Bstr(u"Test"), nullptr), Platform::E_INVALIDARG);

    ComPtr<Platform::ISupportErrorInfo> support = provider_.As<Platform::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConfiguration), S_OK);
    // The provider vouches for error information on its own interface only; another interface gets
    // S_FALSE, which is an answer and not a failure.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConfigConnection), Platform::S_FALSE);

    // Only bit 0 of the mode counts; every connection has a session of its own.
    const struct {
        // Mode 2 has bit 0 clear and refuses the write like mode 0, while mode 3 has it set and
        // accepts the write like mode 1.
        std::int32_t mode;
        HRESULT write;
    } modes[] = {{0, E_CFG_CANT_MODIFY_PROPERTY}, {1, S_OK}, {2, E_CFG_CANT_MODIFY_PROPERTY}, {3, S_OK}};
    std::vector<std::int32_t> sessions;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        ComPtr<IConfigConnection> c = Connect(m.mode);
        // A refused write is not relied on to open a session; the class read that follows does
        // that in every mode, so the id collected is a real one.
        EXPECT_EQ(Root(c.Get())->put_Property(Bstr(u"X"), Variant(std::int32_t{1})), m.write);
        Bstr objectClass;
        EXPECT_EQ(Root(c.Get())->get_Class(&objectClass), S_OK); // a read begins the session
        sessions.emplace_back();
        // The pointer to the last element is used at once, before a later emplace_back can move
        // the vector's storage.
        c->get_SessionID(&sessions.back());
        ComPtr<IConfiguration> back;
        EXPECT_EQ(c->get_Configuration(back.Put()), S_OK);
        // The connection leads back to the very provider that made it, compared by object
        // identity.
        EXPECT_TRUE(Platform::IsSameObject(back.Get(), provider_.Get()));
    }
    // Sorting puts equal ids next to each other, so adjacent_find reaching the end proves there
    // are no duplicates. The first element is then the smallest, and one comparison with 0 covers
    // all four.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(std::adjacent_find(sessions.begin(), sessions.end()), sessions.end()) << "session ids are distinct";
    EXPECT_GT(sessions.front(), 0);
}

TEST_P(SettingsStoreProviderTest, ConnectionsNeedTheirConnectString)
{
    const struct {
        const char* what;
        // std::nullopt stands for a value that is not there at all, as opposed to one that is
        // there but unusable.
        std::optional<std::string> value;
        HRESULT expected;
    } cases[] = {
        {"no value", std::nullopt, E_CFG_NO_STORAGE_INFO},
        {"400 characters", std::string(400, 'x'), E_CFG_NO_STORAGE_INFO},
        {"a database that cannot be opened", "sqlite:/nonexistent/dir/config.db", E_CFG_CANT_CREATE_SESSION},
    };
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events->Clear();
        // The provider already exists at this point, so the string must be looked up when a
        // connection is asked for, not when the provider is made.
        Testing::ConfigStoreFixture::SetConnectString(c.value);
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(provider_->get_Connection(1, Bstr(u"Test"), connection.Put()), c.expected);
        EXPECT_FALSE(connection);
        const std::string description = ErrorDescription().Utf8();
        // Without a usable string no database is tried: the client gets the store's text alone and
        // nothing goes to the event log.
        if (c.expected == E_CFG_NO_STORAGE_INFO) {
            EXPECT_EQ(description, "Could not find database connection string");
            EXPECT_TRUE(events->Entries().empty());
            continue;
        }
        // A database that cannot be opened: the store's text with the driver's, and an event.
        EXPECT_EQ(description.rfind("Cannot open configuration database\r\n\r\n", 0), 0u) << description;
        ASSERT_EQ(events->Entries().size(), 1u);
        // The list is kept in a local so that the reference to its first entry stays valid through
        // the checks below.
        const auto entries = events->Entries();
        const auto& event = entries[0];
        EXPECT_EQ(event.source, "Kelvo Configuration");
        EXPECT_EQ(event.id, 0xC0040101u);
        ASSERT_EQ(event.inserts.size(), 2u);
        EXPECT_EQ(event.inserts[0], "OpenDBConnection");
        // The second insert holds the full description the client got. The message has only a %1,
        // so the text ends with OpenDBConnection and the description is found in the inserts
        // alone.
        EXPECT_EQ(event.inserts[1], description);
        EXPECT_EQ(event.text, "Error accessing SQL Server\r\n\r\nOpenDBConnection") << "the text shows its first insert";
    }
    Platform::EventLog::RemoveSink(events);
}

// Every code of the store with its texts, as the module's table holds them, and as a
// client gets them with an error in each language.
TEST(SettingsStoreMessages, CodesWithEnglishAndRussianTexts)
{
    // Holding the module loaded lets FindModule find it by its path. The handle is released only
    // after the last lookup.
    void* loaded = dlopen(KELVO_SETTINGS_STORE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr);
    const struct {
        std::uint32_t id;
        const char* english;
        const char* russian;
    } texts[] = {
        {0x80040500, "Configuration property not found", "Отсутствует свойство объекта"},
        {0x80040501, "Configuration object not found", "Конфигурационный объект не найден"},
        {0x80040502, "Cannot create configuration object", "Ошибка создания конфигурационного объекта"},
        {0x80040503, "Cannot add configuration property", "Ошибка добавления свойства объекта"},
        {0x80040504, "Cannot change configuration property", "Ошибка изменения свойства объекта"},
        {0x80040505, "Cannot delete configuration property", "Ошибка удаления свойства объекта"},
        {0x80040506, "Error occured while enumerating configuration properties",
         "Ошибка чтения параметров объекта конфигурации"},
        {0x80040507, "Cannot open configuration database\r\n\r\n%1", "Ошибка подключения к базе данных\r\n\r\n%1"},
        {0x80040508, "Configuration database access error\r\n\r\nError committing transaction\r\n%1",
         "Ошибка связи с базой данных\r\n\r\nОшибка фиксации транзакции\r\n%1"},
        {0x80040509, "Configuration database access error\r\n\r\nError rolling back transaction\r\n%1",
         "Ошибка связи с базой данных\r\n\r\nОшибка отката транзакции\r\n%1"},
        {0x8004050A, "Invalid object ID", "Некорректный идентификатор объекта"},
        {0x8004050B, "Cannot lock configuration object", "Ошибка блокировки объекта конфигурации"},
        {0x8004050C, "Cannot unlock configuration object", "Ошибка снятия блокировки с объекта конфигурации"},
        {0x8004050D, "Configuration object is locked by another session",
         "Объект конфигурации заблокирован другим сеансом"},
        {0x8004050E, "Could not find database connection string", "Не найдена строка подключения к базе данных"},
        {0x8004050F, "Error setting configuration object security descriptor",
         "Ошибка записи дескриптора защиты объекта конфигурации"},
        {0x80040510, "Configuration database access error\r\n\r\nError getting lock information: %1",
         "Ошибка связи с базой данных\r\n\r\nОшибка определения владельца блокировки: %1"},
        {0x80040511, "The changes could not be applied when Kelvo Call Center Server is running.",
         "Сделанные изменения не могут быть сохранены при работающем сервере."},
        {0x00040100, "Kelvo Сonfiguration Database", "Конфигурационная подсистема Kelvo"},
        {0xC0040101, "Error accessing SQL Server\r\n\r\n%1", "Ошибка сервера базы данных\r\n\r\n%1"},
        {0xC0040512, "Configuration database access error\r\n\r\nRead error: %1",
         "Ошибка связи с базой данных\r\n\r\nОшибка чтения: %1"},
        {0xC0040513, "Transaction rollback operation throwed an exception",
         "Операция отката транзакции вызвала исключительную ситуацию"},
    };
    namespace Log = Platform::EventLog;
    Log::ModuleHandle module = Log::FindModule(KELVO_SETTINGS_STORE_MODULE);
    ASSERT_NE(module, nullptr);
    for (const auto& t : texts) {
        SCOPED_TRACE(t.id);
        // LoadMessage returns the stored form: placeholders such as %1 are not filled in, and each
        // text ends with %0 and a line break. In message table syntax %0 ends a message without a
        // line break, so clients get the bare sentence.
        EXPECT_EQ(Log::LoadMessage(module, t.id, Log::LANG_ENGLISH_US), std::string(t.english) + "%0\r\n");
        EXPECT_EQ(Log::LoadMessage(module, t.id, Log::LANG_RUSSIAN), std::string(t.russian) + "%0\r\n");
    }
    // The whole id has to match: 0xC0040512 in the table above has a text, while 0x80040512, which
    // differs only in its top bits, finds none.
    EXPECT_FALSE(Log::LoadMessage(module, 0x80040512, Log::LANG_ENGLISH_US)) << "E_CFG_BAD_STORAGE has no text";
    // A string is looked up separately from the messages and comes back without the %0 ending.
    EXPECT_EQ(Log::LoadString(module, 101, Log::LANG_RUSSIAN), "Конфигурационный провайдер для MSSQL7");
    dlclose(loaded);
}

// The description a client gets with an error, in the language the machine's Locales choose.
TEST(SettingsStoreMessages, ErrorsCarryTheTextOfTheChosenLanguage)
{
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        {"1033", "Configuration object not found"},
        {"1049", "Конфигурационный объект не найден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Testing::ConfigStoreFixture store;
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        // A process of its own: a module chooses its language once, when it is loaded.
        Testing::ChildProcess child([&](int) {
            // The order matters: the locale is set and earlier language choices are dropped before
            // RegisterModule loads the module, which then settles on its language.
            Testing::ScopedLocales locales(Testing::Locales(c.language, {c.language}));
            Platform::EventLog::ResetLanguageChoices();
            // The return value tells the parent which step failed: 1 for registration, 2 for the
            // provider or connection, 3 for an unexpected code, 4 for a wrong text. 0 means the
            // text matched.
            if (Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE) != S_OK) return 1;
            ComPtr<IConfiguration> provider;
            Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                       provider.PutVoid());
            ComPtr<IConfigConnection> connection;
            if (!provider || provider->get_Connection(0, Bstr(u"Test"), connection.Put()) != S_OK) return 2;
            ComPtr<IConfigObject> ghost;
            // An object is handed out even for an identity nobody stored; the error appears only
            // when its class is read.
            connection->get_Object(Bstr(u"{0000000B-0000-0000-0000-000000000000}"), ghost.Put());
            Bstr objectClass;
            if (ghost->get_Class(&objectClass) != E_CFG_OBJECT_NOT_FOUND) return 3;
            return ErrorDescription() == Bstr::FromUtf8(c.text) ? 0 : 4;
        });
        EXPECT_EQ(child.Join(), 0);
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
