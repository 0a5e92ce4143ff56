// The crash reporter's settings key under the case's state root, written and emptied again
// by each case, and a report folder of the case's own as DumpPath.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::Report::Test {

namespace Reg = Platform::Registry;
namespace fs = std::filesystem;

class ReporterFixture : public ::testing::Test {
protected:
    void SetUp() override { RemoveSettings(); }
    void TearDown() override { RemoveSettings(); }

    Reg::Key Settings()
    {
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Report"), key), 0);
        return key;
    }
    void RemoveSettings() { Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("Report")); }
    void UseDumpPath(const std::string& path) { ASSERT_EQ(Settings().SetString("DumpPath", path), 0); }
    void UseDumpFolder() { UseDumpPath(dumps.Path().string()); }

    // The entries of a folder, sorted.
    static std::vector<std::string> Entries(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Testing::TempDirectory dumps{"kelvo-reports"};
};

} // namespace KELvo::Report::Test
