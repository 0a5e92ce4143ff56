// User-interface strings of the module this library is linked into, in the language
// chosen for its texts (English when it lacks that language).
#pragma once
#include "Platform/Com/Bstr.h"

namespace KELvo {

// The string-table entry; null when the module has no such string.
Platform::Bstr LoadModuleString(unsigned id);

} // namespace KELvo
