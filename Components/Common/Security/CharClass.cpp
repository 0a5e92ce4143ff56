/*
 * Passes each UTF-16 unit on its own to the C library's locale-taking tests, so half of a
 * surrogate pair is classified without its other half.
 */
#include "Components/Common/Security/CharClass.h"

#include "Platform/Com/CharacterClasses.h"

#include <cwctype>

namespace KELvo::Security {

bool IsWideSpace(char16_t c) { return iswspace_l(static_cast<wint_t>(c), Platform::Utf8CharacterClasses()) != 0; }
bool IsWideAlnum(char16_t c) { return iswalnum_l(static_cast<wint_t>(c), Platform::Utf8CharacterClasses()) != 0; }
bool IsWideGraph(char16_t c) { return iswgraph_l(static_cast<wint_t>(c), Platform::Utf8CharacterClasses()) != 0; }

} // namespace KELvo::Security
