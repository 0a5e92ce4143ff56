/*
 * Hands a property sheet to the objects that bring pages, as a reference-counted object. It
 * watches the sheet through a QPointer, so a call made after the sheet is destroyed returns an
 * error code.
 */
#include "Platform/Ui/SheetCallback.h"

#include "Platform/Com/Object.h"
#include "Platform/Ui/PropertySheet.h"

#include <QPointer>
#include <QTabWidget>

namespace Platform::Ui {

namespace {

class CSheetCallback final : public ComObject<CSheetCallback, IPropertySheetCallback> {
public:
    static constexpr bool aggregatable = false;
    explicit CSheetCallback(CPropertySheet* sheet) : sheet_(sheet) {}

    HRESULT AddPage(CPropertyPage* page) override
    {
        if (!page) return E_INVALIDARG;
        if (!sheet_) {
            // The page's ownership passed with the call, so nobody else would free it.
            delete page;
            return E_UNEXPECTED;
        }
        sheet_->AddPage(page);
        return S_OK;
    }
    HRESULT RemovePage(CPropertyPage* page) override
    {
        if (!page || !sheet_ || sheet_->Tabs()->indexOf(page) < 0) return E_INVALIDARG;
        sheet_->RemovePage(page);
        return S_OK;
    }

private:
    QPointer<CPropertySheet> sheet_;
};

} // namespace

ComPtr<IPropertySheetCallback> MakeSheetCallback(CPropertySheet* sheet) { return CSheetCallback::Make(sheet); }

} // namespace Platform::Ui
