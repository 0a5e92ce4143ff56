// The callback a property sheet hands to the objects that fill it: they ask it for
// IPropertySheetCallback and add their pages with AddPage. In process only; a page is the
// sheet's widget, so the interface has no marshalled form.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"

namespace Platform::Ui {

class CPropertyPage;
class CPropertySheet;

struct IPropertySheetCallback : IUnknown {
    static constexpr GUID iid = MakeGuid("{85DE64DD-EF21-11CF-A285-00C04FD8DBE6}");
    // The sheet takes the page (and owns it from then on): S_OK; E_INVALIDARG for null;
    // E_UNEXPECTED when the sheet is gone (the page is deleted).
    virtual HRESULT AddPage(CPropertyPage* page) = 0;
    // Removes and deletes a page the sheet holds; E_INVALIDARG for one it does not hold.
    virtual HRESULT RemovePage(CPropertyPage* page) = 0;
};

// A callback over the sheet; it holds the sheet weakly, so it may outlive it.
ComPtr<IPropertySheetCallback> MakeSheetCallback(CPropertySheet* sheet);

} // namespace Platform::Ui
