// The constants of the type libraries: the interface definition generator registers the
// constants and enumerators of every file that declares a library under that library's
// identifier and version, so a script engine given a type library (AddTypeLib) can make
// them globals of its scripts. Registrations live as long as the library that holds them.
#pragma once
#include "Platform/Com/Guid.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Platform {

struct TypeLibConstant {
    const char16_t* name;
    const char16_t* text; // a string constant; null for a number
    std::int64_t number;
};

class TypeLibConstantsRegistration {
public:
    TypeLibConstantsRegistration(const GUID& libid, std::uint16_t major, std::uint16_t minor,
                                 std::span<const TypeLibConstant> constants);
    ~TypeLibConstantsRegistration();
    TypeLibConstantsRegistration(const TypeLibConstantsRegistration&) = delete;
    TypeLibConstantsRegistration& operator=(const TypeLibConstantsRegistration&) = delete;
};

// The constants of the library in that version; false when no loaded library registered it.
bool FindTypeLibConstants(const GUID& libid, std::uint16_t major, std::uint16_t minor,
                          std::vector<TypeLibConstant>* constants);

} // namespace Platform
