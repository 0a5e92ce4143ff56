// The command words of the starter service and the tray monitor. The program looks for a
// '-' or '/' in its command line (its arguments joined by single spaces), compares the
// whole rest of the line behind it with each word, ignoring case, and tries the next '-'
// or '/' when nothing matched; so a word matches only as the last thing on the line.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace KELvo::Starter {

// The arguments behind the program's name, joined by single spaces.
std::string JoinArguments(int argc, char** argv);

struct CommandWordMatch {
    std::size_t word = 0;  // index into the words
    std::size_t next = 0;  // where the search for a further word goes on
};

// The first word that matches behind a '-' or '/' at or after `from`; nothing when none does.
std::optional<CommandWordMatch> FindCommandWord(std::string_view line, std::span<const std::string_view> words,
                                                std::size_t from = 0);

} // namespace KELvo::Starter
