// What the registry needs to know of a class and of a component category; the
// interface definition generator emits one per coclass and category.
#pragma once
#include "Platform/Com/Guid.h"

#include <cstddef>

namespace Platform {

struct CategoryInfo {
    GUID catid;
    const char16_t* description;
};

struct CoClassInfo {
    GUID clsid;
    const char16_t* progId;   // "KELvo.Area.Class.1"; empty when the class has none
    const char16_t* viProgId; // the ProgID without its version
    const char16_t* description;
    const CategoryInfo* const* categories;
    std::size_t categoryCount;
};

} // namespace Platform
