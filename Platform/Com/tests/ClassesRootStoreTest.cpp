/*
 * Takes the settings-backed registration store through one sequence: writing values and a key,
 * reading one value back in a child process, then lookups, listing and deletion. Later stages rely
 * on what the earlier ones left, so the order of the checks matters. The child opens the class
 * under the machine hive's Classes key, which tests where the store writes and not only that it
 * agrees with itself.
 */
#include "Platform/Com/ClassesRootStore.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

using namespace Platform::Registry;
using Platform::MakeClassesRootStore;
// The fixture name is part of the case name.
using TempRootTest = Testing::TempStateRootTest;

TEST_F(TempRootTest, ClassesRootStoreKeepsRegistrationsInTheSettingsStore)
{
    auto store = MakeClassesRootStore();
    const std::string clsid = "CLSID\\{B9217780-ED06-46BA-8EA3-FEB68F32F57F}";
    EXPECT_EQ(store->SetValue(clsid + "\\InprocServer32", "", "/opt/kelvo/lib/Test.so"), Platform::S_OK);
    EXPECT_EQ(store->SetValue(clsid, "", "Test class"), Platform::S_OK);
    EXPECT_EQ(store->CreateKey("Kelvo.Test.1\\CLSID\\"), Platform::S_OK);

    // What the store wrote is in the machine hive, seen by another process.
    Testing::ChildProcess reader([&clsid](int) {
        Key k;
        std::string path;
        bool ok = Key::Root(RootKey::LocalMachine).Open("SOFTWARE\\Classes\\" + clsid + "\\InprocServer32", k) == ERROR_SUCCESS &&
                  k.QueryString("", path) == ERROR_SUCCESS && path == "/opt/kelvo/lib/Test.so";
        return ok ? 0 : 1;
    });
    EXPECT_EQ(reader.Join(), 0);

    // Key names ignore case, so this finds the value written under the upper-case CLSID.
    EXPECT_EQ(store->GetValue("clsid\\{b9217780-ed06-46ba-8ea3-feb68f32f57f}", ""), "Test class");
    EXPECT_EQ(store->GetValue(clsid, "missing"), std::nullopt);
    EXPECT_EQ(store->GetValue("CLSID\\{missing}", ""), std::nullopt);
    EXPECT_TRUE(store->KeyExists("Kelvo.Test.1\\CLSID"));
    EXPECT_FALSE(store->KeyExists("Kelvo.Test.2"));
    auto top = store->Subkeys("");
    EXPECT_EQ(top, (std::vector<std::string>{"CLSID", "Kelvo.Test.1"}));
    EXPECT_TRUE(store->Subkeys("Nothing").empty());

    EXPECT_EQ(store->DeleteValue(clsid, ""), Platform::S_OK);
    // Deleting what is already gone is reported as S_FALSE, not as an error.
    EXPECT_EQ(store->DeleteValue(clsid, ""), Platform::S_FALSE);
    EXPECT_EQ(store->DeleteValue("CLSID\\{missing}", ""), Platform::S_FALSE);
    EXPECT_EQ(store->DeleteTree(clsid), Platform::S_OK);
    EXPECT_EQ(store->DeleteTree(clsid), Platform::S_FALSE);
    EXPECT_EQ(store->DeleteTree(""), Platform::E_INVALIDARG);
    EXPECT_FALSE(store->KeyExists(clsid));
}
