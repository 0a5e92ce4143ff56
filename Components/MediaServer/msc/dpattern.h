// Destination patterns: the texts that say which numbers a phone, a route or a dial peer
// serves. Alternatives are separated by "|"; each is a run of elements: a digit, "+", "x" or
// "X" (any one character), "[" digit "-" digit "]" (a range), or "$" (the number ends here).
// Nothing else, white space included, belongs in a pattern.
//
// The routers of the media service parse the patterns of their records once and then match
// every called number against the alternatives, so an alternative is a flat array of 16-bit
// symbols and a match is one forward walk without allocation.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace msc {

// One element: the characters it covers, lo to hi. A digit or "+" is {c, c}; "x" is
// {'x', 'x'}, any character; a range is {a, b}, exactly a when a is not below b; the end
// marker "$" is {0, 0}.
struct dpattern_symbol {
    char lo = 0;
    char hi = 0;
    friend bool operator==(const dpattern_symbol&, const dpattern_symbol&) = default;
};
static_assert(sizeof(dpattern_symbol) == 2);

inline constexpr dpattern_symbol dpattern_end{0, 0};

// The result of matching one alternative: how many of its symbols matched, and how many of
// those by one exact character (a digit, "+", a one-character range or the end marker).
struct dpattern_match {
    bool matched = false;
    std::uint32_t consumed = 0;
    std::int32_t exact = 0;
    friend bool operator==(const dpattern_match&, const dpattern_match&) = default;
};

// Which of two results serves a number better: a match beats no match, more exact symbols
// beat fewer, and with as many exact ones more consumed symbols win. Results equal in all
// three are ties, which the callers break by the records' priorities.
bool is_better_match(const dpattern_match& candidate, const dpattern_match& best) noexcept;

class dpattern_alternative {
public:
    dpattern_alternative() = default;
    explicit dpattern_alternative(std::vector<dpattern_symbol> symbols) : symbols_(std::move(symbols)) {}

    // Appends the symbols of one alternative's text; dpattern::dp_parse_error at the first
    // character that is not an element.
    void parse(const char* first, const char* last);
    // One element at `at`, which moves past it.
    static dpattern_symbol parse_symbol(const char*& at, const char* last);
    // The rest of "[" a "-" b "]" after the "[".
    static dpattern_symbol parse_range(const char*& at, const char* last);

    // Without "$" an alternative matches every number that begins with what it describes;
    // with it the number must end there. An empty alternative, or "$" alone, matches any
    // number with nothing consumed.
    dpattern_match match(const char* first, const char* last) const noexcept;
    dpattern_match match(std::string_view number) const noexcept
    {
        return match(number.data(), number.data() + number.size());
    }

    // The text form: a character, "x" for the whole digit range, "[a-b]", "$".
    std::string to_string() const;
    // The lowest number the alternative serves: each symbol's lowest character, "0" for "x",
    // up to the first end marker.
    std::string lowest_number() const;
    std::string to_digits() const { return lowest_number(); }

    // The same symbols up to the length, a final end marker on either side not compared.
    bool equals(const dpattern_alternative& other) const noexcept;
    friend bool operator==(const dpattern_alternative& a, const dpattern_alternative& b) { return a.equals(b); }

    // The number of symbols, a final end marker not counted.
    std::size_t length() const noexcept;
    const std::vector<dpattern_symbol>& symbols() const noexcept { return symbols_; }

private:
    std::vector<dpattern_symbol> symbols_;
};

// True when the text is a pattern; the empty text is one (a single empty alternative).
bool is_valid_dpattern(std::string_view text) noexcept;

} // namespace msc

namespace dpattern {

class dp_parse_error : public std::exception {
public:
    const char* what() const noexcept override { return "destination_pattern parser error"; }
};

// The alternatives of the text in text order, empty ones included ("12|" has two, the empty
// text one).
std::vector<msc::dpattern_alternative> parse(std::string_view text);

} // namespace dpattern
