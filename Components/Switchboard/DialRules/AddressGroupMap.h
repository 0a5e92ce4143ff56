// The address groups of one translator: their key texts read into group values, and the
// kept groups ordered so that a dialled digit string finds its group in logarithmic time.
//
// A group matches a digit string when the two overlap by the toolkit's rule
// (AddressGroupsOverlap): a prefix matches every string that agrees with it over their
// common length, a range every string whose leading digits lie between its bounds. A group
// added that overlaps one kept before is not kept: the earliest kept group it overlaps keeps
// its text and flag and takes the new group's target. So the kept groups never overlap, they
// lie one after another in a total order, and every digit string has one answer that follows
// from the stored order of the keys alone.
#pragma once
#include "Components/Configuration/SettingsKitSupport/AddressGroupValue.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace KELvo::DialRules {

// A key text as the configuration tools write it: "P:" and the prefix, or "R:", the first
// bound, ':' and the second; then optionally ',' and the rest, where an upper-case Y
// anywhere sets the include flag (the configuration tools put "Y" or "N", then the group's
// name). A key without a comma is group text up to its end, with the flag clear. Refused
// (nullopt): an unknown type mark, an empty prefix, a range without both bounds, with bounds
// of different lengths or with the first bound above the second.
std::optional<CtkAddressGroupValue> ParseGroupKey(std::u16string_view key);

class AddressGroupMap {
public:
    struct Entry {
        CtkAddressGroupValue group;
        std::size_t order = 0;          // position among the keys added
        mutable std::size_t target = 0; // the caller's handle of the group's translator
    };

    enum class Outcome {
        None,       // no group overlaps the digits
        Incomplete, // only groups longer than the digits, which more digits could reach
        Complete,   // exactly one group, no longer than the digits
    };
    struct Match {
        Outcome outcome = Outcome::None;
        const Entry* entry = nullptr; // the group found, for Complete
    };

    // Keeps the group with the target, or, when it overlaps kept groups, hands the target
    // to the earliest added of them. True when the group was kept.
    bool Add(const CtkAddressGroupValue& group, std::size_t target);

    // The group that answers the digit string.
    Match Find(std::u16string_view digits) const;

    // Takes the group that answers "X" (the default group) out of the map; its target.
    std::optional<std::size_t> TakeDefault();

    bool Empty() const { return entries_.empty(); }
    std::size_t Size() const { return entries_.size(); }

private:
    // Orders groups that do not overlap by where they lie; overlapping groups (and a digit
    // string with the groups it overlaps) compare equal.
    struct Before {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const { return Less(a.group, b.group); }
        bool operator()(const Entry& a, const CtkAddressGroupValue& b) const { return Less(a.group, b); }
        bool operator()(const CtkAddressGroupValue& a, const Entry& b) const { return Less(a, b.group); }
        static bool Less(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b);
    };

    std::set<Entry, Before> entries_;
    std::size_t added_ = 0;
};

} // namespace KELvo::DialRules
