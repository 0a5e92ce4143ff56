// The tokens of VBScript source: names and keywords in any case, numbers (decimal, &H hex,
// &O octal, with exponents), string literals with doubled quotes, #...# dates, operators,
// and statement ends (a line break or ':'). A '_' at the end of a line continues the
// statement on the next; ' and Rem start comments.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Script::Vb {

enum class TokenKind {
    End,        // of the text
    EndOfStatement, // a line break or ':'
    Name,       // an identifier or keyword; text holds it as written
    Number,     // value holds VT_I2, VT_I4 or VT_R8
    String,     // value holds the text
    Date,       // value holds VT_DATE
    Operator,   // text: one of ( ) , . = <> < > <= >= + - * / \ ^ &
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::u16string text;
    Variant value;
    std::uint32_t line = 0;   // zero-based
    std::uint32_t column = 0; // zero-based, in UTF-16 units
    // A name written directly after '.', without a blank (a member, never a keyword).
    bool afterDot = false;
};

// A lexical error: its language error number (for example 1033 "Unterminated string
// constant") and where it is.
struct LexError {
    std::int32_t number = 0;
    std::uint32_t line = 0, column = 0;
};

// The tokens of the text, ending with End; false with the first error.
bool Tokenize(std::u16string_view text, std::vector<Token>* tokens, LexError* error);

// Case-insensitive comparison of names (ASCII and Latin-1 letters fold; names of the language
// are ASCII).
bool SameName(std::u16string_view a, std::u16string_view b);

} // namespace Platform::Script::Vb
