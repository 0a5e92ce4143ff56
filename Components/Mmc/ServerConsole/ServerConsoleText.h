// The snap-in's texts from its string table (ServerConsoleStrings.mc), in the language chosen
// for the module, and the filling of their printf-style inserts (%s, %ls, %d, %0lX).
#pragma once
#include "Components/Mmc/ServerConsole/ServerConsoleStrings.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace KELvo::ServerConsole {

// Empty when the table has no such string.
std::u16string Text(unsigned id);

using TextInsert = std::variant<std::u16string, long long>;
// The string with its inserts filled in order: %s and %ls take a text, %d a number (%02d
// with zeros to the width), %X and
// %0lX a number in upper-case hexadecimal digits, %% is a percent sign. A missing insert
// leaves its mark as written.
std::u16string FormatString(const std::u16string& pattern, const std::vector<TextInsert>& inserts);
std::u16string FormatText(unsigned id, const std::vector<TextInsert>& inserts);

} // namespace KELvo::ServerConsole
