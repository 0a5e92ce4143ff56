#pragma once
// The media processor's time base: wall-clock time cut into 15-ms slices, and the media
// time, a count of samples at 8000 per second that advances by exactly 120 samples per slice
// run however late the slice ran. Two flags tell the worker when media time crossed a
// 120-sample and a 240-sample boundary; the second drives the scheduling pass. A worker far
// behind (more than three slices) skips the missed slices instead of running them back to
// back.
//
// The worker sleeps to the absolute start of the next slice on the given clock, so the
// slices keep their pace whatever a pass costs, and tests drive it with a virtual clock. On
// the machine's own clock it sleeps on the monotonic clock directly.
#include "Platform/Sync/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CTickSource {
public:
    static constexpr std::int64_t kSliceMs = 15;
    static constexpr std::int64_t kLeapThresholdMs = 3 * kSliceMs;
    static constexpr std::uint64_t kSliceSamples = 120;

    explicit CTickSource(Platform::Sync::Clock& clock);
    ~CTickSource();
    CTickSource(const CTickSource&) = delete;
    CTickSource& operator=(const CTickSource&) = delete;

    // Media time 0, the first slice one slice length from now. Called by the worker.
    void start();
    // Milliseconds on the clock.
    std::int64_t now() const;
    // Waits for the next slice, then advances media time and sets the boundary flags.
    // Returns early, without advancing, once interrupt() was called.
    void sliceWait();
    // Ends the current and every later wait (the processor is stopping): at once on a clock
    // of the caller's, by the start of the slice waited for on the machine's clock.
    void interrupt();
    // Lets the waits wait again after an interrupt (the processor starts anew).
    void rearm();

    std::uint64_t mediaTime() const { return m_mediaTime.load(std::memory_order_acquire); }
    bool crossed120() const { return m_flag120; }
    bool crossed240() const { return m_flag240; }
    std::int64_t nextSliceStart() const { return m_nextSlice; }
    // How many times missed time was skipped since start.
    std::uint64_t leaps() const { return m_leaps.load(std::memory_order_relaxed); }

    // For nodes that act at most once per pass: true, with the stamp set to the media time,
    // unless the stamp already holds it.
    bool stampTest(std::atomic<std::uint64_t>& stamp) const;

private:
    Platform::Sync::Clock& m_clock;
    std::int64_t m_nextSlice = 0;
    std::atomic<std::uint64_t> m_mediaTime{0};
    std::atomic<std::uint64_t> m_leaps{0};
    std::uint64_t m_next120 = 0;
    std::uint64_t m_next240 = 0;
    bool m_flag120 = false;
    bool m_flag240 = false;

    std::mutex m_lock;
    std::condition_variable m_cv;
    const bool m_machineClock; // the clock is Platform::Sync::SteadyClock
    std::atomic<bool> m_interrupted{false};
    bool m_attached = false;
};
