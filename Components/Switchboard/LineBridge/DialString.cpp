/*
 * Turns a destination address into dial entries, one for each CR LF separated part, and checks
 * each number against the capability flags it is given. The first error ends the loop and empties
 * the list, so a caller gets either all parsed entries or none.
 */
#include "Components/Switchboard/LineBridge/DialString.h"

#include <string_view>

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::DWORD;
using Platform::LONG;

LONG ParseDialString(const DWORD* lineFlags, const DWORD* addrFlags, const char16_t* digits,
                     std::vector<T::DialInfo>& entries)
{
    entries.clear();
    if (!digits)
        return T::LINEERR_INVALPOINTER;
    std::u16string_view text(digits);
    // Tested on the whole string before any splitting, so a question mark in a name or a later
    // entry also counts.
    if (text.find(u'?') != std::u16string_view::npos)
        return T::LINEERR_DIALPROMPT;
    // Without MULTIPLEADDR only the first entry is read and the rest is dropped without an error;
    // null flags allow several.
    const bool oneEntry = lineFlags && !(*lineFlags & T::LINEDEVCAPFLAGS_MULTIPLEADDR);
    LONG result = 0;
    while (!text.empty() && result == 0) {
        std::u16string_view entry;
        auto end = text.find(u"\r\n");
        if (end == std::u16string_view::npos) {
            entry = text;
            text = {};
        } else {
            entry = text.substr(0, end);
            text = text.substr(end + 2);
        }
        if (oneEntry)
            text = {};
        T::DialInfo info;
        // In 201|5^Ann the number is 201, the subaddress 5 and the name Ann. The name runs to the
        // end of the entry.
        if (auto bar = entry.find(u'|'); bar != std::u16string_view::npos) {
            auto sub = entry.substr(bar + 1);
            info.subaddress = std::u16string(sub.substr(0, sub.find_first_of(u"+|^")));
        }
        if (auto caret = entry.find(u'^'); caret != std::u16string_view::npos)
            info.name = std::u16string(entry.substr(caret + 1));
        std::u16string_view number = entry.substr(0, entry.find_first_of(u"|^"));
        // A final semicolon marks a partial number and is removed: 202; becomes 202 with partial
        // set.
        if (!number.empty() && number.back() == u';') {
            number.remove_suffix(1);
            info.partial = true;
            if (addrFlags && !(*addrFlags & T::LINEADDRCAPFLAGS_PARTIALDIAL)) {
                result = T::LINEERR_INVALPOINTER;
                break;
            }
        }
        if (lineFlags) {
            // Looks at the number only, so a dollar sign in a name needs no billing capability.
            auto has = [&](char16_t c) { return number.find(c) != std::u16string_view::npos; };
            if (has(u'$') && !(*lineFlags & T::LINEDEVCAPFLAGS_DIALBILLING))
                result = T::LINEERR_DIALBILLING;
            else if (has(u'@') && !(*lineFlags & T::LINEDEVCAPFLAGS_DIALQUIET))
                result = T::LINEERR_DIALQUIET;
            else if (has(u'W') && !(*lineFlags & T::LINEDEVCAPFLAGS_DIALDIALTONE))
                result = T::LINEERR_DIALDIALTONE;
            if (result)
                break;
        }
        info.number = std::u16string(number);
        entries.push_back(std::move(info));
    }
    if (result != 0)
        entries.clear();
    return result;
}

} // namespace KELvo
