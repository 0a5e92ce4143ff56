// frmSwitchboard: the events log of the virtual PBX as a whole. Made by the first line
// written; closing it stores its place and ends it, and the next line opens a new one.
#pragma once
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace KELvo::SwitchboardViewer {

class CMainFrame;

class CEventsLog : public QWidget {
public:
    explicit CEventsLog(CMainFrame& frame);

    // The text and a line break at the end, the newest line in view.
    void Append(const QString& text);

    QPlainTextEdit* tbxLog;
    QPushButton* cmdClear;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CMainFrame& frame_;
};

} // namespace KELvo::SwitchboardViewer
