#include "Components/Orb/Starter/CommandWords.h"

#include <strings.h>

namespace KELvo::Starter {

std::string JoinArguments(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::optional<CommandWordMatch> FindCommandWord(std::string_view line, std::span<const std::string_view> words,
                                                std::size_t from)
{
    for (std::size_t marker = line.find_first_of("-/", from); marker != std::string_view::npos;
         marker = line.find_first_of("-/", marker + 1)) {
        const std::string rest(line.substr(marker + 1));
        for (std::size_t i = 0; i < words.size(); ++i)
            if (rest.size() == words[i].size() && strncasecmp(rest.c_str(), words[i].data(), rest.size()) == 0)
                return CommandWordMatch{i, marker + 1 + rest.size()};
    }
    return std::nullopt;
}

} // namespace KELvo::Starter
