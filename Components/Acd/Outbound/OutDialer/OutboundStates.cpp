/*
 * Holds the outbound customer-session states in one table for the whole process and turns a
 * state's id back into its name.
 */
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"

#include <array>

namespace KELvo::Outbound {

namespace {
// A name's position is its table index: 0 is "Online", 20 "Human Detected". The size must follow
// the list, as a missing name would leave an empty entry.
constexpr std::array<std::u16string_view, 27> kNames = {
    u"Online", u"No Answer", u"Busy", u"Address Error", u"Outbound Dialing Failure", u"Outbound Dialing Forbidden",
    u"Unknown Outbound Module Error", u"No Free Lines", u"Disconnected", u"Cancelled", u"Dialing", u"Dialing next 1",
    u"Dialing next 2", u"Dialing next 3", u"Dialing next 4", u"Dialing next 5", u"Dialing next 6", u"Dialing next 7",
    u"Dialing next 8", u"Dialing next 9", u"Human Detected", u"Fax Tone Detected", u"Answering Machine Detected",
    u"Detection Abandoned", u"Multidial Started", u"Multidial Failed", u"Multidial Succeeded"};
constexpr std::size_t kCount = kNames.size();
} // namespace

Acd::CCustomStateTable& OutboundStates()
{
    // Built on the first call; the names are static, so the span stays valid.
    static Acd::CCustomStateTable table(Acd::ACDObjectsType_CustomerSession,
                                        std::span<const std::u16string_view>(kNames.data(), kCount));
    return table;
}

std::u16string_view OutboundStateName(std::int32_t id)
{
    // Id 0 counts as no state, even before the table exists.
    if (id == 0) return {};
    const Acd::CCustomStateTable& table = OutboundStates();
    for (std::size_t i = 0; i < table.Size(); ++i)
        if (table.IdAt(i) == id) return table.Name(i);
    return {};
}

} // namespace KELvo::Outbound
