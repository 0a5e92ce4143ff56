// kelvo-setup: makes the state root (KELVO_ROOT, else /) ready for the server the way the
// installer leaves a machine, so the starter service can be run from the build tree:
//
//   kelvo-setup [--sip-port <port>] [program folder]
//
// The program folder holds the server's programs and modules (by default this program's
// own folder). Steps, each one kept when it was done before, so the tool can be run
// before every start:
//   - the event-log registrar's self-registration, then the registration of every module of
//     the server and of its programs (the manager, its host process, the task scheduler,
//     and the starter service on demand: it is run in the foreground here); the first that
//     fails ends the set-up with the module's name and its message;
//   - the suite's accounts (Identities) and roles (Roles), when unset;
//   - the role groups KelvoSupervisors and KelvoCampaignPlanners in the user directory, with
//     their identities, when the identities are unset;
//   - the user directory's mode (AccountBook\DirectoryMode) "Standalone", when unset: a
//     new server keeps its users in its own account store until kelvo-directory-mode
//     chooses a domain's directory;
//   - the recording store's callers: the identity OstrelUsers (a group made in the user
//     directory) and the role OstrelUsers = "OstrelUsers, KelvoAdmins", each when unset;
//   - Configuration\ConnectString naming a SQLite file under the state root, when unset;
//   - the call distributor's ACD\ConnectString naming a SQLite file of its own under the
//     state root, when unset;
//   - the suite's ServerPath naming the program folder (the installation data lies below it),
//     when unset;
//   - the store's schema;
//   - a small default start-up tree and the base configuration (deploy/configuration) when
//     the store has no root object yet, and the starter's StartUpPath naming the tree, when
//     unset; StartTFTP 1, when unset, so the run command starts the TFTP provisioning service;
//   - the installation's language (the unnamed value of Locales) 1033, when unset;
//   - the virtual PBX's ExternalAutoAnswer 0, when unset: a call that comes in on an
//     external line (a SIP phone's over the media service's trunk) rings on until the PBX's
//     call is answered, so a number the PBX does not take is refused, not answered first;
//   - the user locator's active object in the default start-up tree, when the store has no
//     object of its identity and the locator's module is registered, so the running server
//     hosts the locator; then the system call logger's, logging on, the same way, and
//     the base configuration's telephony event handler given that logger as its "Logger";
//   - the media-server provider as the virtual PBX's resource provider "Provider" (in place
//     of the base configuration's description of a provider), the PBX's eight special lines,
//     and then the PBX and that telephony event handler in the default start-up tree after
//     the logger, each once;
//   - the auto-attendant engine's objects a store lacks (deploy/configuration), the group
//     hunter's block given the PBX's root address translator, the base configuration's
//     system attendant given the empty scenario, and the external anonymous user that
//     every scenario's line belongs to, each once;
//   - a line of each assistant service of the base configuration (the dial assistant 7181,
//     the flash assistant 7182, the call-waiting assistant 7183), made through the
//     configuration toolkit as the administrator makes it before the first user: every
//     phone set copies these numbers when it is made, each owned by the call centre's
//     system user (the account CallCenterSystemUser, made in the user directory and made a
//     suite user when there is none). A service that has a line keeps it;
//   - the supervision's recorder: its service Recorder0 (answer, then record into the file
//     the call's data names) of the service type Recorder, its line 7184 made the same way,
//     and the supervision event manager in the default start-up tree after the PBX, naming
//     the PBX and that number, its rules empty; the recording tree (Ostrel\Path) below the
//     state folder, when unset; the event manager as the "OstrelWatch" of the auto-attendant
//     engine's mark-for-record block, when it has none;
//   - the user properties database's settings object, when the store has none;
//   - an empty class (__ProgID "") for the store's null object when it has none, so that a
//     reference to it (explicitly none, as the configuration toolkit writes a line's pickup
//     group) reads as no object in the running server rather than failing its load;
//   - the media service's default configuration when it has none (no "dialplan" record
//     with its "allow_anonymous_calls"), as its console makes it: the fixed records, an
//     alias per computer name, and for each network interface that is up and not a
//     loopback interface a UDP and a TCP SIP listener (port 5060, or --sip-port), an RTP
//     port range 7000 to 8000 and an alias of its address. A configuration that exists,
//     the administrator's, is kept whole.
// Exit status 0 when the root is ready, 1 with the failed step on standard error.
#include "SetupRegistrations.h" // generated: what is registered, in order
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/AccountBook/SuiteUsers/SuiteUserSetup.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/ConfigLayout/WellKnownIdentities.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"
#include "Components/MediaServer/VoxcoreConsole/Core/StartUp.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ProgramRun.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <unistd.h>
#include <vector>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
namespace Store = KELvo::ConfigStore;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

constexpr std::string_view kUsage =
    "usage: kelvo-setup [--sip-port <port>] [program folder]\n"
    "Makes the state root (KELVO_ROOT, else /) ready to run the server: registers the programs\n"
    "and modules of the program folder (by default kelvo-setup's own), names a SQLite\n"
    "configuration store under the root, installs its schema and a default start-up tree.\n"
    "A media service without a configuration gets its default one: SIP listeners on every\n"
    "network interface that is up (port 5060, or the --sip-port given) and RTP ports 7000-8000.\n";

// The path the default tree's start-up object is stored under.
constexpr char kDefaultStartUpPath[] = "Server\\Start";

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string HresultText(HRESULT hr)
{
    char code[11];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return code;
}

void Check(HRESULT hr, const std::string& step)
{
    if (Platform::FAILED(hr)) throw SetupError(step + " failed (" + HresultText(hr) + ")");
}

fs::path OwnFolder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// One module's own registration (its DllRegisterServer), failing with the module's name and
// what it said went wrong: the description it left as the thread's error information, else
// the system's text for its result. What it writes to the machine's settings (its classes,
// its event source: from a few values to some hundreds) is committed at once, as one write:
// value by value, each would wait for a sync of the settings file of its own. A registration
// that fails leaves none of it.
void RegisterLibrary(const fs::path& folder, std::string_view module)
{
    Platform::SetErrorInfo(0, nullptr);
    Reg::WriteScope scope(Reg::Key::Root(Reg::RootKey::LocalMachine));
    const HRESULT hr = Platform::RegisterModule((folder / module).string());
    if (Platform::SUCCEEDED(hr)) {
        if (const Platform::LONG rc = scope.Commit(); rc != 0)
            throw SetupError(std::string(module) + ": its registration could not be stored (" +
                             HresultText(Platform::HRESULT_FROM_WIN32(rc)) + ")");
        return;
    }
    std::string message;
    ComPtr<Platform::IErrorInfo> info;
    Bstr description;
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info &&
        Platform::SUCCEEDED(info->GetDescription(&description)))
        message = description.Utf8();
    if (message.empty()) message = Platform::EventLog::SystemMessageText(hr);
    if (message.empty()) message = "registration failed";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    throw SetupError(std::string(module) + ": " + message + " (" + HresultText(hr) + ")");
}

// A program's own registration (a switch of its command line), failing with its name and
// the last line it wrote to standard error, else its exit status.
void RunRegistration(const fs::path& folder, std::string_view program, std::string_view word)
{
    const auto run = Platform::Service::RunHelperProgram({(folder / program).string(), std::string(word)});
    if (run.exitCode == 0) return;
    std::string said = run.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (const auto lastLine = said.rfind('\n'); lastLine != std::string::npos) said.erase(0, lastLine + 1);
    throw SetupError(std::string(program) + ": " + std::string(word) + " failed (exit status " +
                     std::to_string(run.exitCode) + ")" + (said.empty() ? "" : ": " + said));
}

// The event-log registrar first: its self-registration publishes its path as DllFileName,
// through which every module registered after it registers its event source. Then every
// module and program of the server, each through its own registration; the first that fails
// ends the set-up, so a server is never left to run with part of itself unregistered.
void RegisterServer(const fs::path& folder)
{
    RegisterLibrary(folder, SetupRegistrations::kEventRegistrar);
    for (const std::string_view module : SetupRegistrations::kModules) RegisterLibrary(folder, module);
    for (const auto& [program, word] : SetupRegistrations::kPrograms) RunRegistration(folder, program, word);
    if (!SetupRegistrations::kJournal.empty()) {
        const std::string journal = (folder / SetupRegistrations::kJournal).string();
        constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
        const HRESULT hr = KELvo::RegisterModuleEventSource(journal, u"Kelvo Journal", 0, kTypesSupported, 0, false);
        if (Platform::FAILED(hr))
            throw SetupError("the event source Kelvo Journal: " + Platform::EventLog::SystemMessageText(hr) + " (" +
                             HresultText(hr) + ")");
    }
}

Reg::Key CreateMachineKey(const char* path)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key) != 0)
        throw SetupError(std::string("The settings key ") + path + " cannot be created");
    return key;
}

// Writes a text setting unless it has a value already: what an administrator set stays.
void SetStringWhenUnset(Reg::Key& key, const char* name, const std::string& value)
{
    std::string existing;
    if (key.QueryString(name, existing) == 0) return;
    if (key.SetString(name, value) != 0) throw SetupError(std::string("The setting ") + name + " cannot be written");
}

// The suite's own accounts and roles, as the installer leaves them, each when unset: the
// server runs as the user who readies the root (the account LineBridge, which the task
// scheduler and the virtual PBX's bridges run as), and that user's primary group stands for
// the suite's users and administrators; "Everyone" is the well-known group. An
// administrator's choice stays.
void StoreSuiteAccounts()
{
    const std::string user = "S-1-22-1-" + std::to_string(::getuid());
    const std::string group = "S-1-22-2-" + std::to_string(::getgid());
    Reg::Key identities = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities");
    SetStringWhenUnset(identities, "LineBridge", user);
    SetStringWhenUnset(identities, "KelvoUsers", group);
    SetStringWhenUnset(identities, "KelvoAdmins", group);
    // The well-known group that the descriptors of lines and translators made for anyone name
    // by this account ID ("Everyone"): without it no such descriptor can be checked.
    SetStringWhenUnset(identities, "Everyone", "S-1-1-0");
    Reg::Key roles = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Roles");
    for (const char* role : {"KelvoUsers", "KelvoAdmins", "LineBridge"}) SetStringWhenUnset(roles, role, role);
}

// The call-center facade admits the callers of its role: on a new root the administrators
// hold it, so the call-center console works for them as installed. An administrator's
// choice stays.
void StoreCallCenterRoles()
{
    Reg::Key roles = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Roles");
    SetStringWhenUnset(roles, "Kelvo Call Center Supervisors", "KelvoAdmins");
}

// The user directory without a mode fails every lookup (a new user could not be imported):
// a new root starts stand-alone. kelvo-directory-mode changes it; a mode that is set, even
// one the directory cannot use, is the administrator's and stays (an empty text is none).
void StoreDirectoryMode()
{
    Reg::Key directory = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\AccountBook");
    std::string mode;
    if (directory.QueryString("DirectoryMode", mode) == 0 && !mode.empty()) return;
    if (directory.SetString("DirectoryMode", "Standalone") != 0)
        throw SetupError("The setting DirectoryMode cannot be written");
}

// Stores the root object when the store has none; true when it did.
bool StoreRootObject(const std::string& connectString)
{
    Store::CStoreDatabase db(connectString, true, nullptr);
    const std::int32_t session = db.RegisterSession(u"kelvo-setup");
    if (db.ReadVersion(Store::kRootIdentity, session)) {
        db.UnregisterSession(session, false);
        return false;
    }
    const Store::VersionRow root{std::u16string(Store::kRootIdentity), u""};
    db.CommitVersions(session, {&root, 1});
    return true;
}

// A new configuration object as the parent's property `name`, of the store's class
// `objectClass` (what the configuration toolkit tells its objects by); a null identity lets
// the store choose one.
ComPtr<KELvo::IConfigObject> Child(KELvo::IConfigObject* parent, const char16_t* name, const char16_t* progId,
                                   const Bstr& identity = Bstr(), const char16_t* objectClass = u"Item")
{
    ComPtr<KELvo::IConfigObject> made;
    Check(parent->CreateObject(Bstr(name), Bstr(objectClass), identity, made.Put()), "Creating a configuration object");
    Check(made->put_Property(Bstr(u"__ProgID"), Variant(progId)), "Writing a configuration property");
    return made;
}

void Set(KELvo::IConfigObject* object, const char16_t* name, const Variant& value)
{
    Check(object->put_Property(Bstr(name), value), "Writing a configuration property");
}

// Server\Start: a collection of two value objects, which the manager loads with it; a
// change committed to either one reloads it in the running server.
void StoreStartUpTree(KELvo::IConfigConnection* connection)
{
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> server = Child(root.Get(), u"Server", u""); // a folder, not an active object
    ComPtr<KELvo::IConfigObject> start = Child(server.Get(), u"Start", u"KELvo.ORB.Value.Array.1");
    Set(start.Get(), u"Count", Variant(std::int32_t(2)));
    Set(Child(start.Get(), u"0", u"KELvo.ORB.Value.String.1").Get(), u"Value", Variant(u"Kelvo"));
    Set(Child(start.Get(), u"1", u"KELvo.ORB.Value.Number.1").Get(), u"Value", Variant(std::int32_t(5060)));
    Check(connection->CommitTransaction(), "Committing the start-up tree");
}

// Whether the store has an object of the identity: an object handle comes for any identity,
// its class is read only when it exists.
bool ObjectExists(KELvo::IConfigConnection* connection, const char16_t* identity)
{
    ComPtr<KELvo::IConfigObject> existing;
    Bstr existingClass;
    return Platform::SUCCEEDED(connection->get_Object(Bstr(identity), existing.Put())) && existing &&
           Platform::SUCCEEDED(existing->get_Class(&existingClass));
}

// The object a property of the parent refers to; null when the property is missing or holds
// no object.
ComPtr<KELvo::IConfigObject> ChildObject(KELvo::IConfigObject* parent, const char16_t* name)
{
    Variant value;
    if (Platform::FAILED(parent->get_Property(Bstr(name), &value)) || value.Type() != Platform::VT_DISPATCH ||
        !value.Dispatch())
        return nullptr;
    ComPtr<KELvo::IConfigObject> child;
    if (Platform::FAILED(value.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, child.PutVoid()))) return nullptr;
    return child;
}

// An active object as one more item of the default start-up tree, so the manager loads it
// when the server starts, found by its identity. Done once: a store that has the identity
// already keeps it where it is, and a start-up tree that is not the default array is the
// administrator's and stays untouched. `what` names the object in the tool's notes;
// `configure` writes the item's own properties.
void StoreStartUpActiveObject(KELvo::IConfigConnection* connection, const char16_t* identity, const char16_t* progId,
                              const char* what, const std::function<void(KELvo::IConfigObject*)>& configure)
{
    if (ObjectExists(connection, identity)) return;
    // An item whose class is not registered would fail the whole tree's load, and with it the
    // server's start: the item waits for a run in which its module could be registered.
    Platform::CLSID itemClass;
    if (Platform::FAILED(Platform::CLSIDFromProgID(progId, &itemClass))) {
        std::cerr << "kelvo-setup: the module of " << what << " is not registered: its active object is left out of "
                     "the start-up tree until a later run\n";
        return;
    }
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> server = ChildObject(root.Get(), u"Server");
    ComPtr<KELvo::IConfigObject> start = server ? ChildObject(server.Get(), u"Start") : nullptr;
    Variant startClass;
    Variant count;
    if (!start || Platform::FAILED(start->get_Property(Bstr(u"__ProgID"), &startClass)) ||
        startClass.Type() != Platform::VT_BSTR || startClass.Str().View() != u"KELvo.ORB.Value.Array.1" ||
        Platform::FAILED(start->get_Property(Bstr(u"Count"), &count)) || count.Type() != Platform::VT_I4 ||
        count.I4() < 0) {
        std::cerr << "kelvo-setup: the start-up tree is not the default one: the active object of " << what
                  << " is left for the administrator to add\n";
        return;
    }
    const std::int32_t next = count.I4();
    const std::u16string item = Platform::Utf8ToUtf16(std::to_string(next));
    ComPtr<KELvo::IConfigObject> made = Child(start.Get(), item.c_str(), progId, Bstr(identity));
    if (configure) configure(made.Get());
    Set(start.Get(), u"Count", Variant(next + 1));
    Check(connection->CommitTransaction(), "Committing an active object of the start-up tree");
}

// The user locator's active object, which every process reaches through the manager by its
// identity, so the running server hosts the locator.
void StoreLocatorActiveObject(KELvo::IConfigConnection* connection)
{
    StoreStartUpActiveObject(connection, u"{95C0B5B9-3B52-4320-909A-90081D092023}", u"KELvo.Locus.Manager.AO.1",
                             "the user locator", nullptr);
}

constexpr char16_t kCallLoggerIdentity[] = u"{32025132-C5CE-42A8-B863-0974098D6F8A}";

// The system call logger, logging on, after the locator it asks about lines: the calls of the
// server's telephony event handlers go to the call log, which lives in the configuration
// store's database unless CallLedger\ConnectString names another.
void StoreCallLoggerActiveObject(KELvo::IConfigConnection* connection)
{
    StoreStartUpActiveObject(connection, kCallLoggerIdentity, u"KELvo.Logging.CallLedger.1", "the system call logger",
                             [](KELvo::IConfigObject* logger) { Set(logger, u"LoggingOn", Variant(std::int32_t(1))); });
}

// The alert service's active object, after the call logger: its load starts the one alert
// service in the call distributor's process, whose connection brings the distributor up with
// its client-access channel (TCP 12331) and facade engine, which run while the server runs.
void StoreAlertServiceActiveObject(KELvo::IConfigConnection* connection)
{
    StoreStartUpActiveObject(connection, u"{6F0C2E51-8B3D-4B7A-9E41-2C5A7D9B1E03}", u"KELvo.ACD.Statistics.AlarmDeskAO.1",
                             "the alert service", nullptr);
}

// The base configuration's telephony event handler (StartUp\CallEventHub_LineBridge) hands
// its calls to the system call logger of the start-up tree: its "Logger" names that object.
// Done once, when the handler has no logger yet: an administrator's choice stays, and a
// store without the handler's entry or the logger is left as it is.
void StoreTelephonyHandlerLogger(KELvo::IConfigConnection* connection)
{
    if (!ObjectExists(connection, kCallLoggerIdentity)) return;
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> startUp = ChildObject(root.Get(), u"StartUp");
    ComPtr<KELvo::IConfigObject> handler = startUp ? ChildObject(startUp.Get(), u"CallEventHub_LineBridge") : nullptr;
    if (!handler) return;
    Variant existing;
    if (Platform::SUCCEEDED(handler->get_Property(Bstr(u"Logger"), &existing)) && existing.Type() != Platform::VT_EMPTY)
        return;
    ComPtr<KELvo::IConfigObject> logger;
    Check(connection->get_Object(Bstr(kCallLoggerIdentity), logger.Put()), "Reading the system call logger's object");
    Set(handler.Get(), u"Logger", Variant(static_cast<Platform::IDispatch*>(logger.Get())));
    Check(connection->CommitTransaction(), "Committing the telephony event handler's logger");
}

// The virtual PBX's own object, and the objects below it that a step here writes.
struct SwitchboardObjects {
    ComPtr<KELvo::IConfigObject> pbx, providers, lines, translator;
};

SwitchboardObjects ReadSwitchboardObjects(KELvo::IConfigConnection* connection)
{
    SwitchboardObjects found;
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    found.pbx = ChildObject(root.Get(), u"Switchboard");
    if (!found.pbx) return found;
    ComPtr<KELvo::IConfigObject> manager = ChildObject(found.pbx.Get(), u"ResourceManager");
    found.providers = manager ? ChildObject(manager.Get(), u"Providers") : nullptr;
    found.lines = ChildObject(found.pbx.Get(), u"Lines");
    found.translator = ChildObject(found.pbx.Get(), u"AddressTranslator");
    return found;
}

constexpr char16_t kMediaServerProviderProgId[] = u"KELvo.Switchboard.Provider.MediaServer.1";
constexpr char16_t kMediaServerSipPoolProgId[] = u"KELvo.Switchboard.Provider.MediaServer.Pool.SIP.1";

// The media-server provider as the resource manager's provider "Provider", where the provider
// reads its pools (Switchboard\ResourceManager\Providers\Provider\Pools): the base
// configuration's description of a provider (SoftwareProvider, no class the manager could
// load) gives way to it, and the provider carries what the configuration toolkit reads of
// the first provider (InfoProviderCLSID, Pools and the pool templates), so the toolkit's
// line creators make their pools on it; its trunk pools (type 1) are SIP trunk pools. The
// provider and its pool list have fixed identities, through which a configuration script adds
// pools. Done once: a store whose list has a "Provider" already keeps it, and one whose
// description has pools is left as it is.
bool StoreMediaServerProvider(KELvo::IConfigConnection* connection)
{
    const SwitchboardObjects sw = ReadSwitchboardObjects(connection);
    if (!sw.providers) return false;
    if (ChildObject(sw.providers.Get(), u"Provider")) return true;
    // Pools on the description are the pools of lines the toolkit made, which name it as their
    // provider: such a store is the administrator's to move.
    ComPtr<KELvo::IConfigObject> software = ChildObject(sw.providers.Get(), u"SoftwareProvider");
    ComPtr<KELvo::IConfigObject> softwarePools = software ? ChildObject(software.Get(), u"Pools") : nullptr;
    Variant poolCount;
    if (softwarePools && Platform::SUCCEEDED(softwarePools->get_Property(Bstr(u"Count"), &poolCount)) &&
        poolCount.Type() == Platform::VT_I4 && poolCount.I4() != 0) {
        std::cerr << "kelvo-setup: the resource manager's SoftwareProvider has pools of lines: the media-server "
                     "provider and the virtual PBX are left for the administrator to add\n";
        return false;
    }
    Platform::CLSID providerClass;
    if (Platform::FAILED(Platform::CLSIDFromProgID(kMediaServerProviderProgId, &providerClass))) {
        std::cerr << "kelvo-setup: the module of the media-server provider is not registered: the virtual PBX is "
                     "left out of the start-up tree until a later run\n";
        return false;
    }
    ComPtr<KELvo::IConfigObject> provider =
        Child(sw.providers.Get(), u"Provider", kMediaServerProviderProgId,
              Bstr(KELvo::ConfigLayout::kMediaServerProviderIdentity), u"SwitchboardResourceProvider");
    Set(provider.Get(), u"__HostProcess", Variant(u"Switchboard"));
    Set(provider.Get(), u"InfoProviderCLSID", Variant(u""));
    ComPtr<KELvo::IConfigObject> pools = Child(provider.Get(), u"Pools", u"KELvo.ORB.Value.Array",
                                               Bstr(KELvo::ConfigLayout::kMediaServerPoolsIdentity), u"Array");
    Set(pools.Get(), u"__HostProcess", Variant(u"Switchboard"));
    Set(pools.Get(), u"Count", Variant(std::int32_t(0)));
    // The templates a new pool of each type starts from: those of the base configuration.
    ComPtr<KELvo::IConfigObject> templates;
    Check(provider->CreateObject(Bstr(u"Templates"), Bstr(u""), Bstr(), templates.Put()), "Creating a configuration object");
    for (const char16_t* type : {u"-1", u"0", u"1", u"2"}) {
        ComPtr<KELvo::IConfigObject> made;
        Check(templates->CreateObject(Bstr(type), Bstr(u""), Bstr(), made.Put()), "Creating a configuration object");
        if (std::u16string_view(type) == u"2") {
            Set(made.Get(), u"Prefix", Variant(u""));
            continue;
        }
        Set(made.Get(), u"EnableCallerIDGeneration", Variant(std::int32_t(0)));
        if (std::u16string_view(type) != u"1") continue;
        Set(made.Get(), u"NumberOfRingsBeforeAnswer", Variant(std::int32_t(1)));
        // A trunk line's pool on this provider is one of its SIP trunk pools (a channel of the
        // media service's SIP calls), hosted with it in the PBX's process, where it reads the
        // provider it belongs to: a pool the toolkit makes from this template is one.
        Set(made.Get(), u"__ProgID", Variant(kMediaServerSipPoolProgId));
        Set(made.Get(), u"__HostProcess", Variant(u"Switchboard"));
        Set(made.Get(), u"Provider", Variant(static_cast<Platform::IDispatch*>(provider.Get())));
    }
    const HRESULT removed = sw.providers->Delete(Bstr(u"SoftwareProvider"));
    if (removed != KELvo::E_CFG_PROPERTY_NOT_FOUND) Check(removed, "Removing the description of a provider");
    Check(connection->CommitTransaction(), "Committing the media-server provider");
    return true;
}

// The eight lines the virtual PBX needs to load, each a property of the PBX naming one of its
// lines: virtual lines on the media-server provider, under the root address translator, with
// no dialable address (the PBX reaches them by these properties, no caller dials them).
constexpr const char16_t* kSpecialLines[] = {
    u"MusicLine",   u"MusicLine2",   u"DisconnectionLine", u"ErrorLine", u"RingbackLine",
    u"ConferenceInAssistantLine", u"ConferenceOutAssistantLine", u"ParkLine",
};

// Done once, when the PBX names none of them: an administrator's choice stays.
bool StoreSpecialLines(KELvo::IConfigConnection* connection)
{
    const SwitchboardObjects sw = ReadSwitchboardObjects(connection);
    if (!sw.pbx || !sw.providers || !sw.lines || !sw.translator) return false;
    ComPtr<KELvo::IConfigObject> provider = ChildObject(sw.providers.Get(), u"Provider");
    if (!provider) return false;
    for (const char16_t* name : kSpecialLines)
        if (ChildObject(sw.pbx.Get(), name)) return true;
    Variant listed;
    Check(sw.lines->get_Property(Bstr(u"List"), &listed), "Reading the virtual PBX's lines");
    std::u16string list = listed.Type() == Platform::VT_BSTR ? std::u16string(listed.Str().View()) : std::u16string();
    for (const char16_t* name : kSpecialLines) {
        ComPtr<KELvo::IConfigObject> line =
            Child(sw.lines.Get(), name, u"KELvo.Switchboard.Line.Virtual", Bstr(), u"SwitchboardVirtualLine");
        Set(line.Get(), u"__HostProcess", Variant(u"Switchboard"));
        Set(line.Get(), u"Name", Variant(name));
        Set(line.Get(), u"InternalAddress", Variant(u""));
        Set(line.Get(), u"UserDialableAddresses", Variant(u""));
        Set(line.Get(), u"DialableAddress", Variant(u""));
        Set(line.Get(), u"Disabled", Variant(std::int32_t(0)));
        Set(line.Get(), u"SD", Variant(u"Everyone"));
        Set(line.Get(), u"AddressTranslator", Variant(static_cast<Platform::IDispatch*>(sw.translator.Get())));
        Set(line.Get(), u"Provider", Variant(static_cast<Platform::IDispatch*>(provider.Get())));
        Set(sw.pbx.Get(), name, Variant(static_cast<Platform::IDispatch*>(line.Get())));
        if (!list.empty()) list += u',';
        list += name;
    }
    Set(sw.lines.Get(), u"List", Variant(Bstr(list)));
    Check(connection->CommitTransaction(), "Committing the virtual PBX's special lines");
    return true;
}

// Whether an item of the default start-up tree names the object.
bool StartUpNames(KELvo::IConfigObject* start, std::int32_t count, KELvo::IConfigObject* object)
{
    Bstr wanted;
    Check(object->get_ID(&wanted), "Reading an object's identity");
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::IConfigObject> item = ChildObject(start, Platform::Utf8ToUtf16(std::to_string(i)).c_str());
        Bstr id;
        if (item && Platform::SUCCEEDED(item->get_ID(&id)) && id == wanted) return true;
    }
    return false;
}

// The virtual PBX and then the base configuration's telephony event handler, which serves the
// PBX's lines over the line bridge, as items of the default start-up tree after the call
// logger, each once. Only with its provider and special lines: a PBX that fails its load
// fails the server's start.
void StoreSwitchboardStartUp(KELvo::IConfigConnection* connection)
{
    if (!ObjectExists(connection, kCallLoggerIdentity)) return;
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> pbx = ChildObject(root.Get(), u"Switchboard");
    ComPtr<KELvo::IConfigObject> startUp = ChildObject(root.Get(), u"StartUp");
    ComPtr<KELvo::IConfigObject> handler = startUp ? ChildObject(startUp.Get(), u"CallEventHub_LineBridge") : nullptr;
    ComPtr<KELvo::IConfigObject> server = ChildObject(root.Get(), u"Server");
    ComPtr<KELvo::IConfigObject> start = server ? ChildObject(server.Get(), u"Start") : nullptr;
    Variant count;
    if (!pbx || !handler || !start || Platform::FAILED(start->get_Property(Bstr(u"Count"), &count)) ||
        count.Type() != Platform::VT_I4 || count.I4() < 0)
        return;
    std::int32_t next = count.I4();
    for (KELvo::IConfigObject* object : {pbx.Get(), handler.Get()}) {
        if (StartUpNames(start.Get(), next, object)) continue;
        Set(start.Get(), Platform::Utf8ToUtf16(std::to_string(next)).c_str(),
            Variant(static_cast<Platform::IDispatch*>(object)));
        ++next;
    }
    if (next == count.I4()) return;
    Set(start.Get(), u"Count", Variant(next));
    Check(connection->CommitTransaction(), "Committing the virtual PBX in the start-up tree");
}

// The assistant services' lines and the numbers they are dialled at. A line's internal
// address is no number the PBX dials, and a phone set made while its assistant has no line
// cannot load, so the first user needs them: they are made through the configuration
// toolkit, as its line creators give such a line its service block and pool.
// The supervision's recorder line (7184) is made the same way, after them: the event manager
// conferences it into a conversation it records.
constexpr char16_t kRecorderServiceId[] = u"Recorder0";
constexpr char16_t kRecorderNumber[] = u"7184";
constexpr std::pair<const char16_t*, const char16_t*> kAssistantLines[] = {{u"DialAssistant0", u"7181"},
                                                                           {u"FlashAssistant0", u"7182"},
                                                                           {u"CallWaitingAssistant0", u"7183"},
                                                                           {kRecorderServiceId, kRecorderNumber}};

void CheckToolkit(HRESULT hr, const std::string& step)
{
    if (hr != Platform::S_OK) Check(Platform::FAILED(hr) ? hr : Platform::E_FAIL, step);
}

// The call centre's system user: the account of the server's own work, in the user directory
// under the account name the call centre looks it up by, and a user of the suite. It owns the
// lines the server places calls from on nobody's behalf, as the assistants do: the PBX checks
// every number a line dials against its owner's rights, and a line without an owner may dial
// none. Its account and its user are made once; an account of that name that the
// administrator made is the one imported.
constexpr char16_t kSystemUserAccountName[] = u"CallCenterSystemUser";

// The user directory of the server's mode, through its client.
ComPtr<KELvo::IAccountBook> ConnectUserDirectory()
{
    ComPtr<KELvo::IAccountBook> book;
    ComPtr<KELvo::IAccountBookProvider> directory;
    CheckToolkit(Platform::CoCreateInstance(KELvo::CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                            KELvo::IID_IAccountBook, book.PutVoid()),
                 "Creating the user directory's client");
    CheckToolkit(Platform::CoCreateInstance(KELvo::CLSID_AccountBookProvider, nullptr, Platform::CLSCTX_ALL,
                                            KELvo::IID_IAccountBookProvider, directory.PutVoid()),
                 "Creating the user directory");
    CheckToolkit(book->Connect(directory.Get()), "Connecting to the user directory");
    return book;
}

Bstr SystemUserAccount()
{
    const ComPtr<KELvo::IAccountBook> book = ConnectUserDirectory();
    ComPtr<KELvo::IUdObject> found;
    const HRESULT hr = book->FindObject(KELvo::UD_OBJECT_TYPE_USER, KELvo::UD_ID_TYPE_ACCOUNT_NAME,
                                        Bstr(kSystemUserAccountName), found.Put());
    if (Platform::FAILED(hr)) Check(hr, "Looking up the system user's account");
    Bstr id;
    if (hr == Platform::S_OK && found) {
        CheckToolkit(found->get_ID(&id), "Reading the system user's account");
        return id;
    }
    ComPtr<KELvo::IUdUser> account;
    CheckToolkit(book->CreateUser(Bstr(u"Call center system user"), Bstr(kSystemUserAccountName), account.Put()),
                 "Making the system user's account");
    // A new account is written to the directory, and given its identity, by SetInfo.
    CheckToolkit(account->SetInfo(), "Writing the system user's account");
    CheckToolkit(account->get_ID(&id), "Reading the system user's account");
    return id;
}

// A group of the user directory of the server's mode named by the identity of that name:
// made when the identity is unset (a group of that name that the administrator made is the
// one named); an identity that is set stays. The directory is connected on first need.
void StoreGroupIdentity(Reg::Key& identities, const char16_t* name, ComPtr<KELvo::IAccountBook>& book)
{
    const std::string valueName = Platform::Utf16ToUtf8(name);
    std::string existing;
    if (identities.QueryString(valueName.c_str(), existing) == 0 && !existing.empty()) return;
    if (!book) book = ConnectUserDirectory();
    ComPtr<KELvo::IUdObject> found;
    const HRESULT hr =
        book->FindObject(KELvo::UD_OBJECT_TYPE_GROUP, KELvo::UD_ID_TYPE_ACCOUNT_NAME, Bstr(name), found.Put());
    if (Platform::FAILED(hr)) Check(hr, "Looking up the group " + valueName);
    Bstr sid;
    if (hr == Platform::S_OK && found) {
        CheckToolkit(found->get_SID(&sid), "Reading the group " + valueName);
    } else {
        ComPtr<KELvo::IUdGroup> group;
        CheckToolkit(book->CreateGroup(Bstr(name), group.Put()), "Making the group " + valueName);
        // A new group is written to the directory, and given its SID, by SetInfo.
        CheckToolkit(group->SetInfo(), "Writing the group " + valueName);
        CheckToolkit(group->get_SID(&sid), "Reading the group " + valueName);
    }
    if (identities.SetString(valueName.c_str(), sid.Utf8()) != 0)
        throw SetupError("The identity " + valueName + " cannot be written");
}

// The recording store's facade factory admits only the callers of the role OstrelUsers: on a
// new root that role names the identity OstrelUsers, a group that the administrator fills,
// and the administrators, so the recording database's console works for them as installed.
// A set role stays.
void StoreOstrelUsers()
{
    Reg::Key identities = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities");
    ComPtr<KELvo::IAccountBook> book;
    StoreGroupIdentity(identities, u"OstrelUsers", book);
    Reg::Key roles = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Roles");
    SetStringWhenUnset(roles, "OstrelUsers", "OstrelUsers, KelvoAdmins");
}

// The system user among the toolkit's users: the one imported before, else imported now.
ComPtr<KELvo::ICtkUser> SystemUser(KELvo::ICtkConnection* connection)
{
    const Bstr account = SystemUserAccount();
    ComPtr<KELvo::ICtkUsers> users;
    CheckToolkit(connection->get_Users(users.Put()), "Reading the toolkit's users");
    ComPtr<KELvo::ICtkUser> user;
    if (users->get_Item(Variant(account), user.Put()) == Platform::S_OK && user) return user;
    Platform::SetErrorInfo(0, nullptr);
    CheckToolkit(users->AddNew(KELvo::UT_NORMAL_USER, account, user.Put()), "Making the system user a suite user");
    return user;
}

// The role groups of supervisors and of outbound campaign managers, under the names the user
// wizards give the roles, each named by its identity so that a role is granted by well-known
// name.
void StoreRoleGroups()
{
    Reg::Key identities = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities");
    ComPtr<KELvo::IAccountBook> book;
    for (const char16_t* name : {u"KelvoSupervisors", u"KelvoCampaignPlanners"}) StoreGroupIdentity(identities, name, book);
}

// Done per service, when it has no line: the administrator's lines and numbers stay. Only
// with the PBX's provider, on which the toolkit makes the lines' pools. Each line made is
// the system user's, made after the lines so that its phone set finds their numbers.
void StoreAssistantLines()
{
    ComPtr<KELvo::ISettingsKit> kit;
    CheckToolkit(Platform::CoCreateInstance(KELvo::CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                            KELvo::IID_ISettingsKit, kit.PutVoid()),
                 "Creating the configuration toolkit");
    ComPtr<KELvo::ICtkConnection> connection;
    ComPtr<KELvo::ICtkSwitchboard> switchboard;
    ComPtr<KELvo::ICtkSwitchboardLines> lines;
    CheckToolkit(kit->get_Connection(KELvo::CM_MODE_READWRITE, nullptr, connection.Put()),
                 "Connecting the configuration toolkit");
    CheckToolkit(connection->get_Switchboard(switchboard.Put()), "Reading the toolkit's virtual PBX");
    CheckToolkit(switchboard->get_Lines(lines.Put()), "Reading the toolkit's lines");
    std::vector<ComPtr<KELvo::ICtkSwitchboardVirtualLine>> made;
    for (const auto& [service, number] : kAssistantLines) {
        ComPtr<KELvo::ICtkSwitchboardGenericLines> served;
        std::int32_t count = 0;
        CheckToolkit(lines->GetServiceLines(Bstr(service), served.Put()), "Reading an assistant service's lines");
        CheckToolkit(served->get_Count(&count), "Reading an assistant service's lines");
        if (count > 0) continue;
        ComPtr<KELvo::ICtkSwitchboardVirtualLine> line;
        CheckToolkit(lines->CreateVirtualLine(Bstr(service), line.Put()), "Making an assistant service's line");
        CheckToolkit(line->put_UserDialableAddresses(Bstr(number)), "Numbering an assistant service's line");
        // The PBX conferences the recorder line in from any line, owned or not: no descriptor.
        if (std::u16string_view(service) == kRecorderServiceId)
            CheckToolkit(line->put_SecurityDescriptor(Bstr(u"")), "Opening the recorder line");
        made.push_back(std::move(line));
    }
    if (made.empty()) return;
    const ComPtr<KELvo::ICtkUser> owner = SystemUser(connection.Get());
    for (const auto& line : made)
        CheckToolkit(line->put_User(owner.Get()), "Giving an assistant service's line its owner");
    CheckToolkit(connection->CommitTransaction(), "Committing the assistant services' lines");
}

// The supervision's recorder: the service of the line the event manager conferences into a
// conversation it records (Recorder0, of its own service type "Recorder"). The line's calls
// are answered and then recorded by the supervision's Record block over the call-control
// Record block, into the file the event manager put into the call's data, until the event
// manager ends the call. Done once, with the base configuration's service list: a service of
// that name (the administrator's) stays as it is.
void StoreRecorderService(KELvo::IConfigConnection* connection)
{
    static constexpr char16_t kNullObjectIdentity[] = u"{7537F566-D8B6-4175-AC3D-03D324DC1E5F}";
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> services = ChildObject(root.Get(), u"Services");
    ComPtr<KELvo::IConfigObject> types = services ? ChildObject(services.Get(), u"ServiceTypes") : nullptr;
    ComPtr<KELvo::IConfigObject> list = services ? ChildObject(services.Get(), u"ServiceList") : nullptr;
    if (!types || !list || ChildObject(list.Get(), kRecorderServiceId)) return;
    ComPtr<KELvo::IConfigObject> type = ChildObject(types.Get(), u"Recorder");
    if (!type) {
        Check(types->CreateObject(Bstr(u"Recorder"), Bstr(u"ServiceType"), Bstr(), type.Put()),
              "Creating a configuration object");
        Set(type.Get(), u"Name", Variant(u"Recorder"));
        Set(type.Get(), u"ShortName", Variant(u"REC"));
        if (ObjectExists(connection, kNullObjectIdentity)) {
            ComPtr<KELvo::IConfigObject> none;
            Check(connection->get_Object(Bstr(kNullObjectIdentity), none.Put()), "Reading the null object");
            Set(type.Get(), u"EventFilter", Variant(static_cast<Platform::IDispatch*>(none.Get())));
        }
        Set(type.Get(), u"AutoAnswer", Variant(std::int32_t(0)));
    }
    ComPtr<KELvo::IConfigObject> service;
    Check(list->CreateObject(Bstr(kRecorderServiceId), Bstr(u"Service"), Bstr(), service.Put()),
          "Creating a configuration object");
    Set(service.Get(), u"Name", Variant(u""));
    Set(service.Get(), u"Description", Variant(u""));
    Set(service.Get(), u"ID", Variant(kRecorderServiceId));
    Set(service.Get(), u"Type", Variant(static_cast<Platform::IDispatch*>(type.Get())));
    Set(service.Get(), u"AutoAnswer", Variant(std::int32_t(0)));
    ComPtr<KELvo::IConfigObject> block = Child(service.Get(), u"ServiceBlock", u"KELvo.ServiceBlock.Scripting.1", Bstr(), u"");
    Set(block.Get(), u"DisplayName", Variant(u"Record a supervised conversation"));
    Set(block.Get(), u"Language", Variant(u"JScript"));
    Set(block.Get(), u"Branches", Variant(std::int32_t(1)));
    Set(block.Get(), u"Script",
        Variant(u"(function () {\n  Branch = 0;\n  RunServiceBlock('Answer', CreateContext());\n"
                u"  RunServiceBlock('Record', CreateContext());\n})();\n"));
    (void)Child(block.Get(), u"ServiceBlock_Answer", u"KELvo.ServiceBlock.TAPI.Answer.1", Bstr(), u"");
    ComPtr<KELvo::IConfigObject> record =
        Child(block.Get(), u"ServiceBlock_Record", u"KELvo.ServiceBlock.Ostrel.Record.1", Bstr(), u"");
    (void)Child(record.Get(), u"RecordServiceBlock", u"KELvo.ServiceBlock.TAPI.Record.1", Bstr(), u"");
    Check(connection->CommitTransaction(), "Committing the supervision's recorder service");
}

// The supervision's settings, each when unset: the recording tree below the state folder
// (its dated folders hold the recorded conversations). The recording database is the
// configuration store's unless Ostrel\ConnectString names another; a share account
// (RecordingUserId) is the administrator's to set for a tree on a network share.
void StoreRecordingSettings()
{
    Reg::Key ostrel = CreateMachineKey(KELvo::Ostrel::kOstrelSettingsKeyPath);
    SetStringWhenUnset(ostrel, "Path", (Platform::StateDir() / "recordings").string());
    std::string path;
    if (ostrel.QueryString("Path", path) == 0 && !path.empty() && path.front() == '/') {
        std::error_code ignored;
        fs::create_directories(path, ignored);
    }
}

// The recorder line's number is dialled by the PBX itself, conferencing the recorder into a
// conversation on whatever line it records, owned or not (a trunk's line has no owner to check
// a descriptor against): its group of the root translator lets anyone dial it (an empty
// descriptor). Done when the toolkit made the group with its default one; a descriptor the
// administrator gave it since stays.
void StoreRecorderNumberOpen(KELvo::IConfigConnection* connection)
{
    const SwitchboardObjects sw = ReadSwitchboardObjects(connection);
    ComPtr<KELvo::IConfigObject> map = sw.translator ? ChildObject(sw.translator.Get(), u"Map") : nullptr;
    Variant count;
    if (!map || Platform::FAILED(map->get_Property(Bstr(u"Count"), &count)) || count.Type() != Platform::VT_I4) return;
    const std::u16string wanted = std::u16string(u"P:") + kRecorderNumber + u",N";
    for (std::int32_t i = 0; i < count.I4(); ++i) {
        ComPtr<KELvo::IConfigObject> pair = ChildObject(map.Get(), Platform::Utf8ToUtf16(std::to_string(i)).c_str());
        Variant key, sd;
        if (!pair || Platform::FAILED(pair->get_Property(Bstr(u"Key"), &key)) || key.Type() != Platform::VT_BSTR ||
            key.Str().View() != wanted)
            continue;
        ComPtr<KELvo::IConfigObject> group = ChildObject(pair.Get(), u"Value");
        if (!group || Platform::FAILED(group->get_Property(Bstr(u"SD"), &sd)) || sd.Type() != Platform::VT_BSTR ||
            sd.Str().View() != u"Everyone")
            return;
        Set(group.Get(), u"SD", Variant(u""));
        Check(connection->CommitTransaction(), "Committing the recorder line's number");
        return;
    }
}

constexpr char16_t kEventManagerIdentity[] = u"{625F5E25-4590-4CC0-B096-0585510806A5}";

// The supervision event manager as an item of the default start-up tree after the virtual
// PBX and its telephony event handler: it watches the PBX's lines and records what its rules
// ("Allowed" and "Denied", empty: only calls a scenario marks) and the marks on calls ask for
// by conferencing in the recorder line's number. Done once, with the PBX in the tree: an
// object of its identity (the administrator's configuration) stays.
void StoreEventManagerStartUp(KELvo::IConfigConnection* connection)
{
    const SwitchboardObjects sw = ReadSwitchboardObjects(connection);
    if (!sw.pbx) return;
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> server = ChildObject(root.Get(), u"Server");
    ComPtr<KELvo::IConfigObject> start = server ? ChildObject(server.Get(), u"Start") : nullptr;
    Variant count;
    if (!start || Platform::FAILED(start->get_Property(Bstr(u"Count"), &count)) || count.Type() != Platform::VT_I4 ||
        !StartUpNames(start.Get(), count.I4(), sw.pbx.Get()))
        return;
    ComPtr<KELvo::IConfigObject> pbx = sw.pbx;
    StoreStartUpActiveObject(connection, kEventManagerIdentity, u"KELvo.Ostrel.EventManager.1",
                             "the supervision event manager", [&](KELvo::IConfigObject* manager) {
                                 Set(manager, u"Switchboard", Variant(static_cast<Platform::IDispatch*>(pbx.Get())));
                                 Set(manager, u"DialableAddress", Variant(kRecorderNumber));
                                 Set(manager, u"Allowed", Variant(u""));
                                 Set(manager, u"Denied", Variant(u""));
                             });
}

// The mark-for-record block of the "Mass recording control" action marks a call through the
// supervision event manager, its required "OstrelWatch": without it the block fails to load,
// and with it every call that reaches the action. The engine's layout file cannot name the
// event manager kelvo-setup adds, so it is given here once both are in the store. An event
// manager the block has (the administrator's) stays.
void StoreMarkForRecordEventManager(KELvo::IConfigConnection* connection)
{
    static constexpr char16_t kMarkForRecordBlockId[] = u"{C597D780-CA73-4ffe-889B-9B1A980D023B}";
    if (!ObjectExists(connection, kMarkForRecordBlockId) || !ObjectExists(connection, kEventManagerIdentity)) return;
    ComPtr<KELvo::IConfigObject> block, manager;
    Check(connection->get_Object(Bstr(kMarkForRecordBlockId), block.Put()), "Reading the mark-for-record block");
    Variant existing;
    if (Platform::SUCCEEDED(block->get_Property(Bstr(u"OstrelWatch"), &existing))) return;
    Check(connection->get_Object(Bstr(kEventManagerIdentity), manager.Put()), "Reading the supervision event manager");
    Set(block.Get(), u"OstrelWatch", Variant(static_cast<Platform::IDispatch*>(manager.Get())));
    Check(connection->CommitTransaction(), "Committing the mark-for-record block's event manager");
}

// The null object of the store: a reference to it means explicitly none. The manager loads
// every object a reference reads and fails on one without a class; with an empty class it is
// no active object, and the reference reads as none. Done once: a class it has stays.
void StoreNullObjectClass(KELvo::IConfigConnection* connection)
{
    static constexpr char16_t kNullObjectIdentity[] = u"{7537F566-D8B6-4175-AC3D-03D324DC1E5F}";
    if (!ObjectExists(connection, kNullObjectIdentity)) return;
    ComPtr<KELvo::IConfigObject> nullObject;
    Check(connection->get_Object(Bstr(kNullObjectIdentity), nullObject.Put()), "Reading the null object");
    Variant progId;
    if (Platform::SUCCEEDED(nullObject->get_Property(Bstr(u"__ProgID"), &progId))) return;
    Set(nullObject.Get(), u"__ProgID", Variant(u""));
    Check(connection->CommitTransaction(), "Committing the null object's class");
}

// The base configuration: the objects the configuration toolkit and the virtual PBX expect
// and never create themselves, loaded into a new store from its layout file.
void StoreBaseConfiguration(KELvo::IConfigConnection* connection)
{
    KELvo::ConfigLayout::LoadSeedFile(connection, KELVO_BASE_CONFIGURATION);
    Check(connection->CommitTransaction(), "Committing the base configuration");
}

// What every auto-attendant scenario's graph refers to (the engine block its first state
// runs, the block's meta information, the empty value list, the blocks of the action types),
// loaded from its layout file: each object of the file the store lacks, so that a store set
// up before an action type's block was added gets that block. An object the store has keeps
// what it holds. The file's objects are detached and refer to none of each other, so any of
// them loads without the rest.
void StoreScenarioEngine(KELvo::IConfigConnection* connection)
{
    auto layout = nlohmann::ordered_json::parse(KELvo::ConfigLayout::ReadLayoutFile(KELVO_SCENARIO_ENGINE));
    auto missing = nlohmann::ordered_json::array();
    for (const auto& object : layout.at("detached"))
        if (!ObjectExists(connection, Platform::Utf8ToUtf16(object.at("id").get<std::string>()).c_str()))
            missing.push_back(object);
    if (missing.empty()) return;
    layout["detached"] = std::move(missing);
    KELvo::ConfigLayout::LoadSeed(connection, layout.dump());
    Check(connection->CommitTransaction(), "Committing the auto-attendant engine's objects");
}

// The system attendant service of the base configuration as the scenario editor writes a
// scenario (its own identity the property of its engine text, the system kind). The base
// configuration cannot give it: a layout refers only to objects of its own, and the engine's
// objects come from their own file. With no engine text stored a call to it ends. Done once,
// when the engine block is there: a service that has a block (the administrator's scenario)
// keeps it.
void StoreSystemAttendantScenario(KELvo::IConfigConnection* connection)
{
    namespace Editor = KELvo::ScenarioEditor;
    static constexpr char16_t kServiceId[] = u"SystemAttendant0";
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> services = ChildObject(root.Get(), u"Services");
    ComPtr<KELvo::IConfigObject> list = services ? ChildObject(services.Get(), u"ServiceList") : nullptr;
    ComPtr<KELvo::IConfigObject> service = list ? ChildObject(list.Get(), kServiceId) : nullptr;
    Variant existing;
    if (!service || Platform::SUCCEEDED(service->get_Property(Bstr(u"ServiceBlock"), &existing))) return;
    if (!ObjectExists(connection, Editor::kEngineBlockId)) return;
    try {
        Editor::WriteScenarioGraph(connection, service.Get(), Editor::kScenarioGroup, kServiceId, u"SystemAttendant");
    } catch (const Platform::ComError& error) {
        Check(error.Error(), "Writing the system attendant's scenario");
    }
    Check(connection->CommitTransaction(), "Committing the system attendant's scenario");
}

// The group hunter's block checks each member's number with an address translator of the
// dial plan, its required "AddressTranslator", and without one it fails to load, and with it
// every scenario that hunts. The engine's layout file cannot name the PBX's root translator
// (the store chose its identity), so it is given here once the hunter's object is in the
// store: the PBX's own "AddressTranslator". A translator the block has (the administrator's)
// stays.
void StoreGroupHunterTranslator(KELvo::IConfigConnection* connection)
{
    static constexpr char16_t kGroupHunterBlockId[] = u"{74D393CD-769D-418e-A7FE-BE78EAABCA9E}";
    if (!ObjectExists(connection, kGroupHunterBlockId)) return;
    const SwitchboardObjects sw = ReadSwitchboardObjects(connection);
    if (!sw.translator) return;
    ComPtr<KELvo::IConfigObject> hunter;
    Check(connection->get_Object(Bstr(kGroupHunterBlockId), hunter.Put()), "Reading the group hunter's block");
    Variant existing;
    if (Platform::SUCCEEDED(hunter->get_Property(Bstr(u"AddressTranslator"), &existing))) return;
    Set(hunter.Get(), u"AddressTranslator", Variant(static_cast<Platform::IDispatch*>(sw.translator.Get())));
    Check(connection->CommitTransaction(), "Committing the group hunter's address translator");
}

// The user every scenario's line belongs to (the configuration toolkit's external anonymous
// user), when the store's users have none: the scenario editor cannot create a scenario
// without it, and the user directory has no account to import as it. A store without a user
// list is not the base configuration's and is left alone.
void StoreExternalAnonymousUser(KELvo::IConfigConnection* connection)
{
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    if (!ChildObject(root.Get(), u"Users")) return;
    try {
        if (!KELvo::ScenarioEditor::WriteExternalAnonymousUser(connection)) return;
    } catch (const Platform::ComError& error) {
        Check(error.Error(), "Writing the external anonymous user");
    }
    Check(connection->CommitTransaction(), "Committing the external anonymous user");
}

// The user properties database's settings object, found by its identity: made under the
// root when missing, with no limit on the database sessions ("Connections" 0). While a
// process holds that database, the object cannot be changed or deleted.
void StoreUserPropertiesSettings(KELvo::IConfigConnection* connection)
{
    static constexpr char16_t kSettingsIdentity[] = u"{AA77E403-199E-431e-897A-36C8D92B7CEC}";
    if (ObjectExists(connection, kSettingsIdentity)) return;
    ComPtr<KELvo::IConfigObject> root;
    Check(connection->get_RootObject(root.Put()), "Reading the root object");
    ComPtr<KELvo::IConfigObject> settings;
    Check(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Item"), Bstr(kSettingsIdentity),
                             settings.Put()),
          "Creating a configuration object");
    Set(settings.Get(), u"Connections", Variant(std::int32_t(0)));
    Check(connection->CommitTransaction(), "Committing the user properties database's settings");
}

// The store as the user is told of it: a SQLite file by its name; another database only by
// its kind, as its connection string may hold a password.
std::string StoreForUser(const std::string& connectString)
{
    if (connectString.rfind("sqlite:", 0) == 0) return connectString;
    return connectString.substr(0, connectString.find(':')) +
           " (the connection string is the setting Configuration\\ConnectString)";
}

// The call distributor's settings (its module reads them from here).
constexpr const char* kAcdSettingsKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD";

// Where the server's state lives, for the user who runs it.
struct SetupReport {
    bool newStore = false;
    std::string connectString;
};

// The media service's configuration as the console's start-up makes it: the first-run
// configuration on the given SIP port when there is none, and the E1 ports of the boards
// found. Its root handler is not needed here.
void StoreMediaServiceConfiguration(std::int32_t sipPort)
{
    try {
        (void)msc::open_media_server_configuration({msc::system_editor_services(), nullptr}, sipPort);
    } catch (const std::exception& e) {
        throw SetupError(std::string("The media service's configuration cannot be written: ") + e.what());
    }
}

SetupReport Setup(const fs::path& folder, std::int32_t sipPort)
{
    RegisterServer(folder);

    StoreSuiteAccounts();
    StoreCallCenterRoles();
    StoreDirectoryMode();
    Reg::Key configuration = CreateMachineKey(Store::kConfigurationKeyPath);
    fs::create_directories(Platform::StateDir());
    SetStringWhenUnset(configuration, Store::kConnectStringValueName,
                       "sqlite:" + (Platform::StateDir() / "config.db").string());
    const std::string connectString = Store::ReadConnectString();
    Store::InstallStoreSchema(connectString);
    // The call distributor, the call log's writer and the recording database's writer and
    // store install their schemas themselves when they first connect.
    Reg::Key acd = CreateMachineKey(kAcdSettingsKeyPath);
    SetStringWhenUnset(acd, "ConnectString", "sqlite:" + (Platform::StateDir() / "acd.db").string());
    // The installation data (the prompt assembler's style sheet below Setup/) lies beside the
    // programs.
    Reg::Key suite = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion");
    SetStringWhenUnset(suite, "ServerPath", folder.string());

    Reg::Key starter = CreateMachineKey(KELvo::Starter::kStarterKeyPath);
    const bool newStore = StoreRootObject(connectString);
    // One provider and connection for every step: the manager's process, which serves the
    // provider's commit events, ends once its last client has gone, and a step that came
    // just then would find it on its way out.
    ComPtr<KELvo::IConfiguration> provider;
    Check(Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                     KELvo::IID_IConfiguration, provider.PutVoid()),
          "Creating the configuration provider");
    ComPtr<KELvo::IConfigConnection> connection;
    Check(provider->get_Connection(KELvo::CFG_MODE_READWRITE, Bstr(u"kelvo-setup"), connection.Put()),
          "Connecting to the configuration store");
    if (newStore) {
        StoreStartUpTree(connection.Get());
        StoreBaseConfiguration(connection.Get());
        SetStringWhenUnset(starter, "StartUpPath", kDefaultStartUpPath);
    }
    StoreUserPropertiesSettings(connection.Get());
    StoreNullObjectClass(connection.Get());
    StoreScenarioEngine(connection.Get());
    StoreGroupHunterTranslator(connection.Get());
    StoreSystemAttendantScenario(connection.Get());
    StoreExternalAnonymousUser(connection.Get());
    StoreLocatorActiveObject(connection.Get());
    StoreCallLoggerActiveObject(connection.Get());
    StoreTelephonyHandlerLogger(connection.Get());
    StoreAlertServiceActiveObject(connection.Get());
    if (StoreMediaServerProvider(connection.Get()) && StoreSpecialLines(connection.Get())) {
        StoreSwitchboardStartUp(connection.Get());
        StoreRecorderService(connection.Get());
        StoreAssistantLines();
        StoreRecorderNumberOpen(connection.Get());
        StoreEventManagerStartUp(connection.Get());
    }
    StoreMarkForRecordEventManager(connection.Get());
    std::uint32_t tftp = 0;
    if (starter.QueryDword("StartTFTP", tftp) != 0 && starter.SetDword("StartTFTP", 1) != 0)
        throw SetupError("The setting StartTFTP cannot be written");
    // The language of the installation: the TFTP service reads its phone models from that
    // language's folder.
    Reg::Key locales = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales");
    std::string language;
    if ((locales.QueryString("", language) != 0 || language.empty()) && locales.SetString("", "1033") != 0)
        throw SetupError("The setting Locales cannot be written");
    // A call a SIP phone places over the media service's trunk rings on until the PBX's call
    // is answered: a number the PBX does not take is refused, not answered and hung up.
    Reg::Key engine = CreateMachineKey("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Switchboard");
    std::uint32_t autoAnswer = 0;
    if (engine.QueryDword("ExternalAutoAnswer", autoAnswer) != 0 && engine.SetDword("ExternalAutoAnswer", 0) != 0)
        throw SetupError("The setting ExternalAutoAnswer cannot be written");
    StoreMediaServiceConfiguration(sipPort);
    StoreRecordingSettings();
    StoreOstrelUsers();
    StoreRoleGroups();
    // A root an earlier release made may hold a user's number's phone twice, the command's and
    // the toolkit's: made one record here, once, and said.
    for (const std::string& notice : KELvo::SuiteUsers::MoveFormerPhones())
        std::cout << "kelvo-setup: " << notice << "\n";
    return {newStore, connectString};
}

} // namespace

int main(int argc, char** argv)
{
    const Platform::CommandLine::Tool tool("kelvo-setup", kUsage, KELVO_VERSION_TEXT);
    if (auto done = tool.AnswerHelpAndVersion(argc, argv)) return *done;
    std::int32_t sipPort = msc::default_sip_port;
    std::vector<std::string_view> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--sip-port") {
            if (i + 1 == argc) return tool.UsageError("--sip-port needs a port");
            const std::string text = argv[++i];
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 1 || port > 65535)
                return tool.UsageError("'" + text + "' is no port (1 to 65535)");
            sipPort = static_cast<std::int32_t>(port);
        } else if (argument.size() > 1 && argument[0] == '-') {
            return tool.UsageError("unknown option '" + std::string(argument) + "'");
        } else {
            operands.push_back(argument);
        }
    }
    if (operands.size() > 1) return tool.UsageError("too many arguments");
    const fs::path folder = operands.size() == 1 ? fs::path(operands[0]) : OwnFolder();
    // A new state root is made here, by the tool that readies it: the settings store makes
    // nothing below a root that is not there, so that a late reader cannot bring back a
    // root that was removed.
    std::error_code made;
    fs::create_directories(Platform::StateRoot(), made);
    if (made) return tool.Failure("the state root " + Platform::StateRoot().string() + " cannot be made: " + made.message());
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED)))
        return tool.Failure("the object runtime cannot be started");
    int rc = Platform::CommandLine::kExitSuccess;
    try {
        const SetupReport report = Setup(folder, sipPort);
        std::cout << "kelvo-setup: the state root " << Platform::StateRoot().string() << " is ready"
                  << (report.newStore ? "" : ", kept from an earlier run") << "\n"
                  << "kelvo-setup: configuration store " << StoreForUser(report.connectString) << "\n"
                  << "kelvo-setup: event log " << Platform::EventLog::EventLogPath() << "\n";
    } catch (const std::exception& e) {
        // ComError and the database's errors carry their description in what().
        rc = tool.Failure(e.what());
    }
    Platform::CoUninitialize();
    return rc;
}
