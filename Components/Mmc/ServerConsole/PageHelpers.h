// The base of the snap-in's property pages: a page applies only when it is marked modified,
// under the wait cursor, with the rest of the sheet disabled so nothing is clicked while the
// change is written. GUI thread only.
#pragma once
#include "Platform/Ui/PropertySheet.h"

#include <QPointer>

#include <functional>
#include <vector>

namespace KELvo::ServerConsole {

class CSnapinPageBase : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    explicit CSnapinPageBase(QWidget* parent = nullptr) : CPropertyPage(parent) {}

    // The page's request to its item (the code, what the item answers); a direct call, since
    // pages run on the GUI thread. Without one, a save accepts.
    void SetItemRequest(std::function<long(int code)> request) { request_ = std::move(request); }

    // The sheet's apply: ApplyPageUnderWaitCursor.
    bool OnApply() override;
    // The page's input check; true accepts.
    virtual bool ValidateInput() { return true; }
    // Writes the page's values: request 1 to the item, accepted when it answers non-zero.
    virtual bool SaveChanges();

private:
    std::function<long(int)> request_;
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
