// The character classes and case mappings of C.UTF-8 for the whole process, whatever the
// process's own locale is. One locale, kept by this library, which stays loaded as long as
// the process runs: a module that made its own would lose it each time it is unloaded.
#pragma once
#include <locale.h>

namespace Platform {

// Never null: the plain C classes (ASCII only) when the C library has no C.UTF-8.
locale_t Utf8CharacterClasses() noexcept;

} // namespace Platform
