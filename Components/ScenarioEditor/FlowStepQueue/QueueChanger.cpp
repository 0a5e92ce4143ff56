/*
 * Names, checks and stores the change-ACD-queue action. The check asks the distributor whether the
 * stored queue identifier still names a queue, while the values are kept as plain text and a flag
 * under fixed names that writing and reading must share.
 */
#include "Components/ScenarioEditor/FlowStepQueue/QueueChanger.h"

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Queue {

Bstr CAAACD::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_CHANGE_QUEUE);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    return Bstr();
}

void CAAACD::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Only the action itself is checked; for its transition the text stays untouched.
    if (n >= 0) return;
    if (ACDQueueID.Length() == 0) {
        *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
        return;
    }
    Platform::ComPtr<Acd::IACDConnection> connection;
    // Without a distributor the identifier can be neither confirmed nor refuted, so no message is
    // set.
    if (Platform::FAILED(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                                    Acd::IID_IACDConnection, connection.PutVoid())))
        return;
    Platform::ComPtr<Acd::IACDQueue> queue;
    if (Platform::FAILED(connection->GetQueueByID(ACDQueueID, queue.Put()))) *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
}

void CAAACD::WriteValues(CNamedValues& values) const
{
    values.PutString(u"ACDQueueID", ACDQueueID);
    values.PutString(u"ACDSessionProperties", ACDSessionProperties);
    values.PutString(u"ACDPrioritizerProperties", ACDPrioritizerProperties);
    values.PutBool(u"ACDShowPersonalQueues", ACDShowPersonalQueues);
}

void CAAACD::ReadValues(const CNamedValues& values)
{
    // A missing value reads as empty text or false, which replaces whatever the object held
    // before.
    ACDQueueID = values.GetString(u"ACDQueueID", Bstr());
    ACDSessionProperties = values.GetString(u"ACDSessionProperties", Bstr());
    ACDPrioritizerProperties = values.GetString(u"ACDPrioritizerProperties", Bstr());
    ACDShowPersonalQueues = values.GetBool(u"ACDShowPersonalQueues", false);
}

} // namespace KELvo::Queue
