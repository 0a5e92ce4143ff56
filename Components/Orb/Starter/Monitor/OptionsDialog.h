// Dialog 216, the monitor's options: the polling interval in the field 207 with its up-down
// 206 (1 to 99), the confirmations 204 (terminate) and 205 (remove the icon), and the hidden
// 210 (stop), which is kept as it was read. OK writes them all and tells the monitor, so its
// poll timer restarts; Cancel writes nothing.
#pragma once
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace KELvo::Starter::Monitor {

class COptionsDialog : public QDialog {
public:
    COptionsDialog(int language, QWidget* owner = nullptr);

    // The options as the dialog holds them now.
    MonitorOptions Options() const;

    QLineEdit* interval;
    QToolButton* up;
    QToolButton* down;
    QCheckBox* confirmTerminate;
    QCheckBox* confirmRemove;
    QCheckBox* confirmStop;
    QPushButton* ok;
    QPushButton* cancel;

protected:
    void accept() override;

private:
    void Typed(const QString& text);
    void Step(int by);
};

} // namespace KELvo::Starter::Monitor
