/*
 * Converts between a semicolon-separated list of workstation names and a vector, without trimming
 * names or dropping repeated ones.
 */
#include "Components/Mmc/ServerConsole/Phones/WorkstationList.h"

namespace KELvo::ServerConsole {

std::vector<std::u16string> SplitWorkstationList(const std::u16string& list)
{
    std::vector<std::u16string> names;
    std::size_t start = 0;
    // "a;;b" gives "a", "" and "b"; ";a" gives just "a", and the end of "a;" adds no empty name.
    for (std::size_t end; (end = list.find(u';', start)) != std::u16string::npos; start = end + 1) {
        // The piece before the first separator has a separator on one side only.
        if (start > 0 || end > 0) names.push_back(list.substr(start, end - start));
    }
    if (start < list.size()) names.push_back(list.substr(start));
    return names;
}

std::u16string JoinWorkstationList(const std::vector<std::u16string>& names)
{
    std::u16string list;
    for (const std::u16string& name : names) {
        // Empty names at the front leave no separator: {"", "a"} becomes "a", while {"a", "", "b"}
        // becomes "a;;b".
        if (!list.empty()) list += u';';
        list += name;
    }
    return list;
}

} // namespace KELvo::ServerConsole
