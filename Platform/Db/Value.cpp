/*
 * Typed reads of a value, and checked indexing of rows and recordsets. An integer can be read in
 * either width or as a double, but text is never parsed and a double is never cut to an integer: a
 * wrong type ends in Mismatch, which throws kind Other. Text, blobs, fields and rows come back as
 * references into the object asked, so they must not outlive it.
 */
#include "Platform/Db/Db.h"

#include <limits>

namespace Platform::Db {

namespace {

const char* TypeName(Value::Type t)
{
    switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Int32: return "a 32-bit integer";
    case Value::Type::Int64: return "a 64-bit integer";
    case Value::Type::Double: return "a double";
    case Value::Type::Text: return "text";
    case Value::Type::Blob: return "a blob";
    }
    return "an unknown type";
}

// Never returns, so the accessors can end with it and need no return value. AsText on an Int32
// says "the value is a 32-bit integer, not text".
[[noreturn]] void Mismatch(Value::Type have, const char* wanted)
{
    throw Error(ErrorKind::Other, std::string("the value is ") + TypeName(have) + ", not " + wanted);
}

} // namespace

std::int64_t Value::AsInt64() const
{
    if (auto* v = std::get_if<std::int32_t>(&v_)) return *v;
    if (auto* v = std::get_if<std::int64_t>(&v_)) return *v;
    Mismatch(GetType(), "an integer");
}

std::int32_t Value::AsInt32() const
{
    std::int64_t v = AsInt64();
    // Compared in 64 bits, before the cast: 2147483647 passes, 2147483648 throws instead of
    // turning negative.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw Error(ErrorKind::Other, "the integer " + std::to_string(v) + " does not fit in 32 bits");
    return static_cast<std::int32_t>(v);
}

double Value::AsDouble() const
{
    if (auto* v = std::get_if<double>(&v_)) return *v;
    if (auto* v = std::get_if<std::int32_t>(&v_)) return *v;
    // Beyond 2^53 the result may be rounded: 9007199254740993 becomes 9007199254740992.
    if (auto* v = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*v);
    Mismatch(GetType(), "a number");
}

const std::string& Value::AsText() const
{
    if (auto* v = std::get_if<std::string>(&v_)) return *v;
    Mismatch(GetType(), "text");
}

const Bytes& Value::AsBlob() const
{
    if (auto* v = std::get_if<Bytes>(&v_)) return *v;
    Mismatch(GetType(), "a blob");
}

const Value& Row::operator[](std::size_t position) const
{
    if (position >= values_.size())
        throw Error(ErrorKind::Other, "no field at position " + std::to_string(position) + " in a row of " +
                                          std::to_string(values_.size()));
    return values_[position];
}

const Value& Row::operator[](std::string_view name) const
{
    // Folds A to Z alone, whatever the locale; other bytes, those of UTF-8 letters included, must
    // be equal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The first match wins: a later column of the same name can be reached by position only.
    for (std::size_t i = 0; i < columns_->size() && i < values_.size(); ++i) {
        const std::string& column = (*columns_)[i];
        if (column.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; same && k < name.size(); ++k) same = lower(column[k]) == lower(name[k]);
        if (same) return values_[i];
    }
    throw Error(ErrorKind::Other, "no field named \"" + std::string(name) + "\"");
}

const Row& Recordset::operator[](std::size_t i) const
{
    if (i >= rows_.size())
        throw Error(ErrorKind::Other, "no row " + std::to_string(i) + " in a recordset of " + std::to_string(rows_.size()));
    return rows_[i];
}

} // namespace Platform::Db
