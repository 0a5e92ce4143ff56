// The one tray monitor of a user: a local socket "KELvoORBStarterSysTray" in the user's
// folder under the state root's run folder. The running monitor listens on it; a second
// monitor that finds it answering ends, and "ORBStarter /Exit" sends the quit command
// through it. A command is its number as one line of text.
#pragma once
#include <filesystem>
#include <optional>

namespace KELvo::Starter::Monitor {

// <run folder>/user-<uid>/KELvoORBStarterSysTray
std::filesystem::path MonitorSocketPath();

// Sends the command to the user's running monitor; false when none answers.
bool SendToRunningMonitor(int command);

class CMonitorInstance {
public:
    CMonitorInstance() = default;
    CMonitorInstance(const CMonitorInstance&) = delete;
    CMonitorInstance& operator=(const CMonitorInstance&) = delete;
    ~CMonitorInstance();

    // Starts listening; false when another monitor answers (or the socket cannot be made).
    // A socket file left by a monitor that ended is replaced.
    bool Listen();
    // The listening socket, for the adapter to watch for readability.
    int Fd() const { return fd_; }
    // The command of one connection waiting on the socket; nothing when none is waiting or
    // what it sent is not a command.
    std::optional<int> TakeCommand();

private:
    int fd_ = -1;
};

} // namespace KELvo::Starter::Monitor
