// The pages of the two agent actions: registering (PIN, roaming and how the roaming number is
// found) and the agent status to change to, from the distributor's agent states.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/StatusMap.h"

#include <memory>

class QCheckBox;
class QRadioButton;

namespace KELvo::Queue {

class CRegisterAgentPage : public CSimpleGeneralPage, public CDataRegisterAgent {
    Q_OBJECT
public:
    static constexpr int kDialogId = 664;
    explicit CRegisterAgentPage(CStateInterface* state);

    QCheckBox* PinBox() const { return pin_; }
    QCheckBox* RoamingBox() const { return roaming_; }
    QRadioButton* NumberButton(int position) const { return number_[position]; }

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void UpdateEnabled();
    QCheckBox* pin_;
    QCheckBox* roaming_;
    QRadioButton* number_[2];
};

class CChangeStatusPage : public CSimpleGeneralPage, public CDataChangeStatus {
    Q_OBJECT
public:
    static constexpr int kDialogId = 668;
    explicit CChangeStatusPage(CStateInterface* state);

    QComboBox* StatusBox() const { return box_; }
    // The distributor connection the state hands the page when it fills it.
    Platform::ComPtr<Acd::IACDConnection> Connection;

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QComboBox* box_;
    std::unique_ptr<CStatusComboDataT<CStatusMap>> statuses_;
};

} // namespace KELvo::Queue
