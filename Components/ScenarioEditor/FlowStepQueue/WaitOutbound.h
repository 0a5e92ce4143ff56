// The wait-for-outbound-connection action: follows a call the scenario placed and leaves by
// how it was answered. The fax and answering-machine exits exist only while their detections
// are switched on.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

class QCheckBox;

namespace KELvo::Queue {

struct COutboundSettings {
    bool DetectFax = false;
    bool DetectAnsweringMachine = false;
    std::int32_t FaxDetectionTimeout = 2500;               // ms
    std::int32_t AnsweringMachineDetectionTimeout = 3000;  // ms
    std::int32_t MaxSpeechDuration = 1500;                 // ms
    std::int32_t MinSpeechDuration = 230;                  // ms
    std::int32_t MaxSpeechPause = 300;                     // ms
};

class CAAWaitOutboundConnection final : public CQueueState<CAAWaitOutboundConnection>, public COutboundSettings {
public:
    static constexpr std::int32_t kFax = 5;
    static constexpr std::int32_t kAnsweringMachine = 6;

    CAAWaitOutboundConnection();

    std::int32_t FixedSlots() const override { return 7; }
    std::int32_t MinChildItems() const override { return 5; }
    std::int32_t MaxChildItems() const override { return 7; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{72E894DC-D255-4d5a-A705-E6B51189238D}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    bool IsTransitionEnabled(std::int32_t real) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
    std::vector<FlowStep::CBasePropPage*> MakePages(std::int32_t real) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
};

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
    CNumberEdit* faxTimeout_;
    CNumberEdit* detection_;
    CNumberEdit* minSpeech_;
    CNumberEdit* maxSpeech_;
    CNumberEdit* pause_;
};

} // namespace KELvo::Queue
