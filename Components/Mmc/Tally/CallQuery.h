// The SQL of a filter node's call list: the key query that selects the keys of the matching
// conversations in display order, and the detail query that reads the texts of a window of
// those keys. Every name, pattern, number and time travels as a parameter; the conditions
// keep the order and brackets stored filters have always produced, so a filter selects the
// same calls wherever it was written.
#pragma once
#include "Components/Mmc/Tally/FilterSettings.h"

#include "Platform/Db/Db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Tally {

// A piece of SQL and the values of its "?" in order.
struct SqlText {
    std::string sql;
    std::vector<Platform::Db::Value> parameters;

    bool Empty() const { return sql.empty(); }
    SqlText& operator+=(const SqlText& more);
    SqlText& operator+=(std::string_view more);
};

inline constexpr int kColumnCount = 16;

// The column against a name or a pattern: a text with * or ? is a LIKE pattern (* any run,
// ? one character, % and _ keep their meaning); a backslash is a plain character.
SqlText MatchCondition(std::string_view column, std::u16string_view value, Platform::Db::Backend backend);
// Parties, numbers, lines, line types, then the hidden system calls.
SqlText SelectionConditions(const FilterSettings& settings, Platform::Db::Backend backend);
// The interval relative to `now` (a local date) and the duration bounds.
SqlText TimeConditions(const FilterSettings& settings, double now);
// " ORDER BY ..." for a column 0..15, bit 0 of the direction meaning descending; empty for any
// other column. Missing values sort first ascending.
std::string OrderByClause(int column, int direction);

struct KeyQuery {
    SqlText text;
    bool filtered = false; // a selection or time condition was added
};
// The key query of the settings with the order-by text given (empty: unsorted). Rows of equal
// sort value, and an unsorted list, come in key order, so every backend lists them alike.
KeyQuery BuildKeyQuery(const FilterSettings& settings, std::string_view orderBy, Platform::Db::Backend backend,
                       double now);

// "hh:mm:ss", hours with at least two digits; a negative count reads as 0.
std::u16string FormatDuration(std::int64_t seconds);
// A field text as the list shows it: at most 255 characters, trimmed, "<Unknown>" in any
// case as `unknown`.
std::u16string NormalizeText(std::u16string_view text, std::u16string_view unknown = u"Unknown");

} // namespace KELvo::Tally
