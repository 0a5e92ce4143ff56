/*
 * Reads the local date from a replaceable source and turns the distance to a target date into a
 * timer delay.
 */
#include "Components/Acd/QueueEngine/LocalTime.h"

#include "Platform/Com/DateTime.h"

#include <mutex>
#include <utility>

namespace KELvo::Acd {

namespace {

std::mutex g_sourceLock;
std::function<DATE()>& Source()
{
    static std::function<DATE()> source;
    return source;
}

} // namespace

DATE GetLocalDateTime()
{
    std::function<DATE()> source;
    {
        std::lock_guard<std::mutex> g(g_sourceLock);
        source = Source();
    }
    // The copy is called outside the lock, so a slow source does not block SetLocalDateSource.
    return source ? source() : Platform::CurrentLocalDate();
}

void SetLocalDateSource(std::function<DATE()> source)
{
    std::lock_guard<std::mutex> g(g_sourceLock);
    Source() = std::move(source);
}

std::uint32_t MillisecondsUntil(DATE target)
{
    const DATE now = GetLocalDateTime();
    if (!(target > now))
        return 500;
    const double ms = (target - now) * 86400000.0 + 500.0;
    // Tested before the cast, because converting an out-of-range double to an unsigned integer is
    // undefined.
    if (ms >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(ms);
}

} // namespace KELvo::Acd
