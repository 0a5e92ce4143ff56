// How every registry of the distributor compares its keys (queue identifiers, login names,
// workstation names, session identifiers): without regard to case, by folding the whole
// key with the Unicode simple lower-case mapping, code point by code point (surrogate pairs
// included), before every insert and lookup.
#pragma once
#include "Platform/Com/Bstr.h"

#include <string>
#include <string_view>

namespace KELvo::Acd {

std::u16string FoldRegistryKey(std::u16string_view key);

// Changes a string's case in place by the simple upper- or lower-case mapping of each code
// point, as the keys are folded; a null string stays null.
void UpperCaseBstr(Platform::Bstr& text);
void LowerCaseBstr(Platform::Bstr& text);

} // namespace KELvo::Acd
