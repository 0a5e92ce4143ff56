// A service run under the host in a forked child, for the tests that control it from
// outside. The child reports start pending with the check points asked for, then running
// with the controls asked for, and sends the test one byte for each step:
//   'S'  start pending reported (it then waits for the test's 'G' when asked to)
//   'R'  running: the control socket takes controls
//   <c>  its handler received control c (each control code is below 256)
//   '!'  its handler received a control other than interrogate while the service was not
//        running: the host passed one it should have refused or held
// A stop or shut-down control makes it report stop pending and then stopped (with holdStop,
// only once the test sends 'G'), and the child exits with what RunService answered.
#pragma once
#include "Platform/Service/ServiceHost.h"
#include "Testing/ChildProcess.h"

#include <memory>
#include <string>

namespace ServiceTests {

struct HostedOptions {
    std::string name = "HostTest";
    Platform::Service::HostMode mode = Platform::Service::HostMode::Foreground;
    Platform::DWORD accepted = Platform::Service::SERVICE_ACCEPT_STOP | Platform::Service::SERVICE_ACCEPT_SHUTDOWN;
    Platform::DWORD startCheckPoints = 0; // start pending reports before running, check points 1..n
    bool holdStart = false;               // wait for the test's 'G' while start pending
    bool holdStop = false;                // wait for the test's 'G' while stop pending
};

// Starts the child and waits until it runs (or, with holdStart, until it is start pending).
// Null when it did not get there.
std::unique_ptr<Testing::ChildProcess> StartHosted(const HostedOptions& options);

} // namespace ServiceTests
