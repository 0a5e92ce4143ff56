// The machine-wide lock over the conference set. Adding a conference and removing a whole
// one hold it from reading the set to the commit, so two of them, in one process or in
// several, never take the same number or write over each other's set.
#pragma once
#include "Platform/Sync/KernelObjects.h"

namespace KELvo::Conferences {

inline constexpr char kConferenceSetLockName[] = "Global\\KelvoMeetingBook-ConferenceSet";

class CConferenceSetLock {
public:
    // Waits for the lock; a holder that died leaves it to the next one (its batch was never
    // committed). Raises ComError when the lock cannot be made or is not had in time.
    CConferenceSetLock();
    ~CConferenceSetLock();
    CConferenceSetLock(const CConferenceSetLock&) = delete;
    CConferenceSetLock& operator=(const CConferenceSetLock&) = delete;

private:
    Platform::Sync::Mutex m_mutex;
};

} // namespace KELvo::Conferences
