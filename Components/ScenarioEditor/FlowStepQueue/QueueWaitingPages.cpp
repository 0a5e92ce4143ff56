#include "Components/ScenarioEditor/FlowStepQueue/QueueWaitingPages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace KELvo::Queue {

namespace {

class CStartWaitingPages final : public CQueueStatePages<CStartWaitInQueue, CACDPutInQueuePage, CWaitingSettings> {
public:
    CStartWaitingPages() : CQueueStatePages(684, 682) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CStartWaitInQueue& state, std::int32_t real) const override
    {
        if (real < 0) return {new CACDPutInQueuePage(&state)};
        if (real < 4) return {new CSimpleTransitionGeneralPage(&state, real, 678)};
        return {};
    }
};

class CStopWaitingPages final : public CQueueStatePages<CStopWaitInQueue, FlowStep::CActionGeneralPage> {
public:
    // The transition has the 32-pixel picture at both sizes.
    CStopWaitingPages() : CQueueStatePages(683, 681, false)
    {
        AddTransitionBitmaps(QueueImage(681, 16), QueueImage(681, 32));
    }

    std::vector<FlowStep::CBasePropPage*> MakePages(CStopWaitInQueue& state, std::int32_t real) const override
    {
        if (real < 0) return {new CStopWaitingPage(&state, 680)};
        if (real == 0) return {new CSimpleTransitionGeneralPage(&state, 0, 680)};
        return {};
    }
};

} // namespace

void InstallQueueWaitingPages()
{
    FlowStep::InstallStateViews(typeid(CStartWaitInQueue), std::make_unique<CStartWaitingPages>());
    FlowStep::InstallStateViews(typeid(CStopWaitInQueue), std::make_unique<CStopWaitingPages>());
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
