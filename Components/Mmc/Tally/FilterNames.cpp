#include "Components/Mmc/Tally/FilterNames.h"

#include <algorithm>
#include <cwctype>

namespace KELvo::Tally {

namespace {

bool Taken(const std::vector<std::u16string>& names, std::u16string_view candidate, std::optional<std::size_t> ignore)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (i != ignore && names[i] == candidate) return true;
    return false;
}

} // namespace

std::u16string NewFilterName(const std::vector<std::u16string>& names, std::u16string_view first, std::u16string_view prefix)
{
    std::u16string candidate(first);
    for (unsigned counter = 1; Taken(names, candidate, std::nullopt);) {
        ++counter;
        candidate = std::u16string(prefix);
        for (char c : std::to_string(counter)) candidate += static_cast<char16_t>(c);
    }
    return candidate;
}

std::u16string MakeUniqueFilterName(std::u16string_view name, const std::vector<std::u16string>& names,
                                    std::optional<std::size_t> ignore)
{
    std::u16string candidate(name);
    while (!candidate.empty() && std::iswspace(static_cast<wint_t>(candidate.back()))) candidate.pop_back();
    while (Taken(names, candidate, ignore)) candidate += u'*';
    return candidate;
}

} // namespace KELvo::Tally
