// The root's Account page: whether the recording files are opened under an account, and its
// user, domain and password. A stored password is shown as the placeholder and sent again
// only when the administrator typed a new one (an emptied box sends the empty password).
#pragma once
#include "Components/Mmc/ConsoleUi/PageTemplate.h"
#include "Components/Mmc/OstrelConsole/AccountSettings.h"

class QCheckBox;
class QLineEdit;

namespace KELvo::OstrelConsole {

class COstrelConsole;

class CAccountPage final : public ConsoleUi::CBasePageEx {
    Q_OBJECT
public:
    static constexpr int kDialogId = 227, kUseId = 1114, kUserId = 1115, kDomainId = 1116, kPasswordId = 1117;

    explicit CAccountPage(COstrelConsole* snapin, QWidget* parent = nullptr);

    QCheckBox* UseBox() const { return use_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* DomainEdit() const { return domain_; }
    QLineEdit* PasswordEdit() const { return password_; }

protected:
    void SetupControls() override;
    void LoadPage() override;
    bool ApplyPage() override;

private:
    void Follow();

    COstrelConsole* snapin_;
    QCheckBox* use_;
    QLineEdit* user_;
    QLineEdit* domain_;
    QLineEdit* password_;
};

} // namespace KELvo::OstrelConsole
