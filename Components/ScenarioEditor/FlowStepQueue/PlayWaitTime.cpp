/*
 * Gives the play-waiting-time action its starting script, its display names and the storing of its
 * script. BuiltInWaitTimeScript serves both a new action and a read that finds no stored script.
 */
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

const Bstr& BuiltInWaitTimeScript()
{
    // A leading apostrophe starts a VB Script comment, so only the last line, by handling time,
    // takes effect until the text is edited.
    static const Bstr script(u"'Built-in algorithms:\r\n"
                             u"\r\n"
                             u"'By average wait time of 100 last calls\r\n"
                             u"'GetWaitTime = GetWaitTimeByAverageWaitTime( )\r\n"
                             u"\r\n"
                             u"'By average handling time of 100 last calls\r\n"
                             u"GetWaitTime = GetWaitTimeByAverageHandlingTime( position )\r\n");
    return script;
}

Bstr CAAPlayWaitTime::GetHardDisplayName(std::int32_t n)
{
    // The position is the transition number: 2 gives IDS_Q_NOT_PLAYED_CONNECTING. Negative numbers
    // name the action itself.
    static constexpr unsigned kNames[] = {IDS_Q_PLAYED, IDS_Q_NOT_ESTIMATED, IDS_Q_NOT_PLAYED_CONNECTING,
                                          IDS_Q_NOT_PLAYED_NO_AGENTS};
    if (n < 0) return QueueString(IDS_Q_PLAY_WAIT_TIME);
    if (n < 4) return QueueString(kNames[n]);
    return Bstr();
}

void CAAPlayWaitTime::WriteValues(CNamedValues& values) const { values.PutString(u"script", Script); }

void CAAPlayWaitTime::ReadValues(const CNamedValues& values)
{
    Script = values.GetString(u"script", BuiltInWaitTimeScript());
}

} // namespace KELvo::Queue
