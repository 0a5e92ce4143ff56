// The right to look into other users' processes: CAP_SYS_PTRACE in the thread's effective
// set. Raised only when it is permitted; the tool holds it while it reads the process list.
#pragma once

namespace KELvo::DumpTaker {

class IDebugPrivilege {
public:
    virtual ~IDebugPrivilege() = default;
    // Reads the thread's capabilities: false with the errno when they cannot be read.
    virtual bool Open(int& error) = 0;
    // Raises (on) or lowers the capability in the effective set when it is permitted; a
    // capability that is not permitted is left alone and counts as done. False with the
    // errno when the change fails.
    virtual bool Set(bool on, int& error) = 0;
    // Whether the capability is in the permitted set.
    virtual bool Permitted() = 0;
};

class CPtraceCapability final : public IDebugPrivilege {
public:
    bool Open(int& error) override;
    bool Set(bool on, int& error) override;
    bool Permitted() override;
};

} // namespace KELvo::DumpTaker
