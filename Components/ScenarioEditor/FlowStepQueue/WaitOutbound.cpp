#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

Bstr CAAWaitOutboundConnection::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CONNECTED,        IDS_Q_NO_ANSWER, IDS_Q_BUSY,
                                          IDS_Q_CONNECTION_ERROR, IDS_Q_DISCONNECT_DETECTION,
                                          IDS_Q_FAX,              IDS_Q_ANSWERING_MACHINE};
    if (n < 0) return QueueString(IDS_Q_WAIT_OUTBOUND);
    if (n < 7) return QueueString(kNames[n]);
    return Bstr();
}

bool CAAWaitOutboundConnection::IsTransitionEnabled(std::int32_t real)
{
    if (real == kFax) return DetectFax;
    if (real == kAnsweringMachine) return DetectAnsweringMachine;
    return real >= 0 && real < kFax;
}

void CAAWaitOutboundConnection::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"AnsweringMachineDetectionTimeout", AnsweringMachineDetectionTimeout);
    values.PutBool(u"DetectAnsweringMachine", DetectAnsweringMachine);
    values.PutBool(u"DetectFax", DetectFax);
    values.PutInt(u"FaxDetectionTimeout", FaxDetectionTimeout);
    values.PutInt(u"MaxSpeechDuration", MaxSpeechDuration);
    values.PutInt(u"MaxSpeechPause", MaxSpeechPause);
    values.PutInt(u"MinSpeechDuration", MinSpeechDuration);
}

void CAAWaitOutboundConnection::ReadValues(const CNamedValues& values)
{
    const COutboundSettings d;
    AnsweringMachineDetectionTimeout =
        values.GetInt(u"AnsweringMachineDetectionTimeout", d.AnsweringMachineDetectionTimeout);
    DetectAnsweringMachine = values.GetBool(u"DetectAnsweringMachine", d.DetectAnsweringMachine);
    DetectFax = values.GetBool(u"DetectFax", d.DetectFax);
    FaxDetectionTimeout = values.GetInt(u"FaxDetectionTimeout", d.FaxDetectionTimeout);
    MaxSpeechDuration = values.GetInt(u"MaxSpeechDuration", d.MaxSpeechDuration);
    MaxSpeechPause = values.GetInt(u"MaxSpeechPause", d.MaxSpeechPause);
    MinSpeechDuration = values.GetInt(u"MinSpeechDuration", d.MinSpeechDuration);
}

void CAAWaitOutboundConnection::ApplySettings(const COutboundSettings& settings)
{
    const FlowStep::TransitionFlags before = GetTransitionFlags();
    static_cast<COutboundSettings&>(*this) = settings;
    const FlowStep::TransitionFlags after = GetTransitionFlags();
    MarkTransitionChange(kFax, before, after);
    MarkTransitionChange(kAnsweringMachine, before, after);
    NotifyDisabledTransitions(after);
}

} // namespace KELvo::Queue
