// The module's registration: the factory's class keys and its DeskGate subkey, which
// unregistering removes without removing the DeskGate key, and registering again makes once.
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

std::optional<std::string> ValueOf(Reg::RootKey root, const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

std::vector<std::string> SubkeysOf(const std::string& path)
{
    Reg::Key key;
    std::vector<std::string> names;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, key, Reg::KEY_READ) != 0) return names;
    std::string name;
    for (std::uint32_t i = 0; key.EnumSubKey(i, name) == 0; ++i) names.push_back(name);
    return names;
}

TEST(AgentDeskModuleTest, RegistersTheFactoryAndItsDeskGateSubkeyOnce)
{
    const std::string clsid = "CLSID\\{9948486D-6933-4C6B-B657-F91A7CBAD0C5}";
    const std::string deskGate = SuiteKeyPath("DeskGate");
    const auto cr = Reg::RootKey::ClassesRoot;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Platform::RegisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        EXPECT_EQ(ValueOf(cr, clsid, ""), "Kelvo Call Center Agent Facade Factory");
        EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", ""), KELVO_AGENT_DESK_MODULE);
        EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Free");
        EXPECT_EQ(ValueOf(cr, clsid + "\\ProgID", ""), "Kelvo.CC.AgentFactory.1");
        EXPECT_EQ(ValueOf(cr, "Kelvo.CC.AgentFactory\\CurVer", ""), "Kelvo.CC.AgentFactory.1");
        EXPECT_EQ(SubkeysOf(deskGate), (std::vector<std::string>{"{9948486D-6933-4c6b-B657-F91A7CBAD0C5}"}));
        EXPECT_EQ(ValueOf(Reg::RootKey::LocalMachine, deskGate + "\\{9948486D-6933-4c6b-B657-F91A7CBAD0C5}", ""),
                  "Kelvo Call Center Agent Facade Factory");
        ASSERT_EQ(Platform::UnregisterModule(KELVO_AGENT_DESK_MODULE), Platform::S_OK);
        EXPECT_EQ(ValueOf(cr, clsid, ""), std::nullopt);
        EXPECT_TRUE(SubkeysOf(deskGate).empty());
        Reg::Key kept;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(deskGate, kept, Reg::KEY_READ), 0);
    }
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
