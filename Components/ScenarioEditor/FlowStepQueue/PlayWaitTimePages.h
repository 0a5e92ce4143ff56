// The play-waiting-time action's general page: the script's text.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTime.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

class QPlainTextEdit;

namespace KELvo::Queue {

class CPlayWaitTimeGeneralPage : public CSimpleGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 705;
    explicit CPlayWaitTimeGeneralPage(CStateInterface* state);

    QPlainTextEdit* ScriptEdit() const { return script_; }
    // The stored form of the text, with carriage return and line feed. It is current only after
    // ControlsToFields; while the user types, the newer text is in script_.
    Bstr Script;

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    // Created in the constructor with the page as its Qt parent, which deletes it.
    QPlainTextEdit* script_;
};

} // namespace KELvo::Queue
