/*
 * Supplies the property pages for the register-agent and change-status actions. InstallAgentPages
 * ties a page provider to each of the two state classes; the provider returns the settings page
 * for a negative slot number and a plain transition page for a valid slot. Each settings page also
 * derives from the data class of its state, so it has its own set of the fields: FieldsToControls
 * shows them and ControlsToFields reads the widgets back. The change-status page also needs the
 * state's distributor connection before it can list statuses.
 */
#include "Components/ScenarioEditor/FlowStepQueue/AgentPages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace KELvo::Queue {

namespace {

// The limit in MakePages has to agree with FixedSlots() of CRegisterAgent, which is 3: slot -1
// gives the settings page, slots 0 to 2 a transition page, and slot 3 an empty list.
class CRegisterAgentPages final : public CQueueStatePages<CRegisterAgent, CRegisterAgentPage, CDataRegisterAgent> {
public:
    CRegisterAgentPages() : CQueueStatePages(677, 676) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CRegisterAgent& state, std::int32_t real) const override
    {
        if (real < 0) return {new CRegisterAgentPage(&state)};
        if (real < 3) return {new CSimpleTransitionGeneralPage(&state, real, 674)};
        return {};
    }
};

class CChangeStatusPages final : public CQueueStatePages<CChangeStatus, CChangeStatusPage, CDataChangeStatus> {
public:
    CChangeStatusPages() : CQueueStatePages(687, 688) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CChangeStatus& state, std::int32_t real) const override
    {
        if (real < 0) return {new CChangeStatusPage(&state)};
        if (real < 2) return {new CSimpleTransitionGeneralPage(&state, real, 686)};
        return {};
    }
    void LoadGeneral(CChangeStatus& state, CChangeStatusPage& page) const override
    {
        // The base handles the common part; the connection is not part of CDataChangeStatus and
        // has to be handed over separately. Without it the page's status list stays empty.
        CQueueStatePages::LoadGeneral(state, page);
        page.Connection = state.Connection();
    }
};

} // namespace

void InstallAgentPages()
{
    FlowStep::InstallStateViews(typeid(CRegisterAgent), std::make_unique<CRegisterAgentPages>());
    FlowStep::InstallStateViews(typeid(CChangeStatus), std::make_unique<CChangeStatusPages>());
}

CRegisterAgentPage::CRegisterAgentPage(CStateInterface* state) : CSimpleGeneralPage(state, 674, kDialogId)
{
    pin_ = new QCheckBox(QueueText(IDS_Q_REQUEST_PIN), this);
    pin_->setObjectName(QStringLiteral("329"));
    roaming_ = new QCheckBox(QueueText(IDS_Q_ENABLE_ROAMING), this);
    roaming_->setObjectName(QStringLiteral("332"));
    auto* group = new QGroupBox(QueueText(IDS_Q_ROAMING_NUMBER), this);
    auto* column = new QVBoxLayout(group);
    const std::pair<int, unsigned> buttons[] = {{333, IDS_Q_USE_CALLER_ID}, {334, IDS_Q_REQUEST_NUMBER}};
    for (int i = 0; i < 2; ++i) {
        number_[i] = new QRadioButton(QueueText(buttons[i].second), group);
        number_[i]->setObjectName(QString::number(buttons[i].first));
        // Not exclusive by themselves: a stored way other than the two shows neither chosen.
        number_[i]->setAutoExclusive(false);
        column->addWidget(number_[i]);
        // With auto-exclusion off, a click on a checked button would uncheck it, so the handler
        // sets both buttons itself and the clicked one always ends up checked. The clicked signal
        // comes from the user and not from setChecked, so filling the page does not mark it
        // modified.
        connect(number_[i], &QRadioButton::clicked, this, [this, i] {
            for (int j = 0; j < 2; ++j) number_[j]->setChecked(j == i);
            SetModified(true);
            UpdateEnabled();
        });
    }
    for (QCheckBox* box : {pin_, roaming_})
        connect(box, &QCheckBox::clicked, this, [this] {
            SetModified(true);
            UpdateEnabled();
        });
    Grid()->addWidget(pin_, 0, 0);
    Grid()->addWidget(roaming_, 1, 0);
    Grid()->addWidget(group, 2, 0);
}

void CRegisterAgentPage::UpdateEnabled()
{
    // Disabled buttons keep their check mark, so the chosen way survives switching roaming off and
    // on again.
    for (QRadioButton* button : number_) button->setEnabled(roaming_->isChecked());
}

void CRegisterAgentPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    pin_->setChecked(RequestPIN);
    roaming_->setChecked(EnableRemoteAgent);
    for (int i = 0; i < 2; ++i) number_[i]->setChecked(DetectNumber == i);
    // setChecked emits no clicked signal, so the enabled state must be brought in line here by
    // hand.
    UpdateEnabled();
}

void CRegisterAgentPage::ControlsToFields()
{
    RequestPIN = pin_->isChecked();
    EnableRemoteAgent = roaming_->isChecked();
    // -1 means that neither button is checked; FieldsToControls matches only 0 and 1, so it shows
    // -1 as no choice.
    DetectNumber = -1;
    for (int i = 0; i < 2; ++i)
        if (number_[i]->isChecked()) DetectNumber = i;
    CSimpleGeneralPage::ControlsToFields();
}

CChangeStatusPage::CChangeStatusPage(CStateInterface* state) : CSimpleGeneralPage(state, 686, kDialogId)
{
    auto* label = new QLabel(QueueText(IDS_Q_AGENT_STATUS), this);
    box_ = new QComboBox(this);
    box_->setObjectName(QStringLiteral("328"));
    label->setBuddy(box_);
    Grid()->addWidget(label, 0, 0);
    Grid()->addWidget(box_, 0, 1);
    Grid()->setColumnStretch(1, 1);
    // The status list works on box_, so the box has to exist first.
    statuses_ = std::make_unique<CStatusComboDataT<CStatusMap>>(Acd::ACDObjectsType_Agent, box_);
    connect(box_, &QComboBox::activated, this, [this] { SetModified(true); });
}

void CChangeStatusPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    // The agent states the distributor lists now; none when they cannot be read.
    statuses_->Entries().clear();
    try {
        if (Connection) statuses_->Load(Connection.Get());
    } catch (const Platform::ComError&) {
        // Drops whatever was added before the failure, so the box never offers half a list.
        statuses_->Entries().clear();
    }
    // The box is filled before the selection, because the stored status can only be selected among
    // items already there.
    statuses_->FillBox();
    statuses_->Select(FlowStep::ToQString(Status));
}

void CChangeStatusPage::ControlsToFields()
{
    // The status is kept by name, not by its position in the list. StatusType has no control here
    // and keeps its value.
    Status = FlowStep::ToBstr(statuses_->SelectedName());
    CSimpleGeneralPage::ControlsToFields();
}

} // namespace KELvo::Queue
