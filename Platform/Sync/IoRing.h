// Whether the running kernel lets this process make an io_uring, asked once at start by
// whoever chooses between a ring and the epoll + recvmmsg/sendmmsg path. A kernel can refuse
// a ring for several reasons: too old (ENOSYS), `kernel.io_uring_disabled` set or a seccomp
// filter (EPERM), or no locked memory left for the rings (ENOMEM).
//
//   const int refused = Platform::Sync::ProbeIoRing();
//   // 0: a ring can be made; else the errno the kernel gave, and the epoll path is the one to run
#pragma once

namespace Platform::Sync {

// 0 when a small ring could be made (it is closed again at once), or the errno of the refusal.
int ProbeIoRing();

} // namespace Platform::Sync
