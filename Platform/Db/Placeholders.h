// The "?" parameters of a statement in the SQL common to both backends, found the way both
// parsers find them: a "?" inside a quoted literal ('...', with '' for a quote), a quoted
// name ("...") or a comment (-- to the end of the line, /* ... */) is text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Platform::Db {

struct NumberedPlaceholders {
    std::string sql;        // the statement with each "?" replaced by $1, $2, ... from the left
    std::size_t count = 0;  // how many there were
};

NumberedPlaceholders NumberPlaceholders(std::string_view sql);

} // namespace Platform::Db
