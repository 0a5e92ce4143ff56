/*
 * Sets up a four-entry ring and tears it down, turning liburing's negative errno positive.
 */
#include "Platform/Sync/IoRing.h"

#include <liburing.h>

namespace Platform::Sync {

int ProbeIoRing()
{
    io_uring ring{};
    const int result = ::io_uring_queue_init(4, &ring, 0);
    if (result < 0)
        return -result;
    ::io_uring_queue_exit(&ring);
    return 0;
}

} // namespace Platform::Sync
