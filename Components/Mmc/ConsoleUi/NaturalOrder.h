// The natural order of texts the consoles' lists sort by: runs of digits compare as numbers,
// everything else character by character.
//
//     item2 < item10,  a < a1,  7 < x,  7 < 007
#pragma once
#include <string_view>

namespace KELvo::ConsoleUi {

// Negative, zero or positive as a sorts before, with or after b. Characters other than digits
// compare by their code values (caseSensitive) or ignoring case.
int NaturalCompare(std::u16string_view a, std::u16string_view b, bool caseSensitive = true);

} // namespace KELvo::ConsoleUi
