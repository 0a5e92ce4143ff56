// The wait-for-outbound-connection action's general page: the detections and their timings.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutbound.h"

// Edits the two detections of the wait for an outbound connection and their five timings. The page
// inherits the settings it edits, so FieldsToControls and ControlsToFields carry values between
// those members and the controls, while ValidatePage reports whether the entries are acceptable.
class QCheckBox;

namespace KELvo::Queue {

class CWaitOutboundConnectionGeneralPage : public CSimpleGeneralPage, public COutboundSettings {
    Q_OBJECT
public:
    static constexpr int kDialogId = 708;
    explicit CWaitOutboundConnectionGeneralPage(CStateInterface* state);

    QCheckBox* FaxBox() const { return fax_; }
    QCheckBox* MachineBox() const { return machine_; }
    // The edits by control id (362, 364, 367, 369, 371).
    QLineEdit* Field(int id) const;
    bool ValidatePage() override;

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void UpdateEnabled();
    CNumberEdit* AddField(int row, unsigned label, int editId, int spinId);
    QCheckBox* fax_;
    QCheckBox* machine_;
    // These five edits match the five control ids that Field takes.
    CNumberEdit* faxTimeout_;
    CNumberEdit* detection_;
    CNumberEdit* minSpeech_;
    CNumberEdit* maxSpeech_;
    CNumberEdit* pause_;
};

} // namespace KELvo::Queue
