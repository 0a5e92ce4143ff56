#include "Platform/Com/CharacterClasses.h"

namespace Platform {

locale_t Utf8CharacterClasses() noexcept
{
    // Made once and never freed: threads may still fold text while the process exits.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

} // namespace Platform
