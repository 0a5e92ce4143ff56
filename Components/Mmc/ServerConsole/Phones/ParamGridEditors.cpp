/*
 * Opens, commits and ends the in-place editors of a parameter grid, each working on a proxy that
 * reads, checks and stores one value. A key or a loss of focus leads to End, which restores the
 * shown value on Escape and otherwise calls the subclass's Commit, then emits Finished and closes
 * the widget. The ended_ flag is set before anything that could move the focus, so the same editor
 * cannot end a second time from within its own closing. The action edit and its button share one
 * ending: whichever acts first sets the edit's ended_, and the other then stays silent.
 */
#include "Components/Mmc/ServerConsole/Phones/ParamGridEditors.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <optional>

namespace KELvo::ServerConsole {

using ConsoleUi::EditorFinishedValue;
using ConsoleUi::kEndChanged;
using ConsoleUi::kEndEnter;
using ConsoleUi::kEndEscape;
using ConsoleUi::kEndFocus;
using ConsoleUi::kEndShiftTab;
using ConsoleUi::kEndTab;

namespace {

// Five characters hold the largest stepped number with its separator, as in 9,999.
constexpr int kNumberLength = 5;
constexpr int kNumberReadLength = 49;

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }

// Deletion waits for the event loop because callers are often still inside an event handler of
// this same widget.
void CloseLater(QWidget* window)
{
    window->hide();
    window->deleteLater();
}

// The digits of a number as typed or stepped: no-break spaces, commas and apostrophes go.
QString Digits(QString text)
{
    return text.remove(QChar(0xA0)).remove(QLatin1Char(',')).remove(QLatin1Char('\''));
}

} // namespace

// ---- the edits ----

CGridEditLine::CGridEditLine(int row, int column, QWidget* parent) : QLineEdit(parent), row_(row), column_(column) {}

// End keys are taken here rather than in keyPressEvent, since QWidget::event uses Tab and
// Shift+Tab to move the focus before keyPressEvent would see them.
bool CGridEditLine::event(QEvent* event)
{
    if (auto end = ConsoleUi::EditorEndKey(event)) {
        End(*end);
        return true;
    }
    return QLineEdit::event(event);
}

void CGridEditLine::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (created_ && !ended_ && ConsoleUi::EditorEndsOnFocusLoss(event)) End(kEndFocus);
}

void CGridEditLine::End(std::uint32_t end)
{
    if (ended_) return;
    // Set before Commit, the signal and the hide: hiding a focused widget sends it a focus-out
    // event, which would otherwise come back here and commit again.
    ended_ = true;
    if (end == kEndEscape)
        ShowValue();
    else if (Commit())
        end |= kEndChanged;
    // Emitted while the widget still exists, so a directly connected slot can still use the
    // editor.
    emit Finished(EditorFinishedValue(end, row_, column_));
    Close();
}

void CGridEditLine::Close() { CloseLater(this); }

CGridEditNumber::CGridEditNumber(CGridIntProxy* proxy, int row, int column, QWidget* parent)
    : CGridEditLine(row, column, parent), proxy_(proxy)
{
    // The pattern also matches an empty text, so the field can be cleared while typing; a minus
    // sign or a letter is refused.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,'\u00A0]*")), this));
    setMaxLength(kNumberLength);
    ShowValue();
}

void CGridEditNumber::ShowValue()
{
    setText(QString::number(proxy_->Get()));
    selectAll();
}

void CGridEditNumber::keyPressEvent(QKeyEvent* event)
{
    // The arrows step the number within 0 to 9999.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        const int by = event->key() == Qt::Key_Up ? 1 : -1;
        // Only the text changes here; the proxy is written by Commit when the edit ends. From
        // "1,234" Up gives 1235, from 9999 it stays at 9999, and an empty text counts as 0, so Up
        // gives 1 and Down gives 0.
        setText(QString::number(std::clamp(Digits(text()).toInt() + by, 0, kMaximum)));
        selectAll();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Returns false, leaving the stored number alone, for an empty text, a text of separators only, an
// unchanged number or one the proxy refuses. "1,234" is stored as 1234, and retyping 1234 over it
// counts as no change.
bool CGridEditNumber::Commit()
{
    const QString typed = text().left(kNumberReadLength);
    if (typed.isEmpty()) return false;
    bool ok = false;
    const int value = Digits(typed).toInt(&ok);
    if (!ok || value == proxy_->Get() || !proxy_->Validate(value)) return false;
    proxy_->Set(value);
    return true;
}

CGridEditString::CGridEditString(CGridStringProxy* proxy, int row, int column, QWidget* parent)
    : CGridEditLine(row, column, parent), proxy_(proxy)
{
    setMaxLength(kGridTextLength);
    ShowValue();
}

void CGridEditString::ShowValue()
{
    setText(ToQ(proxy_->Get()));
    selectAll();
}

// An empty text is a value like the others here and goes to Validate, whereas the number edit
// ignores it.
bool CGridEditString::Commit()
{
    const std::u16string value = text().toStdU16String();
    if (value == proxy_->Get() || !proxy_->Validate(value)) return false;
    proxy_->Set(value);
    return true;
}

CGridEditAction::CGridEditAction(CGridActionProxy* proxy, int row, int column, QWidget* parent)
    : CGridEditLine(row, column, parent), proxy_(proxy)
{
    setMaxLength(kGridTextLength);
    ShowValue();
}

void CGridEditAction::ShowValue()
{
    setText(ToQ(proxy_->Get()));
    selectAll();
}

// A text the check refuses is stored empty; the end always reports a change.
bool CGridEditAction::Commit()
{
    std::u16string value = text().toStdU16String();
    if (!proxy_->Validate(value)) value.clear();
    proxy_->Set(value);
    return true;
}

void CGridEditAction::focusOutEvent(QFocusEvent* event)
{
    // A click on the button gives the focus to the grid before the button sees the press:
    // the edit decides once the press is handled, when the button has taken over or not.
    if (created_ && !ended_ && event->reason() == Qt::MouseFocusReason && button_ && button_->isVisible()) {
        // Calls QLineEdit directly, because CGridEditLine's handler would end the edit at once.
        QLineEdit::focusOutEvent(event);
        // Queued so that the button's press is handled first. If the button ran, Leave has set
        // ended_ and nothing happens; otherwise the edit ends unless the focus has come back. With
        // the edit as context object, Qt drops the call if the edit is destroyed before it runs.
        QMetaObject::invokeMethod(this, [this] {
            if (!ended_ && !hasFocus()) End(kEndFocus);
        }, Qt::QueuedConnection);
        return;
    }
    CGridEditLine::focusOutEvent(event);
}

void CGridEditAction::Close()
{
    if (button_) CloseLater(button_);
    CloseLater(this);
}

// Neither commits nor emits: the button reports Finished in the edit's place and deletes it. The
// flag comes before hide, whose focus-out event would otherwise end the edit.
void CGridEditAction::Leave()
{
    ended_ = true;
    hide();
}

CGridActionButton::CGridActionButton(CGridActionProxy* proxy, CGridEditAction* edit, QWidget* parent)
    : QPushButton(QStringLiteral("..."), parent), proxy_(proxy), edit_(edit), row_(edit->Row()),
      column_(edit->Column())
{
    // A press leaves the focus with the edit, so the edit does not end before the action runs.
    setFocusPolicy(Qt::NoFocus);
}

void CGridActionButton::mousePressEvent(QMouseEvent* event)
{
    // A left press acts at once and skips the base class, so clicked is not emitted; other buttons
    // keep their normal handling.
    if (event->button() != Qt::LeftButton) return QPushButton::mousePressEvent(event);
    Run();
}

void CGridActionButton::Run()
{
    if (ended_ || (edit_ && edit_->Ended())) return;
    ended_ = true;
    // The edit must be out of play before the action runs, as a dialog opened by it takes the
    // focus. Text typed but not committed is not stored, so the action finds the proxy's earlier
    // value.
    if (edit_) edit_->Leave();
    hide();
    proxy_->RunAction();
    // Whatever the action left (a cancelled dialog leaves the old text) is checked again.
    std::uint32_t end = kEndEscape;
    const std::u16string value = proxy_->Get();
    // An accepted value is written back and reported as changed even if it is the same as before;
    // a refused one is reported like an Escape.
    if (proxy_->Validate(value)) {
        proxy_->Set(value);
        end = kEndChanged | kEndFocus;
    }
    emit Finished(EditorFinishedValue(end, row_, column_));
    if (edit_) edit_->deleteLater();
    deleteLater();
}

// ---- the lists ----

CGridEditList::CGridEditList(int row, int column, QWidget* parent) : QComboBox(parent), row_(row), column_(column)
{
    setMaxVisibleItems(5);
    // Qt emits activated only for a choice by the user, so filling the list or calling
    // setCurrentIndex commits nothing. It also comes when the current item is picked again;
    // Finished then carries kEndSelect without kEndChanged.
    connect(this, &QComboBox::activated, this, [this] { Chosen(); });
}

bool CGridEditList::event(QEvent* event)
{
    if (auto end = ConsoleUi::EditorEndKey(event)) {
        End(*end);
        return true;
    }
    return QComboBox::event(event);
}

void CGridEditList::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (created_ && !ended_ && ConsoleUi::EditorEndsOnFocusLoss(event)) End(kEndFocus);
}

// A choice made in the list is applied at once; the list stays open.
void CGridEditList::Chosen()
{
    if (!created_ || ended_) return;
    // ended_ stays false, so a later key or focus loss still ends the list. If Enter follows a
    // stored choice, Commit finds the same value and the end carries no kEndChanged.
    std::uint32_t end = kEndSelect;
    if (Commit()) end |= kEndChanged;
    emit Finished(EditorFinishedValue(end, row_, column_));
}

void CGridEditList::End(std::uint32_t end)
{
    if (ended_) return;
    ended_ = true;
    // Escape goes back to the proxy's value, which already includes any choice that Chosen stored.
    if (end == kEndEscape)
        ShowValue();
    else if (Commit())
        end |= kEndChanged;
    emit Finished(EditorFinishedValue(end, row_, column_));
    CloseLater(this);
}

CGridEditEnum::CGridEditEnum(CGridEnumProxy* proxy, int row, int column, QWidget* parent)
    : CGridEditList(row, column, parent), proxy_(proxy)
{
    // The option's value travels as item data, so values need not match list positions.
    for (const GridOption& option : proxy_->Options()) addItem(ToQ(option.text), option.value);
    ShowValue();
}

// A stored value that is not among the options gives index -1: nothing is selected, and Commit
// then leaves the proxy alone.
void CGridEditEnum::ShowValue() { setCurrentIndex(findData(proxy_->Get())); }

bool CGridEditEnum::Commit()
{
    if (currentIndex() < 0) return false;
    const int value = currentData().toInt();
    if (value == proxy_->Get() || !proxy_->Validate(value)) return false;
    proxy_->Set(value);
    return true;
}

CGridEditDefault::CGridEditDefault(CGridParamProxy* proxy, int row, int column, QWidget* parent)
    : CGridEditList(row, column, parent), proxy_(proxy)
{
    addItem(QString());
    addItem(ToQ(Text(IDS_DEFAULT_MARK)));
    ShowValue();
}

// Row 1 is the default mark and row 0 the blank entry; Commit relies on the same order as the
// addItem calls.
void CGridEditDefault::ShowValue() { setCurrentIndex(proxy_->IsDefault() ? 1 : 0); }

bool CGridEditDefault::Commit()
{
    if (currentIndex() < 0) return false;
    const bool toDefault = currentIndex() == 1;
    if (proxy_->IsDefault() == toDefault) return false;
    proxy_->SetDefault(toDefault);
    return true;
}

} // namespace KELvo::ServerConsole
