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

// A number edit with its spin buttons: digits only (filtered as typed), at most maxLength
// characters, the buttons stepping within low to high. Changed() follows every user change.
class CSpinEdit : public QWidget {
    Q_OBJECT
public:
    CSpinEdit(QWidget* parent, const QString& editName, int maxLength, int high, int low = 1);
    QLineEdit* Edit() const { return edit_; }
    // The number shown; false when the edit holds none.
    bool Value(int* value) const;
    void SetValue(int value);

signals:
    void Changed();

private:
    void Step(int delta);
    QLineEdit* edit_;
    int high_;
    int low_;
};

// The range check of a number edit before its page is left: an empty edit beeps and counts as
// 0; outside 1 to high the message (with its two %d filled in) and the focus on the edit.
bool CheckRange(QWidget* page, CSpinEdit* spin, int high, unsigned message);

class CValueTransitionPage : public CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    std::int32_t value = 0;

    QLineEdit* ValueEdit() const { return spin_->Edit(); }
    bool ValidatePage() override;

protected:
    CValueTransitionPage(CStateInterface* state, std::int32_t real, const QImage& icon, int dialogId, unsigned label,
                         unsigned unit, int maxLength, std::int32_t high, unsigned rangeMessage);
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    CSpinEdit* spin_;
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
