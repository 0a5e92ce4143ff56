#include "Components/Switchboard/Model/CallStateNames.h"

#include <algorithm>
#include <iterator>

namespace KELvo {

namespace {

struct StateName {
    std::int32_t state;
    std::u16string_view name;
};

// Sorted by value. Where several members share a value (a group value, or
// CCR_STATE_DISCONNECTED beside _NORMAL) the name given is the one clients look for in
// their traces.
constexpr StateName kNames[] = {
    {CCR_STATE_UNKNOWN, u"CCR_STATE_UNKNOWN"},
    {CCR_STATE_DIALTONE, u"CCR_STATE_DIALTONE"},
    {CCR_STATE_DIALING, u"CCR_STATE_DIALING"},
    {CCR_STATE_PROCEEDING, u"CCR_STATE_PROCEEDING"},
    {CCR_STATE_RINGBACK, u"CCR_STATE_RINGBACK"},
    {CCR_STATE_OFFERED, u"CCR_STATE_OFFERED"},
    {CCR_STATE_ACCEPTED, u"CCR_STATE_ACCEPTED"},
    {CCR_STATE_CONNECTED, u"CCR_STATE_CONNECTED"},
    {CCR_STATE_CONNECTED_HELD, u"CCR_STATE_CONNECTED_HELD"},
    {CCR_STATE_ONHOLD, u"CCR_STATE_ONHOLD"},
    {CCR_STATE_ONHOLD_PENDING_TRANSFER, u"CCR_STATE_ONHOLD_PENDING_TRANSFER"},
    {CCR_STATE_ONHOLD_PENDING_CONFERENCE, u"CCR_STATE_ONHOLD_PENDING_CONFERENCE"},
    {CCR_STATE_DISCONNECTED_NORMAL, u"CCR_STATE_DISCONNECTED_NORMAL"},
    {CCR_STATE_DISCONNECTED_BUSY, u"CCR_STATE_DISCONNECTED_BUSY"},
    {CCR_STATE_DISCONNECTED_BADADDRESS, u"CCR_STATE_DISCONNECTED_BADADDRESS"},
    {CCR_STATE_DISCONNECTED_NOANSWER, u"CCR_STATE_DISCONNECTED_NOANSWER"},
    {CCR_STATE_DISCONNECTED_CANCELLED, u"CCR_STATE_DISCONNECTED_CANCELLED"},
    {CCR_STATE_DISCONNECTED_REJECTED, u"CCR_STATE_DISCONNECTED_REJECTED"},
    {CCR_STATE_DISCONNECTED_FAILED, u"CCR_STATE_DISCONNECTED_FAILED"},
    {CCR_STATE_DISCONNECTED_CONGESTION, u"CCR_STATE_DISCONNECTED_CONGESTION"},
    {CCR_STATE_DISCONNECTED_DONOTDISTURB, u"CCR_STATE_DISCONNECTED_DONOTDISTURB"},
    {CCR_STATE_DISCONNECTED_FORWARDED, u"CCR_STATE_DISCONNECTED_FORWARDED"},
    {CCR_STATE_DISCONNECTED_NODIALTONE, u"CCR_STATE_DISCONNECTED_NODIALTONE"},
    {CCR_STATE_DISCONNECTED_PICKUP, u"CCR_STATE_DISCONNECTED_PICKUP"},
    {CCR_STATE_DISCONNECTED_UNKNOWN, u"CCR_STATE_DISCONNECTED_UNKNOWN"},
    {CCR_STATE_IDLE, u"CCR_STATE_IDLE"},
    {CCR_STATE_IDLE_TRANSFER, u"CCR_STATE_IDLE_TRANSFER"},
};

static_assert(std::is_sorted(std::begin(kNames), std::end(kNames),
                             [](const StateName& a, const StateName& b) { return a.state < b.state; }));

} // namespace

std::u16string_view CallStateName(std::int32_t state)
{
    auto it = std::lower_bound(std::begin(kNames), std::end(kNames), state,
                               [](const StateName& n, std::int32_t s) { return n.state < s; });
    if (it == std::end(kNames) || it->state != state) {
        return u"<?}";
    }
    return it->name;
}

} // namespace KELvo
