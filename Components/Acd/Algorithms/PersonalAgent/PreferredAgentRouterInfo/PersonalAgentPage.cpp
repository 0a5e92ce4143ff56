/*
 * Turns a stored settings record into what the dialog shows and back, and keeps the rule that at
 * least one statistics source is ticked before OK is enabled.
 */
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouterInfo/PersonalAgentPage.h"

namespace KELvo::Acd {

namespace {

constexpr int kLastMonth = 4;

} // namespace

int PeriodIndex(std::int32_t days)
{
    if (days <= 0 || days > 365) return -1;
    // Days 1 to 3 map to 0 to 2; longer periods round up to the next entry, so 45 gives index 5
    // and is saved as 122.
    if (days <= 3) return days - 1;
    if (days <= 7) return 3;
    if (days <= 30) return 4;
    if (days <= 122) return 5;
    return 6;
}

PersonalAgentPage PersonalAgentPage::Open(const PersonalAgentSettings& s)
{
    PersonalAgentPage page;
    page.useCurrentStatistics = s.use_current_statistics;
    page.useDatabase = s.period > 0;
    page.crmAgent = s.use_crm_agent;
    // An unknown kind is shown as 0, talk time.
    page.kind = s.select_kind == 1 || s.select_kind == 2 ? s.select_kind : 0;
    page.periodIndex = PeriodIndex(s.period);
    page.periodEnabled = s.period > 0;
    page.okEnabled = true;
    return page;
}

void PersonalAgentPage::StatisticsClicked()
{
    periodEnabled = useDatabase;
    okEnabled = useCurrentStatistics || useDatabase;
    if (useDatabase && periodIndex < 0) periodIndex = kLastMonth;
}

PersonalAgentSettings PersonalAgentPage::Settings() const
{
    PersonalAgentSettings s;
    s.use_current_statistics = useCurrentStatistics;
    s.use_crm_agent = crmAgent;
    s.select_kind = kind;
    // A cleared database box is stored as period 0, which Open reads back as cleared.
    s.period = useDatabase && periodIndex >= 0 ? kPeriodDays[static_cast<std::size_t>(periodIndex)] : 0;
    return s;
}

} // namespace KELvo::Acd
