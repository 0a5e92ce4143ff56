#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace KELvo::Queue {

CStartWaitInQueue::CStartWaitInQueue()
{
    SetBitmaps(QueueImage(684, 16), QueueImage(682, 32));
    AddTransitionBitmaps(QueueImage(684, 16), QueueImage(682, 32));
}

Bstr CStartWaitInQueue::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_CONNECTING_TO_AGENT, IDS_Q_AGENTS_BUSY, IDS_Q_NO_LOGGED_AGENTS,
                                          IDS_Q_LIMIT_REACHED};
    if (n < 0) return QueueString(IDS_Q_START_WAITING);
    if (n < 4) return QueueString(kNames[n]);
    return Bstr();
}

void CStartWaitInQueue::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"WaitingCallsLimit", WaitingCallsLimit);
    values.PutInt(u"AgentsLimit", AgentsLimit);
    values.PutInt(u"Priority", Priority);
    values.PutInt(u"NoAnswerTimeout", NoAnswerTimeout);
    values.PutInt(u"SetNoAnswerStatus", SetNoAnswerStatus);
    values.PutInt(u"WrapupTimeout", WrapupTimeout);
}

void CStartWaitInQueue::ReadValues(const CNamedValues& values)
{
    const CWaitingSettings d;
    WaitingCallsLimit = values.GetInt(u"WaitingCallsLimit", d.WaitingCallsLimit);
    AgentsLimit = values.GetInt(u"AgentsLimit", d.AgentsLimit);
    Priority = values.GetInt(u"Priority", d.Priority);
    NoAnswerTimeout = values.GetInt(u"NoAnswerTimeout", d.NoAnswerTimeout);
    SetNoAnswerStatus = values.GetInt(u"SetNoAnswerStatus", d.SetNoAnswerStatus);
    WrapupTimeout = values.GetInt(u"WrapupTimeout", d.WrapupTimeout);
}

std::vector<FlowStep::CBasePropPage*> CStartWaitInQueue::MakePages(std::int32_t real)
{
    if (real < 0) return {new CACDPutInQueuePage(this)};
    if (real < 4) return {new CSimpleTransitionGeneralPage(this, real, 678)};
    return {};
}

void CStartWaitInQueue::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CACDPutInQueuePage*>(page)) {
            FlowStep::LoadActionGeneralPage(*this, *general);
            static_cast<CWaitingSettings&>(*general) = *this;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CStartWaitInQueue::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CACDPutInQueuePage*>(page)) {
            FlowStep::SaveActionGeneralPage(*this, *general);
            static_cast<CWaitingSettings&>(*this) = *general;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
}

CStopWaitInQueue::CStopWaitInQueue()
{
    SetBitmaps(QueueImage(683, 16), QueueImage(681, 32));
    AddTransitionBitmaps(QueueImage(681, 16), QueueImage(681, 32));
}

Bstr CStopWaitInQueue::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_STOP_WAITING);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    return Bstr();
}

std::vector<FlowStep::CBasePropPage*> CStopWaitInQueue::MakePages(std::int32_t real)
{
    if (real < 0) return {new CStopWaitingPage(this, 680)};
    if (real == 0) return {new CSimpleTransitionGeneralPage(this, 0, 680)};
    return {};
}

void CStopWaitInQueue::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<FlowStep::CActionGeneralPage*>(page))
            FlowStep::LoadActionGeneralPage(*this, *general);
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CStopWaitInQueue::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<FlowStep::CActionGeneralPage*>(page))
            FlowStep::SaveActionGeneralPage(*this, *general);
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
}

CACDPutInQueuePage::CACDPutInQueuePage(CStateInterface* state) : CSimpleGeneralPage(state, 678, kDialogId)
{
    auto* priorityLabel = new QLabel(QueueText(IDS_Q_PRIORITY), this);
    priority_ = new CNumberEdit(this, 220, 321, 2, 0, 99, 1);
    priorityLabel->setBuddy(priority_->Edit());
    limitBox_ = new QCheckBox(QueueText(IDS_Q_LIMIT_WAITING), this);
    limitBox_->setObjectName(QStringLiteral("298"));
    limit_ = new CNumberEdit(this, 299, 320, 3, 0, 999, 1);
    Grid()->addWidget(priorityLabel, 3, 0);
    Grid()->addWidget(priority_, 3, 1);
    Grid()->addWidget(limitBox_, 4, 0);
    Grid()->addWidget(limit_, 4, 1);
    for (CNumberEdit* field : {priority_, limit_})
        connect(field, &CNumberEdit::Changed, this, [this] { SetModified(true); });
    connect(limitBox_, &QCheckBox::clicked, this, [this] {
        SetModified(true);
        UpdateEnabled();
    });
    UpdateEnabled();
}

void CACDPutInQueuePage::UpdateEnabled() { limit_->setEnabled(limitBox_->isChecked()); }

void CACDPutInQueuePage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    priority_->SetValue(Priority);
    limit_->SetValue(WaitingCallsLimit);
    limitBox_->setChecked(WaitingCallsLimit != 0);
    UpdateEnabled();
}

void CACDPutInQueuePage::ControlsToFields()
{
    const bool limited = limitBox_->isChecked();
    if (!ReadIntField(priority_->Edit(), Priority)) return;
    if (!ReadIntField(limit_->Edit(), WaitingCallsLimit)) {
        if (!limited) WaitingCallsLimit = 0;
        return;
    }
    if (!limited) WaitingCallsLimit = 0;
    CSimpleGeneralPage::ControlsToFields();
}

} // namespace KELvo::Queue
