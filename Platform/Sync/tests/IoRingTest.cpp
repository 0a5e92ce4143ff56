#include "Platform/Sync/IoRing.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstddef>

using Platform::Sync::ProbeIoRing;

namespace {

// In a forked child: refuses io_uring_setup with `error` through a seccomp filter (as a
// container's profile does), asks the probe, and exits with its answer (255: no filter).
int ProbeUnderFilter(int error)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(255);
        ::_exit(ProbeIoRing());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(IoRing, ProbeReportsTheKernelsRefusal)
{
    // Each refusal a kernel gives for a ring it will not make comes back as that errno, so
    // the caller falls back to the epoll path and can say why.
    for (const int error : {EPERM, ENOSYS, ENOMEM, EINVAL}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(ProbeUnderFilter(error), error);
    }
}

TEST(IoRing, ProbeAgreesWithTheKernel)
{
    const long fd = ::syscall(__NR_io_uring_setup, 0, nullptr); // entries 0: EINVAL, or ENOSYS/EPERM when refused
    const int refusal = fd < 0 && errno != EINVAL && errno != EFAULT ? errno : 0;
    EXPECT_EQ(ProbeIoRing(), refusal);
}

} // namespace
