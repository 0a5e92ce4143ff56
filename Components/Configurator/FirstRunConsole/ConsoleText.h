// The console's strings (FirstRunConsoleStrings.mc) and the printf-style texts made of them.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace KELvo::FirstRun {

// The string in the language (the module's when 0); empty when the table has none.
std::u16string ConsoleText(unsigned id, Platform::EventLog::LANGID language = 0);

// Fills %s with the next text and %d or %u with the next number, in order; "%%" is a
// percent sign. A conversion without an argument stays as written.
using TextArg = std::variant<std::u16string_view, long long>;
std::u16string FormatConsoleText(std::u16string_view format, std::initializer_list<TextArg> args);

} // namespace KELvo::FirstRun
