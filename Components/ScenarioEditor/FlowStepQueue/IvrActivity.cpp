/*
 * Keeps the chosen activity of the report action, names the action and its single transition, and
 * checks that an activity was chosen. The page edits the two values, which are stored and read
 * back under the same keys.
 */
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivity.h"

#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

CReportIVRActivity::CReportIVRActivity() : connection_(ConnectToDistributor()) {}

Bstr CReportIVRActivity::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_REPORT_IVR);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    return Bstr();
}

void CReportIVRActivity::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Only the identifier counts; a missing name passes, and a transition has nothing to check.
    if (n < 0 && ActivityID.Length() == 0) *text = QueueString(IDS_Q_NO_STATISTIC_ITEM);
}

void CReportIVRActivity::WriteValues(CNamedValues& values) const
{
    values.PutString(u"ActivityID", ActivityID);
    values.PutString(u"ActivityName", ActivityName);
}

void CReportIVRActivity::ReadValues(const CNamedValues& values)
{
    ActivityID = values.GetString(u"ActivityID", Bstr());
    ActivityName = values.GetString(u"ActivityName", Bstr());
}

} // namespace KELvo::Queue
