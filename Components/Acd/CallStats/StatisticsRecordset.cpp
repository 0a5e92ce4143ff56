/*
 * Looks agents and queues up by number; a returned pointer refers into the map and stays valid
 * until that entry is erased.
 */
#include "Components/Acd/CallStats/StatisticsRecordset.h"

namespace KELvo::CallStats {

const CVSDirectory::Agent* CVSDirectory::FindAgent(std::int32_t number) const
{
    const auto it = agents.find(number);
    return it == agents.end() ? nullptr : &it->second;
}

const CVSDirectory::Queue* CVSDirectory::FindQueue(std::int32_t number) const
{
    const auto it = queues.find(number);
    return it == queues.end() ? nullptr : &it->second;
}

} // namespace KELvo::CallStats
