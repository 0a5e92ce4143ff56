// The call distributor served in the bench's process, in a translation unit of its own: the
// distributor's connection header and the outbound module's bring two type libraries that
// name one category.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <filesystem>
#include <memory>
#include <string>

namespace OutboundPacing {

// While it lives, the engine's remote accessor and facade engine are stand-ins.
class CDistributorStandIns {
public:
    CDistributorStandIns();
    ~CDistributorStandIns();
    CDistributorStandIns(const CDistributorStandIns&) = delete;
    CDistributorStandIns& operator=(const CDistributorStandIns&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Seeds a fresh SQLite database with one queue of the given type and its member agents
// ("agent0", ...), points the distributor's settings at it and opens a connection, which
// starts the engine.
Platform::ComPtr<KELvo::Acd::IACDConnection> StartDistributor(const std::filesystem::path& file, const char* queueId,
                                                              int queueType, int agents);

// Waits (a minute at most) until the engine and its database are let go.
bool DistributorStopped();

} // namespace OutboundPacing
