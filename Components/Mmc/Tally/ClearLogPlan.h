// The plan of a Clear Log run without its dialog: the limit of the chosen day, the first
// date the log reports rounded to a quarter day, the width of the slices the calls are
// deleted in and the progress bar's range; and the texts of the dialog's log box.
#pragma once
#include "Platform/Com/DateTime.h"
#include "Platform/EventLog/MessageTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Tally {

// The progress bar's range is 16 bits wide.
inline constexpr int kClearProgressCeiling = 65535;
// No slice is narrower than six hours.
inline constexpr double kClearMinimumStep = 0.25;

// The last day that may be chosen: today (UTC) at 00:00:00.000, from the UTC time now.
Platform::DATE LatestClearDay(Platform::DATE utcNow);
// The day the picker keeps: a day after the latest springs back to the latest.
Platform::DATE PickableClearDay(Platform::DATE picked, Platform::DATE latest);
// The last moment a run deletes: the chosen day at 23:59:59.999.
Platform::DATE ClearLimit(Platform::DATE chosenDay);

struct ClearLogPlan {
    bool nothingToDelete = false; // the log is empty, or its first call is after the limit
    Platform::DATE limit = 0;     // the chosen day's last moment
    Platform::DATE firstDate = 0; // the log's first date rounded up to the next quarter day
    double step = kClearMinimumStep; // the width of a slice in days
    int progressMax = 1;          // the progress bar runs from 0 to this, one step per slice
    Platform::DATE firstBatch = 0; // the limit of the first slice
};

// `firstLogged` is what the log reports as the start of its oldest call (none when empty).
// With `fastBatch` one slice goes up to the limit; otherwise slices of 5 % of the span,
// none narrower than six hours, start at the rounded first date.
ClearLogPlan PlanClearLog(Platform::DATE chosenDay, std::optional<Platform::DATE> firstLogged, bool fastBatch);

// The limit of the slice after the one that ended at `batchLimit`: one step on, never past
// the plan's limit.
Platform::DATE NextClearBatch(const ClearLogPlan& plan, Platform::DATE batchLimit);
// Whether the slice that ended at `batchLimit` was the last.
inline bool IsLastClearBatch(const ClearLogPlan& plan, Platform::DATE batchLimit) { return plan.limit <= batchLimit; }
// Every slice limit of the plan in order (none when there is nothing to delete).
std::vector<Platform::DATE> ClearBatches(const ClearLogPlan& plan);

// The log box's texts: 147, 148 and 149 with the elapsed time; 150 with it and the
// database's native code, SQL state and description; in the language (0: the module's).
std::u16string ClearLogText(unsigned id, std::int64_t elapsedSeconds, Platform::EventLog::LANGID language = 0);
std::u16string ClearLogErrorText(std::int64_t elapsedSeconds, int nativeCode, std::u16string_view sqlState,
                                 std::u16string_view description, Platform::EventLog::LANGID language = 0);

// Printf-style placeholders of the string table (%d with a width and a 0 flag, %s, %%),
// filled in order; a placeholder without a value is left out.
std::u16string FormatTallyText(std::u16string_view format, const std::vector<std::u16string>& values);

} // namespace KELvo::Tally
