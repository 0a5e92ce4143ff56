/*
 * Converts between the page data objects and the plain values that the three General pages show.
 * Load turns numbers into decimal text and special values into check boxes; Store parses the text
 * back and sets kChanged, without which the data object's Save does nothing. A view keeps no link
 * to its data object, so edits reach the data only through Store, apart from the agent limit that
 * ToggleRestrict may set.
 */
#include "Components/Mmc/QueueConsole/GeneralPageViews.h"

#include <string>

namespace KELvo::QueueConsole {

AgentGeneralView AgentGeneralView::Load(const CAgentPageData& data)
{
    AgentGeneralView view;
    view.name = data.displayName;
    view.login = data.identifier;
    view.pin = data.pin;
    // Zero means no hire date, and the optional then stays empty instead of showing a day.
    if (data.hireDate != 0)
        view.hireDate = data.hireDate;
    view.incoming = data.incomingNumber;
    view.outgoing = data.outgoingNumber;
    view.knowledgeWorker = data.type == 3;
    view.timeoutOn = data.noAnswerTimeout != 0;
    view.timeout = DecimalText(Shown::AgentTimeout(data.noAnswerTimeout));
    view.adjustWrapup = data.adjustWrapup;
    view.percent = DecimalText(Shown::AgentWrapupPercent(data.wrapupPercent));
    return view;
}

// The login is not copied back: the identifier is the key by which the data object finds its agent
// in the model.
void AgentGeneralView::Store(CAgentPageData& data) const
{
    data.flags |= kChanged;
    data.displayName = name;
    data.pin = pin;
    // With no date shown the stored hire date is kept.
    if (hireDate)
        data.hireDate = *hireDate;
    data.incomingNumber = incoming;
    data.outgoingNumber = outgoing;
    data.wrapupPercent = ReadUnsigned(percent);
    // Zero is how the data says "no timeout", so clearing the box drops the number still in the
    // field: "30" is stored as 30 when checked and as 0 when not.
    data.noAnswerTimeout = timeoutOn ? ReadUnsigned(timeout) : 0;
    data.adjustWrapup = adjustWrapup;
    data.type = knowledgeWorker ? 3 : 0;
}

QueueGeneralView QueueGeneralView::Load(const CQueuePageData& data)
{
    QueueGeneralView view;
    view.name = data.displayName;
    // A limit of -1 means unrestricted; the number field is then left empty.
    view.restrictAgents = data.agentLimit != -1;
    if (view.restrictAgents)
        view.agentLimit = DecimalText(data.agentLimit);
    view.timeoutOn = data.noAnswerTimeout != 0;
    view.timeout = DecimalText(Shown::QueueTimeout(data.noAnswerTimeout));
    view.suggestedLimit = DecimalText(Shown::QueueSuggestedLimit(data.suggestedTimeLimit));
    view.wrapup = DecimalText(Shown::QueueWrapupTime(data.wrapupTime));
    view.changeStateOnTimeout = data.changeStateOnTimeout;
    view.wrapupOn = data.wrapupEnabled;
    return view;
}

void QueueGeneralView::ToggleRestrict(CQueuePageData& data, bool checked)
{
    restrictAgents = checked;
    if (!checked)
        return;
    // The change from -1 to 1 goes straight into the data object, but kChanged is left to Store.
    // Unchecking alters neither the limit nor its text, so checking again shows the data object's
    // number.
    if (data.agentLimit == -1)
        data.agentLimit = 1;
    agentLimit = DecimalText(data.agentLimit);
}

void QueueGeneralView::Store(CQueuePageData& data) const
{
    data.displayName = name;
    data.agentLimit = restrictAgents ? ReadUnsigned(agentLimit) : -1;
    data.noAnswerTimeout = timeoutOn ? ReadUnsigned(timeout) : 0;
    data.changeStateOnTimeout = changeStateOnTimeout;
    data.wrapupEnabled = wrapupOn;
    data.wrapupTime = ReadUnsigned(wrapup);
    data.suggestedTimeLimit = ReadUnsigned(suggestedLimit);
    data.flags |= kChanged;
}

SettingsGeneralView SettingsGeneralView::Load(const CSettingsPageData& data)
{
    SettingsGeneralView view;
    view.agentIncoming = data.agentIncomingNumber;
    view.agentOutgoing = data.agentOutgoingNumber;
    view.queueOutgoing = data.queueOutgoingNumber;
    view.timeout = DecimalText(Shown::SettingsTimeout(data.agentNoAnswerTimeout));
    view.changeStatusOnLostConnection = data.changeStatusOnLostConnection;
    // Exact and case-sensitive: "connected" shows the first radio button.
    view.afterConnection = data.popupEvent == CSettingsPageData::kConnected;
    return view;
}

void SettingsGeneralView::Store(CSettingsPageData& data) const
{
    data.agentIncomingNumber = agentIncoming;
    data.agentOutgoingNumber = agentOutgoing;
    data.queueOutgoingNumber = queueOutgoing;
    data.agentNoAnswerTimeout = ReadUnsigned(timeout);
    data.changeStatusOnLostConnection = changeStatusOnLostConnection;
    data.popupEvent = afterConnection ? CSettingsPageData::kConnected : u"";
    data.flags |= kChanged;
}

} // namespace KELvo::QueueConsole
