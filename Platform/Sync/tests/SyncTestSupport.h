// Test support of the kernel-object tests: a temporary state root per test, a check that
// no shared object is left behind, and the forked helper processes of the scenarios.
#pragma once
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace SyncTest {

// A state root of its own per test; at the end fails the test if any shared memory file
// of that root is left in /dev/shm, and removes them.
class SharedObjectsTest : public Testing::TempStateRootTest {
protected:
    void TearDown() override;
    // The /dev/shm file names of this root's objects that exist now.
    std::vector<std::string> LiveObjectFiles() const;
};

// Helper processes forked for a scenario, stepped through with single bytes.
using Child = Testing::ChildProcess;
using Testing::ChildReceive;
using Testing::ChildSend;

} // namespace SyncTest
