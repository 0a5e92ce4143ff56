/*
 * Counts references with atomics and calls the virtual hooks when the count reaches 1 or returns
 * to 0.
 */
#include "Components/MediaServer/MediaProcessor/RefCnt.h"

#include "Components/MediaServer/MediaProcessor/EvtStream.h"

std::int32_t RefCnt::AddRef()
{
    const std::int32_t ret = m_refCnt.fetch_add(1, std::memory_order_relaxed) + 1;
    MP_ASSERT(0 < ret, "FAILURE: ASSERT(0 < ret) at .\\RefCnt:", 136);
    if (ret == 1)
        onFirstRef();
    return ret;
}

std::int32_t RefCnt::Release()
{
    const std::int32_t ret = m_refCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
    MP_ASSERT(0 <= ret, "FAILURE: ASSERT(0 <= ret) at .\\RefCnt:", 142);
    if (ret == 0)
        onLastRelease();
    // The object may be deleted by now, so only the local count is read.
    return ret;
}
