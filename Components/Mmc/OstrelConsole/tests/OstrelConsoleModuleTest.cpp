// The module's registration: the snap-in's keys as the console host reads them, and the type
// library's key, each taken away again on removal while the shared category stays.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace KELvo::OstrelConsole::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::S_OK;

class OstrelConsoleRegistrationTest : public Testing::TempStateRootTest {};

// Registers the built module, reads its keys back, removes it and looks again. The removal part
// means something only because the same keys were found before it.
TEST_F(OstrelConsoleRegistrationTest, RegistersTheSnapinItsAboutObjectAndTypeLibraryAndRemovesThem)
{
    const std::string module = KELVO_OSTREL_CONSOLE_MODULE;
    ASSERT_EQ(Platform::RegisterModule(module), S_OK);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string snapin = "CLSID\\{0C31D55A-38A1-4918-A7B0-1AEFB2F227BD}";
    const std::string about = "CLSID\\{DC5B33F5-CC34-46B1-BB97-3E1DADFF472A}";
    const std::string typeLib = "TypeLib\\{DBE3B011-2445-4A4C-8867-4D62ECF088E2}";
    // A row is a key below the classes root, a value name and the expected text; an empty name
    // asks for the key's default value.
    struct Row {
        std::string key, name, value;
    };
    const Row rows[] = {
        {snapin, "", "Kelvo OstrelDB Snapin"},
        {snapin + "\\ProgID", "", "KELvo.MaintenanceSnapin.1"},
        {snapin + "\\VersionIndependentProgID", "", "KELvo.MaintenanceSnapin"},
        {snapin + "\\InprocServer32", "", module},
        {snapin + "\\Snapin", "NameString", "Recording Database Access Manager"},
        {snapin + "\\Snapin", "About", "{DC5B33F5-CC34-46B1-BB97-3E1DADFF472A}"},
        {"KELvo.MaintenanceSnapin\\CurVer", "", "KELvo.MaintenanceSnapin.1"},
        {about + "\\ProgID", "", "KELvo.OstrelConsoleAbout.1"},
        {about + "\\InprocServer32", "", module},
        {typeLib + "\\1.0", "", "KELvo OstrelDB Snapin 1.0"},
    };
    for (const Row& row : rows) {
        Reg::Key key;
        std::string value;
        // A missing key ends the test, since no value could be read from it. A wrong value is
        // merely noted, so one run reports all of them.
        ASSERT_EQ(classes.Open(row.key, key, Reg::KEY_READ), 0) << row.key;
        EXPECT_EQ(key.QueryString(row.name, value), 0) << row.key << " " << row.name;
        EXPECT_EQ(value, row.value) << row.key << " " << row.name;
    }
    // For these keys existence is the whole message, so they are opened and no value is read.
    for (const char* sub : {"\\Snapin\\StandAlone", "\\Snapin\\NodeTypes\\{CBF41D42-A4CA-4C91-ADF8-7DD0AD3DE3BA}",
                            "\\Implemented Categories\\{481900BB-3087-41CF-8D8F-0DAAB7CEA906}"}) {
        Reg::Key key;
        EXPECT_EQ(classes.Open(snapin + sub, key, Reg::KEY_READ), 0) << sub;
    }

    ASSERT_EQ(Platform::UnregisterModule(module), S_OK);
    // Looking at the top keys is enough: a registry key cannot outlast its parent, so the subkeys
    // read above are gone with them.
    for (const std::string& gone : {snapin, about, typeLib}) {
        Reg::Key key;
        EXPECT_NE(classes.Open(gone, key, Reg::KEY_READ), 0) << gone;
    }
}

} // namespace
} // namespace KELvo::OstrelConsole::Tests
