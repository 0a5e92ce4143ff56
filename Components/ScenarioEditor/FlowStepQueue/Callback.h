// The callback action: a caller who does not want to wait leaves a number (the caller ID or
// one the caller enters) at which a queue of the call distributor calls back. The number can
// be corrected (leading digits removed, a prefix added) and confirmed, and a script decides
// whether it is acceptable. The general page lists the distributor's queues; the second page
// edits the script.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/DistributorQueues.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace KELvo::Queue {

// The script a new callback action checks its numbers with: it accepts every number.
const Bstr& BuiltInValidationScript();

// The settings the state and its general page share.
class CDataCallback {
public:
    virtual ~CDataCallback() = default;
    static constexpr std::int32_t kCallerId = 0;
    static constexpr std::int32_t kEntered = 1;
    Bstr QueueID;
    std::int32_t Remove = 0;
    std::int32_t Type = kCallerId;
    Bstr Prefix;
    bool Confirm = false;
    Bstr Script = BuiltInValidationScript();  // lines separated by line feeds
};

class CAACallback final : public CQueueState<CAACallback>, public CDataCallback {
public:
    CAACallback();

    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 3; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{A6674AB4-D960-4c9d-939E-DC6AFBFB0328}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
    std::vector<FlowStep::CBasePropPage*> MakePages(std::int32_t real) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
};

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
