#include "Components/Mmc/Tally/ClearLogPlan.h"

#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/TallyStrings.h"

#include <algorithm>
#include <cmath>

namespace KELvo::Tally {

namespace {

// 23:59:59.999 as a fraction of a day.
constexpr double kLastMoment = (Platform::kSecondsPerDay * 1000.0 - 1.0) / (Platform::kSecondsPerDay * 1000.0);

std::u16string Decimal(std::int64_t v)
{
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

std::vector<std::u16string> ElapsedValues(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    return {Decimal(seconds / 3600), Decimal(seconds / 60 % 60), Decimal(seconds % 60)};
}

} // namespace

Platform::DATE LatestClearDay(Platform::DATE utcNow)
{
    return std::floor(utcNow);
}

Platform::DATE PickableClearDay(Platform::DATE picked, Platform::DATE latest)
{
    return picked > latest ? latest : picked;
}

Platform::DATE ClearLimit(Platform::DATE chosenDay)
{
    return std::floor(chosenDay) + kLastMoment;
}

ClearLogPlan PlanClearLog(Platform::DATE chosenDay, std::optional<Platform::DATE> firstLogged, bool fastBatch)
{
    ClearLogPlan plan;
    plan.limit = ClearLimit(chosenDay);
    if (!firstLogged) {
        plan.nothingToDelete = true;
        return plan;
    }
    // A first date exactly on a quarter day moves to the next one as well.
    plan.firstDate = (std::floor(4.0 * *firstLogged) + 1.0) / 4.0;
    if (plan.limit < plan.firstDate) {
        plan.nothingToDelete = true;
        plan.firstDate = 0;
        return plan;
    }
    const double span = plan.limit - plan.firstDate;
    plan.step = std::max(0.05 * span, kClearMinimumStep);
    if (fastBatch) {
        plan.progressMax = 1;
        plan.firstBatch = plan.limit;
    } else {
        plan.progressMax = static_cast<int>(std::clamp(std::floor(4.0 * span + 1.0), 1.0, double(kClearProgressCeiling)));
        plan.firstBatch = plan.firstDate;
    }
    return plan;
}

Platform::DATE NextClearBatch(const ClearLogPlan& plan, Platform::DATE batchLimit)
{
    return std::min(batchLimit + plan.step, plan.limit);
}

std::vector<Platform::DATE> ClearBatches(const ClearLogPlan& plan)
{
    std::vector<Platform::DATE> batches;
    if (plan.nothingToDelete) return batches;
    for (Platform::DATE b = plan.firstBatch;; b = NextClearBatch(plan, b)) {
        batches.push_back(b);
        if (IsLastClearBatch(plan, b)) break;
    }
    return batches;
}

std::u16string FormatTallyText(std::u16string_view format, const std::vector<std::u16string>& values)
{
    std::u16string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == u'%') {
            out += u'%';
            i = j;
            continue;
        }
        const bool zero = format[j] == u'0';
        std::size_t width = 0;
        while (j < format.size() && format[j] >= u'0' && format[j] <= u'9') width = width * 10 + (format[j++] - u'0');
        if (j == format.size() || (format[j] != u'd' && format[j] != u's')) {
            out += format[i]; // not a placeholder: kept as text
            continue;
        }
        std::u16string value = next < values.size() ? values[next] : std::u16string();
        ++next;
        if (value.size() < width) value.insert(0, width - value.size(), zero && format[j] == u'd' ? u'0' : u' ');
        out += value;
        i = j;
    }
    return out;
}

std::u16string ClearLogText(unsigned id, std::int64_t elapsedSeconds, Platform::EventLog::LANGID language)
{
    return FormatTallyText(TallyText(id, language), ElapsedValues(elapsedSeconds));
}

std::u16string ClearLogErrorText(std::int64_t elapsedSeconds, int nativeCode, std::u16string_view sqlState,
                                 std::u16string_view description, Platform::EventLog::LANGID language)
{
    std::vector<std::u16string> values = ElapsedValues(elapsedSeconds);
    values.push_back(Decimal(nativeCode));
    values.emplace_back(sqlState);
    values.emplace_back(description);
    return FormatTallyText(TallyText(IDS_CLEAR_ERRORS, language), values);
}

} // namespace KELvo::Tally
