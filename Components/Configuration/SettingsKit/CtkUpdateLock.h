// The machine-wide update lock through which the administrative programs take turns to edit
// and commit: an advisory lock (flock) on a file of the run folder, mode 0660 with the
// server's group, held on a descriptor of its own. Closing the descriptor, as the end of
// the holder's process does, releases it, so a holder that crashes never leaves it taken.
// flock has no time-out: a bounded wait retries at short intervals on the clock.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <filesystem>

namespace KELvo {

// The lock's file in the run folder.
std::filesystem::path CtkUpdateLockPath();

class CtkUpdateLock {
public:
    // Opens (creating when needed) the lock's file; raises the system error as an HRESULT.
    explicit CtkUpdateLock(Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance());
    ~CtkUpdateLock();
    CtkUpdateLock(const CtkUpdateLock&) = delete;
    CtkUpdateLock& operator=(const CtkUpdateLock&) = delete;

    bool Held() const { return m_held; }
    // Waits up to timeoutMs milliseconds (0xFFFFFFFF: without limit, 0: only tries).
    // S_OK when taken (or held already), 0x80070021 when the time ran out, else the
    // system error.
    Platform::HRESULT Acquire(std::uint32_t timeoutMs);
    // Releases the lock when held.
    void Release() noexcept;

private:
    Platform::Sync::Clock& m_clock;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace KELvo
