#include "Components/Mmc/ServerConsole/PageHelpers.h"

#include <QApplication>
#include <QCursor>

namespace KELvo::ServerConsole {

bool CSnapinPageBase::OnApply() { return ApplyPageUnderWaitCursor(*this); }

bool CSnapinPageBase::SaveChanges() { return !request_ || request_(1) != 0; }

CWidgetDisabler::CWidgetDisabler(QWidget* sheet, QWidget* page)
{
    if (!sheet) return;
    // Disabling a parent of the page would disable the page with it.
    auto holdsPage = [page](QWidget* w) { return page && (w == page || w->isAncestorOf(page)); };
    for (QWidget* w : sheet->findChildren<QWidget*>()) {
        if (holdsPage(w) || w->testAttribute(Qt::WA_ForceDisabled)) continue;
        w->setEnabled(false);
        disabled_.emplace_back(w);
    }
}

CWidgetDisabler::~CWidgetDisabler()
{
    for (const QPointer<QWidget>& w : disabled_)
        if (w) w->setEnabled(true);
}

bool ApplyPageUnderWaitCursor(CSnapinPageBase& page)
{
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    bool done = true;
    {
        QWidget* sheet = page.Sheet() ? static_cast<QWidget*>(page.Sheet()) : page.window();
        CWidgetDisabler disabler(sheet, &page);
        if (page.IsModified()) {
            done = page.ValidateInput() && page.SaveChanges();
            if (done) page.SetModified(false);
        }
    }
    QApplication::restoreOverrideCursor();
    return done;
}

} // namespace KELvo::ServerConsole
