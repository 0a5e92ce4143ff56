// The leave-voice-mail action's page: the queue, the folder, the recording's limits, the
// header prompt and the priority. It may be applied only with a folder the file system knows.
#pragma once
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMail.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace KELvo::Queue {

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
