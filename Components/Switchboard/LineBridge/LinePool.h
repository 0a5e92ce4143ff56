// The line work pool: work for one line runs one item at a time in arrival order, work
// for different lines in parallel, on threads the pool starts as lines need them, up to
// its maximum, and ends when it is destroyed.
#pragma once
#include "Platform/Telephony/Connection.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace KELvo {

class CCrewMgr {
public:
    // 0: the smaller of the physical memory in megabytes and 20 per processor; a value
    // below 4 is raised to 4.
    explicit CCrewMgr(unsigned maxThreads);
    ~CCrewMgr();
    CCrewMgr(const CCrewMgr&) = delete;
    CCrewMgr& operator=(const CCrewMgr&) = delete;

    // Runs the line's ReceiveData(data) on a worker; false for a null line or a stopped pool.
    bool AddWork(Platform::Telephony::CTSPIConnection* line, Platform::DWORD data);
    // Lets the running items end, drops the waiting ones and ends the workers; later work
    // is refused. Called while the pool's owner is still alive (its device's shutdown),
    // so that no worker holds the last reference to a line, and through it to the owner,
    // when the owner goes: a pool destroyed on one of its own workers cannot end them.
    void Stop();
    unsigned MaxThreads() const { return max_; }
    unsigned Threads();

private:
    struct Item {
        Platform::Telephony::TspPtr<Platform::Telephony::CTSPIConnection> key;
        Platform::DWORD data;
    };
    void Worker();

    unsigned max_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<Item> pending_;
    std::set<Platform::Telephony::CTSPIConnection*> busy_;
    std::map<Platform::Telephony::CTSPIConnection*, unsigned> counts_;
    std::vector<std::thread> threads_;
    unsigned busyThreads_ = 0;
    bool stopping_ = false;
};

} // namespace KELvo
