// The snap-in's small dialogs: the computer whose server to administer (a host name; empty
// for this computer), and New Alias (one name: no white space at its ends, no semicolon).
#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace KELvo::ServerConsole {

class CComputerNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit CComputerNameDialog(QWidget* parent = nullptr);
    // The entry without blanks at its ends.
    QString ComputerName() const;

private:
    QLineEdit* edit_;
};

class CNewAliasDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 462;
    static constexpr int kEditId = 336;
    explicit CNewAliasDialog(QWidget* parent = nullptr);
    // The name kept after the last change of the entry; valid after OK.
    const std::u16string& Text() const { return text_; }

private:
    QLineEdit* edit_;
    QPushButton* ok_;
    std::u16string text_;
};

} // namespace KELvo::ServerConsole
