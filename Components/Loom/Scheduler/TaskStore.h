// The task store: the scheduler's tasks kept in the user properties database, in the
// property group "Tasks", so that they outlive the scheduler process. One folder per task,
// named by its id in decimal, holds "ConfigURL", "ServiceName", "Parameters" and "Time"
// (the schedule's description text); the folder "TasksSet" holds "IDs" (every kept id in
// ascending order, each followed by '|') and "LastID" (the last id handed out).
//
// Every change runs in one batch of the group, aborted when a step fails, so a failure in
// the middle leaves the store as it was. The store is used under the scheduler's lock only.
#pragma once
#include "Components/Loom/Recurrence/ScheduleDescription.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Scheduler {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

inline constexpr char16_t kTasksGroup[] = u"Tasks";
inline constexpr char16_t kIndexFolder[] = u"TasksSet";

// One task as the store keeps it.
struct StoredTask {
    std::int32_t id = 0;
    ScheduleDescription schedule;
    Bstr configUrl;
    Bstr serviceName;
    Bstr parameters;
};

// The number a text starts with, as the store's texts are read: leading blanks, an
// optional sign, then decimal digits; 0 when there are none. Out-of-range values saturate.
std::int32_t LeadingNumber(std::u16string_view text);

// The "IDs" text of the ids, which must be in ascending order: "3|5|"; "" for none.
std::u16string FormatTaskIds(const std::vector<std::int32_t>& ids);

// The ids an "IDs" text names, in its order. Only numbers closed by '|' count: the text
// after the last separator is ignored.
std::vector<std::int32_t> ParseTaskIds(std::u16string_view text);

class CTaskStore {
public:
    explicit CTaskStore(ComPtr<IPropertyGroup> group);

    struct Loaded {
        std::map<std::int32_t, StoredTask> tasks; // by id; a repeated id keeps the last read
        std::int32_t lastId = 0;
        HRESULT indexResult = Platform::S_OK; // the failure to read "IDs" (no tasks then)
    };
    // The kept tasks and the last id. A task whose folder cannot be read is skipped and
    // left in the store. Never throws for the store's content.
    Loaded LoadTasks() const;

    // The following throw ComError with the property store's failure, after aborting the
    // batch they opened.
    void WriteTask(const StoredTask& task) const;
    void WriteTaskIndex(const std::vector<std::int32_t>& ids, std::int32_t lastId) const;
    // Erases the folders of `erased` and puts "IDs" = the remaining ids, in one batch;
    // "LastID" stays.
    void EraseTasks(const std::vector<std::int32_t>& erased, const std::vector<std::int32_t>& remaining) const;
    // Erases one task's folder alone ("IDs" does not name it).
    void EraseFolder(std::int32_t id) const;

private:
    StoredTask ReadTask(std::int32_t id) const;
    Bstr ReadString(const Bstr& folder, const Bstr& name) const;

    ComPtr<IPropertyGroup> group_;
};

} // namespace KELvo::Scheduler
