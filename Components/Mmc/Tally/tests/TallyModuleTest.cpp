// The module's registration: the snap-in's keys as the console host reads them, and the type
// library's key, each taken away again on removal while the shared category stays.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace KELvo::Tally {
namespace {

namespace Reg = Platform::Registry;
using Platform::S_OK;

class TallyRegistrationTest : public Testing::TempStateRootTest {};

// Registers the module, compares the registry with a table, removes the module and checks what is
// gone and what stays.
TEST_F(TallyRegistrationTest, RegistersTheSnapinItsAboutObjectAndTypeLibraryAndRemovesThem)
{
    // The path comes from the build as a macro and reappears as the value of several keys.
    const std::string module = KELVO_TALLY_MODULE;
    ASSERT_EQ(Platform::RegisterModule(module), S_OK);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string snapin = "CLSID\\{99F20920-7DA1-49C4-955C-288A1E8EC0A1}";
    const std::string about = "CLSID\\{E8120C07-D5EC-47A4-AA38-B54A6303CC4E}";
    const std::string typeLib = "TypeLib\\{AD115FD6-4852-434B-A657-5343C203450C}";
    const std::string library = typeLib + "\\1.0";
    // The slash at the end is kept: "/opt/kelvo/tally.so" gives "/opt/kelvo/". A path without a
    // slash gives an empty folder, because npos + 1 is 0.
    const std::string folder = module.substr(0, module.find_last_of('/') + 1);
    struct Row {
        std::string key, name, value;
    };
    // An empty name stands for the default value of the key.
    const Row rows[] = {
        {snapin, "", "Kelvo Zerive Deva Durure SnapIn"},
        {snapin + "\\ProgID", "", "Kelvo.Logging.TallySnapIn.1"},
        {snapin + "\\VersionIndependentProgID", "", "Kelvo.Logging.TallySnapIn"},
        {snapin + "\\InprocServer32", "", module},
        {snapin + "\\TypeLib", "", "{AD115FD6-4852-434B-A657-5343C203450C}"},
        {snapin + "\\Snapin", "NameString", "Kelvo Zerive Deva Durure"},
        {snapin + "\\Snapin", "About", "{E8120C07-D5EC-47A4-AA38-B54A6303CC4E}"},
        {"Kelvo.Logging.TallySnapIn\\CurVer", "", "Kelvo.Logging.TallySnapIn.1"},
        {about + "\\ProgID", "", "TallySnapInAbout.1"},
        {about + "\\InprocServer32", "", module},
        {library, "", "Zerive Deva Durure SnapIn 1.0"},
        {library + "\\0\\linux", "", module},
        {library + "\\FLAGS", "", "0"},
        {library + "\\HELPDIR", "", folder},
        {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
    };
    for (const Row& row : rows) {
        Reg::Key key;
        std::string value;
        // A missing key ends the test, as there is nothing to read from it; a wrong value is only
        // recorded, so one run shows every difference.
        ASSERT_EQ(classes.Open(row.key, key, Reg::KEY_READ), 0) << row.key;
        EXPECT_EQ(key.QueryString(row.name, value), 0) << row.key << " " << row.name;
        EXPECT_EQ(value, row.value) << row.key << " " << row.name;
    }
    // These keys count by being there, so they are opened and no value is read.
    for (const char* sub : {"\\Snapin\\StandAlone", "\\Snapin\\NodeTypes\\{9BB6DB25-F5D3-42DF-95C1-623F98EF470F}",
                            "\\Implemented Categories\\{481900BB-3087-41CF-8D8F-0DAAB7CEA906}"}) {
        Reg::Key key;
        EXPECT_EQ(classes.Open(snapin + sub, key, Reg::KEY_READ), 0) << sub;
    }

    ASSERT_EQ(Platform::UnregisterModule(module), S_OK);
    // The top keys are enough: a key that is gone has no subkeys left.
    for (const std::string& gone : {snapin, about, typeLib}) {
        Reg::Key key;
        EXPECT_NE(classes.Open(gone, key, Reg::KEY_READ), 0) << gone;
    }
    // Other modules may use the same category, so removing this one must leave it in place.
    Reg::Key category;
    EXPECT_EQ(classes.Open("Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", category, Reg::KEY_READ), 0);
    // Removing twice is not an error.
    EXPECT_EQ(Platform::UnregisterModule(module), S_OK);
}

} // namespace
} // namespace KELvo::Tally
