// WriteRegMultiSz: a multi-string settings value from a script's array of values.
//
// The path is a short root prefix ("HKLM\", "HKCU\", "HKCR\", "HKU\", "HKCC\", any letter
// case), the key path and, after the last backslash, the value name. The strings are packed
// as the set-up scripts have always relied on: into 4096 UTF-16 units, each string with its
// terminator and one more at the end, a string of L units at unit p fitting only while
// p + L <= 4094; and the stored list ends at the first empty string.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

#include <span>
#include <string>
#include <vector>

namespace KELvo::SetupKit {

// The strings stored for the elements, as packed above; raises ComError (E_OUTOFMEMORY when
// they do not fit, E_INVALIDARG for an element that is no string).
std::vector<std::u16string> PackMultiSz(std::span<const Platform::Variant> elements);

// Answers E_INVALIDARG at once for a null path, an unknown prefix or one without a key part;
// raises ComError for the other failures.
Platform::HRESULT WriteMultiSz(const Platform::Bstr& value, const Platform::Variant& values);

} // namespace KELvo::SetupKit
