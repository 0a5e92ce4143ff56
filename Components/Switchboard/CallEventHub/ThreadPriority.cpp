#include "Components/Switchboard/CallEventHub/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace KELvo {

namespace {

int NiceOf(int priority)
{
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
        return -15;
    if (priority > THREAD_PRIORITY_NORMAL)
        return -5;
    return 0;
}

int CurrentNice()
{
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno == 0 ? value : 0;
}

void SetNice(int value)
{
    // On Linux the nice value of PRIO_PROCESS with a thread id is that thread's alone.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), value);
}

} // namespace

void SetCurrentThreadPriority(int priority) noexcept { SetNice(NiceOf(priority)); }

CThreadPriorityGuard::CThreadPriorityGuard(int priority) noexcept : m_Priority(CurrentNice())
{
    SetCurrentThreadPriority(priority);
}

void CThreadPriorityGuard::Restore() noexcept
{
    if (m_restored)
        return;
    m_restored = true;
    SetNice(m_Priority);
}

} // namespace KELvo
