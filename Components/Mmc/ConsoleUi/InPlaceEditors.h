// The editors the parameter grid opens over a value cell: one per kind of parameter. Each
// edits the value through the parameter's proxy (not owned), and when it ends (Enter, Tab,
// Shift+Tab, Escape, focus loss, or its button's dialog) reports once with Finished and
// closes itself. The reported value holds, bit by bit:
//
//     0      the value was changed           4  ended by Shift+Tab
//     1      ended by Enter                  5  ended by focus loss or a button's dialog
//     2      ended by Escape (no change)     8-15   the grid column
//     3      ended by Tab                    16-31  the grid row
#pragma once
#include "Components/Mmc/ConsoleUi/ParamAccessors.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <optional>

class QEvent;
class QFocusEvent;

namespace KELvo::ConsoleUi {

enum EditorEnd : std::uint32_t {
    kEndChanged = 0x01,
    kEndEnter = 0x02,
    kEndEscape = 0x04,
    kEndTab = 0x08,
    kEndShiftTab = 0x10,
    kEndFocus = 0x20,
};

// The finished value for an end in a cell.
std::uint32_t EditorFinishedValue(std::uint32_t end, int row, int column);

// How a key ends an editor, if it does: Enter, Escape, Tab, Shift+Tab.
std::optional<std::uint32_t> EditorEndKey(const QEvent* event);
// The focus going to a popup of the editor's own (the combo's list) does not end it.
bool EditorEndsOnFocusLoss(const QFocusEvent* event);

// What every editor keeps: its cell, and whether it has reported (after which nothing it
// sees, such as the focus going, ends it again).
struct InPlaceCell {
    int row = 0;
    int column = 0;
    bool done = false;
};

// The single-line edits: Enter, Tab, Shift+Tab and focus loss commit and end the edit,
// Escape shows the stored value again and ends it.
class CWndInPlaceEditLine : public QLineEdit {
    Q_OBJECT
public:
    CWndInPlaceEditLine(int row, int column, QWidget* parent);
    const InPlaceCell& Cell() const { return cell_; }

signals:
    void Finished(quint32 value);

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Stores the text when it differs and is valid; whether it did.
    virtual bool Commit() = 0;
    virtual void ShowValue() = 0;
    virtual void Close();
    void End(std::uint32_t end);

    InPlaceCell cell_;
};

class CWndInPlaceEditNumber : public CWndInPlaceEditLine {
    Q_OBJECT
public:
    static constexpr int kMaximum = 9999;
    CWndInPlaceEditNumber(int_param_accessor* proxy, int row, int column, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool Commit() override;
    void ShowValue() override;

private:
    void Step(int by);

    int_param_accessor* proxy_;
};

class CWndInPlaceEditString : public CWndInPlaceEditLine {
    Q_OBJECT
public:
    CWndInPlaceEditString(string_param_accessor* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;

private:
    string_param_accessor* proxy_;
};

class CWndInPlaceEditCombo : public QComboBox {
    Q_OBJECT
public:
    CWndInPlaceEditCombo(enum_param_accessor* proxy, int row, int column, QWidget* parent);

signals:
    void Finished(quint32 value);

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool Commit();
    void End(std::uint32_t end);
    void SelectCurrent();

    enum_param_accessor* proxy_;
    InPlaceCell cell_;
};

// The edit of a multistring or password cell, with the "..." button beside it that opens
// the value's dialog.
class CWndInPlaceEditButtoned : public CWndInPlaceEditLine {
    Q_OBJECT
public:
    CWndInPlaceEditButtoned(int row, int column, QWidget* parent);
    void SetButton(QWidget* button) { button_ = button; }
    QWidget* Button() const { return button_; }
    // Set by the button as its dialog opens, so that the edit losing the focus to it only
    // closes.
    void MarkDialogOpen() { dialogOpen_ = true; }
    bool DialogOpen() const { return dialogOpen_; }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // Whether focus loss reports before closing.
    virtual bool ReportsFocusLoss() const { return true; }
    // The button goes with the edit.
    void Close() override;

private:
    void FocusLost();

    QPointer<QWidget> button_;
    bool dialogOpen_ = false;
};

class CWndInPlaceEditMultistring : public CWndInPlaceEditButtoned {
    Q_OBJECT
public:
    CWndInPlaceEditMultistring(multistring_param_accessor* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;

private:
    multistring_param_accessor* proxy_;
};

class CWndInPlaceEditPassword : public CWndInPlaceEditButtoned {
    Q_OBJECT
public:
    CWndInPlaceEditPassword(password_param_accessor* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;
    bool ReportsFocusLoss() const override { return false; }

private:
    password_param_accessor* proxy_;
};

// The "..." buttons: on a left press (instead of the push button's own handling) the edit
// and the button hide and the value's dialog runs.
class CWndButtonAction : public QPushButton {
    Q_OBJECT
public:
    CWndButtonAction(multistring_param_accessor* proxy, CWndInPlaceEditButtoned* edit, QWidget* parent);

signals:
    void Finished(quint32 value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    multistring_param_accessor* proxy_;
    QPointer<CWndInPlaceEditButtoned> edit_;
    InPlaceCell cell_;
};

class CWndButtonPassword : public QPushButton {
    Q_OBJECT
public:
    CWndButtonPassword(password_param_accessor* proxy, CWndInPlaceEditButtoned* edit, QWidget* parent);

signals:
    void Finished(quint32 value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    password_param_accessor* proxy_;
    QPointer<CWndInPlaceEditButtoned> edit_;
    InPlaceCell cell_;
    account account_;
};

} // namespace KELvo::ConsoleUi
