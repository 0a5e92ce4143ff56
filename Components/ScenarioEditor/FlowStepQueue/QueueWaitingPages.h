// The start-waiting action's general page: the call's priority and the limit of waiting calls.
// The stop-waiting action has the name and description page only (QueuePages.h).
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaiting.h"

class QCheckBox;

namespace KELvo::Queue {

class CACDPutInQueuePage : public CSimpleGeneralPage, public CWaitingSettings {
    Q_OBJECT
public:
    static constexpr int kDialogId = 658;
    explicit CACDPutInQueuePage(CStateInterface* state);

    QLineEdit* PriorityEdit() const { return priority_->Edit(); }
    QCheckBox* LimitBox() const { return limitBox_; }
    QLineEdit* LimitEdit() const { return limit_->Edit(); }

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void UpdateEnabled();
    CNumberEdit* priority_;
    QCheckBox* limitBox_;
    CNumberEdit* limit_;
};

} // namespace KELvo::Queue
