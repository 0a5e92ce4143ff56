// The leave-voice-mail action: the caller records a message for a queue of the call
// distributor (after a tone, until a terminating digit or a time limit), kept in a folder,
// with an optional header prompt played before it when an agent listens, and a priority.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Mmc/PromptVaultBrowser/PromptVaultBrowser.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace KELvo::Queue {

class CDataLeaveVoiceMail {
public:
    virtual ~CDataLeaveVoiceMail() = default;
    Bstr QueueID = Bstr(u"current");
    std::int32_t Timeout = 10;        // minutes
    Bstr TerminatingDigits = Bstr(u"#");
    bool PlayBeep = true;
    std::int32_t MinimalLength = 5;   // seconds
    Bstr VoiceMailPath;
    Bstr HeaderMRServiceName = Bstr(u"VMM");
    Bstr HeaderMRItemName = Bstr(u"Tone");
    bool PlayHeader = false;
    std::int32_t Priority = 45;
};

// Whether the file system knows path (a folder or a file).
bool PathHasAttributes(const QString& path);

class CLeaveVoiceMail final : public CQueueState<CLeaveVoiceMail>, public CDataLeaveVoiceMail {
public:
    CLeaveVoiceMail();

    std::int32_t FixedSlots() const override { return 3; }
    std::int32_t MinChildItems() const override { return 3; }
    std::int32_t MaxChildItems() const override { return 3; }
    Bstr ServiceBlockMoniker() const override { return Bstr(u"KELvo.ORB:!{430F5652-F104-4bd7-B110-6457367F21BD}"); }
    Bstr GetHardDisplayName(std::int32_t n) override;
    void ValidateTransition(std::int32_t n, Bstr* text) override;

    void WriteValues(CNamedValues& values) const override;
    void ReadValues(const CNamedValues& values) override;
    std::vector<FlowStep::CBasePropPage*> MakePages(std::int32_t real) override;

    void LoadPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    void SavePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;
    // The general page may be applied only with a folder the file system knows.
    bool ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t flag) override;

private:
    Platform::ComPtr<Acd::IACDConnection> connection_;
};

class CLeaveVoiceMailPage : public CSimpleGeneralPage, public CDataLeaveVoiceMail {
    Q_OBJECT
public:
    static constexpr int kDialogId = 691;
    explicit CLeaveVoiceMailPage(CStateInterface* state);

    QComboBox* QueueBox() const { return queueBox_; }
    QLineEdit* FolderEdit() const { return folder_; }
    QPushButton* FolderButton() const { return folderButton_; }
    QCheckBox* ToneBox() const { return tone_; }
    QLineEdit* MaximumEdit() const { return maximum_->Edit(); }
    QLineEdit* MinimumEdit() const { return minimum_->Edit(); }
    QLineEdit* DigitsEdit() const { return digits_; }
    QCheckBox* HeaderBox() const { return header_; }
    QLineEdit* MediaEdit() const { return media_; }
    QPushButton* MediaButton() const { return mediaButton_; }
    QLineEdit* PriorityEdit() const { return priority_->Edit(); }

    // What the state hands the page when it fills it.
    Platform::ComPtr<Acd::IACDConnection> Connection;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void ReadQueues();
    void ShowHeaderName();
    void OnChooseFolder();
    void OnChoosePrompt();

    QComboBox* queueBox_;
    QLineEdit* folder_;
    QPushButton* folderButton_;
    QCheckBox* tone_;
    CNumberEdit* maximum_;
    CNumberEdit* minimum_;
    QLineEdit* digits_;
    QCheckBox* header_;
    QLineEdit* media_;
    QPushButton* mediaButton_;
    CNumberEdit* priority_;
    Platform::ComPtr<IPromptVaultBrowser> browser_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
