/*
 * Fetches texts from the module's string table and fills in their markers, and turns numbers into
 * UTF-16 digits.
 */
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"

#include "Components/Common/Module/ModuleStrings.h"

namespace KELvo::FlowStep {

Platform::Bstr ModuleText(unsigned id, std::u16string_view marker, std::u16string_view value)
{
    std::u16string text(LoadModuleString(id).View());
    if (marker.empty()) return Platform::Bstr(std::move(text));
    // The search resumes after the inserted value, so a value that contains the marker is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(marker); at != std::u16string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return Platform::Bstr(std::move(text));
}

std::u16string DecimalText(std::int64_t n)
{
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace KELvo::FlowStep
