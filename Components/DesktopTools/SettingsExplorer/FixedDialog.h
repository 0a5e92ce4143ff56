// The frame the explorer's modal dialogs share: fixed, without minimise and maximise
// buttons, outside the taskbar, centred on its owner, its client area given in twips. Esc
// closes it only where the form binds a button to it.
#pragma once
#include <QDialog>

namespace KELvo::SettingsExplorer {

class CFixedDialog : public QDialog {
public:
    CFixedDialog(QWidget* owner, int width, int height, bool escapeCloses);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool escapeCloses_;
};

} // namespace KELvo::SettingsExplorer
