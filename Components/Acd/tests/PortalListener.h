// A listener of the supervisor-session watcher that writes down what it hears, as lines
// ("agent created <id>", "init q:<id> a:<id>"), and the identifiers of queues and agents.
#pragma once
#include "Components/Acd/CCPortal/SupervisorWatcher.h"
#include "Testing/Wait.h"

#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {

using Platform::Bstr;

// Each callback becomes one line, appended in the order of arrival under a lock, so callbacks may
// come on other threads while a case polls. Lines are never removed: waits also see what came
// earlier.
class CListener final : public Portal::ISupervisorListener {
public:
    void QueueCreated(const Bstr& id) override { Add("queue created " + id.Utf8()); }
    void QueueDeleted(const Bstr& id) override { Add("queue deleted " + id.Utf8()); }
    void AgentCreated(const Bstr& id) override { Add("agent created " + id.Utf8()); }
    void AgentDeleted(const Bstr& id) override { Add("agent deleted " + id.Utf8()); }
    // The whole snapshot makes a single line, queues before agents, each in the order given:
    // queues 1 and 2 with agent 7 give "init q:1 q:2 a:7", and two empty lists give just "init".
    void Init(const std::vector<Bstr>& queues, const std::vector<Bstr>& agents) override
    {
        std::string line = "init";
        for (const auto& q : queues) line += " q:" + q.Utf8();
        for (const auto& a : agents) line += " a:" + a.Utf8();
        Add(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard g(lock_);
        return lines_;
    }
    // Whether a line holding the text comes.
    bool WaitForText(const std::string& text)
    {
        // The lock is taken anew for each poll and not held across the wait, or Add could never
        // get in. The match is by substring, so "agent created 1" is also satisfied by "agent
        // created 12".
        return Testing::Eventually([&] {
            std::lock_guard g(lock_);
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    bool WaitFor(std::size_t n)
    {
        return Testing::Eventually([&] {
            std::lock_guard g(lock_);
            return lines_.size() >= n;
        });
    }

private:
    void Add(std::string line)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Gives the identifier in the same UTF-8 form as the listener's lines, so a case can wait for
// "queue created " followed by it.
inline std::string IdOf(IACDQueue* q)
{
    Bstr id;
    q->get_QueueID(&id);
    return id.Utf8();
}
inline std::string IdOf(IACDAgent* a)
{
    Bstr id;
    a->get_AgentID(&id);
    return id.Utf8();
}

} // namespace KELvo::Acd::Tests
