// What the scheduler hands out about its tasks: schedule items, snapshot copies of one task
// taken when the item is made, and enumerators over a snapshot of the task ids whose items
// are fetched through the scheduler's Item when they are reached. A task removed since the
// snapshot gives an empty entry that still counts as fetched.
#pragma once
#include "Components/Loom/Loom.h"
#include "Components/Loom/Scheduler/TaskStore.h"
#include "Platform/Com/Enum.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KELvo::Scheduler {

// A new item over a copy of the task.
ComPtr<IScheduleItem> MakeScheduleItem(const StoredTask& task);

// An enumerator over the ids, in their order, whose elements come from tasks->Item with the
// id as text. It answers IEnumScheduleItem and IEnumVARIANT (elements as VT_DISPATCH).
ComPtr<IEnumScheduleItem> MakeScheduleItemEnum(ComPtr<IScheduledTasks> tasks, std::vector<std::int32_t> ids);
ComPtr<Platform::IEnumVARIANT> MakeScheduleItemVariantEnum(ComPtr<IScheduledTasks> tasks,
                                                           std::vector<std::int32_t> ids);

} // namespace KELvo::Scheduler
