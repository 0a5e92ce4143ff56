/*
 * Implements the direct-connection action: its display names, the check of its queue and the
 * storing of its settings. The check accepts the word for the current queue as it stands and looks
 * up other identifiers through a connection made just for that check.
 */
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"

#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Queue {

Bstr CACDDirectConnection::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_DIRECT_CONNECTION);
    if (n == 0) return QueueString(IDS_Q_CONNECTING_TO_AGENT);
    if (n == 1) return QueueString(IDS_Q_NOT_CONNECTED);
    return Bstr();
}

void CACDDirectConnection::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    if (QueueID.Length() == 0) {
        *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
        return;
    }
    // This word is no identifier to look up. The comparison is exact, so "Current" would go on to
    // the lookup below.
    if (QueueID.View() == std::u16string_view(kCurrentQueue)) return;
    // Without a reachable distributor the queue cannot be looked up: nothing is reported.
    Platform::ComPtr<Acd::IACDConnection> connection;
    if (Platform::FAILED(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                                    Acd::IID_IACDConnection, connection.PutVoid())))
        return;
    Platform::ComPtr<Acd::IACDQueue> queue;
    // An identifier the distributor cannot resolve gets the same message as an empty one.
    if (Platform::FAILED(connection->GetQueueByID(QueueID, queue.Put()))) *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
}

void CACDDirectConnection::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"OnBusyAction", OnBusyAction);
    values.PutString(u"QueueID", QueueID);
}

void CACDDirectConnection::ReadValues(const CNamedValues& values)
{
    OnBusyAction = values.GetInt(u"OnBusyAction", kWaitOnHold);
    QueueID = values.GetString(u"QueueID", Bstr());
}

} // namespace KELvo::Queue
