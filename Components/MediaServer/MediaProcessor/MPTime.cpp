#include "Components/MediaServer/MediaProcessor/MPTime.h"

#include "Components/MediaServer/MediaProcessor/EvtStream.h"

#include <time.h>

#include <cerrno>
#include <chrono>

CTickSource::CTickSource(Platform::Sync::Clock& clock)
    : m_clock(clock), m_machineClock(dynamic_cast<Platform::Sync::SteadyClock*>(&clock) != nullptr)
{
    m_nextSlice = now() + kSliceMs;
}

CTickSource::~CTickSource()
{
    if (m_attached)
        m_clock.detach(m_lock, m_cv);
}

std::int64_t CTickSource::now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count();
}

void CTickSource::start()
{
    m_mediaTime.store(0, std::memory_order_release);
    m_next120 = kSliceSamples;
    m_next240 = 2 * kSliceSamples;
    m_flag120 = m_flag240 = false;
    // The slices count from the start, not from construction: a processor made some time
    // before it is started does not begin with a leap.
    m_nextSlice = now() + kSliceMs;
    if (!m_attached) {
        m_clock.attach(m_lock, m_cv);
        m_attached = true;
    }
}

void CTickSource::interrupt()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_interrupted.store(true, std::memory_order_release);
    }
    m_cv.notify_all();
}

void CTickSource::rearm()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_interrupted.store(false, std::memory_order_release);
}

void CTickSource::sliceWait()
{
    std::int64_t current;
    std::int64_t difference;
    for (;;) {
        current = now();
        difference = current - m_nextSlice;
        MP_TRACE(mpl_mainLoopScheduling, "CTickSource::sliceWait")
            << "        cur:" << current << " nextSlice:" << m_nextSlice;
        if (difference >= 0)
            break;
        MP_TRACE(mpl_mainLoopScheduling, "CTickSource::sliceWait") << "SLEEPING at:" << current;
        if (m_machineClock) {
            // The machine's clock is the monotonic one: the worker sleeps to the slice's
            // start itself, as a bare timer loop would, with no lock to take again on waking.
            // A stop is seen by the slice's start at the latest.
            if (m_interrupted.load(std::memory_order_acquire))
                return;
            const timespec start{static_cast<time_t>(m_nextSlice / 1000),
                                 static_cast<long>(m_nextSlice % 1000) * 1000000};
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &start, nullptr) == EINTR) {
            }
            if (m_interrupted.load(std::memory_order_acquire))
                return;
        } else {
            std::unique_lock<std::mutex> lk(m_lock);
            if (m_interrupted.load(std::memory_order_relaxed))
                return;
            const auto deadline = Platform::Sync::Clock::TimePoint(std::chrono::milliseconds(m_nextSlice));
            m_clock.waitUntil(lk, m_cv, deadline);
            if (m_interrupted.load(std::memory_order_relaxed))
                return;
        }
        MP_TRACE(mpl_mainLoopScheduling, "CTickSource::sliceWait") << "WAKED UP at:" << now();
    }
    if (difference > kLeapThresholdMs) {
        m_nextSlice = current;
        m_leaps.fetch_add(1, std::memory_order_relaxed);
        MP_TRACE(mpl_mainLoop, "CTickSource::sliceWait")
            << "GIANT TIME LEAP " << m_nextSlice << " next2cur:" << difference;
    }
    const std::uint64_t media = m_mediaTime.load(std::memory_order_relaxed) + kSliceSamples;
    m_mediaTime.store(media, std::memory_order_release);
    m_flag120 = media >= m_next120;
    if (m_flag120)
        m_next120 += kSliceSamples;
    m_flag240 = media >= m_next240;
    if (m_flag240)
        m_next240 += 2 * kSliceSamples;
    m_nextSlice += kSliceMs;
}

bool CTickSource::stampTest(std::atomic<std::uint64_t>& stamp) const
{
    const std::uint64_t media = mediaTime();
    std::uint64_t seen = stamp.load();
    if (seen == media)
        return false;
    return stamp.compare_exchange_strong(seen, media);
}
