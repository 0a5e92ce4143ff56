/*
 * Checks which typed reads of a Value succeed and which throw, without a database. Each case wraps
 * one access in a function, so the loop decides whether an error is expected. Integers may change
 * width when the number fits and may widen to double; nulls, texts, doubles and blobs are not
 * turned into another type.
 */
#include "Platform/Db/Db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace Platform::Db {
namespace {

// Integers come back as 32 or 64 bits depending on the backend: the accessors bridge them
// where the value fits, and refuse what would lose or invent data.
TEST(DbValueTest, TypedAccessConvertsOnlyWhatFits)
{
    // 2147483648, the smallest positive value AsInt32 must refuse; widening before the addition
    // keeps the sum from overflowing 32 bits.
    const std::int64_t big = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    struct Case {
        const char* name;
        std::function<void()> access;
        bool throws;
    };
    const Case cases[] = {
        {"int64 that fits as int32", [] { EXPECT_EQ(Value(std::int64_t{-7}).AsInt32(), -7); }, false},
        {"int32 as int64", [] { EXPECT_EQ(Value(std::int32_t{7}).AsInt64(), 7); }, false},
        {"integer as double", [] { EXPECT_EQ(Value(std::int64_t{3}).AsDouble(), 3.0); }, false},
        {"int64 too big for int32", [&] { Value(big).AsInt32(); }, true},
        {"null as text", [] { Value().AsText(); }, true},
        {"null as integer", [] { Value().AsInt64(); }, true},
        {"text as integer", [] { Value("12").AsInt64(); }, true},
        {"double as integer", [] { Value(1.0).AsInt32(); }, true},
        {"blob as text", [] { Value(Bytes{1}).AsText(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throws) {
            try {
                c.access();
                // Reached only when the access returned normally.
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.Kind(), ErrorKind::Other);
            }
        } else {
            EXPECT_NO_THROW(c.access());
        }
    }
}

} // namespace
} // namespace Platform::Db
