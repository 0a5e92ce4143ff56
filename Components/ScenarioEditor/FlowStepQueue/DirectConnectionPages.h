// The direct-connection action's page: the queue (the distributor's queues after the current
// one) and what to do when the agent is busy.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnection.h"
#include "Components/ScenarioEditor/FlowStepQueue/DistributorQueues.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

class QComboBox;
class QRadioButton;

namespace KELvo::Queue {

class CACDDirectConnectionPage : public CSimpleGeneralPage, public CDataDirectConnection {
    Q_OBJECT
public:
    static constexpr int kDialogId = 704;
    explicit CACDDirectConnectionPage(CStateInterface* state);

    QComboBox* QueueBox() const { return queueBox_; }
    // The busy actions' buttons in their order (349, 350, 352).
    QRadioButton* BusyButton(int position) const { return busy_[position]; }
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void ReadQueues();
    QComboBox* queueBox_;
    QRadioButton* busy_[3];
    CDistributorQueues distributor_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
