// The plain value of an address group (a prefix, or a range of addresses of one length) and
// the two rules that decide whether groups collide. The toolkit refuses a child translator
// whose group collides with a sibling's, and the running translator keeps only groups that
// do not collide, so both sides must agree on one rule: this one.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {

struct CtkAddressGroupValue {
    std::u16string First;  // the prefix digits, or the first address of the range
    std::u16string Second; // empty for a prefix; the last address of the range
    bool IncludeInDialableAddress = false;

    bool IsRange() const { return !Second.empty(); }
    std::u16string_view LowEnd() const { return First; }
    std::u16string_view HighEnd() const { return Second.empty() ? First : Second; }

    // Identity ignores the include flag.
    bool SameGroup(const CtkAddressGroupValue& other) const {
        return First == other.First && Second == other.Second;
    }
};

// True unless one group lies wholly before the other on the leading characters they share
// (as many as the shorter First has). "12" overlaps "1", "12" and "123" but not "13"; "1" and
// "15" overlap the range 100..199, "2" does not; 100..199 overlaps 150..250, not 200..299.
bool AddressGroupsOverlap(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b);

// True when entry lies inside exclusion on their shared leading characters: its low end is
// not below the exclusion's low end and its high end not above the exclusion's high end.
// A rename uses it so that the group being renamed does not collide with itself.
bool AddressGroupLiesWithin(const CtkAddressGroupValue& entry, const CtkAddressGroupValue& exclusion);

} // namespace KELvo
