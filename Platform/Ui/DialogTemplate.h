// Builds a dialog from its template in dialog units: each unit converted with the
// dialog's font (a quarter of its average character width across, an eighth of its height
// down), controls made in template order so the tab order follows it, each named by its id.
#pragma once
#include <QAbstractButton>
#include <QDialog>
#include <QRect>
#include <QString>

namespace Platform::Ui {

struct DialogRect {
    int x, y, width, height;
};

class CDialogTemplate {
public:
    // Sizes the dialog and gives it its title and 8-point font.
    CDialogTemplate(QDialog& dialog, int width, int height, const QString& title);

    QRect ToPixels(const DialogRect& r) const;
    template <class Widget>
    Widget* Add(int id, const DialogRect& r, const QString& text)
    {
        auto* widget = new Widget(text, &m_dialog);
        Place(widget, id, r);
        return widget;
    }
    template <class Widget>
    Widget* Add(int id, const DialogRect& r)
    {
        auto* widget = new Widget(&m_dialog);
        Place(widget, id, r);
        return widget;
    }
    // OK (id 1, the default button, accepting) and Cancel (id 2, rejecting).
    QAbstractButton* AddOkCancel(const DialogRect& ok, const DialogRect& cancel, const QString& cancelText);

    // Centred over the screen's work area: the parent of the callers is a window of another
    // toolkit, or none.
    void Centre();

private:
    void Place(QWidget* widget, int id, const DialogRect& r);

    QDialog& m_dialog;
    int m_baseX = 0, m_baseY = 0;
};

} // namespace Platform::Ui
