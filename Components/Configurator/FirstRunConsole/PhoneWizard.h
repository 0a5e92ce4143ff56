// The SIP phone wizard: a user's phone or a roaming one with its number and workstation
// aliases, the phone model and MAC for provisioning, the summary, and the phone account made
// on Finish (PhoneAccount.h), which keeps the wizard open when it fails.
//
//   247 welcome -> 233 type -> 236 users ----------------------> 237 model and MAC -> 249 finish
//                          \-> 238 number -> 239 workstations -/
#pragma once
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"
#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace KELvo::FirstRun {

constexpr int kPhoneIntro = 247, kPhoneType = 233, kPhoneUsers = 236, kPhoneNumber = 238, kPhoneWorkstations = 239,
              kPhoneParams = 237, kPhoneFinish = 249;

// "New Alias": OK only while the trimmed text is not empty and holds no ";".
class CCreateAliasDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCreateAliasDlg(QWidget* parent = nullptr);
    QLineEdit* Alias() const { return m_alias; }
    QPushButton* Ok() const { return m_ok; }
    // The trimmed text.
    QString Text() const;

private:
    QLineEdit* m_alias;
    QPushButton* m_ok;
};

class CWizardCreatePhone : public CConsoleWizard {
    Q_OBJECT
public:
    explicit CWizardCreatePhone(IPhoneServices& services, QWidget* parent = nullptr);
    ~CWizardCreatePhone() override;

    PhoneData& Data() { return m_data; }
    // Takes every page's fields into the data (the finish page does it when shown and at
    // Finish).
    void StorePages();
    std::u16string SummaryText();
    bool FinishPhone();

    // The pages' controls, for the tests.
    QRadioButton* Roaming() const;
    QTreeWidget* Users() const;
    QLineEdit* Number() const;
    QTreeWidget* Aliases() const;
    QPushButton* AddAlias() const;
    QPushButton* RemoveAlias() const;
    QComboBox* Model() const;
    QComboBox* Mac() const;
    QPlainTextEdit* Summary() const;

private:
    struct Pages;
    IPhoneServices& m_services;
    CCreatePhoneAccount m_finish;
    PhoneData m_data;
    std::vector<std::u16string> m_extensions;
    std::vector<std::u16string> m_configuredMacs;
    std::map<std::u16string, std::u16string> m_models;
    std::unique_ptr<Pages> m_pages;
};

} // namespace KELvo::FirstRun
