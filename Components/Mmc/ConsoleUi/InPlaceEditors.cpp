#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"

#include "Components/Mmc/ConsoleUi/ParamEntries.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpressionValidator>

#include <optional>

namespace KELvo::ConsoleUi {

namespace {

constexpr int kNumberLength = 5;
constexpr int kNumberReadLength = 50;
constexpr int kButtonedLength = 256;

// An edit stores its value only when it differs from the current one and the accessor
// accepts it; true when it was stored.
template <class Proxy, class Value> bool StoreIfChanged(Proxy& proxy, const Value& value)
{
    if (value == proxy.get() || !proxy.validate(value)) return false;
    proxy.set(value);
    return true;
}

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }


// Runs an editor's store of its value: true when the value went to the record. An accessor
// that throws (from validate or set) leaves the edit unchanged, and the throw must not leave
// the Qt event handler the edit ends in.
template <class Store> bool Stored(Store store) noexcept
{
    try {
        return store();
    } catch (...) {
        return false;
    }
}

// Closes an editor window once its report is handled; the grid never sees it again.
void CloseLater(QWidget* window)
{
    window->hide();
    window->deleteLater();
}

} // namespace

std::uint32_t EditorFinishedValue(std::uint32_t end, int row, int column)
{
    return (end & 0xFFu) | ((static_cast<std::uint32_t>(column) & 0xFFu) << 8) |
           (static_cast<std::uint32_t>(row) << 16);
}

// ---- the single-line edits ----

CWndInPlaceEditLine::CWndInPlaceEditLine(int row, int column, QWidget* parent) : QLineEdit(parent), cell_{row, column}
{
}

bool CWndInPlaceEditLine::event(QEvent* event)
{
    if (auto end = EditorEndKey(event)) {
        End(*end);
        return true;
    }
    return QLineEdit::event(event);
}

void CWndInPlaceEditLine::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (!cell_.done && EditorEndsOnFocusLoss(event)) End(kEndFocus);
}

void CWndInPlaceEditLine::End(std::uint32_t end)
{
    if (cell_.done) return;
    cell_.done = true;
    if (end == kEndEscape)
        ShowValue();
    else if (Stored([this] { return Commit(); }))
        end |= kEndChanged;
    emit Finished(EditorFinishedValue(end, cell_.row, cell_.column));
    Close();
}

void CWndInPlaceEditLine::Close() { CloseLater(this); }

CWndInPlaceEditNumber::CWndInPlaceEditNumber(int_param_accessor* proxy, int row, int column, QWidget* parent)
    : CWndInPlaceEditLine(row, column, parent), proxy_(proxy)
{
    // Digits as typed, and the separators the arrows write.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,'\u00A0]*")), this));
    ShowValue();
    setMaxLength(kNumberLength);
    selectAll();
}

void CWndInPlaceEditNumber::ShowValue() { setText(QString::number(proxy_->get())); }

void CWndInPlaceEditNumber::keyPressEvent(QKeyEvent* event)
{
    // The arrows step the value in 0 to 9999, as the up-down control beside the edit does.
    if (event->key() == Qt::Key_Up) return Step(1);
    if (event->key() == Qt::Key_Down) return Step(-1);
    QLineEdit::keyPressEvent(event);
}

namespace {

// The digits of a number as the up-down control shows it (with thousands separators).
QString Digits(QString text)
{
    return text.remove(QChar(0xA0)).remove(QLatin1Char(',')).remove(QLatin1Char('\''));
}

} // namespace

void CWndInPlaceEditNumber::Step(int by)
{
    const int value = std::clamp(Digits(text()).toInt() + by, 0, kMaximum);
    setText(QLocale(QLocale::English).toString(value));
    selectAll();
}

bool CWndInPlaceEditNumber::Commit()
{
    const QString typed = text().left(kNumberReadLength);
    if (typed.isEmpty()) return false;
    bool ok = false;
    const int value = Digits(typed).toInt(&ok);
    return ok && StoreIfChanged(*proxy_, value);
}

CWndInPlaceEditString::CWndInPlaceEditString(string_param_accessor* proxy, int row, int column, QWidget* parent)
    : CWndInPlaceEditLine(row, column, parent), proxy_(proxy)
{
    ShowValue();
    selectAll();
}

void CWndInPlaceEditString::ShowValue() { setText(ToQ(proxy_->get())); }

bool CWndInPlaceEditString::Commit()
{
    const std::u16string value = text().toStdU16String();
    return StoreIfChanged(*proxy_, value);
}

// ---- combo ----

CWndInPlaceEditCombo::CWndInPlaceEditCombo(enum_param_accessor* proxy, int row, int column, QWidget* parent)
    : QComboBox(parent), proxy_(proxy), cell_{row, column}
{
    setMaxVisibleItems(5);
    for (const EnumOption& option : EnumOptions(*proxy_)) addItem(ToQ(option.text), option.value);
    SelectCurrent();
}

void CWndInPlaceEditCombo::SelectCurrent() { setCurrentIndex(findData(proxy_->get())); }

bool CWndInPlaceEditCombo::event(QEvent* event)
{
    if (auto end = EditorEndKey(event)) {
        End(*end);
        return true;
    }
    return QComboBox::event(event);
}

void CWndInPlaceEditCombo::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    if (!cell_.done && EditorEndsOnFocusLoss(event)) End(kEndFocus);
}

bool CWndInPlaceEditCombo::Commit()
{
    if (currentIndex() < 0) return false;
    const int value = currentData().toInt();
    return StoreIfChanged(*proxy_, value);
}

void CWndInPlaceEditCombo::End(std::uint32_t end)
{
    if (cell_.done) return;
    cell_.done = true;
    if (end == kEndEscape)
        SelectCurrent();
    else if (Stored([this] { return Commit(); }))
        end |= kEndChanged;
    emit Finished(EditorFinishedValue(end, cell_.row, cell_.column));
    CloseLater(this);
}

// ---- the edits with a button ----

CWndInPlaceEditButtoned::CWndInPlaceEditButtoned(int row, int column, QWidget* parent)
    : CWndInPlaceEditLine(row, column, parent)
{
    setMaxLength(kButtonedLength);
}

void CWndInPlaceEditButtoned::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (cell_.done || !EditorEndsOnFocusLoss(event)) return;
    // A press on the button takes the focus before the button sees the press: the edit
    // decides once the press is handled, when the button has said whether its dialog opened.
    if (event->reason() == Qt::MouseFocusReason && button_ && button_->isVisible() && !dialogOpen_) {
        QMetaObject::invokeMethod(this, [this] { FocusLost(); }, Qt::QueuedConnection);
        return;
    }
    FocusLost();
}

void CWndInPlaceEditButtoned::FocusLost()
{
    if (cell_.done || hasFocus()) return;
    // The focus went because the button opened its dialog: the button goes on alone.
    if (dialogOpen_) {
        cell_.done = true;
        CloseLater(this);
        return;
    }
    if (!ReportsFocusLoss()) {
        cell_.done = true;
        Close();
        return;
    }
    End(kEndFocus);
}

void CWndInPlaceEditButtoned::Close()
{
    if (button_) CloseLater(button_);
    CloseLater(this);
}

CWndInPlaceEditMultistring::CWndInPlaceEditMultistring(multistring_param_accessor* proxy, int row, int column,
                                                       QWidget* parent)
    : CWndInPlaceEditButtoned(row, column, parent), proxy_(proxy)
{
    ShowValue();
    selectAll();
}

void CWndInPlaceEditMultistring::ShowValue() { setText(ToQ(proxy_->get())); }

bool CWndInPlaceEditMultistring::Commit()
{
    const std::u16string value = text().toStdU16String();
    return StoreIfChanged(*proxy_, value);
}

CWndInPlaceEditPassword::CWndInPlaceEditPassword(password_param_accessor* proxy, int row, int column,
                                                 QWidget* parent)
    : CWndInPlaceEditButtoned(row, column, parent), proxy_(proxy)
{
    ShowValue();
    selectAll();
}

void CWndInPlaceEditPassword::ShowValue() { setText(ToQ(AccountText(proxy_->get()))); }

bool CWndInPlaceEditPassword::Commit()
{
    // user:password@realm; without the colon the text is not an account.
    const QString value = text();
    const int colon = value.indexOf(QLatin1Char(':'));
    if (colon < 0) return false;
    const int at = value.indexOf(QLatin1Char('@'), colon + 1);
    account changed;
    changed.user = value.left(colon).toStdString();
    changed.password = (at < 0 ? value.mid(colon + 1) : value.mid(colon + 1, at - colon - 1)).toStdString();
    changed.realm = (at < 0 ? value : value.mid(at + 1)).toStdString();
    if (!proxy_->validate(changed)) return false;
    proxy_->set(changed);
    return true;
}

// ---- the buttons ----

namespace {

// What both buttons do first: the edit knows its dialog is open, and both hide.
void OpenButtonDialog(CWndInPlaceEditButtoned* edit, QPushButton* button)
{
    if (edit) {
        edit->MarkDialogOpen();
        edit->hide();
    }
    button->hide();
}

} // namespace

CWndButtonAction::CWndButtonAction(multistring_param_accessor* proxy, CWndInPlaceEditButtoned* edit, QWidget* parent)
    : QPushButton(QStringLiteral("..."), parent), proxy_(proxy), edit_(edit), cell_(edit->Cell())
{
    setFocusPolicy(Qt::NoFocus);
}

void CWndButtonAction::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || cell_.done) return QPushButton::mousePressEvent(event);
    cell_.done = true;
    OpenButtonDialog(edit_, this);
    CDlgMultistring dialog(proxy_, QApplication::activeWindow());
    Platform::Ui::Prompter().RunDialog(dialog);
    std::uint32_t end = kEndFocus;
    if (Stored([this] {
            const std::u16string value = proxy_->get();
            if (!proxy_->validate(value)) return false;
            proxy_->set(value);
            return true;
        }))
        end |= kEndChanged;
    emit Finished(EditorFinishedValue(end, cell_.row, cell_.column));
    CloseLater(this);
}

CWndButtonPassword::CWndButtonPassword(password_param_accessor* proxy, CWndInPlaceEditButtoned* edit, QWidget* parent)
    : QPushButton(QStringLiteral("..."), parent), proxy_(proxy), edit_(edit), cell_(edit->Cell())
{
    setFocusPolicy(Qt::NoFocus);
}

void CWndButtonPassword::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || cell_.done) return QPushButton::mousePressEvent(event);
    cell_.done = true;
    OpenButtonDialog(edit_, this);
    account_ = proxy_->get();
    CDlgPassword dialog(&account_, QApplication::activeWindow());
    if (Platform::Ui::Prompter().RunDialog(dialog) == CDlgPassword::kOk) {
        std::uint32_t end = kEndFocus;
        if (Stored([this] {
                if (!proxy_->validate(account_)) return false;
                proxy_->set(account_);
                return true;
            }))
            end |= kEndChanged;
        emit Finished(EditorFinishedValue(end, cell_.row, cell_.column));
    }
    CloseLater(this);
}

// How a key ends an editor, if it does: Enter, Escape, Tab, Shift+Tab.
std::optional<std::uint32_t> EditorEndKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return std::nullopt;
    const auto* key = static_cast<const QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return kEndEnter;
    case Qt::Key_Escape: return kEndEscape;
    case Qt::Key_Tab: return (key->modifiers() & Qt::ShiftModifier) ? kEndShiftTab : kEndTab;
    case Qt::Key_Backtab: return kEndShiftTab;
    default: return std::nullopt;
    }
}

// The focus going to a popup of the editor's own (the combo's list) does not end it.
bool EditorEndsOnFocusLoss(const QFocusEvent* event) { return event->reason() != Qt::PopupFocusReason; }

} // namespace KELvo::ConsoleUi
