// The users' small dialogs. "Set PIN": the new PIN twice in password boxes of at most ten
// characters; OK keeps it only when both boxes agree and hold digits alone (none is a PIN
// too), otherwise a warning under the snap-in's title, and the focus goes to the box to
// mend. "Delete User": the question before users are deleted, OK or Cancel.
#pragma once
#include <QDialog>

#include <string>

class QLineEdit;

namespace KELvo::ServerConsole {

class CSetPinDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 233;
    static constexpr int kNewPinId = 282;
    static constexpr int kConfirmPinId = 283;
    explicit CSetPinDialog(QWidget* parent = nullptr);
    // The PIN the dialog accepted; valid after OK.
    const std::u16string& Pin() const { return pin_; }
    void accept() override;

private:
    QLineEdit* newPin_;
    QLineEdit* confirm_;
    std::u16string pin_;
};

class CDeleteUserDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 219;
    explicit CDeleteUserDialog(QWidget* parent = nullptr);
};

} // namespace KELvo::ServerConsole
