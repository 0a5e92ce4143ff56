// The call distributor served in the bench's process, kept in a translation unit of its own:
// the distributor's headers and the campaign manager's bring two type libraries that name
// one category.
#pragma once
#include "Platform/Com/Guid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OutboundDnc {

// While it lives, creating the distributor's connection class gives a connection onto the
// process's distributor, with stand-ins of the remote accessor and the facade engine the
// distributor starts.
class CServedDistributor {
public:
    CServedDistributor();
    ~CServedDistributor();
    CServedDistributor(const CServedDistributor&) = delete;
    CServedDistributor& operator=(const CServedDistributor&) = delete;

private:
    struct StandIns;
    std::unique_ptr<StandIns> standIns_;
    Platform::DWORD cookie_ = 0;
};

// The distributor's settings: its database, stopped queues loaded, and at least and at most
// `queued` requests of a queue held in memory.
void WriteAcdSettings(const std::string& connectString, std::uint32_t queued);

// Makes the distributor's timers on the real clock, before a bench hands the module a
// virtual one: they outlive it.
void PrepareTimers();

// Whether the distributor's engine and database objects are all let go within a minute.
bool DistributorStopped();

} // namespace OutboundDnc
