#include "Platform/Db/Placeholders.h"

namespace Platform::Db {

NumberedPlaceholders NumberPlaceholders(std::string_view sql)
{
    NumberedPlaceholders out;
    out.sql.reserve(sql.size() + 8);
    std::size_t i = 0;
    // Copies up to and including the first `close` at or after `from`, or to the end of a
    // text that never closes (the server then reports the unterminated literal itself).
    auto copyThrough = [&](std::size_t from, std::string_view close) {
        std::size_t end = sql.find(close, from);
        end = end == std::string_view::npos ? sql.size() : end + close.size();
        out.sql.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'') {
            copyThrough(i + 1, "'"); // '' inside a literal reads as two literals back to back: same result
        } else if (c == '"') {
            copyThrough(i + 1, "\"");
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            copyThrough(i + 2, "\n");
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            copyThrough(i + 2, "*/");
        } else if (c == '?') {
            out.sql += '$';
            out.sql += std::to_string(++out.count);
            ++i;
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

} // namespace Platform::Db
