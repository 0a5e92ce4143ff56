// Destination patterns: the texts that say which numbers a phone, a route or a dial peer
// serves. Alternatives are separated by "|"; each is a run of elements: a digit, "+", "x" or
// "X" (any one character), "[" digit "-" digit "]" (a range), or "$" (the number ends here).
// Nothing else, white space included, belongs in a pattern.
#pragma once
#include <string_view>

namespace msc {

// True when the text is a pattern; the empty text is one (a single empty alternative).
bool is_valid_dpattern(std::string_view text) noexcept;

} // namespace msc
