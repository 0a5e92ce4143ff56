/*
 * Base for dialogs of fixed size that open centred on their owner and may ignore Escape.
 */
#include "Components/DesktopTools/SettingsExplorer/FixedDialog.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"

#include <QKeyEvent>

namespace KELvo::SettingsExplorer {

CFixedDialog::CFixedDialog(QWidget* owner, int width, int height, bool escapeCloses)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      escapeCloses_(escapeCloses)
{
    SizeClient(this, width, height);
    // Uses the pixel size SizeClient has just set, so it must come second.
    setFixedSize(size());
}

void CFixedDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject the dialog on Escape, so the key must not reach it.
    if (event->key() == Qt::Key_Escape && !escapeCloses_) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFixedDialog::showEvent(QShowEvent* event)
{
    if (QWidget* owner = parentWidget()) {
        const QRect frame = owner->window()->geometry();
        // An owner centred at (500, 400) and a dialog whose own centre is (150, 50) give position
        // (350, 350).
        move(frame.center() - rect().center());
    }
    QDialog::showEvent(event);
}

} // namespace KELvo::SettingsExplorer
