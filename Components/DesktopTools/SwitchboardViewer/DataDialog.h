// frmData: a call's or a hub's data, edited as text; "Close & Save" ends it.
#pragma once
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace KELvo::SwitchboardViewer {

class CDataDialog : public QDialog {
public:
    CDataDialog(QWidget* owner, const QString& data);

    QPlainTextEdit* tbxData;
    QPushButton* cmdClose;
};

} // namespace KELvo::SwitchboardViewer
