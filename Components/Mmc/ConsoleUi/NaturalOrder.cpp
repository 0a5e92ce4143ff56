#include "Components/Mmc/ConsoleUi/NaturalOrder.h"

#include <unicode/uchar.h>

#include <cstddef>

namespace KELvo::ConsoleUi {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

int NaturalCompare(std::u16string_view a, std::u16string_view b, bool caseSensitive)
{
    std::size_t i = 0, j = 0;
    for (;;) {
        const bool aEnd = i >= a.size(), bEnd = j >= b.size();
        const bool aStop = aEnd || IsDigit(a[i]), bStop = bEnd || IsDigit(b[j]);
        if (!aStop && !bStop) {
            char16_t x = a[i], y = b[j];
            if (!caseSensitive) {
                // The simple (one for one) folding of each UTF-16 unit, so that a surrogate
                // half stays itself and the lengths of the runs do not change.
                x = static_cast<char16_t>(u_foldCase(x, U_FOLD_CASE_DEFAULT));
                y = static_cast<char16_t>(u_foldCase(y, U_FOLD_CASE_DEFAULT));
            }
            if (x != y) return x < y ? -1 : 1;
            ++i, ++j;
            continue;
        }
        // The side at a digit or at its end ranks lower.
        if (aStop != bStop) return aStop ? -1 : 1;
        if (aEnd && bEnd) return 0;
        if (aEnd || bEnd) return aEnd ? -1 : 1;
        // Two digit runs: as numbers, then more leading zeros ranks higher.
        std::size_t aZeros = 0, bZeros = 0;
        while (i < a.size() && a[i] == u'0') ++i, ++aZeros;
        while (j < b.size() && b[j] == u'0') ++j, ++bZeros;
        std::size_t aRun = i, bRun = j;
        while (aRun < a.size() && IsDigit(a[aRun])) ++aRun;
        while (bRun < b.size() && IsDigit(b[bRun])) ++bRun;
        const std::size_t aLength = aRun - i, bLength = bRun - j;
        if (aLength != bLength) return aLength < bLength ? -1 : 1;
        for (std::size_t k = 0; k < aLength; ++k)
            if (a[i + k] != b[j + k]) return a[i + k] < b[j + k] ? -1 : 1;
        if (aZeros != bZeros) return aZeros < bZeros ? -1 : 1;
        i = aRun, j = bRun;
    }
}

} // namespace KELvo::ConsoleUi
