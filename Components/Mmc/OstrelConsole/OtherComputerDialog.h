// "Connect to another computer": this computer, or another one by its name.
#pragma once
#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace KELvo::OstrelConsole {

class COtherComputerDialog : public QDialog {
    Q_OBJECT
public:
    // current: the computer chosen before (empty: this one).
    explicit COtherComputerDialog(const QString& current, QWidget* parent = nullptr);
    // Empty for this computer; the name without blanks at its ends otherwise.
    QString Computer() const;
    QRadioButton* LocalChoice() const { return local_; }
    QRadioButton* NamedChoice() const { return named_; }
    QLineEdit* NameEdit() const { return name_; }

private:
    QRadioButton* local_;
    QRadioButton* named_;
    QLineEdit* name_;
};

} // namespace KELvo::OstrelConsole
