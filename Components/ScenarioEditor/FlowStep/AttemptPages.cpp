/*
 * Implements number entry for transition pages: a filtered edit with spin buttons, the page that
 * holds it, and the range check. LoadPage values travel through the public field value, which
 * FieldsToControls shows and ControlsToFields reads back. Typing and spinning raise Changed, which
 * marks the page modified. ValidatePage lets CheckRange refuse a bad number. The attempts and
 * timeout pages differ just in the arguments they pass.
 */
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

#include <algorithm>

namespace KELvo::FlowStep {

// Order and repeats are kept: "1a21" with "12" allowed gives "121" and returns 3. kept may be null
// when the count is enough.
std::size_t KeepAllowedCharacters(const QString& text, const QString& allowed, QString* kept)
{
    QString out;
    for (QChar c : text)
        if (allowed.contains(c)) out.append(c);
    // Counted before the move below, which may leave out empty.
    const auto n = static_cast<std::size_t>(out.size());
    if (kept) *kept = std::move(out);
    return n;
}

bool FilterEdit(QLineEdit* edit, const QString& allowed)
{
    const QString text = edit->text().left(10000);
    QString kept;
    // Stays -1 while nothing is dropped. For "12a3" with digits allowed it becomes 2, the length
    // kept so far, so the caret lands between 2 and 3.
    int caret = -1;
    for (QChar c : text) {
        if (allowed.contains(c))
            kept.append(c);
        else
            caret = static_cast<int>(kept.size());  // the last one dropped wins
    }
    if (caret < 0) return false;
    edit->setText(kept);
    // Has to follow setText, which moves the caret to the end.
    edit->setCursorPosition(caret);
    Platform::Ui::Prompter().Beep();
    return true;
}

CSpinEdit::CSpinEdit(QWidget* parent, const QString& editName, int maxLength, int high, int low)
    : QWidget(parent), high_(high), low_(low)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(editName);
    edit_->setMaxLength(maxLength);
    edit_->setFixedWidth(edit_->fontMetrics().horizontalAdvance(QString(maxLength + 2, QLatin1Char('0'))));
    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("spinUp"));
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName(QStringLiteral("spinDown"));
    down->setArrowType(Qt::DownArrow);
    row->addWidget(edit_);
    row->addWidget(up);
    row->addWidget(down);
    setFocusProxy(edit_);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    // textEdited fires for user typing but not for setText, so neither the filter's own correction
    // nor SetValue comes back in here.
    connect(edit_, &QLineEdit::textEdited, this, [this] {
        FilterEdit(edit_, UiText(IDS_DIGITS));
        emit Changed();
    });
}

// An empty edit gives false and 0, so callers that ignore the result still get a defined number.
bool CSpinEdit::Value(int* value) const
{
    bool ok = false;
    *value = edit_->text().toInt(&ok);
    if (!ok) *value = 0;
    return ok;
}

void CSpinEdit::SetValue(int value) { edit_->setText(QString::number(value)); }

void CSpinEdit::Step(int delta)
{
    int current = 0;
    const bool ok = Value(&current);
    // With a range of 1 to 99, stepping up from 99 stays at 99, and an empty edit becomes 1 with
    // either button.
    SetValue(std::clamp(ok ? current + delta : low_, low_, high_));
    emit Changed();
}

CValueTransitionPage::CValueTransitionPage(CStateInterface* state, std::int32_t real, const QImage& icon, int dialogId,
                                           unsigned label, unsigned unit, int maxLength, std::int32_t high,
                                           unsigned rangeMessage)
    : CSimpleTransitionGeneralPage(state, real, 0, icon, dialogId), high_(high), rangeMessage_(rangeMessage)
{
    // The cast is unchecked: the base constructor must have installed a grid layout, with row 5
    // free for the number.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(UiText(label), this);
    spin_ = new CSpinEdit(this, QStringLiteral("value"), maxLength, high);
    caption->setBuddy(spin_->Edit());
    row->addWidget(caption);
    row->addWidget(spin_);
    if (unit) row->addWidget(new QLabel(UiText(unit), this));
    row->addStretch();
    grid->addLayout(row, 5, 0, 1, 3);
    // Puts the number directly after the control named 217 in the tab order.
    setTabOrder(findChild<QPlainTextEdit*>(QStringLiteral("217")), spin_->Edit());
    connect(spin_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

void CValueTransitionPage::FieldsToControls()
{
    CSimpleTransitionGeneralPage::FieldsToControls();
    spin_->SetValue(value);
}

void CValueTransitionPage::ControlsToFields()
{
    CSimpleTransitionGeneralPage::ControlsToFields();
    int entered = 0;
    // The result is ignored on purpose of the field: an empty edit stores 0, which ValidatePage
    // refuses.
    spin_->Value(&entered);
    value = entered;
}

bool CValueTransitionPage::ValidatePage()
{
    return CheckRange(this, spin_, static_cast<int>(high_), rangeMessage_);
}

bool CheckRange(QWidget* page, CSpinEdit* spin, int high, unsigned message)
{
    int v = 0;
    if (!spin->Value(&v)) {
        // Nothing to read as a number: taken as 0, which the range refuses.
        Platform::Ui::Prompter().Beep();
        spin->Edit()->setFocus();
    }
    if (v >= 1 && v <= high) return true;
    QString text = UiText(message);
    // Each pass fills the first %d still left, so the message must name the lower bound before the
    // upper one.
    for (int bound : {1, high}) {
        const auto at = text.indexOf(QStringLiteral("%d"));
        if (at >= 0) text.replace(at, 2, QString::number(bound));
    }
    ShowPageMessage(page, text);
    spin->Edit()->setFocus();
    return false;
}

// Two characters at most and an upper bound of 99, so typed digits can fail the check only by
// being 0 or absent. The 0 for unit means no unit label.
CAttemptGeneralPage::CAttemptGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CValueTransitionPage(state, real, icon, kDialogId, IDS_LABEL_ATTEMPTS, 0, 2, 99, IDS_ATTEMPTS_RANGE)
{
}

// Three characters go with the bound of 999 in the same way, and a unit label follows the edit.
CTimeoutGeneralPage::CTimeoutGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CValueTransitionPage(state, real, icon, kDialogId, IDS_LABEL_TIMEOUT, IDS_SECONDS, 3, 999, IDS_TIMEOUT_RANGE)
{
}

} // namespace KELvo::FlowStep
