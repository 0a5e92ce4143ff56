// The names every list, combo and menu of prompt editing shows for a language, and the
// fixed list of languages offered for choosing (Select Locale, the browser's language
// choice). Names come from this library's string table, in the language chosen for it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace KELvo::PromptEditing {

using LANGID = std::uint16_t;

// "Language Neutral" first, then the languages in the alphabetical order of their English
// names; the order is kept in every user-interface language.
extern const std::array<LANGID, 73> kBrowserLanguages;

// "All Languages" for 0xFFFF (-1), else the string 4000 + langid, else "Unknown language".
// UTF-8.
std::string LanguageName(LANGID language);

// A string of this library's table in the language chosen for it; empty when it has none.
std::string EditingText(unsigned id);
// text with each "%s" replaced by the next argument in turn (the table's format strings
// take texts only).
std::string FormatText(std::string text, std::initializer_list<std::string> inserts);

} // namespace KELvo::PromptEditing
