// The transition pages with one number of their state: the attempts page (1 to 99) and the
// timeout page (1 to 999 seconds), and the character filter their value edits, and other
// pages' edits, apply while the user types. The page never converts units: the state puts the
// value in with LoadPage and takes it back with SavePage.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"

class QLineEdit;

namespace KELvo::FlowStep {

// Keeps only the characters of text that are in allowed; the number kept.
std::size_t KeepAllowedCharacters(const QString& text, const QString& allowed, QString* kept);
// Filters an edit as the user types: when characters were dropped, the kept text goes back,
// the caret where the last one was dropped, and the error beep sounds. True when it dropped any.
bool FilterEdit(QLineEdit* edit, const QString& allowed);

class CValueTransitionPage : public CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    std::int32_t value = 0;

    QLineEdit* ValueEdit() const { return valueEdit_; }
    bool ValidatePage() override;

protected:
    CValueTransitionPage(CStateInterface* state, std::int32_t real, const QImage& icon, int dialogId, unsigned label,
                         unsigned unit, int maxLength, std::int32_t high, unsigned rangeMessage);
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void Step(int delta);

    QLineEdit* valueEdit_;
    std::int32_t high_;
    unsigned rangeMessage_;
};

class CAttemptGeneralPage : public CValueTransitionPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 113;
    CAttemptGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon);
};

class CTimeoutGeneralPage : public CValueTransitionPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 111;
    CTimeoutGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon);
};

} // namespace KELvo::FlowStep
