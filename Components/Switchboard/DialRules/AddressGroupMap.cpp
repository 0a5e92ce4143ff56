#include "Components/Switchboard/DialRules/AddressGroupMap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace KELvo::DialRules {

std::optional<CtkAddressGroupValue> ParseGroupKey(std::u16string_view key)
{
    if (key.size() < 2 || key[1] != u':' || (key[0] != u'P' && key[0] != u'R')) return std::nullopt;
    const bool range = key[0] == u'R';
    std::u16string_view body = key.substr(2);
    CtkAddressGroupValue group;
    if (const std::size_t comma = body.find(u','); comma != std::u16string_view::npos) {
        group.IncludeInDialableAddress = body.substr(comma + 1).find(u'Y') != std::u16string_view::npos;
        body = body.substr(0, comma);
    }
    if (!range) {
        if (body.empty()) return std::nullopt;
        group.First = body;
        return group;
    }
    const std::size_t colon = body.find(u':');
    if (colon == std::u16string_view::npos) return std::nullopt;
    const std::u16string_view first = body.substr(0, colon), second = body.substr(colon + 1);
    if (first.empty() || first.size() != second.size() || first > second) return std::nullopt;
    group.First = first;
    group.Second = second;
    return group;
}

bool AddressGroupMap::Before::Less(const CtkAddressGroupValue& a, const CtkAddressGroupValue& b)
{
    if (AddressGroupsOverlap(a, b)) return false;
    // Apart, one lies wholly before the other on their shared leading characters.
    const std::size_t n = std::min(a.First.size(), b.First.size());
    return a.HighEnd().substr(0, n) < b.LowEnd().substr(0, n);
}

bool AddressGroupMap::Add(const CtkAddressGroupValue& group, std::size_t target)
{
    const auto [from, to] = adding_.equal_range(group);
    if (from == to) {
        adding_.insert(Entry{group, added_++, target});
        return true;
    }
    auto earliest = std::min_element(from, to, [](const Entry& a, const Entry& b) { return a.order < b.order; });
    earliest->target = target;
    ++added_;
    return false;
}

std::uint64_t AddressGroupMap::Pack(std::u16string_view text, bool* wide)
{
    std::uint64_t key = 0;
    const std::size_t n = std::min(text.size(), kKeyLength);
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] > 0xFF) *wide = true;
        key |= static_cast<std::uint64_t>(text[i] & 0xFF) << (56 - 8 * i);
    }
    return key;
}

void AddressGroupMap::Seal()
{
    std::size_t characters = digits_.size();
    for (const Entry& e : adding_) {
        characters += e.group.First.size() + e.group.Second.size();
        if (e.group.First.size() > kLengthMask) throw std::length_error("an address group's text is too long");
    }
    if (characters > UINT32_MAX) throw std::length_error("the address groups' texts are too long");
    digits_.reserve(characters);
    slots_.reserve(slots_.size() + adding_.size());
    targets_.reserve(targets_.size() + adding_.size());
    for (const Entry& e : adding_) {
        // A range's bounds have one length (ParseGroupKey).
        Slot slot;
        slot.text = static_cast<std::uint32_t>(digits_.size());
        bool wide = false;
        slot.key = Pack(e.group.IsRange() ? e.group.Second : e.group.First, &wide);
        slot.lengthAndMarks = static_cast<std::uint32_t>(e.group.First.size()) | (e.group.IsRange() ? kRange : 0) |
                              (e.group.IncludeInDialableAddress ? kInclude : 0) | (wide ? kWide : 0);
        digits_ += e.group.First;
        if (e.group.IsRange()) digits_ += e.group.Second;
        slots_.push_back(slot);
        targets_.push_back(e.target);
    }
    adding_.clear();
    IndexBlocks();
}

void AddressGroupMap::IndexBlocks()
{
    blocks_.clear();
    tops_.clear();
    for (std::size_t i = 0; i < slots_.size(); i += kBlock) blocks_.push_back(slots_[i]);
    for (std::size_t i = 0; i < blocks_.size(); i += kBlock) tops_.push_back(blocks_[i]);
}

namespace {

// Where in a table the first slot not before the digits may lie, given its position `above`
// in the table of every kBlock-th of them: after the sample before it, up to the sample.
template <std::size_t kBlock>
std::pair<std::size_t, std::size_t> Below(std::size_t above, std::size_t size)
{
    return {above == 0 ? 0 : (above - 1) * kBlock + 1, std::min(above * kBlock, size)};
}

int CompareTexts(std::u16string_view a, std::u16string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

int AddressGroupMap::Compare(const Slot& s, const Query& q, bool low) const
{
    const std::size_t n = std::min(s.Length(), q.digits.size());
    if (n == 0) return 0;
    // The key is the high end, which is a prefix's first text too.
    const bool keyed = !low || !s.Range();
    if (keyed && !q.wide && !(s.lengthAndMarks & kWide)) {
        // Characters that fit a byte keep their order as bytes; the characters past the
        // shared ones are shifted out.
        const std::size_t m = std::min(n, kKeyLength);
        const unsigned shift = static_cast<unsigned>(64 - 8 * m);
        const std::uint64_t a = s.key >> shift, b = q.key >> shift;
        if (a != b) return a < b ? -1 : 1;
        if (n <= kKeyLength) return 0;
        return CompareTexts(High(s).substr(kKeyLength, n - kKeyLength), q.digits.substr(kKeyLength, n - kKeyLength));
    }
    return CompareTexts((low ? First(s) : High(s)).substr(0, n), q.digits.substr(0, n));
}

AddressGroupMap::Match AddressGroupMap::Find(std::u16string_view digits) const
{
    Query q;
    q.digits = digits;
    q.key = Pack(digits, &q.wide);
    // The first group not wholly before the digits on their shared leading characters; it
    // overlaps them unless it lies wholly after them (the groups' order is Before's).
    const auto before = [&](const Slot& s) { return Compare(s, q, false) < 0; };
    // The first not before the digits in table[from, to), whose slots are fetched at once
    // rather than one search step after another.
    const auto firstNotBefore = [&](const std::vector<Slot>& table, std::pair<std::size_t, std::size_t> range) {
        const Slot* from = table.data() + range.first;
        const Slot* to = table.data() + range.second;
        for (const char* p = reinterpret_cast<const char*>(from); p < reinterpret_cast<const char*>(to); p += 64)
            __builtin_prefetch(p);
        return static_cast<std::size_t>(std::partition_point(from, to, before) - table.data());
    };
    // The samples are slots of the same order: the answer lies after the last of them that
    // is before the digits, and no further than the next.
    const std::size_t top =
        static_cast<std::size_t>(std::partition_point(tops_.begin(), tops_.end(), before) - tops_.begin());
    const std::size_t block = firstNotBefore(blocks_, Below<kBlock>(top, blocks_.size()));
    const std::size_t at = firstNotBefore(slots_, Below<kBlock>(block, slots_.size()));
    if (at == slots_.size()) return {};
    __builtin_prefetch(&targets_[at]);
    const Slot& found = slots_[at];
    if (Compare(found, q, true) > 0) return {};
    // A group no longer than the digits holds every string that starts with them, so it
    // overlaps every group that overlaps the digits: as the kept groups do not overlap one
    // another, it is then the only one found. Otherwise every group found is longer and
    // could still be reached.
    if (found.Length() > digits.size()) {
        Match incomplete;
        incomplete.outcome = Outcome::Incomplete;
        return incomplete;
    }
    return {Outcome::Complete, First(found), found.Range() ? High(found) : std::u16string_view(),
            (found.lengthAndMarks & kInclude) != 0, targets_[at]};
}

std::optional<std::size_t> AddressGroupMap::TakeDefault()
{
    const Match match = Find(u"X");
    if (match.outcome != Outcome::Complete) return std::nullopt;
    // Its digits stay in the table unused; one group's worth.
    const auto at = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
        return First(s).data() == match.first.data();
    });
    targets_.erase(targets_.begin() + (at - slots_.begin()));
    slots_.erase(at);
    IndexBlocks();
    return match.target;
}

} // namespace KELvo::DialRules
