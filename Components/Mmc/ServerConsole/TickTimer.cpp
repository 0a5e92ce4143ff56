/*
 * Shares one periodic timer among registered clients and uses the process's own processor load to
 * decide when their idle work may run. Each Tick updates the load, calls the tick clients, and
 * then calls the idle clients or holds them back. The lists keep bare pointers, so a client has to
 * unregister before it is destroyed. It may do so from inside its own call.
 */
#include "Components/Mmc/ServerConsole/TickTimer.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

std::uint64_t Microseconds(const timeval& tv)
{
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u + static_cast<std::uint64_t>(tv.tv_usec);
}

bool Contains(const std::vector<CTimerClient*>& list, const CTimerClient* client)
{
    return std::find(list.begin(), list.end(), client) != list.end();
}

} // namespace

void CProcessCpuLoad::Start()
{
    kernel_ = user_ = 0;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        kernelUs_ = Microseconds(usage.ru_stime);
        userUs_ = Microseconds(usage.ru_utime);
    }
    wall_ = std::chrono::steady_clock::now();
}

HRESULT CProcessCpuLoad::Update()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return HRESULT_FROM_WIN32(errno);
    const auto now = std::chrono::steady_clock::now();
    const auto wall = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - wall_).count());
    // Avoids a division by zero; the old baseline stays, so the time used so far counts in the
    // next update.
    if (wall == 0) return S_OK;
    const std::uint64_t kernel = Microseconds(usage.ru_stime), user = Microseconds(usage.ru_utime);
    // 150000 microseconds of processor time in a second give 15. Several busy threads can bring
    // the result above 100.
    kernel_ = static_cast<std::uint32_t>((kernel - kernelUs_) * 100 / wall);
    user_ = static_cast<std::uint32_t>((user - userUs_) * 100 / wall);
    wall_ = now;
    kernelUs_ = kernel;
    userUs_ = user;
    return S_OK;
}

void CTickTimer::Acquire()
{
    if (holders_++ == 0 && driver_) driver_(true);
}

void CTickTimer::Release()
{
    // An extra Release is ignored; otherwise the unsigned count would wrap and the timer could not
    // be started again by Acquire.
    if (holders_ == 0) return;
    if (--holders_ == 0 && driver_) driver_(false);
}

void CTickTimer::Register(CTimerClient* client)
{
    if (!client) return;
    // The lists are checked separately: a client that left one by setting done is added back there
    // without being doubled in the other.
    if (!Contains(ticks_, client)) ticks_.push_back(client);
    if (!Contains(idles_, client)) idles_.push_back(client);
}

void CTickTimer::Unregister(CTimerClient* client)
{
    // During a walk the entry is only blanked, so the walk's place stays right; the walk
    // drops blanks when it ends.
    for (auto* list : {&ticks_, &idles_}) {
        if (walking_) std::replace(list->begin(), list->end(), client, static_cast<CTimerClient*>(nullptr));
        else list->erase(std::remove(list->begin(), list->end(), client), list->end());
    }
}

bool CTickTimer::InTickList(const CTimerClient* client) const { return client && Contains(ticks_, client); }
bool CTickTimer::InIdleList(const CTimerClient* client) const { return client && Contains(idles_, client); }

void CTickTimer::Walk(std::vector<CTimerClient*>& list, bool idle, std::uint32_t time)
{
    // A count, not a flag: a client that runs an event loop can bring a nested Tick, and only the
    // outermost walk may remove blanks.
    ++walking_;
    // Clients registered during the walk wait for the next tick.
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count && i < list.size(); ++i) {
        // Read by index, since a Register inside the call may move the list's storage.
        CTimerClient* client = list[i];
        if (!client) continue;
        // Cleared before each call, so a mark left from the other list does not remove the client
        // from this one.
        client->done = false;
        if (idle) client->OnIdle(time);
        else client->OnTick(time);
        // The client may have unregistered itself in the call.
        if (list[i] == client && client->done) list[i] = nullptr;
    }
    if (--walking_ == 0) {
        for (auto* l : {&ticks_, &idles_}) l->erase(std::remove(l->begin(), l->end(), nullptr), l->end());
    }
}

void CTickTimer::Tick(std::uint32_t time)
{
    (void)load_.Update();
    Walk(ticks_, false, time);
    // A failed update leaves the last percentages, which then decide again.
    const std::uint32_t load = load_.KernelPercent() + load_.UserPercent();
    if (load >= kBusyLoad) {
        // One tick at load 40 sets the back-off to 5; if the load then falls, five more ticks are
        // withheld and the sixth runs the idle clients. Ticks that are still busy count it down
        // too.
        if (backoff_ > 0) --backoff_;
        else backoff_ = load / 8;
        return;
    }
    if (backoff_ > 0) {
        --backoff_;
        return;
    }
    Walk(idles_, true, time);
}

} // namespace KELvo::ServerConsole
