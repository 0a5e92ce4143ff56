// The evaluator's module as the client-access channel meets it: its registration (the event
// source first, the two classes, the facade key under DeskGate) and its removal, and the
// facade factory found through that key, which gives an evaluator only to the user it names
// when that user holds one of the suite's roles.
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/SlaEvaluator/FacadeFactory.h"
#include "Components/Acd/SlaEvaluator/SlaEvaluator.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/InstanceFactory.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/StandInAcdConnection.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Reg = Platform::Registry;

constexpr char kSuite[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
constexpr char kEvaluatorKey[] = "CLSID\\{6468AF4E-6BBF-4f57-8132-0B974CD02DC0}";
constexpr char kFactoryKey[] = "CLSID\\{98D78466-EE43-4BDF-B5AB-EEAD87DB1A95}";
constexpr char kEventSource[] = "Kelvo DUV Ezuvuvozaz Transformation Service";

// True only when the key opens for reading, so any failed open, not just a missing key, reads as
// absent.
bool MachineKeyExists(const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, key, Reg::KEY_READ) == 0;
}

// Writes one subkey of the suite's machine key from name and value pairs. It returns void because
// ASSERT_EQ leaves the enclosing function with a bare return.
void WriteSuiteKey(const std::string& subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    const std::string path = std::string(kSuite) + "\\" + subKey;
    // The old subtree goes first, so the key ends up with exactly the given values. The result is
    // not checked, since on a first run there is nothing to delete.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(path);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

// The facade factory as the channel finds it: by the identifier under DeskGate.
ComPtr<KELvo::ICAFacadeFactory> FindFacadeFactory(std::u16string_view facadeId)
{
    // Gives null in three cases: the key under DeskGate does not open, the identifier does not
    // parse, or the class cannot be created. Callers test the pointer and get no error code.
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine)
            .Open(std::string(kSuite) + "\\DeskGate\\" + Platform::Utf16ToUtf8(facadeId), key, Reg::KEY_READ) != 0)
        return nullptr;
    // The identifier does two jobs: as text it names the DeskGate subkey, and parsed as a GUID it
    // is the class to create.
    Platform::CLSID clsid{};
    if (Platform::FAILED(Platform::GuidFromString(facadeId, &clsid))) return nullptr;
    ComPtr<KELvo::ICAFacadeFactory> factory;
    // The HRESULT is dropped on purpose of the null convention: a failed creation leaves factory
    // empty, and that is what the caller sees.
    Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IidOf<KELvo::ICAFacadeFactory>(),
                               factory.PutVoid());
    return factory;
}

// Points the event registrar at the fake one around each test, so registering the module's event
// source stays inside the test process's own setup.
class SlaEvaluatorModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }
    // Set again here because WithoutTheRegistrarNoClassIsRegistered leaves the registrar pointing
    // at a path that does not exist.
    void TearDown() override { Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR); }
};

TEST_F(SlaEvaluatorModuleTest, RegistrationWritesTheSourceTheClassesAndTheFacadeKey)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_SLA_EVALUATOR_MODULE), Platform::S_OK);
    // Rows with an empty name ask for the key's default value; the others name a value, such as
    // ThreadingModel.
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.ACD.Statistics.Evaluator.1", "", "CallStats Evaluator"},
        {"KELvo.ACD.Statistics.Evaluator\\CurVer", "", "KELvo.ACD.Statistics.Evaluator.1"},
        {"KELvo.ACD.Statistics.Evaluator\\CLSID", "", "{6468AF4E-6BBF-4f57-8132-0B974CD02DC0}"},
        {std::string(kEvaluatorKey), "", "CallStats Evaluator"},
        {std::string(kEvaluatorKey) + "\\InprocServer32", "", KELVO_SLA_EVALUATOR_MODULE},
        {std::string(kEvaluatorKey) + "\\InprocServer32", "ThreadingModel", "Both"},
        {std::string(kEvaluatorKey) + "\\TypeLib", "", "{41B38B2F-700F-4CE8-963F-49A8B1CE038A}"},
        {"KELvo.ACD.Statistics.TSFacadeFactory.1", "", "TSFacadeFactory Class"},
        {"KELvo.ACD.Statistics.TSFacadeFactory\\CurVer", "", "KELvo.ACD.Statistics.TSFacadeFactory.1"},
        {std::string(kFactoryKey) + "\\ProgID", "", "KELvo.ACD.Statistics.TSFacadeFactory.1"},
        {std::string(kFactoryKey) + "\\InprocServer32", "ThreadingModel", "Both"},
    };
    for (const auto& v : values) EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists(std::string(kEvaluatorKey) + "\\Programmable"));
    // The same GUID as in kFactoryKey, with 4bdf in lower case. This key lies under LocalMachine,
    // so its removal is checked with MachineKeyExists, while the class keys go through KeyExists.
    const std::string facadeKey = std::string(kSuite) + "\\DeskGate\\{98D78466-EE43-4bdf-B5AB-EEAD87DB1A95}";
    {
        // The key object lives only in this block, so the test no longer holds it when
        // UnregisterModule deletes the key below.
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(facadeKey, key, Reg::KEY_READ), 0);
        std::string text;
        EXPECT_EQ(key.QueryString("", text), 0);
        EXPECT_EQ(text, "TSFacade Facade");
    }
    EXPECT_TRUE(Testing::RegisteredEventSource(kEventSource).IsOpen());

    ASSERT_EQ(Platform::UnregisterModule(KELVO_SLA_EVALUATOR_MODULE), Platform::S_OK);
    EXPECT_FALSE(KeyExists(kEvaluatorKey));
    EXPECT_FALSE(KeyExists(kFactoryKey));
    EXPECT_FALSE(KeyExists("KELvo.ACD.Statistics.Evaluator.1"));
    EXPECT_FALSE(MachineKeyExists(facadeKey));
    // Removal takes the module's own subkey only. The DeskGate parent must survive, as it is the
    // shared place where facades are looked up.
    EXPECT_TRUE(MachineKeyExists(std::string(kSuite) + "\\DeskGate"));
    EXPECT_FALSE(Testing::RegisteredEventSource(kEventSource).IsOpen());
}

TEST_F(SlaEvaluatorModuleTest, WithoutTheRegistrarNoClassIsRegistered)
{
    // With no library at this path the event source cannot be registered. As that step comes
    // first, the failure must stop registration before a class key is written.
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/EventRegistrar.so"));
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_SLA_EVALUATOR_MODULE)));
    EXPECT_FALSE(KeyExists(kEvaluatorKey));
}

TEST_F(SlaEvaluatorModuleTest, TheFacadeGoesOnlyToTheNamedUserInARole)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_SLA_EVALUATOR_MODULE), Platform::S_OK);
    // The last part of each identity is the group number given to Token::ForIds below: 5001 makes
    // the caller one of KelvoUsers, 5002 one of KelvoAdmins, and 5009 matches neither.
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}});
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::Acd::kAcdSettingsKeyPath, key), 0);
        // An evaluator cannot be built without this setting, so it must be written before the
        // CreateFacade calls that are expected to succeed.
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "sla-facade.db").string()), 0);
    }
    auto connection = Testing::StandInAcdConnection::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}"),
                                              Platform::CInstanceFactory::Make(ComPtr<Platform::IUnknown>(
                                                  static_cast<Platform::IDispatch*>(connection.Get()))).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);

    // The factory's class served by this process (so the caller set on this thread is the one
    // it sees), found through the key the module wrote.
    Platform::DWORD factoryCookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(KELvo::SlaEvaluator::kClassTSFacadeFactory,
                                              Platform::MakeClassFactory(&KELvo::SlaEvaluator::CTSFacadeFactory::Create,
                                                                         Platform::FactoryKind::Normal).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &factoryCookie),
              Platform::S_OK);
    ComPtr<KELvo::ICAFacadeFactory> factory = FindFacadeFactory(KELvo::SlaEvaluator::c_wstrFacadeID);
    ASSERT_TRUE(factory);
    // getpwuid returns a pointer into static storage, so the name is copied into a string at once.
    const std::string me = ::getpwuid(::getuid())->pw_name;
    // Another account of the machine than the one the tests run as.
    const std::string other = me == "nobody" ? "root" : "nobody";
    using Platform::Security::Token;
    // The three tokens share the user number and differ only in the group. A different answer for
    // the same logon name can therefore come only from the role.
    const Token user = Token::ForIds(::getuid(), 5001, {});
    const Token admin = Token::ForIds(::getuid(), 5002, {});
    const Token noRole = Token::ForIds(::getuid(), 5009, {});
    const struct {
        const char* who;
        const Token* caller;
        std::string logonName;
        HRESULT hr;
    } cases[] = {
        {"user", &user, me, Platform::S_OK},
        {"administrator", &admin, me, Platform::S_OK},
        {"another user's name", &user, other, Platform::E_ACCESSDENIED},
        {"no role", &noRole, me, Platform::E_ACCESSDENIED},
        {"no caller", nullptr, me, Platform::E_ACCESSDENIED},
    };
    std::vector<ComPtr<Platform::IDispatch>> facades;
    for (const auto& c : cases) {
        // Left empty for the row without a caller. The scope ends with the iteration, so one row's
        // caller cannot carry over to the next.
        std::optional<KELvo::Security::CPeerTokenScope> call;
        if (c.caller) call.emplace(*c.caller);
        ComPtr<Platform::IDispatch> facade;
        EXPECT_EQ(factory->CreateFacade(Bstr::FromUtf8(c.logonName), facade.Put()), c.hr) << c.who;
        // A refusal must also leave the out pointer null, not just return the error.
        EXPECT_EQ(static_cast<bool>(facade), c.hr == Platform::S_OK) << c.who;
        if (facade) {
            ComPtr<KELvo::SlaEvaluator::ICCSSEvaluator> evaluator;
            EXPECT_EQ(facade->QueryInterface(Platform::IidOf<KELvo::SlaEvaluator::ICCSSEvaluator>(), evaluator.PutVoid()),
                      Platform::S_OK);
            // Keeping the first facade alive is what makes the address comparison below
            // meaningful; a released object's address could be given to the next one.
            facades.push_back(facade);
        }
    }
    // Two callers, two evaluators.
    ASSERT_EQ(facades.size(), 2u);
    EXPECT_NE(facades[0].Get(), facades[1].Get());
    // No caller is set here, which by itself would give E_ACCESSDENIED. E_INVALIDARG shows that
    // the out pointer is checked before the caller.
    EXPECT_EQ(factory->CreateFacade(Bstr::FromUtf8(me), nullptr), Platform::E_INVALIDARG);
    // The objects are released before their class registrations are revoked and the module is
    // unregistered.
    facades.clear();
    factory = nullptr;
    Platform::CoRevokeClassObject(cookie);
    Platform::CoRevokeClassObject(factoryCookie);
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SLA_EVALUATOR_MODULE), Platform::S_OK);
}

} // namespace
