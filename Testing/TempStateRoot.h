// A state root of its own for a test program: KELVO_ROOT points at a fresh temporary
// directory for the life of the object, which removes it again. Code that keeps settings
// keys open for the life of the process (caches) needs one root for the whole program:
//
//   ::testing::AddGlobalTestEnvironment(new Testing::TempStateRootEnvironment);
//
// Syslog is switched off, so tests leave nothing in the machine's log.
#pragma once
#include "Testing/StateRootOverride.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Testing {

class TempStateRoot {
public:
    TempStateRoot()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
        // Without its own root a test would work on the machine's real state: stop here.
        if (!::mkdtemp(tmpl.data())) {
            std::perror("TempStateRoot: mkdtemp");
            std::abort();
        }
        root_ = tmpl;
        Testing::OverrideStateRoot(root_.c_str());
        ::setenv("KELVO_SYSLOG", "0", 1);
    }
    ~TempStateRoot()
    {
        Testing::RestoreStateRoot();
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    TempStateRoot(const TempStateRoot&) = delete;
    TempStateRoot& operator=(const TempStateRoot&) = delete;

    const std::filesystem::path& Path() const { return root_; }

private:
    std::filesystem::path root_;
};

class TempStateRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { root_ = new TempStateRoot; }
    void TearDown() override
    {
        delete root_;
        root_ = nullptr;
    }

private:
    TempStateRoot* root_ = nullptr;
};

} // namespace Testing
