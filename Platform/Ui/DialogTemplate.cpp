/*
 * Turns dialog-unit rectangles into pixel geometry for a fixed-size modal dialog. The constructor
 * measures the font once and stores the two base units, which every later placement scales by.
 * Centring uses the dialog's size at the time of the call.
 */
#include "Platform/Ui/DialogTemplate.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace Platform::Ui {

CDialogTemplate::CDialogTemplate(QDialog& dialog, int width, int height, const QString& title) : m_dialog(dialog)
{
    // The font is set before it is measured and before children are added, since the base units
    // must match the font the controls inherit.
    QFont font = dialog.font();
    font.setPointSize(8);
    dialog.setFont(font);
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded, as dialog units are defined.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds half up in integers: 338 pixels for 52 letters give 338 / 26 = 13, then 14 / 2 = 7
    // for an average of 6.5.
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Needs both base units, so it comes after they are set.
    dialog.setFixedSize(ToPixels({0, 0, width, height}).size());
}

QRect CDialogTemplate::ToPixels(const DialogRect& r) const
{
    // Multiplies before dividing to keep the fraction: with a base of 7, x = 7 gives 49 / 4 = 12,
    // where dividing first would give 7.
    return QRect(r.x * m_baseX / 4, r.y * m_baseY / 8, r.width * m_baseX / 4, r.height * m_baseY / 8);
}

void CDialogTemplate::Place(QWidget* widget, int id, const DialogRect& r)
{
    // An id of 0 leaves the widget unnamed.
    if (id) widget->setObjectName(QString::number(id));
    widget->setGeometry(ToPixels(r));
}

QAbstractButton* CDialogTemplate::AddOkCancel(const DialogRect& ok, const DialogRect& cancel, const QString& cancelText)
{
    auto* okButton = Add<QPushButton>(1, ok, QStringLiteral("OK"));
    okButton->setDefault(true);
    QObject::connect(okButton, &QPushButton::clicked, &m_dialog, &QDialog::accept);
    auto* cancelButton = Add<QPushButton>(2, cancel, cancelText);
    QObject::connect(cancelButton, &QPushButton::clicked, &m_dialog, &QDialog::reject);
    return okButton;
}

void CDialogTemplate::Centre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), m_dialog.size());
    frame.moveCenter(area.center());
    // Kept inside the work area when the dialog is larger than what is left.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    // QRect's bottom is top + height - 1, hence the + 1. The outer max wins for an oversized
    // dialog: 1200 high in an area from 0 to 1079 gives a limit of -120, and the top edge stays at
    // 0.
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    m_dialog.move(frame.topLeft());
}

} // namespace Platform::Ui
