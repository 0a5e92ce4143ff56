// The three things a fatal error may make the reporter do to the machine, behind one
// interface so that tests put their own in place and nothing is rebooted.
#pragma once
#include <string>
#include <vector>

namespace KELvo::Report {

class IServerRestart {
public:
    virtual ~IServerRestart() = default;
    // Restarts the machine (systemctl reboot); a failure is ignored.
    virtual void RebootMachine() = 0;
    // Runs the program detached, at above-normal priority where permitted, and waits for it
    // at most timeoutMs: true when it ended within that time.
    virtual bool RunAndWait(const std::string& program, const std::vector<std::string>& args, int timeoutMs) = 0;
    // Starts the service; a failure is ignored.
    virtual void StartService(const std::string& name) = 0;
};

// The machine's own: systemctl, the program run, the service manager.
class CSystemRestart : public IServerRestart {
public:
    void RebootMachine() override;
    bool RunAndWait(const std::string& program, const std::vector<std::string>& args, int timeoutMs) override;
    void StartService(const std::string& name) override;
};

// What the handlers of this process use; null puts the machine's own back.
void SetServerRestart(IServerRestart* restart);
IServerRestart& ServerRestart();

} // namespace KELvo::Report
