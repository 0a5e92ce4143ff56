#include "Components/MediaServer/msc/dpattern.h"

namespace msc {

namespace {

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

} // namespace

bool is_valid_dpattern(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (is_digit(ch) || ch == '+' || ch == 'x' || ch == 'X' || ch == '$' || ch == '|')
            continue;
        if (ch != '[' || text.size() - i < 5 || !is_digit(text[i + 1]) || text[i + 2] != '-' ||
            !is_digit(text[i + 3]) || text[i + 4] != ']')
            return false;
        i += 4;
    }
    return true;
}

} // namespace msc
