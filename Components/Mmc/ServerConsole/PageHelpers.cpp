/*
 * Ties a property page to the items it edits and applies its changes. Saving goes from OnApply
 * through the input check to a request that the handling item answers. Page and item each hold the
 * other, so whichever goes first must detach: the page unregisters in its destructor, and a
 * departing item calls ForgetItem.
 */
#include "Components/Mmc/ServerConsole/PageHelpers.h"

#include "Components/Mmc/ServerConsole/ItemFramework.h"

#include <QApplication>
#include <QCursor>

namespace KELvo::ServerConsole {

bool CSnapinPageBase::OnApply() { return ApplyPageUnderWaitCursor(*this); }

CSnapinPageBase::~CSnapinPageBase()
{
    for (CServerItem* item : items_) {
        // Items that went before the page have left a null entry here.
        if (!item) continue;
        item->UnregisterPage(this);
        item->OnPageDetached(*this);
    }
}

void CSnapinPageBase::AttachItems(const std::vector<CServerItem*>& items, CServerItem* handler, void* object)
{
    items_ = items;
    handler_ = handler;
    object_ = object;
    for (CServerItem* item : items_)
        if (item) item->RegisterPage(this);
}

void CSnapinPageBase::ForgetItem(CItemBase* item)
{
    // The entry is blanked, not erased: a list that is not empty is how SendPropertyRequest tells
    // a page whose item has gone from one that never had any.
    for (CServerItem*& entry : items_)
        if (entry && static_cast<CItemBase*>(entry) == item) entry = nullptr;
    if (handler_ && static_cast<CItemBase*>(handler_) == item) handler_ = nullptr;
    // The sheet goes when control is back in the event loop: the item that tells of its
    // going may be in the middle of a call from this very sheet.
    if (Sheet()) Sheet()->CloseAsCancelled();
}

long CSnapinPageBase::SendPropertyRequest(int code, void* data)
{
    if (handler_) return handler_->PageRequest(*this, code, data);
    if (request_) return request_(code);
    // A page without items answers 1 and its save passes; one whose handler was forgotten answers
    // 0 and the save is refused.
    return items_.empty() ? 1 : 0;
}

bool CSnapinPageBase::OnInitialized() { return SendPropertyRequest(kRequestInitialized) != 0; }

bool CSnapinPageBase::SaveChanges() { return SendPropertyRequest(kRequestApplied) != 0; }

CWidgetDisabler::CWidgetDisabler(QWidget* sheet, QWidget* page)
{
    if (!sheet) return;
    // Disabling a parent of the page would disable the page with it.
    auto holdsPage = [page](QWidget* w) { return page && (w == page || w->isAncestorOf(page)); };
    for (QWidget* w : sheet->findChildren<QWidget*>()) {
        // A widget already disabled by its own setting is skipped and not recorded, otherwise the
        // destructor would enable it.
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
        // The inner block ends the disabler's life before the cursor is restored, so the sheet is
        // usable again by then.
        CWidgetDisabler disabler(sheet, &page);
        if (page.IsModified()) {
            // Input that fails the check is never sent to the item.
            done = page.ValidateInput() && page.SaveChanges();
            if (done) page.SetModified(false);
        }
    }
    QApplication::restoreOverrideCursor();
    return done;
}

} // namespace KELvo::ServerConsole
