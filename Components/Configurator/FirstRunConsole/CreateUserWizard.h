// The user creation wizard: a directory account, the server user it becomes, its extension
// number and roles, in one pass, repeated for further users while "Create additional user"
// is checked.
//
//   244 welcome -> (309 directory mode) -> 297 account -> 295 number and roles -> 242 completion
//
// The directory-mode page shows only in directory mode on a computer that is not a domain
// controller. Nothing is written before the completion page's Finish (or its Next while
// "Create additional user" is checked); a failed finish keeps the page.
#pragma once
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace KELvo::FirstRun {

constexpr int kWelcomeTemplate = 244, kDirectoryModeTemplate = 309, kAccountTemplate = 297, kRolesTemplate = 295,
              kCompletionTemplate = 242;

class CCreateUserWizard : public CConsoleWizard {
    Q_OBJECT
public:
    CCreateUserWizard(IAccountServices& services, QWidget* parent = nullptr);
    ~CCreateUserWizard() override;

    WindowsAccountParams& Account() { return m_account; }
    ServerUserParams& User() { return m_user; }
    CAccountOperations& Operations() { return m_operations; }
    // The finish step.
    bool FinishStep();
    // After a finish with "Create additional user": the account page of the next user.
    void StartNextUser();
    bool NextUserPending() const { return m_nextUserPending; }

    // The pages' controls, for the tests.
    QRadioButton* DomainButton() const;
    QLineEdit* Field(int control) const;  // 201 ... 205, 207
    QCheckBox* Role(int control) const;   // 208 ... 212, 323 "Create additional user"
    QPlainTextEdit* Summary() const;
    QLabel* Hint() const;

private:
    struct Pages;
    CPrompterMessages m_messages;
    CAccountOperations m_operations;
    CCreateServerUser m_finish;
    WindowsAccountParams m_account;
    ServerUserParams m_user;
    std::unique_ptr<Pages> m_pages;
    bool m_nextUserPending = false;
};

} // namespace KELvo::FirstRun
