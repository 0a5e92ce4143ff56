/*
 * Reads the call distributor's queues for the pages that list them. OpenDistributorQueues supplies
 * the collection, ReadQueueCollection turns it into entries of identifier and display name, and
 * SortQueuesByName orders those entries in place. The COM calls go through CheckComResult, so a
 * caller handles failure as a raised error, not as a return value.
 */
#include "Components/ScenarioEditor/FlowStepQueue/DistributorQueues.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

namespace KELvo::Queue {

CDistributorQueues OpenDistributorQueues()
{
    CDistributorQueues out;
    CheckComResult(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Acd::IID_IACDConnection, out.Connection.PutVoid()));
    CheckComResult(out.Connection->OpenSupervisorSession(out.Session.Put()));
    CheckComResult(out.Session->get_Queues(out.Queues.Put()));
    return out;
}

void ReadQueueCollection(Acd::IACDQueueCollection* queues, std::vector<CQueueEntry>& out)
{
    std::int32_t count = 0;
    CheckComResult(queues->get_Count(&count));
    // Positions in the collection start at 0, so an empty collection appends nothing and raises
    // nothing.
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<Acd::IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        CQueueEntry entry;
        CheckComResult(queue->get_QueueID(&entry.QueueID));
        CheckComResult(queue->get_DisplayName(&entry.DisplayName));
        // Added once both properties are read, so a failure never leaves a half-filled entry in
        // out.
        out.push_back(std::move(entry));
    }
}

void SortQueuesByName(std::vector<CQueueEntry>& queues)
{
    std::stable_sort(queues.begin(), queues.end(), [](const CQueueEntry& a, const CQueueEntry& b) {
        return QString::localeAwareCompare(FlowStep::ToQString(a.DisplayName), FlowStep::ToQString(b.DisplayName)) < 0;
    });
}

} // namespace KELvo::Queue
