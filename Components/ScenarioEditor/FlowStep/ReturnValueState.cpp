/*
 * Checks script paths, turns the list of return values into text and back, and picks unused values
 * for new transitions.
 */
#include "Components/ScenarioEditor/FlowStep/ReturnValueState.h"

#include <sys/stat.h>

namespace KELvo::FlowStep {

unsigned CheckScriptPath(const Bstr& path, ScriptPathCheck check)
{
    // The first check that fails names the message, so a relative path is reported without the
    // file being looked up.
    if (path.Empty()) return IDS_RV_NO_PATH;
    if (path.View().front() != u'/') return IDS_RV_RELATIVE_PATH;
    if (check == ScriptPathCheck::Exists) {
        struct stat status {};
        if (::stat(path.Utf8().c_str(), &status) != 0) return IDS_RV_NO_FILE;
    }
    return 0;
}

std::u16string ReturnValuesText(const std::vector<std::uint32_t>& values)
{
    // The values 5 and 7 give 2|5|7|, the count first so that ReadReturnValues knows how many to
    // take.
    std::u16string text = DecimalText(static_cast<std::int64_t>(values.size())) + u'|';
    for (std::uint32_t value : values) text += DecimalText(value) + u'|';
    return text;
}

void ReadReturnValues(std::u16string_view text, std::vector<std::uint32_t>& values)
{
    values.clear();
    CTextArchive archive(text);
    const std::size_t n = archive.ReadCount();
    for (std::size_t i = 0; i < n; ++i) values.push_back(static_cast<std::uint32_t>(archive.ReadInt()));
}

std::uint32_t FindFreeReturnValue(const std::vector<std::uint32_t>& values)
{
    // With 1, 2 and 4 taken the answer is 3. A list of n values leaves at least one free among 1
    // to n + 1, so the loop ends.
    for (std::uint32_t candidate = 1;; ++candidate)
        if (std::find(values.begin(), values.end(), candidate) == values.end()) return candidate;
}

Bstr StringOfInput(const AA::CInput& input)
{
    if (!input.IsString()) return Bstr(u"");
    const Bstr& value = input.Value().Str();
    return value.IsNull() ? Bstr(u"") : value;
}

} // namespace KELvo::FlowStep
