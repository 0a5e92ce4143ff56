// The callback action's pages: the general page lists the distributor's queues; the second
// page edits the script.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/Callback.h"
#include "Components/ScenarioEditor/FlowStepQueue/DistributorQueues.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace KELvo::Queue {

class CCallbackGeneralPage : public CSimpleGeneralPage, public CDataCallback {
    Q_OBJECT
public:
    static constexpr int kDialogId = 706;
    explicit CCallbackGeneralPage(CStateInterface* state);

    QComboBox* QueueBox() const { return queueBox_; }
    QRadioButton* CallerIdButton() const { return callerId_; }
    QRadioButton* EnteredButton() const { return entered_; }
    QCheckBox* ConfirmBox() const { return confirm_; }
    QLineEdit* RemoveEdit() const { return remove_->Edit(); }
    QLineEdit* PrefixEdit() const { return prefix_; }
    const std::vector<CQueueEntry>& Queues() const { return queues_; }
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void ReadQueues();
    void ShowType(std::int32_t type);
    void UpdateEnabled();
    void Changed();

    QComboBox* queueBox_;
    QRadioButton* callerId_;
    QRadioButton* entered_;
    QCheckBox* confirm_;
    CNumberEdit* remove_;
    QLineEdit* prefix_;
    std::vector<CQueueEntry> queues_;
    // The distributor session the queues were read from, held while the page lives.
    CDistributorQueues distributor_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
