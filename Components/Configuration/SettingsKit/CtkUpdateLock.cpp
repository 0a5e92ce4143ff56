#include "Components/Configuration/SettingsKit/CtkUpdateLock.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo {

namespace {

constexpr std::uint32_t kErrorLockViolation = 33;
// How often a bounded wait tries again.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);

Platform::HRESULT FromErrno(int e)
{
    return HresultFromWin32(e == EACCES || e == EPERM ? Platform::ERROR_ACCESS_DENIED : Platform::ERROR_GEN_FAILURE);
}

} // namespace

std::filesystem::path CtkUpdateLockPath()
{
    return Platform::RunDir() / "KELvo_CtkUpdateLock";
}

CtkUpdateLock::CtkUpdateLock(Platform::Sync::Clock& clock) : m_clock(clock)
{
    const std::filesystem::path path = CtkUpdateLockPath();
    if (int e = Platform::MakeStateFolder(path.parent_path())) ThrowComError(FromErrno(e));
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (m_fd < 0) ThrowComError(FromErrno(errno));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        ThrowComError(HresultFromWin32(Platform::ERROR_ACCESS_DENIED));
    }
    // The first opener sets what its umask may have taken away and shares it with the group.
    if (st.st_uid == ::geteuid()) {
        const gid_t group = Platform::ServerGroup();
        if (group != static_cast<gid_t>(-1) && st.st_gid != group && ::fchown(m_fd, static_cast<uid_t>(-1), group) != 0) {
            // Not a member of the server's group: the file keeps the creator's group.
        }
        ::fchmod(m_fd, 0660);
    }
}

CtkUpdateLock::~CtkUpdateLock()
{
    Release();
    if (m_fd >= 0) ::close(m_fd);
}

Platform::HRESULT CtkUpdateLock::Acquire(std::uint32_t timeoutMs)
{
    if (m_held) return Platform::S_OK;
    const auto deadline = m_clock.deadlineAfter(timeoutMs);
    std::mutex mutex;
    std::condition_variable cv;
    // A clock that jumps wakes the waits it knows of.
    struct Attachment {
        Platform::Sync::Clock& clock;
        std::mutex& mutex;
        std::condition_variable& cv;
        Attachment(Platform::Sync::Clock& c, std::mutex& m, std::condition_variable& v) : clock(c), mutex(m), cv(v)
        {
            clock.attach(mutex, cv);
        }
        ~Attachment() { clock.detach(mutex, cv); }
    } attachment(m_clock, mutex, cv);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return Platform::S_OK;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return FromErrno(errno);
        std::unique_lock lock(mutex);
        const auto now = m_clock.now();
        if (now >= deadline) return HresultFromWin32(kErrorLockViolation);
        m_clock.waitUntil(lock, cv, deadline - now < kRetryInterval ? deadline : now + kRetryInterval);
    }
}

void CtkUpdateLock::Release() noexcept
{
    if (!m_held) return;
    ::flock(m_fd, LOCK_UN);
    m_held = false;
}

} // namespace KELvo
