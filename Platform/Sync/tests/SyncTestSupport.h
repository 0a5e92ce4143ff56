// Test support of the kernel-object tests: a temporary state root per test, a check that
// no shared object is left behind, and forked helper processes talked to over pipes.
#pragma once
#include "Testing/TempStateRoot.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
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

// A forked process running body(channel). The channel is a socket pair end: the child
// and the test send single bytes to each other to step through a scenario.
class Child {
public:
    explicit Child(std::function<int(int channel)> body);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits (at most timeoutMs) for the next byte from the child; -1 on time-out or end.
    int Receive(int timeoutMs = 10000);
    void Send(char c);
    // Waits for the child to end: its exit code, 128 + the signal that ended it, or -1
    // when it did not end in time (it is then killed).
    int Join(int timeoutMs = 10000);
    void Kill();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int channel_ = -1;
    bool joined_ = false;
};

// Used inside a child: send one byte, and wait for one.
void ChildSend(int channel, char c);
int ChildReceive(int channel, int timeoutMs = 10000);

} // namespace SyncTest
