// A state root of its own for a test: KELVO_ROOT points at a fresh temporary directory for
// the life of the object, and is then handed back with the value it had.
//
// Every test program already runs under a temporary root of its own (Testing/TestMain.cpp);
// a case that needs a clean machine takes one more:
//
//   class PoolTest : public Testing::TempStateRootTest {};   // a root for every case
//   Testing::TempStateRoot root;                              // a root for one scope
//
// Roots nest: each hands back the one that was in place before it, never "no root", or
// whatever runs after it (another case, a library's unload) would work on the machine's
// real state under "/".
#pragma once
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Testing {

// Points KELVO_ROOT at an existing directory for the life of the object. The programs a
// test starts under it are stopped by the test's warden should the test be killed.
class ScopedStateRoot {
public:
    explicit ScopedStateRoot(const std::filesystem::path& root) : variable_("KELVO_ROOT", root.string())
    {
        WardenWatchRoot(root);
    }

private:
    ScopedEnv variable_;
};

class TempStateRoot {
public:
    TempStateRoot() : directory_("kelvo-root"), root_(directory_.Path()) {}

    const std::filesystem::path& Path() const { return directory_.Path(); }

private:
    // Declared in this order so the root is handed back before its directory goes.
    TempDirectory directory_;
    ScopedStateRoot root_;
};

// A fixture whose every case runs under a state root of its own, in place from before
// SetUp until after TearDown.
class TempStateRootTest : public ::testing::Test {
protected:
    const std::filesystem::path& Root() const { return root_.Path(); }

private:
    TempStateRoot root_;
};

} // namespace Testing
