// The gateway program's command line and its registration, run as the set-up runs it.
#include "Components/DeskGate/DeskGateModule.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace KELvo::DeskGate {
namespace {

namespace Reg = Platform::Registry;

TEST(DeskGateCommandLine, SwitchesCountInAnyCaseAfterDashOrSlashWithNothingAfterThem)
{
    struct Case {
        const char* line;
        DeskGateSwitch expected;
    } cases[] = {
        {"-RegServer", DeskGateSwitch::RegServer},
        {"/regserver", DeskGateSwitch::RegServer},
        {"-REGSERVER", DeskGateSwitch::RegServer},
        {"/UnregServer", DeskGateSwitch::UnregServer},
        {"-unregserver", DeskGateSwitch::UnregServer},
        {"RegServer", DeskGateSwitch::None},
        {"-RegServer now", DeskGateSwitch::None},
        {"-RegServer -UnregServer", DeskGateSwitch::UnregServer},
        {"x/RegServer", DeskGateSwitch::RegServer},
        {"--RegServer", DeskGateSwitch::RegServer}, // the second "-" begins the switch
        {"", DeskGateSwitch::None},
    };
    for (const auto& c : cases) EXPECT_EQ(FindDeskGateSwitch(c.line), c.expected) << c.line;
}

TEST(DeskGateCommandLine, HelpVersionAndWordsThatNameNoSwitch)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* out;
    } cases[] = {
        {{"--help"}, 0, "usage: DeskGate"},
        {{"-h"}, 0, "usage: DeskGate"},
        {{"--version"}, 0, "DeskGate (Kelvo Communications Suite)"},
        {{"serve"}, 2, ""},
        {{"RegServer"}, 2, ""},
        {{"-Start"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto run = Testing::RunProgram(KELVO_DESKGATE_PROGRAM, c.args);
        EXPECT_EQ(run.exitCode, c.exit) << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (c.exit == 2) EXPECT_NE(run.err.find("DeskGate: "), std::string::npos) << run.err;
    }
}

// The keys below a root and path, one line each, values indented, the program's path as
// <DeskGate>; "(none)" when the key is missing.
std::string Dump(Reg::RootKey root, const std::string& path)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return path + " (none)\n";
    std::vector<Reg::TreeKey> tree;
    EXPECT_EQ(key.ReadTree(tree), 0);
    std::ostringstream out;
    for (const auto& k : tree) {
        std::string name = path;
        for (const auto& part : k.path) name += "\\" + part;
        out << name << "\n";
        for (const auto& [value, data] : k.values) {
            out << "  " << (value.empty() ? "@" : value) << " = ";
            if (data.type == Reg::REG_SZ || data.type == Reg::REG_EXPAND_SZ) {
                std::u16string text;
                for (std::size_t i = 0; i + 1 < data.bytes.size(); i += 2)
                    text += static_cast<char16_t>(data.bytes[i] | data.bytes[i + 1] << 8);
                while (!text.empty() && text.back() == u'\0') text.pop_back();
                std::string utf8 = Platform::Utf16ToUtf8(text);
                if (utf8 == KELVO_DESKGATE_PROGRAM) utf8 = "<DeskGate>";
                out << "'" << utf8 << "'";
            } else if (data.type == Reg::REG_DWORD && data.bytes.size() == 4) {
                out << "dword " << (data.bytes[0] | data.bytes[1] << 8 | data.bytes[2] << 16 | data.bytes[3] << 24);
            } else {
                out << "type " << data.type;
            }
            out << "\n";
        }
    }
    return out.str();
}

std::string Registration()
{
    std::string all;
    for (const char* path : {"KELvo.DeskGate.DeskGateControl.1", "KELvo.DeskGate.DeskGateControl",
                             "CLSID\\{F4E5100E-1D52-47FA-A018-BBA12962ABB4}", "AppID\\{30B81C59-23CA-48E5-A585-B9A685E305CD}",
                             "AppID\\DeskGate"})
        all += Dump(Reg::RootKey::ClassesRoot, path);
    all += Dump(Reg::RootKey::LocalMachine, std::string(Testing::kSuiteEventLogKey) + "\\Kelvo Tessel Access Engine");
    return all;
}

std::string Golden(const char* name)
{
    std::ifstream in(std::string(KELVO_DESKGATE_TEST_DATA) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DeskGateRegistration, RegServerWritesTheScriptsKeysAndTheEventSourceAndUnregServerRemovesThem)
{
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    const auto reg = Testing::RunProgram(KELVO_DESKGATE_PROGRAM, {"/RegServer"});
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
    EXPECT_EQ(Registration(), Golden("registered.txt"));
    const auto unreg = Testing::RunProgram(KELVO_DESKGATE_PROGRAM, {"-unregserver"});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
    EXPECT_EQ(Registration(), Golden("unregistered.txt"));
    // The roots that other classes share stay.
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("CLSID", key, Reg::KEY_READ), 0);
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("AppID", key, Reg::KEY_READ), 0);
}

TEST(DeskGateRegistration, WithoutTheEventRegistrarTheClassIsRegisteredAllTheSame)
{
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/libEventRegistrar.so"));
    const auto reg = Testing::RunProgram(KELVO_DESKGATE_PROGRAM, {"-RegServer"});
    EXPECT_EQ(reg.exitCode, 0) << reg.err;
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open("CLSID\\{F4E5100E-1D52-47FA-A018-BBA12962ABB4}\\LocalServer32", key, Reg::KEY_READ),
              0);
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo Tessel Access Engine").IsOpen());
}

} // namespace
} // namespace KELvo::DeskGate
