#include "Components/Configuration/SettingsKitSupport/AddressGroupValue.h"

#include <algorithm>

namespace KELvo {

namespace {

// Ordinal comparison of the first n characters of both texts (a shorter text compares as
// its whole self, which does not happen for the group ends this is used with).
int CompareLeading(std::u16string_view a, std::u16string_view b, std::size_t n) {
    return a.substr(0, std::min(n, a.size())).compare(b.substr(0, std::min(n, b.size())));
}

std::size_t SharedLength(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b) {
    return std::min(a.First.size(), b.First.size());
}

} // namespace

bool AddressGroupsOverlap(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b) {
    const std::size_t n = SharedLength(a, b);
    if (CompareLeading(a.HighEnd(), b.LowEnd(), n) < 0)
        return false;
    if (CompareLeading(a.LowEnd(), b.HighEnd(), n) > 0)
        return false;
    return true;
}

bool AddressGroupLiesWithin(const CtkAddressGroupValue& entry, const CtkAddressGroupValue& exclusion) {
    const std::size_t n = SharedLength(entry, exclusion);
    return CompareLeading(entry.LowEnd(), exclusion.LowEnd(), n) >= 0 &&
           CompareLeading(entry.HighEnd(), exclusion.HighEnd(), n) <= 0;
}

} // namespace KELvo
