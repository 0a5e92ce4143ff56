// The one wizard sheet of the consoles: property pages shown one after another with Back,
// Next, Finish and Cancel. Each page keeps the id it was added with (the ids the snap-ins
// number their pages by) and is asked as on a property sheet: OnSetActive when it is
// shown, OnKillActive before Next or Finish leave it (false keeps it), OnApply of every
// page on Finish (false keeps the wizard open on that page), OnReset of every page on
// Cancel. Run it through the prompter's RunDialog.
#pragma once
#include "Platform/Com/ComPtr.h"

#include <QPointer>
#include <QWizard>

#include <map>

namespace Platform::Ui {

class CPropertyPage;
struct IPropertySheetCallback;

class CWizardSheet : public QWizard {
    Q_OBJECT
public:
    explicit CWizardSheet(const QString& title, QWidget* parent = nullptr);

    // Adds a page under id (the sheet owns it); -1 gives the next id after the last one.
    // The pages follow each other in the order of their ids.
    int AddPage(CPropertyPage* page, int id = -1);
    CPropertyPage* Page(int id) const;
    CPropertyPage* ActivePage() const { return Page(currentId()); }
    int PageCount() const { return static_cast<int>(pages_.size()); }

    void done(int result) override;
    bool validateCurrentPage() override;

private:
    std::map<int, QPointer<CPropertyPage>> pages_;
};

// A callback over the wizard, as MakeSheetCallback is over a property sheet: pages added
// through it get the next ids.
ComPtr<IPropertySheetCallback> MakeWizardCallback(CWizardSheet* wizard);

} // namespace Platform::Ui
