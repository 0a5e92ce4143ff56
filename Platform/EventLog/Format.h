// The message formatter: fills a message text's inserts and escapes.
//
//   %1 .. %99        insert n; %n!fmt! formats it printf-style (s, d, i, u, x, X, o, c with
//                    flags, width and precision, for example %1!08X! or %2!-10s!)
//   %0               ends the text here, without the line break stored after it
//   %n  %r  %t       line break (CR LF), carriage return, tab
//   %%  %.  %!  %    a percent sign, a point, an exclamation mark, a blank
// Line breaks stored in the text are kept.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace Platform::EventLog {

// One insert: a text, or a number for the numeric forms (%1!d!, %1!08X!). A text given to a
// numeric form must be a number; a number given to %1 or %1!s! prints in decimal.
class Insert {
public:
    Insert(std::string_view text) : value_(std::string(text)) {}
    Insert(const std::string& text) : value_(text) {}
    Insert(const char* text) : value_(std::string(text ? text : "")) {}
    Insert(int v) : value_(static_cast<std::int64_t>(v)) {}
    Insert(long v) : value_(static_cast<std::int64_t>(v)) {}
    Insert(long long v) : value_(static_cast<std::int64_t>(v)) {}
    Insert(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    Insert(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
    Insert(unsigned long long v) : value_(static_cast<std::int64_t>(v)) {}

    bool IsNumber() const { return std::holds_alternative<std::int64_t>(value_); }
    const std::variant<std::string, std::int64_t>& Value() const { return value_; }

private:
    std::variant<std::string, std::int64_t> value_;
};

struct FormatOptions {
    // Copy %1 .. %99 (with their !fmt!) unchanged instead of filling them; escapes still apply.
    bool ignoreInserts = false;
    // An insert with no argument stays in the text as written ("%3") instead of failing.
    bool keepMissingInserts = false;
};

// Formats the pattern into *out. Fails with E_INVALIDARG (the invalid-parameter error) when
// an insert has no argument, a !fmt! is malformed or does not suit its argument; *out is
// then left empty.
HRESULT FormatText(std::string_view pattern, std::span<const Insert> inserts, std::string* out,
                   const FormatOptions& options = {});

// Formats message id of the module's table (in the module's language), falling back to the
// system's table when the module has no such message or it cannot be formatted with these
// inserts. Fails with HRESULT_FROM_WIN32(ERROR_MR_MID_NOT_FOUND) when neither table has it.
HRESULT FormatMessageText(ModuleHandle module, std::uint32_t id, std::span<const Insert> inserts,
                          std::string* out, const FormatOptions& options = {});

// The system's text for a result code, formatted without inserts, with no trailing line
// break; empty when the system has none.
std::string SystemMessageText(HRESULT hr);

} // namespace Platform::EventLog
