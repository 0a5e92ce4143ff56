/*
 * Lays a call-back's own settings over a queue's campaign settings, changing the campaign object
 * in place. Times and recurrence are copied outright, the priority, timeout and redial numbers
 * pass through a filter that skips -1, and one dialling code is expanded into three fields.
 */
#include "Components/Acd/AgentDesk/PhoneCampaign.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

// The call-back's dialling choices: dialing mode, call-progress tone, multi-dial.
struct DialChoice {
    std::int32_t mode;
    bool tones;
    bool multiDial;
};
// Code 6 gives mode 1 without tones but with multi-dial; a code outside 1 to 9, such as 12, gives
// the same plain choice as 1.
DialChoice DialChoiceOf(std::int32_t dialingMode)
{
    switch (dialingMode) {
    case 1: return {0, false, false};
    case 2: return {1, false, false};
    case 3: return {2, false, false};
    case 4: return {0, true, false};
    case 5: return {1, true, false};
    case 6: return {1, false, true};
    case 7: return {0, false, true};
    case 8: return {1, true, true};
    case 9: return {0, true, true};
    default: return {0, false, false};
    }
}

// 0 is a real value and overwrites: a field of 5 becomes 0 when given 0 and stays 5 when given -1.
void Keep(std::int32_t& field, std::int32_t value)
{
    if (value != -1) field = value;
}

} // namespace

void ApplyCallBackSettings(const CallBackSettings& cb, CCampaignSettings& s)
{
    s.startTime = cb.startTime;
    s.endTime = cb.endTime;
    s.recurrenceType = cb.recurrenceType;
    s.recurrenceFlags = cb.recurrenceFlags;
    s.recurrencePeriod = cb.recurrencePeriod;
    Keep(s.connectedPriority, cb.connectedPriority);
    Keep(s.noAnswerTimeout, cb.noAnswerTimeout);
    CRedialRule& na = s.redial[kNoAnswer];
    Keep(na.attempts, cb.noAnswerAttempts);
    Keep(na.dailyAttempts, cb.dailyNoAnswerAttempts);
    Keep(na.firstDayAttempts, cb.firstDayNoAnswerAttempts);
    Keep(na.redialTimeout, cb.noAnswerRedialTimeout);
    Keep(na.priorityDecrement, cb.noAnswerPriorityDecrement);
    CRedialRule& busy = s.redial[kBusy];
    Keep(busy.attempts, cb.busyAttempts);
    Keep(busy.dailyAttempts, cb.dailyBusyAttempts);
    Keep(busy.firstDayAttempts, cb.firstDayBusyAttempts);
    Keep(busy.redialTimeout, cb.busyRedialTimeout);
    Keep(busy.priorityDecrement, cb.busyPriorityDecrement);
    // A code other than 0 replaces all three fields together: code 2 also turns off tones and
    // multi-dial that the campaign had on.
    if (cb.dialingMode != 0) {
        const DialChoice c = DialChoiceOf(cb.dialingMode);
        s.dialingMode = c.mode;
        s.playCallProgressTone = c.tones;
        s.multiDial = c.multiDial;
    }
}

} // namespace KELvo::Acd::Desk
