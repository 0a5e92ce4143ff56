// The module's registration: the factory's class keys and its DeskGate subkey, which
// unregistering removes without removing the DeskGate key, and registering again makes once;
// the ACD client accessor and the supervisor facade with their ProgIDs among the classes
// desktop clients may create over the client-access channel.
#include "Components/Acd/AgentDesk/AgentDesk.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {
namespace {

namespace Reg = Platform::Registry;

// A missing key, a missing value and a failed read all come back as nullopt, so a caller expecting
// nullopt learns that no value could be read, not which of these was the cause.
std::optional<std::string> ValueOf(Reg::RootKey root, const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

// Looks under LocalMachine only. An absent key gives the same empty list as a key without subkeys,
// so a caller that must tell them apart opens the key itself.
std::vector<std::string> SubkeysOf(const std::string& path)
{
    Reg::Key key;
    std::vector<std::string> names;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, key, Reg::KEY_READ) != 0) return names;
    std::string name;
    // Indexes run from 0 until the first nonzero result, which is taken as the end of the list
    // whatever the error was.
    for (std::uint32_t i = 0; key.EnumSubKey(i, name) == 0; ++i) names.push_back(name);
    return names;
}

// Each round registers and then unregisters, so the second round starts from what the first one's
// unregistering left behind. A leftover or a doubled entry shows up there.
TEST(AgentDeskModuleTest, RegistersTheFactoryAndItsDeskGateSubkeyOnce)
{
    const std::string clsid = "CLSID\\{9948486D-6933-4C6B-B657-F91A7CBAD0C5}";
    const std::string deskGate = SuiteKeyPath("DeskGate");
    const auto cr = Reg::RootKey::ClassesRoot;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Fatal on failure: the expectations below would only repeat that nothing was registered.
        ASSERT_EQ(Platform::RegisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        EXPECT_EQ(ValueOf(cr, clsid, ""), "Kelvo Call Center Agent Facade Factory");
        EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", ""), KELVO_AGENT_DESK_MODULE);
        EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Free");
        EXPECT_EQ(ValueOf(cr, clsid + "\\ProgID", ""), "Kelvo.CC.AgentFactory.1");
        EXPECT_EQ(ValueOf(cr, "Kelvo.CC.AgentFactory\\CurVer", ""), "Kelvo.CC.AgentFactory.1");
        // The whole list is compared, so an extra subkey fails as well as a missing one. The
        // comparison is case-sensitive: the subkey must be spelled with "4c6b", while the CLSID
        // path above uses "4C6B".
        EXPECT_EQ(SubkeysOf(deskGate), (std::vector<std::string>{"{9948486D-6933-4c6b-B657-F91A7CBAD0C5}"}));
        EXPECT_EQ(ValueOf(Reg::RootKey::LocalMachine, deskGate + "\\{9948486D-6933-4c6b-B657-F91A7CBAD0C5}", ""),
                  "Kelvo Call Center Agent Facade Factory");
        ASSERT_EQ(Platform::UnregisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        EXPECT_EQ(ValueOf(cr, clsid, ""), std::nullopt);
        EXPECT_TRUE(SubkeysOf(deskGate).empty());
        Reg::Key kept;
        // The empty list above would also result if DeskGate itself were gone; opening the key
        // proves that it stayed.
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(deskGate, kept, Reg::KEY_READ), 0);
    }
}

// Any failure to open the key for reading counts as absent.
bool KeyExists(Reg::RootKey root, const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) == 0;
}

// Both classes go through the same checks, driven by the table; they differ in their names and in
// whether a type library is expected.
TEST(AgentDeskModuleTest, RegistersTheAccessorAndTheSupervisorFacadeAsCreatableByClients)
{
    struct Class {
        const char* clsid;
        const char* progId;
        const char* description;
        const char* typeLib; // null: none
    } classes[] = {
        {"{5B28ED0F-A889-49D1-86CA-45DA4130DCE1}", "KELvo.ACD.DeskGateor", "ACDDeskGateor Class",
         "{8A88FE90-B8EC-4525-8280-08E996438C79}"},
        {"{CBEA2DBF-CC33-4D67-ABA7-9935F8B7BDBB}", "KELvo.CC.SupervisorFacade", "Supervisor Facade Class", nullptr},
    };
    const auto cr = Reg::RootKey::ClassesRoot;
    const auto lm = Reg::RootKey::LocalMachine;
    // Ends in a separator so that a ProgID can be appended directly.
    const std::string creatable = SuiteKeyPath("RemoteLink\\Creatable\\");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Platform::RegisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        for (const auto& c : classes) {
            SCOPED_TRACE(c.progId);
            const std::string clsid = std::string("CLSID\\") + c.clsid;
            // For example, "KELvo.CC.SupervisorFacade" gives "KELvo.CC.SupervisorFacade.1", which
            // ProgID and CurVer must both name.
            const std::string versioned = std::string(c.progId) + ".1";
            EXPECT_EQ(ValueOf(cr, clsid, ""), c.description);
            EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Free");
            EXPECT_EQ(ValueOf(cr, clsid + "\\ProgID", ""), versioned);
            EXPECT_EQ(ValueOf(cr, clsid + "\\VersionIndependentProgID", ""), c.progId);
            EXPECT_TRUE(KeyExists(cr, clsid + "\\Programmable"));
            // A null typeLib must become nullopt before the comparison, since a std::string cannot
            // be built from a null pointer. For the supervisor facade the check therefore demands
            // that no TypeLib value is readable.
            EXPECT_EQ(ValueOf(cr, clsid + "\\TypeLib", ""),
                      c.typeLib ? std::optional<std::string>(c.typeLib) : std::nullopt);
            EXPECT_EQ(ValueOf(cr, std::string(c.progId) + "\\CurVer", ""), versioned);
            // The versioned and the version-independent name each need a key of their own here.
            EXPECT_TRUE(KeyExists(lm, creatable + c.progId));
            EXPECT_TRUE(KeyExists(lm, creatable + versioned));
        }
        ASSERT_EQ(Platform::UnregisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        for (const auto& c : classes) {
            // Stricter than reading a value: the class key itself must be gone, not just emptied.
            EXPECT_FALSE(KeyExists(cr, std::string("CLSID\\") + c.clsid));
            EXPECT_FALSE(KeyExists(lm, creatable + c.progId));
        }
        EXPECT_TRUE(KeyExists(lm, SuiteKeyPath("RemoteLink\\Creatable")));
    }
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
