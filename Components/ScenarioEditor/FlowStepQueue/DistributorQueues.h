// The queues of the call distributor as the call-center pages list them: read through a
// supervisor session of the distributor's connection object, sorted by display name.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <vector>

namespace KELvo::Queue {

struct CQueueEntry {
    Platform::Bstr QueueID;
    Platform::Bstr DisplayName;
};

// The distributor's queue collection with the session it belongs to, which the page holds
// while it lives.
struct CDistributorQueues {
    Platform::ComPtr<Acd::IACDConnection> Connection;
    Platform::ComPtr<Acd::IACDSupervisorSession> Session;
    Platform::ComPtr<Acd::IACDQueueCollection> Queues;
};

// Creates the distributor's connection object (any server context), opens a supervisor
// session and takes its queues; raises the COM error of the first call that fails.
CDistributorQueues OpenDistributorQueues();
// Appends every queue of the collection to out in the collection's order; on a failure the
// queues read before it stay in out and the error is raised.
void ReadQueueCollection(Acd::IACDQueueCollection* queues, std::vector<CQueueEntry>& out);
// Sorted by display name in the user's locale, case-sensitive; entries of one name keep
// their order.
void SortQueuesByName(std::vector<CQueueEntry>& queues);

} // namespace KELvo::Queue
