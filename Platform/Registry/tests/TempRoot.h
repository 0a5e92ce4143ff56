// A state root of its own for each test: KELVO_ROOT points at a fresh temporary directory
// that is removed afterwards.
#pragma once
#include "Testing/StateRootOverride.h"
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace RegistryTests {

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        Testing::OverrideStateRoot(root_.c_str());
    }
    void TearDown() override
    {
        Testing::RestoreStateRoot();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_;
};

} // namespace RegistryTests
