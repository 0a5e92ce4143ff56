// A phone line's workstations as one text: names separated by ";".
#pragma once
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// The names in order, split at every ";": an empty piece between two separators is an empty
// name; an empty piece before the first separator or after the last one is left out.
std::vector<std::u16string> SplitWorkstationList(const std::u16string& list);
// The names joined by ";", none put before a name while the text is still empty (so empty
// names at the start leave nothing).
std::u16string JoinWorkstationList(const std::vector<std::u16string>& names);

} // namespace KELvo::ServerConsole
