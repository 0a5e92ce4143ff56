#include "Components/Switchboard/DialRules/AddressGroupMap.h"

#include <algorithm>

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
    const auto [from, to] = entries_.equal_range(group);
    if (from == to) {
        entries_.insert(Entry{group, added_++, target});
        return true;
    }
    auto earliest = std::min_element(from, to, [](const Entry& a, const Entry& b) { return a.order < b.order; });
    earliest->target = target;
    ++added_;
    return false;
}

AddressGroupMap::Match AddressGroupMap::Find(std::u16string_view digits) const
{
    CtkAddressGroupValue probe;
    probe.First = digits;
    const auto found = entries_.find(probe);
    if (found == entries_.end()) return {};
    // A group no longer than the digits holds every string that starts with them, so it
    // overlaps every group that overlaps the digits: as the kept groups do not overlap one
    // another, it is then the only one found. Otherwise every group found is longer and
    // could still be reached.
    if (found->group.First.size() <= digits.size()) return {Outcome::Complete, &*found};
    return {Outcome::Incomplete, nullptr};
}

std::optional<std::size_t> AddressGroupMap::TakeDefault()
{
    const Match match = Find(u"X");
    if (match.outcome != Outcome::Complete) return std::nullopt;
    const std::size_t target = match.entry->target;
    entries_.erase(*match.entry);
    return target;
}

} // namespace KELvo::DialRules
