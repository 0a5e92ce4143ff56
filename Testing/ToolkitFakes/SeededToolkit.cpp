/*
 * Builds a populated configuration store in two calls: InstallToolkitStore creates the schema, the
 * root version and the machine's ConnectString setting, and SeedToolkit then fills that store.
 * SeedToolkit loads the base configuration through the store's own provider, then makes every
 * later change over one toolkit connection, kept in the caller's SeededToolkit. The user ids and
 * SIDs written to the fake directory and the identities map are the ones later steps refer to, so
 * the helpers' numbering has to agree. COM-style calls report through CheckSeed and registry
 * writes are tested against 0; both end in std::runtime_error.
 */
#include "Testing/ToolkitFakes/SeededToolkit.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace Testing {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

// The number is appended as plain decimal with no padding or separator, so Numbered("7", 10000 +
// 5) gives "710005".
std::u16string Numbered(const char* prefix, int n) { return Platform::Utf8ToUtf16(prefix + std::to_string(n)); }

// The suite's own accounts in the identities map, as the set-up writes them.
void WriteSuiteIdentities()
{
    namespace Reg = Platform::Registry;
    Reg::Key identities;
    // Registry calls give 0 on success, not an HRESULT, so they are compared directly instead of
    // going through CheckSeed.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Identities"), identities) != 0)
        throw std::runtime_error("the identities map cannot be written");
    // The first element spells out std::pair so that the list's type can be deduced; the remaining
    // braces convert to it. The SIDs ending in 1002, 1004 and 1005 are repeated in
    // AddDirectoryAccounts and must stay equal there.
    for (const auto& [name, sid] : {std::pair{"KelvoUsers", "S-1-5-21-7-7-7-1001"},
                                    {"KelvoAdmins", "S-1-5-21-7-7-7-1002"},
                                    {"KelvoServer", "S-1-5-21-7-7-7-1003"},
                                    {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
                                    {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}})
        if (identities.SetString(name, sid) != 0) throw std::runtime_error("the identities map cannot be written");
}

// The directory: the suite's administrators and anonymous accounts, and the people to import.
void AddDirectoryAccounts(FakeAccountTable& table, int users)
{
    table.Add({u"S-1-5-21-7-7-7-1004", u"S-1-5-21-7-7-7-1004", u"Internal anonymous", u"LAB\\KelvoInternalAnonymous"});
    table.Add({u"KelvoExternalAnonymous", u"S-1-5-21-7-7-7-1005", u"External anonymous",
               u"LAB\\KelvoExternalAnonymous"});
    table.Add({u"KelvoAdmins", u"S-1-5-21-7-7-7-1002", u"Administrators", u"LAB\\KelvoAdmins"});
    // Person 3 gets the id "user-3", a SID ending in 10003 and the logon "LAB\person3".
    // SeedToolkit imports by the same "user-<i>" id, so both loops must cover the same range and
    // prefix.
    for (int i = 0; i < users; ++i)
        table.Add({Numbered("user-", i), Numbered("S-1-5-21-1-2-3-", 10000 + i), Numbered("Person ", i),
                   Numbered("LAB\\person", i)});
}

// The services a user's profile names, each with the script it runs: without one no line can
// be bound to the service.
void AddProfileServices(ICtkConnection* connection)
{
    // Nothing is committed here; the services stay pending on the connection until the caller
    // commits them.
    ComPtr<ICtkServices> services;
    CheckSeed(connection->get_Services(services.Put()), "reading the services");
    // The type name doubles as the script name, so the "VoiceMail" service gets a block whose
    // Script is "VoiceMail".
    for (const char16_t* type : {u"PersonalAttendant", u"PersonalAttendantAdmin", u"VoiceMail"}) {
        ComPtr<ICtkService> service;
        CheckSeed(services->AddNew(Variant(Bstr(type)), service.Put()), "adding a service");
        ComPtr<IConfigObject> config, block;
        CheckSeed(GetCtkObjectConfigObject(service.Get(), config.Put()), "reaching a service's object");
        CheckSeed(config->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()), "adding a service block");
        CheckSeed(PutConfigPropertyString(block.Get(), u"Script", Bstr(type)), "naming a service's script");
    }
}

} // namespace

// Any success code passes, not just S_OK. The error object is fetched straight after the failed
// call, before another call can replace it. With a description the message reads "adding a service
// failed: <text>", without one just "adding a service failed".
void CheckSeed(Platform::HRESULT hr, const std::string& what)
{
    if (Platform::SUCCEEDED(hr)) return;
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    throw std::runtime_error(what + " failed" + (text.IsNull() ? std::string() : ": " + text.Utf8()));
}

void InstallToolkitStore(const std::string& connectString, const char16_t* session)
{
    ConfigStore::InstallStoreSchema(connectString);
    ConfigStore::CStoreDatabase db(connectString, true, nullptr);
    // The commit below takes this row as a pointer and a count of 1, so it has to be a named
    // object that lives through the call.
    const ConfigStore::VersionRow root{std::u16string(ConfigStore::kRootIdentity), u""};
    db.CommitVersions(db.RegisterSession(session), {&root, 1});
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // The setting is written last, so a failure in the schema or root steps throws before the
    // machine is pointed at this store. SetString runs only if Create succeeded, as it needs the
    // opened key.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(ConfigStore::kConfigurationKeyPath, key) != 0 ||
        key.SetString(ConfigStore::kConnectStringValueName, connectString) != 0)
        throw std::runtime_error("the ConnectString setting cannot be written");
}

// perCommit is used as a divisor and must not be zero. On a throw, batches already committed stay
// in the store, as nothing here undoes them.
void SeedToolkit(SeededToolkit& seeded, const char* baseConfiguration, int userCount, int internalLines, int perCommit)
{
    CheckSeed(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                         seeded.provider.PutVoid()),
              "creating the store's provider");
    {
        // The block releases this connection, its work committed, before the toolkit opens its
        // own.
        ComPtr<IConfigConnection> c;
        CheckSeed(seeded.provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"seeding"), c.Put()), "connecting");
        ConfigLayout::LoadSeedFile(c.Get(), baseConfiguration);
        CheckSeed(c->CommitTransaction(), "committing the base configuration");
    }
    WriteSuiteIdentities();
    AddDirectoryAccounts(seeded.accounts.Table(), userCount);

    auto kit = CSettingsKit::Make();
    CheckSeed(kit->get_Connection(CM_MODE_READWRITE, nullptr, seeded.toolkit.Put()), "connecting the toolkit");
    // A borrowed pointer: seeded.toolkit holds the reference and outlives this function.
    ICtkConnection* connection = seeded.toolkit.Get();
    AddProfileServices(connection);
    // Internal and virtual lines take their internal address under this prefix.
    ComPtr<ICtkNumberingScheme> scheme;
    CheckSeed(connection->get_NumberingScheme(scheme.Put()), "reading the numbering scheme");
    CheckSeed(scheme->put_InternalLinePrefix(Bstr(u"1")), "setting the internal line prefix");
    // The services and the prefix are committed before the first user or line is added, so they
    // don't share a batch with them.
    CheckSeed(connection->CommitTransaction(), "committing the services");

    ComPtr<ICtkUsers> users;
    ComPtr<ICtkTerminals> terminals;
    ComPtr<ICtkSwitchboard> switchboard;
    ComPtr<ICtkSwitchboardLines> lines;
    CheckSeed(connection->get_Users(users.Put()), "reading the users");
    CheckSeed(connection->get_Terminals(terminals.Put()), "reading the terminals");
    CheckSeed(connection->get_Switchboard(switchboard.Put()), "reading the switchboard");
    CheckSeed(switchboard->get_Lines(lines.Put()), "reading the lines");
    // The terminal is made first because the user is then logged on at it. For i = 5 that is
    // terminal "710005", "Desk 5", on workstation "ws5", for "user-5".
    for (int i = 0; i < userCount; ++i) {
        ComPtr<ICtkTerminal> terminal;
        CheckSeed(terminals->AddNew(Bstr(u"Phone"), Bstr(Numbered("7", 10000 + i)), Bstr(Numbered("Desk ", i)),
                                    Bstr(Numbered("ws", i)), Bstr(u""), terminal.Put()),
                  "adding a terminal");
        ComPtr<ICtkUser> user;
        CheckSeed(users->AddNew(UT_NORMAL_USER, Bstr(Numbered("user-", i)), user.Put()), "importing a user");
        CheckSeed(user->put_Terminal(terminal.Get()), "logging a user on");
        // i + 1 is the number of users done, so with perCommit 100 the commits come after 100, 200
        // and so on. Progress is printed on every twentieth commit, here each 2000 users.
        if ((i + 1) % perCommit == 0) {
            CheckSeed(connection->CommitTransaction(), "committing users and terminals");
            if ((i + 1) % (perCommit * 20) == 0) std::fprintf(stderr, "seeding: %d users and terminals\n", i + 1);
        }
    }
    for (int i = 0; i < internalLines; ++i) {
        ComPtr<ICtkSwitchboardInternalLine> line;
        // Each line is bound to a pool of its own.
        CheckSeed(lines->CreateInternalLine(1, Bstr(Numbered("Desk", i)), Bstr(u"Line"), line.Put()),
                  "adding an internal line");
        // This count starts afresh, so users left over from the loop above go in with the first
        // commit here. With 250 users and perCommit 100, the last 50 are committed together with
        // the first 100 lines.
        if ((i + 1) % perCommit == 0) CheckSeed(connection->CommitTransaction(), "committing internal lines");
    }
    // Picks up whatever the batches left pending, including everything when both counts are below
    // perCommit.
    CheckSeed(connection->CommitTransaction(), "committing the configuration");
}

} // namespace Testing
