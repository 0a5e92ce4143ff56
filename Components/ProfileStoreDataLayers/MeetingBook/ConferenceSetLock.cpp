#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceSetLock.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Sync/SyncTypes.h"

namespace KELvo::Conferences {

namespace {
// An operation holds the lock for one batch of the property store; far longer than that
// means the holder is stuck, and the caller gets a failure instead of a hang.
constexpr Platform::DWORD kLockWaitMs = 60000;
constexpr Platform::DWORD kErrorTimeout = 1460;
} // namespace

CConferenceSetLock::CConferenceSetLock()
{
    if (HRESULT hr = Platform::Sync::Mutex::Create(false, kConferenceSetLockName, m_mutex); Platform::FAILED(hr))
        ThrowComError(hr);
    const Platform::DWORD wait = Platform::Sync::Wait(m_mutex, kLockWaitMs);
    if (wait == Platform::Sync::WAIT_OBJECT_0 || wait == Platform::Sync::WAIT_ABANDONED_0) return;
    ThrowComErrorDescription(HresultFromWin32(kErrorTimeout),
                             "The conference set is held by another operation for too long");
}

CConferenceSetLock::~CConferenceSetLock() { m_mutex.Release(); }

} // namespace KELvo::Conferences
