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

std::size_t KeepAllowedCharacters(const QString& text, const QString& allowed, QString* kept)
{
    QString out;
    for (QChar c : text)
        if (allowed.contains(c)) out.append(c);
    const auto n = static_cast<std::size_t>(out.size());
    if (kept) *kept = std::move(out);
    return n;
}

bool FilterEdit(QLineEdit* edit, const QString& allowed)
{
    const QString text = edit->text().left(10000);
    QString kept;
    int caret = -1;
    for (QChar c : text) {
        if (allowed.contains(c))
            kept.append(c);
        else
            caret = static_cast<int>(kept.size());  // the last one dropped wins
    }
    if (caret < 0) return false;
    edit->setText(kept);
    edit->setCursorPosition(caret);
    Platform::Ui::Prompter().Beep();
    return true;
}

CValueTransitionPage::CValueTransitionPage(CStateInterface* state, std::int32_t real, const QImage& icon, int dialogId,
                                           unsigned label, unsigned unit, int maxLength, std::int32_t high,
                                           unsigned rangeMessage)
    : CSimpleTransitionGeneralPage(state, real, 0, icon, dialogId), high_(high), rangeMessage_(rangeMessage)
{
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(UiText(label), this);
    valueEdit_ = new QLineEdit(this);
    valueEdit_->setObjectName(QStringLiteral("value"));
    valueEdit_->setMaxLength(maxLength);
    valueEdit_->setFixedWidth(valueEdit_->fontMetrics().horizontalAdvance(QString(maxLength + 2, QLatin1Char('0'))));
    caption->setBuddy(valueEdit_);
    // The spin buttons beside the edit.
    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("spinUp"));
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName(QStringLiteral("spinDown"));
    down->setArrowType(Qt::DownArrow);
    row->addWidget(caption);
    row->addWidget(valueEdit_);
    row->addWidget(up);
    row->addWidget(down);
    if (unit) row->addWidget(new QLabel(UiText(unit), this));
    row->addStretch();
    grid->addLayout(row, 5, 0, 1, 3);
    setTabOrder(findChild<QPlainTextEdit*>(QStringLiteral("217")), valueEdit_);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(valueEdit_, &QLineEdit::textEdited, this, [this] {
        FilterEdit(valueEdit_, UiText(IDS_DIGITS));
        SetModified(true);
    });
}

void CValueTransitionPage::Step(int delta)
{
    bool ok = false;
    const int current = valueEdit_->text().toInt(&ok);
    const int next = std::clamp(ok ? current + delta : 1, 1, static_cast<int>(high_));
    valueEdit_->setText(QString::number(next));
    SetModified(true);
}

void CValueTransitionPage::FieldsToControls()
{
    CSimpleTransitionGeneralPage::FieldsToControls();
    valueEdit_->setText(QString::number(value));
}

void CValueTransitionPage::ControlsToFields()
{
    CSimpleTransitionGeneralPage::ControlsToFields();
    value = valueEdit_->text().toInt();
}

bool CValueTransitionPage::ValidatePage()
{
    bool ok = false;
    const int entered = valueEdit_->text().toInt(&ok);
    if (!ok) {
        // Nothing to read as a number: taken as 0, which the range refuses.
        Platform::Ui::Prompter().Beep();
        valueEdit_->setFocus();
    }
    const int v = ok ? entered : 0;
    if (v >= 1 && v <= high_) return true;
    QString text = UiText(rangeMessage_);
    for (int bound : {1, static_cast<int>(high_)}) {
        const auto at = text.indexOf(QStringLiteral("%d"));
        if (at >= 0) text.replace(at, 2, QString::number(bound));
    }
    ShowPageMessage(this, text);
    valueEdit_->setFocus();
    return false;
}

CAttemptGeneralPage::CAttemptGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CValueTransitionPage(state, real, icon, kDialogId, IDS_LABEL_ATTEMPTS, 0, 2, 99, IDS_ATTEMPTS_RANGE)
{
}

CTimeoutGeneralPage::CTimeoutGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CValueTransitionPage(state, real, icon, kDialogId, IDS_LABEL_TIMEOUT, IDS_SECONDS, 3, 999, IDS_TIMEOUT_RANGE)
{
}

} // namespace KELvo::FlowStep
