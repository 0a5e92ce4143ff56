/*
 * Implements the callback action: names for the action and its three outcomes, the check for a
 * missing queue, and the storing of its settings. A setting absent from the stored values takes
 * the same default as a new action.
 */
#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

namespace KELvo::Queue {

const Bstr& BuiltInValidationScript()
{
    // Built on the first call, so the initialiser of CDataCallback::Script can use it at any time;
    // the returned reference stays valid afterwards.
    static const Bstr script(u"' CallBackNumber - глобальная переменная,\n"
                             u"' содержащая номер телефона\n"
                             u"ValidateNumber = true");
    return script;
}

Bstr CAACallback::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CALLBACK_SCHEDULED, IDS_Q_NUMBER_EMPTY, IDS_Q_NUMBER_INVALID};
    if (n < 0) return QueueString(IDS_Q_CALLBACK);
    if (n < 3) return QueueString(kNames[n]);
    return Bstr();
}

void CAACallback::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Only the action itself is checked, not its transitions; text is left untouched when there is
    // nothing to report.
    if (n < 0 && QueueID.Length() == 0) *text = QueueString(IDS_Q_NO_CALLBACK_QUEUE);
}

void CAACallback::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"Confirm", Confirm);
    values.PutString(u"Prefix", Prefix);
    values.PutString(u"QueueID", QueueID);
    values.PutInt(u"Remove", Remove);
    values.PutString(u"Script", Script);
    values.PutInt(u"Type", Type);
}

void CAACallback::ReadValues(const CNamedValues& values)
{
    Confirm = values.GetBool(u"Confirm", false);
    Prefix = values.GetString(u"Prefix", Bstr());
    QueueID = values.GetString(u"QueueID", Bstr());
    Remove = values.GetInt(u"Remove", 0);
    Script = values.GetString(u"Script", BuiltInValidationScript());
    Type = values.GetInt(u"Type", kCallerId);
}

} // namespace KELvo::Queue
