// The pages of the test snap-in: the snap-in manager's "Connection" page (the computer the
// snap-in administers) and a folder's "General" page (its name), which tells the folder of
// an applied change through the property-change notification.
#pragma once
#include "Components/Mmc/ConsoleUi/NamespaceExtensionHelper.h"
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Platform/Ui/PropertySheet.h"

class QLineEdit;

namespace Testing {

class CTestConnectionPage : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    CTestConnectionPage(KELvo::CNamespaceExtensionHelper* connection, Platform::IUnknown* keep);
    bool OnApply() override;

private:
    KELvo::CNamespaceExtensionHelper* connection_;
    Platform::ComPtr<Platform::IUnknown> keep_;
    QLineEdit* computer_;
};

class CTestGeneralPage : public Platform::Ui::CPropertyPage {
    Q_OBJECT
public:
    // handle: the sheet's notification handle, freed with the page.
    CTestGeneralPage(KELvo::CItemBase* item, Platform::Ui::LONG_PTR handle);
    ~CTestGeneralPage() override;
    bool OnApply() override;
    // The name the item takes on the change.
    QString NewName() const;
    // Whether the item took the change it was told of.
    bool ChangeTaken() const { return taken_; }
    const KELvo::CPropertyChangeRecord* Record() const { return &record_; }

private:
    KELvo::CPropertyChangeRecord record_;
    Platform::Ui::LONG_PTR handle_;
    QLineEdit* name_;
    bool taken_ = false;
    bool pending_ = false;
};

} // namespace Testing
