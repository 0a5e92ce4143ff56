// The editors the snap-in's parameter grid opens over a cell: a digits-only edit with arrow
// steps for integers, an edit for strings, a drop-down list for enumerations, an edit with a
// "..." button for strings with an action, and the "" / "<default>" list of the Default
// column. Each reports its end to the grid with Finished (the value laid out as the console
// library's editors lay it out, ConsoleUi/InPlaceEditors.h, plus kEndSelect) and closes. An
// editor reports one end only (Enter then a click elsewhere ends it once), and a focus change
// while it is being made ends nothing; a choice in a list is applied at once and reported
// with kEndSelect, and that editor stays open.
#pragma once
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace KELvo::ServerConsole {

constexpr std::uint32_t kEndSelect = 0x40;

// The text an edit takes and commits whole.
constexpr int kGridTextLength = 256;

// The single-line edits.
class CGridEditLine : public QLineEdit {
    Q_OBJECT
public:
    CGridEditLine(int row, int column, QWidget* parent);
    int Row() const { return row_; }
    int Column() const { return column_; }
    bool Ended() const { return ended_; }
    // Set once the edit is placed and filled: focus changes before do not end it.
    void MarkCreated() { created_ = true; }

signals:
    void Finished(quint32 value);

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Stores the text; whether the value changed.
    virtual bool Commit() = 0;
    virtual void ShowValue() = 0;
    virtual void Close();
    void End(std::uint32_t end);

    int row_, column_;
    bool ended_ = false;
    bool created_ = false;
};

class CGridEditNumber final : public CGridEditLine {
    Q_OBJECT
public:
    static constexpr int kMaximum = 9999;
    CGridEditNumber(CGridIntProxy* proxy, int row, int column, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool Commit() override;
    void ShowValue() override;

private:
    CGridIntProxy* proxy_;
};

class CGridEditString final : public CGridEditLine {
    Q_OBJECT
public:
    CGridEditString(CGridStringProxy* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;

private:
    CGridStringProxy* proxy_;
};

// The edit of a string with an action; its button (CGridActionButton) runs the action.
class CGridEditAction final : public CGridEditLine {
    Q_OBJECT
public:
    CGridEditAction(CGridActionProxy* proxy, int row, int column, QWidget* parent);
    void SetButton(QWidget* button) { button_ = button; }
    QWidget* Button() const { return button_; }
    // The button took over: the edit hides and ends nothing any more.
    void Leave();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    bool Commit() override;
    void ShowValue() override;
    void Close() override;

private:
    CGridActionProxy* proxy_;
    QPointer<QWidget> button_;
};

class CGridActionButton final : public QPushButton {
    Q_OBJECT
public:
    CGridActionButton(CGridActionProxy* proxy, CGridEditAction* edit, QWidget* parent);

signals:
    void Finished(quint32 value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Run();

    CGridActionProxy* proxy_;
    QPointer<CGridEditAction> edit_;
    int row_, column_;
    bool ended_ = false;
};

// The drop-down lists: the options of an enumeration, or "" and "<default>".
class CGridEditList : public QComboBox {
    Q_OBJECT
public:
    CGridEditList(int row, int column, QWidget* parent);
    int Row() const { return row_; }
    int Column() const { return column_; }
    void MarkCreated() { created_ = true; }

signals:
    void Finished(quint32 value);

protected:
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    virtual bool Commit() = 0;
    virtual void ShowValue() = 0;
    void End(std::uint32_t end);

private:
    void Chosen();

    int row_, column_;
    bool ended_ = false;
    bool created_ = false;
};

class CGridEditEnum final : public CGridEditList {
    Q_OBJECT
public:
    CGridEditEnum(CGridEnumProxy* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;

private:
    CGridEnumProxy* proxy_;
};

class CGridEditDefault final : public CGridEditList {
    Q_OBJECT
public:
    CGridEditDefault(CGridParamProxy* proxy, int row, int column, QWidget* parent);

protected:
    bool Commit() override;
    void ShowValue() override;

private:
    CGridParamProxy* proxy_;
};

} // namespace KELvo::ServerConsole
