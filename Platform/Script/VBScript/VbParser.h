// The VBScript parser: tokens to a Program. Class blocks are refused with a syntax error,
// as is anything the language does not allow.
#pragma once
#include "Platform/Script/VBScript/VbAst.h"

#include <string_view>

namespace Platform::Script::Vb {

// Parses the text; false with the first error (the lexer's included).
bool Parse(std::u16string_view text, Program* program, SyntaxError* error);

} // namespace Platform::Script::Vb
