// Names of filter nodes: the name a New Filter node gets, and a name made distinct from the
// other nodes' names.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Tally {

// "New Filter 1", or "New Filter <n>" with the lowest n from 2 on that no node has (the texts
// of the string table are passed in: `first` is the whole first name, `prefix` the others'
// start).
std::u16string NewFilterName(const std::vector<std::u16string>& names, std::u16string_view first = u"New Filter 1",
                             std::u16string_view prefix = u"New Filter ");

// The name without white space at its end, with "*" appended until no node other than
// `ignore` (an index into `names`) has it.
std::u16string MakeUniqueFilterName(std::u16string_view name, const std::vector<std::u16string>& names,
                                    std::optional<std::size_t> ignore = std::nullopt);

} // namespace KELvo::Tally
