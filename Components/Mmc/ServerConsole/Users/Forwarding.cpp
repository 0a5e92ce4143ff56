#include "Components/Mmc/ServerConsole/Users/Forwarding.h"

namespace KELvo::ServerConsole {

namespace {

TriState Of(bool on) { return on ? TriState::Checked : TriState::Unchecked; }

void Merge(TriState& merged, bool value)
{
    if (merged != TriState::Indeterminate && merged != Of(value)) merged = TriState::Indeterminate;
}

} // namespace

AdvancedValues MergeForwarding(const std::vector<UserForwarding>& users)
{
    AdvancedValues page;
    if (users.empty()) return page;
    const UserForwarding& first = users.front();
    page.intervene = Of(first.intervene);
    page.forward = Of(first.forward);
    page.noNotification = Of(first.noNotification);
    page.address = first.address;
    for (std::size_t i = 1; i < users.size(); ++i) {
        Merge(page.intervene, users[i].intervene);
        Merge(page.forward, users[i].forward);
        Merge(page.noNotification, users[i].noNotification);
        if (users[i].address != page.address) page.address = kSeveralAddresses;
    }
    return page;
}

std::optional<bool> InterveneToWrite(const AdvancedValues& page)
{
    if (page.intervene == TriState::Indeterminate) return std::nullopt;
    return page.intervene == TriState::Checked;
}

std::vector<PropertyWrite> ForwardingWrites(const AdvancedValues& page, const UserForwarding& current)
{
    std::vector<PropertyWrite> writes;
    const bool several = page.address == kSeveralAddresses;
    if (page.forward == TriState::Indeterminate && several) return writes;
    if (page.forward != TriState::Indeterminate)
        writes.push_back({u"ForwardMode", std::int32_t{page.forward == TriState::Checked ? 1 : 0}});
    const bool forwarding =
        page.forward == TriState::Checked || (page.forward == TriState::Indeterminate && current.forward);
    if (!forwarding) return writes;
    if (!several && page.address != current.address) {
        writes.push_back({u"ForwardAddress", page.address});
        writes.push_back({u"RawForwardAddress", page.address});
    }
    if (page.noNotification != TriState::Indeterminate)
        writes.push_back({u"ForwardNotificationOff", std::int32_t{page.noNotification == TriState::Checked ? 1 : 0}});
    return writes;
}

} // namespace KELvo::ServerConsole
