// The one subscriber of the process to the distributor's supervisor notifications: it knows
// the queues and agents the distributor has and passes every creation and deletion on to
// its listeners (the facades and the agents monitor). Its users share one watcher, made
// with the first use and destroyed with the last.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <mutex>
#include <vector>

namespace KELvo::Acd::Portal {

// Told of the distributor's queues and agents. Called under the watcher's lock, one call at
// a time and in order: a listener must not register or unregister from inside a call.
class ISupervisorListener {
public:
    virtual void QueueCreated(const Platform::Bstr& queueId) = 0;
    virtual void QueueDeleted(const Platform::Bstr& queueId) = 0;
    virtual void AgentCreated(const Platform::Bstr& agentId) = 0;
    virtual void AgentDeleted(const Platform::Bstr& agentId) = 0;
    // Everything known so far: at registration, and when the distributor replays its lists.
    virtual void Init(const std::vector<Platform::Bstr>& queueIds, const std::vector<Platform::Bstr>& agentIds) = 0;

protected:
    ~ISupervisorListener() = default;
};

class CSupervisorEventsSink;

class CSupervisorSessionWatcher {
public:
    ~CSupervisorSessionWatcher();
    CSupervisorSessionWatcher(const CSupervisorSessionWatcher&) = delete;
    CSupervisorSessionWatcher& operator=(const CSupervisorSessionWatcher&) = delete;

    // One more use of the process's watcher, made for the first: a distributor connection,
    // a supervisor session on it and the sink advised on the session. A failure raises its
    // error, counts nothing, and the next use tries again.
    static CSupervisorSessionWatcher& Acquire();
    // One use less; the last destroys the watcher, which stops listening.
    static void Release() noexcept;

    // The listener hears Init with the current lists at once, then every change; a listener
    // registered twice is told once. Once the last listener has gone the watcher listens no
    // more and takes no new listeners until it is made again.
    void Register(ISupervisorListener* listener);
    void Unregister(ISupervisorListener* listener);

    // The sink the distributor notifies (for tests and the process's own use); null once the
    // watcher has stopped listening.
    Platform::ComPtr<IACDSupervisorNotification> Notifications();

private:
    CSupervisorSessionWatcher();

    std::mutex lock_;
    Platform::ComPtr<CSupervisorEventsSink> sink_;
};

// One use of the watcher for an object's life.
class CSupervisorWatcherUse {
public:
    CSupervisorWatcherUse() : watcher_(CSupervisorSessionWatcher::Acquire()) {}
    ~CSupervisorWatcherUse() { CSupervisorSessionWatcher::Release(); }
    CSupervisorWatcherUse(const CSupervisorWatcherUse&) = delete;
    CSupervisorWatcherUse& operator=(const CSupervisorWatcherUse&) = delete;
    CSupervisorSessionWatcher* operator->() const { return &watcher_; }

private:
    CSupervisorSessionWatcher& watcher_;
};

} // namespace KELvo::Acd::Portal
