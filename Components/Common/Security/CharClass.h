// Character classes of the C library's wide functions, for UTF-16 units, independent of
// the process's locale: the classes of the UTF-8 locale, so letters of every script count.
#pragma once

namespace KELvo::Security {

bool IsWideSpace(char16_t c);
bool IsWideAlnum(char16_t c);
bool IsWideGraph(char16_t c);

} // namespace KELvo::Security
