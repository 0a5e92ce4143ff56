#include "Components/Switchboard/LineBridge/LinePool.h"
#include "Components/Switchboard/LineBridge/TspCounters.h"

#include <unistd.h>

#include <algorithm>

namespace KELvo {

namespace T = Platform::Telephony;

CCrewMgr::CCrewMgr(unsigned maxThreads)
{
    if (maxThreads == 0) {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        unsigned long long megabytes = pages > 0 && pageSize > 0
                                           ? static_cast<unsigned long long>(pages) * pageSize / (1024 * 1024)
                                           : 0;
        unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        maxThreads = static_cast<unsigned>(std::min<unsigned long long>(megabytes ? megabytes : 20ull * processors,
                                                                        20ull * processors));
    }
    max_ = std::max(4u, maxThreads);
}

CCrewMgr::~CCrewMgr()
{
    Stop();
}

void CCrewMgr::Stop()
{
    std::vector<std::thread> threads;
    std::deque<Item> dropped;
    {
        std::lock_guard g(lock_);
        stopping_ = true;
        threads.swap(threads_);
        dropped.swap(pending_);
        counts_.clear();
    }
    work_.notify_all();
    for (auto& t : threads)
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // a worker stopping its own pool ends after its item
        else
            t.join();
    for (std::size_t i = 0; i < dropped.size(); ++i)
        ChangeTspCounter(TspCounter::WorkItems, -1);
    // The lines of the dropped items are released here, with no lock of the pool held.
}

unsigned CCrewMgr::Threads()
{
    std::lock_guard g(lock_);
    return static_cast<unsigned>(threads_.size());
}

bool CCrewMgr::AddWork(T::CTSPIConnection* line, Platform::DWORD data)
{
    if (!line)
        return false;
    {
        std::lock_guard g(lock_);
        if (stopping_)
            return false;
        ChangeTspCounter(TspCounter::WorkItems, 1);
        pending_.push_back({T::TspPtr<T::CTSPIConnection>(line), data});
        ++counts_[line];
        const std::size_t lines = counts_.size();
        if (threads_.empty() || (lines > 2 && busyThreads_ + 1 >= threads_.size() && threads_.size() < max_))
            threads_.emplace_back([this] { Worker(); });
    }
    work_.notify_all();
    return true;
}

void CCrewMgr::Worker()
{
    std::unique_lock g(lock_);
    for (;;) {
        auto it = pending_.end();
        work_.wait(g, [&] {
            if (stopping_)
                return true;
            it = std::find_if(pending_.begin(), pending_.end(), [&](const Item& i) { return !busy_.count(i.key.Get()); });
            return it != pending_.end();
        });
        if (stopping_)
            return;
        Item item = std::move(*it);
        pending_.erase(it);
        busy_.insert(item.key.Get());
        ++busyThreads_;
        g.unlock();
        try {
            item.key->ReceiveData(item.data);
        } catch (...) {
            // A line's failure must not end the worker.
        }
        g.lock();
        --busyThreads_;
        busy_.erase(item.key.Get());
        if (auto count = counts_.find(item.key.Get()); count != counts_.end() && --count->second == 0)
            counts_.erase(count);
        else
            work_.notify_all();
        g.unlock();
        item.key = nullptr;
        ChangeTspCounter(TspCounter::WorkItems, -1);
        g.lock();
    }
}

} // namespace KELvo
