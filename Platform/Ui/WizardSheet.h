// The one wizard sheet of the consoles: property pages shown one after another with Back,
// Next, Finish and Cancel. Each page keeps the id it was added with (the ids the snap-ins
// number their pages by) and is asked as on a property sheet: OnSetActive when it is
// shown, OnKillActive before Next or Finish leave it (false keeps it), OnApply of every
// page on Finish (false keeps the wizard open on that page), OnReset of every page on
// Cancel. A page may choose the buttons itself (SetWizardButtons, from OnSetActive on), turn
// Cancel into Close once its work is done, and find the other pages by kind.
// Run it through the prompter's RunDialog.
#pragma once
#include "Platform/Com/ComPtr.h"

#include <QPointer>
#include <QWizard>

#include <map>

namespace Platform::Ui {

class CPropertyPage;
struct IPropertySheetCallback;

// The buttons a page may enable.
enum WizardButtons : unsigned { kWizardBack = 0x1, kWizardNext = 0x2, kWizardFinish = 0x4 };

class CWizardSheet : public QWizard {
    Q_OBJECT
public:
    // The wizard a page (or any widget on it) is shown in; null outside one.
    static CWizardSheet* Of(QWidget* widget);

    explicit CWizardSheet(const QString& title, QWidget* parent = nullptr);

    // Adds a page under id (the sheet owns it); -1 gives the next id after the last one.
    // The pages follow each other in the order of their ids.
    int AddPage(CPropertyPage* page, int id = -1);
    CPropertyPage* Page(int id) const;
    CPropertyPage* ActivePage() const { return Page(currentId()); }
    int PageCount() const { return static_cast<int>(pages_.size()); }

    // Only the given buttons are enabled while the page is shown (also when it is shown
    // again by Back); Finish alone shows Finish in place of Next.
    void SetWizardButtons(CPropertyPage* page, unsigned buttons);
    unsigned WizardButtonsSet() const { return buttons_; }
    // Cancel reads Close from now on.
    void CancelToClose();
    // The first page answering the kind; null when none does.
    CPropertyPage* QuerySiblings(int kind) const;

    void done(int result) override;
    bool validateCurrentPage() override;

private:
    void ApplyButtons();

    std::map<int, QPointer<CPropertyPage>> pages_;
    // Set by the pages; 0: the wizard's own choice.
    std::map<int, unsigned> pageButtons_;
    unsigned buttons_ = 0;
};

// A callback over the wizard, as MakeSheetCallback is over a property sheet: pages added
// through it get the next ids.
ComPtr<IPropertySheetCallback> MakeWizardCallback(CWizardSheet* wizard);

} // namespace Platform::Ui
