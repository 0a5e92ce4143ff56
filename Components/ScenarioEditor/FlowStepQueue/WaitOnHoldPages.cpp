#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHoldPages.h"

#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 622;
constexpr int kBitmap32 = 623;
constexpr int kIcon = 263;

class CWaitOnHoldPages final : public CQueueStatePages<CAAWaitOnHold, CWaitOnHoldGeneralPage, CDataWaitOnHold> {
public:
    CWaitOnHoldPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CAAWaitOnHold& state, std::int32_t real) const override
    {
        if (real < 0) return {new CWaitOnHoldGeneralPage(&state)};
        if (real == 0) return {new CSimpleTransitionGeneralPage(&state, 0, kIcon)};
        return {};
    }
};

} // namespace

void InstallWaitOnHoldPages() { FlowStep::InstallStateViews(typeid(CAAWaitOnHold), std::make_unique<CWaitOnHoldPages>()); }

CWaitOnHoldGeneralPage::CWaitOnHoldGeneralPage(CStateInterface* state) : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    auto* treatmentLabel = new QLabel(QueueText(IDS_Q_TREATMENT), this);
    treatment_ = new QComboBox(this);
    treatment_->setObjectName(QStringLiteral("276"));
    treatment_->addItem(QueueText(IDS_Q_MUSIC), kMusic);
    treatment_->addItem(QueueText(IDS_Q_RINGBACK), kRingback);
    treatment_->setCurrentIndex(-1);
    treatmentLabel->setBuddy(treatment_);
    auto* timeoutLabel = new QLabel(QueueText(IDS_Q_TIMEOUT_VALUE), this);
    timeout_ = new CNumberEdit(this, 210, 211, 3, 1, 999, 1);
    timeoutLabel->setBuddy(timeout_->Edit());
    auto* row = new QHBoxLayout;
    row->addWidget(timeout_);
    row->addWidget(new QLabel(QueueText(IDS_Q_SECONDS), this));
    row->addStretch();
    Grid()->addWidget(treatmentLabel, 3, 0);
    Grid()->addWidget(treatment_, 3, 1);
    Grid()->addWidget(timeoutLabel, 4, 0);
    Grid()->addLayout(row, 4, 1);
    connect(timeout_, &CNumberEdit::Changed, this, [this] { FilterTimeout(); });
    connect(treatment_, &QComboBox::activated, this, [this] { FilterTimeout(); });
}

void CWaitOnHoldGeneralPage::FilterTimeout()
{
    FlowStep::FilterEdit(timeout_->Edit(), QueueText(IDS_Q_DIGITS));
    SetModified(true);
}

void CWaitOnHoldGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    treatment_->setCurrentIndex(treatment_->findData(Treatment));
    timeout_->SetValue(Timeout);
}

void CWaitOnHoldGeneralPage::ControlsToFields()
{
    if (treatment_->currentIndex() >= 0) Treatment = treatment_->currentData().toInt();
    if (!ReadIntField(timeout_->Edit(), Timeout)) return;
    CSimpleGeneralPage::ControlsToFields();
}

bool CWaitOnHoldGeneralPage::ValidatePage() { return CheckIntField(this, timeout_->Edit(), 1, 999); }

} // namespace KELvo::Queue
