// Dialogs 214 (terminate the server) and 215 (remove the icon): the warning and the question
// beside the question icon, the check box 202 "Don't ask me next time", Yes and No. Yes ends
// the dialog with 6, No with 7; Esc or closing the window cancels it.
#pragma once
#include <QDialog>

class QCheckBox;

namespace KELvo::Starter::Monitor {

class CConfirmDialog : public QDialog {
public:
    enum : int { kYes = 6, kNo = 7 };
    CConfirmDialog(int dialog, int language, QWidget* owner = nullptr);

    int Dialog() const { return dialog_; }
    bool DontAskAgain() const;

    QCheckBox* dontAsk;
    QPushButton* yes;
    QPushButton* no;

private:
    int dialog_;
};

} // namespace KELvo::Starter::Monitor
