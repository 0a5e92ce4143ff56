// The root's Language page (the store's default language for "System") and the locale
// dialog that offers the console's 74 languages.
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"
#include "Components/PromptVault/Browser/SelectLocaleDialog.h"

#include <cstdint>
#include <vector>

class QComboBox;

namespace KELvo::PromptVaultConsole {

class CRootPropertyPage final : public ConsoleUi::CBasePageEx {
    Q_OBJECT
public:
    explicit CRootPropertyPage(QWidget* parent = nullptr);

    QComboBox* Languages() const { return languages_; }
    // Every Apply checks the choice, changed or not: nothing chosen, or a store that cannot be
    // reached, keeps the sheet open.
    bool OnApply() override;

protected:
    void SetupControls() override;
    void LoadPage() override;
    bool ApplyPage() override;

private:
    QComboBox* languages_ = nullptr;
};

// The languages of the console's table the item does not have yet, sorted by name.
class CSelectLocaleDlg final : public PromptEditing::SelectLocaleDialog {
    Q_OBJECT
public:
    explicit CSelectLocaleDlg(std::vector<std::uint16_t> excluded, QWidget* parent = nullptr);
};

} // namespace KELvo::PromptVaultConsole
