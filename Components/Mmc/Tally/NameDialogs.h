// The two small dialogs of the selection dialog: Pattern asks for a wildcard pattern, Invalid
// Name asks what to do with a typed name that matches no item. Both run through the
// prompter's dialog hook.
#pragma once
#include <QDialog>
#include <QString>

class QLineEdit;
class QRadioButton;

namespace KELvo::Tally {

// Pattern (template 300). After done() the text holds the box's first 254 characters.
class CTemplateNameDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxPattern = 254;
    CTemplateNameDlg(QString& text, QWidget* parent);
    void done(int result) override;
    QLineEdit* Box() const { return box_; }

private:
    QString& text_;
    QLineEdit* box_;
};

// Invalid Name (template 212). After done() the name holds the box's text and Remove()
// tells which option was chosen.
class CInvalidNameDlg final : public QDialog {
    Q_OBJECT
public:
    CInvalidNameDlg(QString& name, QWidget* parent);
    void done(int result) override;
    bool Remove() const { return remove_; }
    QLineEdit* Box() const { return box_; }
    QRadioButton* CorrectOption() const { return correct_; }
    QRadioButton* RemoveOption() const { return removeOption_; }

private:
    QString& name_;
    bool remove_ = false;
    QLineEdit* box_;
    QRadioButton* correct_;
    QRadioButton* removeOption_;
};

} // namespace KELvo::Tally
