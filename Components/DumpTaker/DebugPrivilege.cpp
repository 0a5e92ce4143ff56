#include "Components/DumpTaker/DebugPrivilege.h"

#include <cerrno>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::DumpTaker {

namespace {

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool Read(Capabilities& caps)
{
    return ::syscall(SYS_capget, &caps.header, caps.data) == 0;
}

constexpr unsigned kWord = CAP_SYS_PTRACE / 32;
constexpr unsigned kBit = 1u << (CAP_SYS_PTRACE % 32);

} // namespace

bool CPtraceCapability::Open(int& error)
{
    Capabilities caps;
    if (Read(caps)) return true;
    error = errno;
    return false;
}

bool CPtraceCapability::Set(bool on, int& error)
{
    Capabilities caps;
    if (!Read(caps)) {
        error = errno;
        return false;
    }
    if (!(caps.data[kWord].permitted & kBit)) return true;
    if (on) caps.data[kWord].effective |= kBit;
    else caps.data[kWord].effective &= ~kBit;
    if (::syscall(SYS_capset, &caps.header, caps.data) == 0) return true;
    error = errno;
    return false;
}

bool CPtraceCapability::Permitted()
{
    Capabilities caps;
    return Read(caps) && (caps.data[kWord].permitted & kBit);
}

} // namespace KELvo::DumpTaker
