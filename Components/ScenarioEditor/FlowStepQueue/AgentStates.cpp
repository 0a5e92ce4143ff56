#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace KELvo::Queue {

Platform::ComPtr<Acd::IACDConnection> ConnectToDistributor()
{
    Platform::ComPtr<Acd::IACDConnection> connection;
    CheckComResult(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Acd::IID_IACDConnection, connection.PutVoid()));
    return connection;
}

// ---- register agent

CRegisterAgent::CRegisterAgent() : connection_(ConnectToDistributor())
{
    SetBitmaps(QueueImage(677, 16), QueueImage(676, 32));
    AddTransitionBitmaps(QueueImage(677, 16), QueueImage(676, 32));
}

Bstr CRegisterAgent::GetHardDisplayName(std::int32_t n)
{
    static constexpr unsigned kNames[] = {IDS_Q_REGISTERED, IDS_Q_REGISTERED_BEFORE, IDS_Q_NOT_REGISTERED};
    if (n < 0) return QueueString(IDS_Q_REGISTER_AGENT);
    if (n < 3) return QueueString(kNames[n]);
    return Bstr();
}

void CRegisterAgent::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"EnableRemoteAgent", EnableRemoteAgent);
    values.PutInt(u"DetectNumber", DetectNumber);
    values.PutBool(u"AddPrefix", AddPrefix);
    values.PutString(u"RemoteNumberPrefix", RemoteNumberPrefix);
    values.PutBool(u"RequestPIN", RequestPIN);
}

void CRegisterAgent::ReadValues(const CNamedValues& values)
{
    EnableRemoteAgent = values.GetBool(u"EnableRemoteAgent", true);
    DetectNumber = values.GetInt(u"DetectNumber", kUseCallerId);
    AddPrefix = values.GetBool(u"AddPrefix", true);
    RemoteNumberPrefix = values.GetString(u"RemoteNumberPrefix", Bstr(u"9"));
    RequestPIN = values.GetBool(u"RequestPIN", false);
}

std::vector<FlowStep::CBasePropPage*> CRegisterAgent::MakePages(std::int32_t real)
{
    if (real < 0) return {new CRegisterAgentPage(this)};
    if (real < 3) return {new CSimpleTransitionGeneralPage(this, real, 674)};
    return {};
}

void CRegisterAgent::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CRegisterAgentPage*>(page)) {
            FlowStep::LoadActionGeneralPage(*this, *general);
            static_cast<CDataRegisterAgent&>(*general) = *this;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CRegisterAgent::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CRegisterAgentPage*>(page)) {
            FlowStep::SaveActionGeneralPage(*this, *general);
            static_cast<CDataRegisterAgent&>(*this) = *general;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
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
    for (QRadioButton* button : number_) button->setEnabled(roaming_->isChecked());
}

void CRegisterAgentPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    pin_->setChecked(RequestPIN);
    roaming_->setChecked(EnableRemoteAgent);
    for (int i = 0; i < 2; ++i) number_[i]->setChecked(DetectNumber == i);
    UpdateEnabled();
}

void CRegisterAgentPage::ControlsToFields()
{
    RequestPIN = pin_->isChecked();
    EnableRemoteAgent = roaming_->isChecked();
    DetectNumber = -1;
    for (int i = 0; i < 2; ++i)
        if (number_[i]->isChecked()) DetectNumber = i;
    CSimpleGeneralPage::ControlsToFields();
}

// ---- change agent status

CChangeStatus::CChangeStatus() : connection_(ConnectToDistributor())
{
    SetBitmaps(QueueImage(687, 16), QueueImage(688, 32));
    AddTransitionBitmaps(QueueImage(687, 16), QueueImage(688, 32));
}

Bstr CChangeStatus::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_CHANGE_STATUS);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    if (n == 1) return QueueString(IDS_Q_STATUS_NOT_CHANGED);
    return Bstr();
}

void CChangeStatus::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"StatusType", StatusType);
    values.PutString(u"Status", Status);
}

void CChangeStatus::ReadValues(const CNamedValues& values)
{
    StatusType = values.GetInt(u"StatusType", 0);
    Status = values.GetString(u"Status", Bstr(u"Ready"));
}

std::vector<FlowStep::CBasePropPage*> CChangeStatus::MakePages(std::int32_t real)
{
    if (real < 0) return {new CChangeStatusPage(this)};
    if (real < 2) return {new CSimpleTransitionGeneralPage(this, real, 686)};
    return {};
}

void CChangeStatus::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CChangeStatusPage*>(page)) {
            FlowStep::LoadActionGeneralPage(*this, *general);
            static_cast<CDataChangeStatus&>(*general) = *this;
            general->Connection = connection_;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::LoadSimpleTransitionPage(*this, *transition);
    }
}

void CChangeStatus::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (real < 0) {
        if (auto* general = dynamic_cast<CChangeStatusPage*>(page)) {
            FlowStep::SaveActionGeneralPage(*this, *general);
            static_cast<CDataChangeStatus&>(*this) = *general;
        }
    } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
        FlowStep::SaveSimpleTransitionPage(*this, *transition);
    }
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
        statuses_->Entries().clear();
    }
    statuses_->FillBox();
    statuses_->Select(FlowStep::ToQString(Status));
}

void CChangeStatusPage::ControlsToFields()
{
    Status = FlowStep::ToBstr(statuses_->SelectedName());
    CSimpleGeneralPage::ControlsToFields();
}

} // namespace KELvo::Queue
