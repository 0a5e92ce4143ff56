#include "Components/MediaServer/msc/dpattern.h"

namespace msc {

namespace {

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

bool is_any(const dpattern_symbol& symbol)
{
    return symbol.lo == 'x' && symbol.hi == 'x';
}

} // namespace

bool is_better_match(const dpattern_match& candidate, const dpattern_match& best) noexcept
{
    if (!candidate.matched)
        return false;
    if (!best.matched)
        return true;
    return candidate.exact > best.exact || (candidate.exact == best.exact && candidate.consumed > best.consumed);
}

dpattern_symbol dpattern_alternative::parse_range(const char*& at, const char* last)
{
    if (last - at < 4 || !is_digit(at[0]) || at[1] != '-' || !is_digit(at[2]) || at[3] != ']')
        throw dpattern::dp_parse_error();
    const dpattern_symbol symbol{at[0], at[2]};
    at += 4;
    return symbol;
}

dpattern_symbol dpattern_alternative::parse_symbol(const char*& at, const char* last)
{
    if (at == last)
        throw dpattern::dp_parse_error();
    const char ch = *at++;
    if (ch == '$')
        return dpattern_end;
    if (is_digit(ch) || ch == '+')
        return {ch, ch};
    if (ch == 'x' || ch == 'X')
        return {'x', 'x'};
    if (ch == '[')
        return parse_range(at, last);
    throw dpattern::dp_parse_error();
}

void dpattern_alternative::parse(const char* first, const char* last)
{
    while (first != last)
        symbols_.push_back(parse_symbol(first, last));
}

dpattern_match dpattern_alternative::match(const char* first, const char* last) const noexcept
{
    if (symbols_.empty() || (symbols_.size() == 1 && symbols_[0] == dpattern_end))
        return {true, 0, 0};
    dpattern_match result{true, 0, 0};
    for (const dpattern_symbol& symbol : symbols_) {
        // Past its end the number gives 0, which only the end marker matches.
        const signed char ch = first != last ? static_cast<signed char>(*first++) : 0;
        const auto lo = static_cast<signed char>(symbol.lo);
        const auto hi = static_cast<signed char>(symbol.hi);
        if (is_any(symbol)) {
            if (ch == 0)
                return {};
        } else if (lo < hi) {
            if (ch < lo || ch > hi)
                return {};
        } else if (ch == lo) {
            ++result.exact;
        } else {
            return {};
        }
        ++result.consumed;
    }
    return result;
}

std::string dpattern_alternative::to_string() const
{
    std::string text;
    for (const dpattern_symbol& symbol : symbols_) {
        if (symbol == dpattern_end) {
            text += '$';
            continue;
        }
        const char low = symbol.lo == 'x' ? '0' : symbol.lo;
        const char high = symbol.hi == 'x' ? '9' : symbol.hi;
        if (low == high) {
            text += low;
        } else if ((symbol.lo == 'x' || symbol.lo == '0') && (symbol.hi == 'x' || symbol.hi == '9')) {
            text += 'x';
        } else {
            text += '[';
            text += low;
            text += '-';
            text += high;
            text += ']';
        }
    }
    return text;
}

std::string dpattern_alternative::lowest_number() const
{
    std::string digits;
    for (const dpattern_symbol& symbol : symbols_) {
        if (symbol == dpattern_end)
            break;
        digits += symbol.lo == 'x' ? '0' : symbol.lo;
    }
    return digits;
}

std::size_t dpattern_alternative::length() const noexcept
{
    if (!symbols_.empty() && symbols_.back() == dpattern_end)
        return symbols_.size() - 1;
    return symbols_.size();
}

bool dpattern_alternative::equals(const dpattern_alternative& other) const noexcept
{
    const std::size_t n = length();
    if (n != other.length())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!(symbols_[i] == other.symbols_[i]))
            return false;
    return true;
}

bool is_valid_dpattern(std::string_view text) noexcept
{
    try {
        (void)dpattern::parse(text);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace msc

namespace dpattern {

std::vector<msc::dpattern_alternative> parse(std::string_view text)
{
    std::vector<msc::dpattern_alternative> alternatives;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (;;) {
        const char* bar = at;
        while (bar != end && *bar != '|')
            ++bar;
        alternatives.emplace_back().parse(at, bar);
        if (bar == end)
            break;
        at = bar + 1;
    }
    return alternatives;
}

} // namespace dpattern
