// The modal dialogs that edit one value, or a whole collection, through the accessors:
// CDlgStringValue2 (a text), CDlgEnumValue (a choice), CDlgCollectionValue (a collection in
// the parameter grid), CDlgMultistring (lines) and CDlgPassword (an account). Controls carry
// their dialog ids as object names. Run them through the prompter (RunDialog).
#pragma once
#include "Components/Mmc/ConsoleUi/ParamAccessors.h"

#include <QDialog>

#include <memory>
#include <string>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;

namespace KELvo::ConsoleUi {

class CListCtrlGroupValues;

// The help topic of the value dialogs, beside the library's module.
inline constexpr const char* kValueHelpTopic = "Creating_an_account_for_registration_of_SIP_Phone.htm";
inline constexpr const char* kValueHelpReference = "..\\..\\..\\Help\\Reference\\VoxcoreConsoleHelp";
// Where the collection dialog keeps its rectangle, under the current user.
inline constexpr const char* kCollectionRectKey = "software\\VORQUEN\\Dored Everer\\configuration\\DlgCollectionRect";

// Opens the value dialogs' help topic for a request from control (0: the Help button),
// after the TraceHelp box when that setting is on.
void ShowValueHelp(QWidget* owner, int dialogId, int controlId);

// A dialog with help: F1 asks for the focused control, the Help button for none.
class CDlgValueBase : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    int DialogId() const { return dialogId_; }

protected:
    CDlgValueBase(int dialogId, QWidget* parent);
    void keyPressEvent(QKeyEvent* event) override;
    // Adds OK, Cancel and (when help is given) Help to layout.
    void AddButtons(QBoxLayout* layout, bool help);
    virtual void OnOk() = 0;
    virtual void OnCancel() { done(kCancel); }
    void reject() override { OnCancel(); }

private:
    int dialogId_;
    bool help_ = false;
};

class CDlgStringValue2 : public CDlgValueBase {
    Q_OBJECT
public:
    static constexpr int kId = 226;
    static constexpr int kValueLength = 255;
    CDlgStringValue2(std::u16string name, std::u16string description,
                     std::unique_ptr<string_param_accessor> accessor, int maxLength = 0, QWidget* parent = nullptr);

protected:
    void OnOk() override;

private:
    std::unique_ptr<string_param_accessor> accessor_;
    QLineEdit* value_;
};

class CDlgEnumValue : public CDlgValueBase {
    Q_OBJECT
public:
    static constexpr int kId = 229;
    CDlgEnumValue(std::u16string name, std::u16string description, std::unique_ptr<enum_param_accessor> accessor,
                  QWidget* parent = nullptr);

protected:
    void OnOk() override;

private:
    std::unique_ptr<enum_param_accessor> accessor_;
    QComboBox* value_;
};

class CDlgCollectionValue : public CDlgValueBase {
    Q_OBJECT
public:
    static constexpr int kId = 234;
    CDlgCollectionValue(std::u16string title, std::u16string text, std::unique_ptr<collection_param_accessor> accessor,
                        QWidget* parent = nullptr);
    CListCtrlGroupValues* Grid() const { return grid_; }

protected:
    void showEvent(QShowEvent* event) override;
    void OnOk() override;

private:
    void SaveRect();

    std::u16string text_;
    CListCtrlGroupValues* grid_;
    QPlainTextEdit* description_;
    bool placed_ = false;
};

class CDlgMultistring : public CDlgValueBase {
    Q_OBJECT
public:
    static constexpr int kId = 248;
    static constexpr int kOk = 1;
    static constexpr int kCancel = 0;
    explicit CDlgMultistring(multistring_param_accessor* accessor, QWidget* parent = nullptr);

protected:
    void OnOk() override;
    void OnCancel() override { done(kCancel); }

private:
    multistring_param_accessor* accessor_;
    QPlainTextEdit* value_;
};

class CDlgPassword : public CDlgValueBase {
    Q_OBJECT
public:
    static constexpr int kId = 249;
    static constexpr int kOk = 1;
    static constexpr int kCancel = 0;
    explicit CDlgPassword(account* value, QWidget* parent = nullptr);

protected:
    void OnOk() override;
    void OnCancel() override { done(kCancel); }

private:
    account* account_;
    QLineEdit* user_;
    QLineEdit* realm_;
    QLineEdit* password_;
};

} // namespace KELvo::ConsoleUi
