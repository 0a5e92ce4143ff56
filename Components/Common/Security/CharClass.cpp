#include "Components/Common/Security/CharClass.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace KELvo::Security {

namespace {

locale_t Utf8Locale()
{
    // The process's own locale stays alone; C.UTF-8 is built into the C library.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

} // namespace

bool IsWideSpace(char16_t c) { return iswspace_l(static_cast<wint_t>(c), Utf8Locale()) != 0; }
bool IsWideAlnum(char16_t c) { return iswalnum_l(static_cast<wint_t>(c), Utf8Locale()) != 0; }
bool IsWideGraph(char16_t c) { return iswgraph_l(static_cast<wint_t>(c), Utf8Locale()) != 0; }

} // namespace KELvo::Security
