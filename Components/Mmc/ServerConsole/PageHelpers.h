// The base of the snap-in's property pages: a page applies only when it is marked modified,
// under the wait cursor, with the rest of the sheet disabled so nothing is clicked while the
// change is written. It knows the items it was opened for: its requests go to the handling
// one, and an item that goes closes the page's sheet. GUI thread only.
#pragma once
#include "Platform/Ui/PropertySheet.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace KELvo {
class CItemBase;
}

namespace KELvo::ServerConsole {

class CServerItem;

class CSnapinPageBase : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    explicit CSnapinPageBase(QWidget* parent = nullptr) : CPropertyPage(parent) {}
    // The page lets go of the items still in its list.
    ~CSnapinPageBase() override;

    // The items the page is opened for (each registers the page), the one that answers its
    // requests, and the object the page edits (handed to the item with each request).
    void AttachItems(const std::vector<CServerItem*>& items, CServerItem* handler, void* object = nullptr);
    void* PageObject() const { return object_; }
    // The item's entry becomes empty and the sheet closes as cancelled.
    void ForgetItem(CItemBase* item);
    // A request to the handling item, answered at once (pages run on the GUI thread); 0 when
    // the item has gone.
    long SendPropertyRequest(int code, void* data = nullptr);
    // The page has filled its fields: request 2; true when the item answers non-zero.
    bool OnInitialized();

    // Instead of an item: the page's requests (the code, what the item answers). Without one
    // or an item, a save accepts.
    void SetItemRequest(std::function<long(int code)> request) { request_ = std::move(request); }

    // The sheet's apply: ApplyPageUnderWaitCursor.
    bool OnApply() override;
    // The page's input check; true accepts.
    virtual bool ValidateInput() { return true; }
    // Writes the page's values: request 1 to the item, accepted when it answers non-zero.
    virtual bool SaveChanges();

private:
    std::function<long(int)> request_;
    std::vector<CServerItem*> items_;
    CServerItem* handler_ = nullptr;
    void* object_ = nullptr;
};

// Every widget of the sheet but the page's own line of parents is disabled while it lives;
// each gets its state back after, so a control disabled before stays disabled.
class CWidgetDisabler {
public:
    CWidgetDisabler(QWidget* sheet, QWidget* page);
    ~CWidgetDisabler();
    CWidgetDisabler(const CWidgetDisabler&) = delete;
    CWidgetDisabler& operator=(const CWidgetDisabler&) = delete;

private:
    std::vector<QPointer<QWidget>> disabled_;
};

// Unmodified: true at once. Else the input check and the save; both passing clear the
// modified mark; either refusing answers false with the mark kept.
bool ApplyPageUnderWaitCursor(CSnapinPageBase& page);

} // namespace KELvo::ServerConsole
