// The address groups of one translator: their key texts read into group values, and the
// kept groups ordered so that a dialled digit string finds its group in logarithmic time,
// in a table of a few bytes a group that a look-up reads without allocating.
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
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    enum class Outcome {
        None,       // no group overlaps the digits
        Incomplete, // only groups longer than the digits, which more digits could reach
        Complete,   // exactly one group, no longer than the digits
    };
    // The group found, for Complete: its texts (views into the map) and target.
    struct Match {
        Outcome outcome = Outcome::None;
        std::u16string_view first;
        std::u16string_view second; // empty for a prefix
        bool include = false;
        std::size_t target = 0;

        bool IsRange() const { return !second.empty(); }
    };

    // Keeps the group with the target, or, when it overlaps kept groups, hands the target
    // to the earliest added of them. True when the group was kept. Only before Seal.
    bool Add(const CtkAddressGroupValue& group, std::size_t target);

    // Ends the adding: the kept groups move into one ordered table (a few bytes a group and
    // its digits), which Find searches. Find and TakeDefault only after it.
    void Seal();

    // The group that answers the digit string: a binary search, without allocating.
    Match Find(std::u16string_view digits) const;

    // Takes the group that answers "X" (the default group) out of the map; its target.
    std::optional<std::size_t> TakeDefault();

    bool Empty() const { return Size() == 0; }
    std::size_t Size() const { return adding_.size() + slots_.size(); }

private:
    struct Entry {
        CtkAddressGroupValue group;
        std::size_t order = 0;          // position among the keys added
        mutable std::size_t target = 0; // the caller's handle of the group's translator
    };
    // Orders groups that do not overlap by where they lie; overlapping groups (and a digit
    // string with the groups it overlaps) compare equal.
    struct Before {
        using is_transparent = void;
        bool operator()(const Entry& a, const Entry& b) const { return Less(a.group, b.group); }
        bool operator()(const Entry& a, const CtkAddressGroupValue& b) const { return Less(a.group, b); }
        bool operator()(const CtkAddressGroupValue& a, const Entry& b) const { return Less(a, b.group); }
        static bool Less(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b);
    };
    // A kept group in the sealed table, in 16 bytes so that a search step's neighbours share
    // few cache lines: its first text at `text` in digits_, then, for a range, its second of
    // the same length; the first kKeyLength characters of its high end packed one byte each
    // (the first in the top byte) when they all fit a byte, so that a search step compares
    // two numbers; its length and marks share one word. Its target is in targets_, at the
    // same place, read only for the group found.
    static constexpr std::size_t kKeyLength = 8;
    static constexpr std::uint32_t kRange = 1u << 31, kInclude = 1u << 30, kWide = 1u << 29;
    static constexpr std::uint32_t kLengthMask = kWide - 1;
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t text = 0;
        std::uint32_t lengthAndMarks = 0;

        std::size_t Length() const { return lengthAndMarks & kLengthMask; }
        bool Range() const { return (lengthAndMarks & kRange) != 0; }
    };
    // A search's digits, with their first characters packed as a slot's key.
    struct Query {
        std::u16string_view digits;
        std::uint64_t key = 0;
        bool wide = false; // one of the characters packed does not fit a byte
    };
    // A search first finds its place among every kBlock-th of every kBlock-th slot (a table
    // small enough to stay in the cache), then among the kBlock-th slots below it, then among
    // the slots: each step reads kBlock neighbours, fetched at once.
    static constexpr std::size_t kBlock = 16;

    static std::uint64_t Pack(std::u16string_view text, bool* wide);
    std::u16string_view First(const Slot& s) const { return std::u16string_view(digits_).substr(s.text, s.Length()); }
    std::u16string_view High(const Slot& s) const
    {
        return std::u16string_view(digits_).substr(s.Range() ? s.text + s.Length() : s.text, s.Length());
    }
    // How the slot's high end (or, when `low`, its first text) compares with the digits on
    // their shared leading characters: below zero when it lies wholly before them.
    int Compare(const Slot& s, const Query& q, bool low) const;
    void IndexBlocks();

    std::set<Entry, Before> adding_; // until Seal
    std::size_t added_ = 0;
    std::vector<Slot> slots_;        // from Seal on, in the groups' order
    std::vector<std::size_t> targets_; // the slots' targets
    std::vector<Slot> blocks_;       // every kBlock-th of slots_
    std::vector<Slot> tops_;         // every kBlock-th of blocks_
    std::u16string digits_;
};

} // namespace KELvo::DialRules
