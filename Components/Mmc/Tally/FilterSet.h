// The filter set: the names and settings texts of a viewer's filter nodes, as console
// documents and exported filter files (".tally") hold them. The bytes are a run of string
// records, each a 32-bit little-endian byte count and the UTF-16LE text with its terminating
// zero (count 0: no text): first the names as `<Filters><Filter>name</Filter>...</Filters>`,
// then one settings text per name. No signature, version or count.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace KELvo::Tally {

struct FilterTemplate {
    std::u16string name;
    std::u16string settings; // the XML text of FilterSettings; empty when none was read

    friend bool operator==(const FilterTemplate&, const FilterTemplate&) = default;
};

// The bytes of the set, in list order.
std::vector<std::uint8_t> WriteFilterSet(const std::vector<FilterTemplate>& filters);

// Appends the templates the bytes hold. A name list that does not parse adds nothing and is
// S_OK; bytes that end inside a record stop the reading with a failure, the templates read
// so far kept (those whose settings were not reached with empty settings). `consumed` is set
// to the bytes read.
Platform::HRESULT ReadFilterSet(std::span<const std::uint8_t> bytes, std::vector<FilterTemplate>& templates,
                                std::size_t* consumed = nullptr);

// Whether the first record of the bytes is a name list that parses: what a filter file must
// begin with.
bool IsFilterSet(std::span<const std::uint8_t> bytes);

} // namespace KELvo::Tally
