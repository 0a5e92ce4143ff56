// The module's registration: the snap-in's keys as the console host reads them, and the type
// library's key, each taken away again on removal while the shared category stays.
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

namespace Reg = Platform::Registry;
using Platform::S_OK;

class ServerConsoleRegistrationTest : public Testing::TempStateRootTest {};

TEST_F(ServerConsoleRegistrationTest, RegistersTheSnapinAndItsTypeLibraryAndRemovesBoth)
{
    // The same path is registered and later expected back unchanged as the type library's
    // "0\linux" value, so a registration that rewrote it would fail here.
    const std::string module = KELVO_SERVER_CONSOLE_MODULE;
    ASSERT_EQ(Platform::RegisterModule(module), S_OK);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string snapin = "CLSID\\{097A03CA-0ED1-11D3-900A-00000100F162}";
    const std::string library = "TypeLib\\{FF6B34D4-0ED0-11D3-900A-00000100F162}\\1.0";
    // The trailing slash is kept: "/a/b/m.so" gives "/a/b/". A path with no slash gives an empty
    // folder, because npos + 1 wraps to 0.
    const std::string folder = module.substr(0, module.find_last_of('/') + 1);
    struct Row {
        std::string key, name, value;
    };
    // An empty name stands for the key's default value; "NameString", "About" and "409" are named
    // values.
    const Row rows[] = {
        {snapin + "\\ProgID", "", "KELvo.Snapin.1"},
        {snapin + "\\VersionIndependentProgID", "", "KELvo.Snapin"},
        {snapin + "\\TypeLib", "", "{FF6B34D4-0ED0-11D3-900A-00000100F162}"},
        {snapin + "\\Snapin", "NameString", "Kelvo Call Center Server Management"},
        {snapin + "\\Snapin", "About", "{097A03CB-0ED1-11D3-900A-00000100F162}"},
        {library, "", "KELvo Management Snapin 1.0"},
        {library + "\\0\\linux", "", module},
        {library + "\\FLAGS", "", "0"},
        {library + "\\HELPDIR", "", folder},
        {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
    };
    for (const Row& row : rows) {
        Reg::Key key;
        std::string value;
        // A key that does not open ends the case, since there is nothing to query, while a wrong
        // value is only recorded and the remaining rows are still compared.
        ASSERT_EQ(classes.Open(row.key, key, Reg::KEY_READ), 0) << row.key;
        EXPECT_EQ(key.QueryString(row.name, value), 0) << row.key << " " << row.name;
        EXPECT_EQ(value, row.value) << row.key << " " << row.name;
    }
    // These keys count by being there, so they are opened and no value is read.
    for (const char* sub : {"\\Snapin\\StandAlone", "\\Snapin\\NodeTypes\\{097A03CC-0ED1-11D3-900A-00000100F162}"}) {
        Reg::Key key;
        EXPECT_EQ(classes.Open(snapin + sub, key, Reg::KEY_READ), 0) << sub;
    }

    ASSERT_EQ(Platform::UnregisterModule(module), S_OK);
    // The library is looked up one level above the "1.0" key used in the rows, so a removal that
    // took only the version and left its parent behind would fail.
    for (const std::string& gone : {snapin, std::string("TypeLib\\{FF6B34D4-0ED0-11D3-900A-00000100F162}")}) {
        Reg::Key key;
        EXPECT_NE(classes.Open(gone, key, Reg::KEY_READ), 0) << gone;
    }
    Reg::Key category;
    EXPECT_EQ(classes.Open("Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", category, Reg::KEY_READ), 0);
    // Removing twice is not an error.
    EXPECT_EQ(Platform::UnregisterModule(module), S_OK);
}

} // namespace
} // namespace KELvo::ServerConsole
