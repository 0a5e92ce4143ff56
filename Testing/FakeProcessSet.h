// A fake of the machine's processes for the tray monitor's process control: processes with
// their modules, which end when asked. Those listed in `stubborn` ignore the stop event and
// SIGTERM and end only by SIGKILL; those in `unkillable` never end. Reap() removes the ended
// ones from what the next enumeration sees.
#pragma once
#include "Components/Orb/Starter/ProcessSet.h"

#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Testing {

class FakeProcesses final : public KELvo::Starter::IProcessSet {
public:
    std::vector<KELvo::Starter::ProcessModules> running;
    std::set<pid_t> stubborn, unkillable, withStopEvent;
    std::vector<std::string> log;

    std::optional<std::vector<KELvo::Starter::ProcessModules>> Enumerate() override { return running; }
    bool SetStopEvent(pid_t pid) override
    {
        if (!withStopEvent.count(pid)) return false;
        log.push_back("stop " + std::to_string(pid));
        if (!stubborn.count(pid) && !unkillable.count(pid)) ended_.insert(pid);
        return true;
    }
    bool Signal(pid_t pid, int signal) override
    {
        if (!Alive(pid)) return false;
        log.push_back((signal == SIGKILL ? "kill " : "term ") + std::to_string(pid));
        if (unkillable.count(pid)) return true;
        if (signal == SIGKILL || !stubborn.count(pid)) ended_.insert(pid);
        return true;
    }
    bool WaitForEnd(pid_t pid, unsigned ms) override
    {
        log.push_back("wait " + std::to_string(pid) + " " + std::to_string(ms));
        return ended_.count(pid) != 0;
    }
    // What is left, as the next enumeration sees it.
    void Reap()
    {
        std::erase_if(running, [&](const KELvo::Starter::ProcessModules& p) { return ended_.count(p.pid) != 0; });
    }

private:
    bool Alive(pid_t pid) const
    {
        if (ended_.count(pid)) return false;
        for (const auto& p : running)
            if (p.pid == pid) return true;
        return false;
    }
    std::set<pid_t> ended_;
};

} // namespace Testing
