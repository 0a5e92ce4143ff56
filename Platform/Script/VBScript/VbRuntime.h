// What the VBScript evaluator shares: its run-time errors, the stop that no error handler
// catches, and the language's operators over Variant values.
#pragma once
#include "Platform/Script/VBScript/VbAst.h"

#include <cstddef>
#include <string>

namespace Platform::Script::Vb {

// A run-time error of the language: its number (the status code is 0x800A0000 + number for
// the language's own, else hr), its text and where it happened.
struct RuntimeError {
    std::int32_t number = 0;
    HRESULT hr = 0; // the failure code when it is not the language's own
    std::u16string description;
    std::u16string source;
    Where where;
    bool placed = false; // where is known
};

// What one script may allocate: more is the language's "Out of memory" (7), not the process's.
constexpr std::size_t kMaxArrayElements = std::size_t{1} << 22;
constexpr std::size_t kMaxTextLength = std::size_t{1} << 24; // UTF-16 units
// Raises 7 when a text of that length would pass the limit.
void CheckTextLength(std::size_t length);

// The script was stopped; never caught by On Error.
struct StopSignal {};

// The language's text of a run-time error number ("Type mismatch"); empty when unknown.
std::u16string ErrorText(std::int32_t number);
[[noreturn]] void Raise(std::int32_t number);
// A failed call on an object: the language's error for the codes it knows (type mismatch,
// overflow, wrong argument count...), else the code itself with the callee's text.
[[noreturn]] void RaiseFromHresult(HRESULT hr, std::u16string description);
// The status code of an error record.
HRESULT StatusOf(const RuntimeError& e);

Variant Binary(BinaryOp op, const Variant& left, const Variant& right);
Variant UnaryMinus(const Variant& value);
Variant LogicalNot(const Variant& value);
// The value as a condition: Null is false; a value that is no boolean is error 13.
bool Truth(const Variant& value);
// The value as a string as the language writes it (booleans "True"/"False", Null an error 94).
Bstr ToText(const Variant& value);
double ToDouble(const Variant& value);
std::int32_t ToLong(const Variant& value);
// References followed, objects kept.
Variant Plain(const Variant& value);
bool IsObject(const Variant& value);

} // namespace Platform::Script::Vb
