/*
 * Runs NumberPlaceholders over a table of statements and checks both the rewritten text and the
 * count of marks it replaced. No connection is opened, so a failure here lies in the scan of the
 * text alone.
 */
#include "Platform/Db/Placeholders.h"

#include <gtest/gtest.h>

namespace Platform::Db {
namespace {

struct PlaceholderCase {
    const char* sql;
    const char* numbered;
    std::size_t count;
};

TEST(DbPlaceholdersTest, NumbersOnlyTheMarksOutsideQuotesAndComments)
{
    const PlaceholderCase cases[] = {
        {"SELECT 1", "SELECT 1", 0},
        {"SELECT * FROM T WHERE A = ? AND B < ?", "SELECT * FROM T WHERE A = $1 AND B < $2", 2},
        {"INSERT INTO T VALUES (?,?,?)", "INSERT INTO T VALUES ($1,$2,$3)", 3},
        {"SELECT '?', ?", "SELECT '?', $1", 1},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
        {"SELECT \"a?\" FROM T WHERE B = ?", "SELECT \"a?\" FROM T WHERE B = $1", 1},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
        {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
        // Unterminated quotes and comments: the rest is text; the server reports them.
        {"SELECT 'open ?", "SELECT 'open ?", 0},
        {"SELECT ? /* open ?", "SELECT $1 /* open ?", 1},
        {"SELECT ? -- to the end ?", "SELECT $1 -- to the end ?", 1},
    };
    // Numbers follow the marks replaced, not the question marks seen: in "SELECT '?', ?" the
    // quoted one stays as it is and the second becomes $1, giving a count of 1.
    for (const auto& c : cases) {
        NumberedPlaceholders n = NumberPlaceholders(c.sql);
        EXPECT_EQ(n.sql, c.numbered) << c.sql;
        EXPECT_EQ(n.count, c.count) << c.sql;
    }
}

} // namespace
} // namespace Platform::Db
