// The wait-on-hold action's general page: the treatment and the time-out.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHold.h"

class QComboBox;

namespace KELvo::Queue {

class CWaitOnHoldGeneralPage : public CSimpleGeneralPage, public CDataWaitOnHold {
    Q_OBJECT
public:
    static constexpr int kDialogId = 250;
    explicit CWaitOnHoldGeneralPage(CStateInterface* state);

    QComboBox* TreatmentBox() const { return treatment_; }
    QLineEdit* TimeoutEdit() const { return timeout_->Edit(); }
    bool ValidatePage() override;

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void FilterTimeout();
    QComboBox* treatment_;
    CNumberEdit* timeout_;
};

} // namespace KELvo::Queue
