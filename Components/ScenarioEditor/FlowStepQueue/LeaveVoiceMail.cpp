/*
 * Holds the settings of the voice-mail action, names its three outcomes and checks the settings
 * before the scenario is used. The page edits the fields declared in CDataLeaveVoiceMail, and
 * WriteValues and ReadValues carry them to and from storage under matching keys.
 * ValidateTransition looks at the queue first and the folder second, and it reports just the first
 * problem it finds.
 */
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMail.h"

#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"

#include <filesystem>
#include <system_error>

namespace KELvo::Queue {

bool PathHasAttributes(const Bstr& path)
{
    // With an error code the lookup does not throw when it fails; such a path counts as unknown.
    // An empty path is refused without a lookup.
    std::error_code error;
    return !path.Empty() && std::filesystem::exists(std::filesystem::path(path.Utf8()), error);
}

CLeaveVoiceMail::CLeaveVoiceMail() : connection_(ConnectToDistributor()) {}

Bstr CLeaveVoiceMail::GetHardDisplayName(std::int32_t n)
{
    // The position is the transition's number: 0 finished, 1 timeout, 2 failed. The list has to
    // keep as many entries as FixedSlots reports.
    static constexpr unsigned kNames[] = {IDS_Q_RECORDING_FINISHED, IDS_Q_RECORDING_TIMEOUT, IDS_Q_RECORDING_FAILED};
    if (n < 0) return QueueString(IDS_Q_LEAVE_VOICE_MAIL);
    if (n < 3) return QueueString(kNames[n]);
    return Bstr();
}

void CLeaveVoiceMail::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    if (QueueID.Length() == 0) {
        *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
        return;
    }
    // The current queue is not a queue of the distributor's list but a marker, so there is nothing
    // to look up.
    if (QueueID.View() != std::u16string_view(kCurrentQueue)) {
        // Without a reachable distributor the queue cannot be looked up: that test is skipped.
        Platform::ComPtr<Acd::IACDConnection> connection;
        if (Platform::SUCCEEDED(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                                           Acd::IID_IACDConnection, connection.PutVoid()))) {
            Platform::ComPtr<Acd::IACDQueue> queue;
            if (Platform::FAILED(connection->GetQueueByID(QueueID, queue.Put()))) {
                *text = QueueString(IDS_Q_QUEUE_NOT_SPECIFIED);
                return;
            }
        }
    }
    // Reached when the queue passed or could not be looked up; text stays untouched when the
    // folder is known too.
    if (!PathHasAttributes(VoiceMailPath)) *text = QueueString(IDS_Q_BAD_VOICE_MAIL_PATH);
}

void CLeaveVoiceMail::WriteValues(CNamedValues& values) const
{
    values.PutString(u"QueueID", QueueID);
    values.PutInt(u"Timeout", Timeout);
    values.PutString(u"TerminatingDigits", TerminatingDigits);
    values.PutBool(u"PlayBeep", PlayBeep);
    values.PutInt(u"MinimalLength", MinimalLength);
    values.PutString(u"VoiceMailPath", VoiceMailPath);
    values.PutString(u"HeaderMRServiceName", HeaderMRServiceName);
    values.PutString(u"HeaderMRItemName", HeaderMRItemName);
    values.PutBool(u"PlayHeader", PlayHeader);
    values.PutInt(u"Priority", Priority);
}

void CLeaveVoiceMail::ReadValues(const CNamedValues& values)
{
    // A key absent from the stored values gets its default here. The numbers, flags and prompt
    // names repeat the initial values in CDataLeaveVoiceMail, so change both together, or a new
    // action and an old stored one will differ.
    QueueID = values.GetString(u"QueueID", Bstr(kCurrentQueue));
    Timeout = values.GetInt(u"Timeout", 10);
    TerminatingDigits = values.GetString(u"TerminatingDigits", Bstr(u"#"));
    PlayBeep = values.GetBool(u"PlayBeep", true);
    MinimalLength = values.GetInt(u"MinimalLength", 5);
    VoiceMailPath = values.GetString(u"VoiceMailPath", Bstr());
    HeaderMRServiceName = values.GetString(u"HeaderMRServiceName", Bstr(u"VMM"));
    HeaderMRItemName = values.GetString(u"HeaderMRItemName", Bstr(u"Tone"));
    PlayHeader = values.GetBool(u"PlayHeader", false);
    Priority = values.GetInt(u"Priority", 45);
}

} // namespace KELvo::Queue
