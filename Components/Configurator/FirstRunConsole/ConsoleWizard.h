// The console's wizards: a sheet whose pages are known by their template ids and say which
// page follows, which buttons they show and what Back keeps of them.
//
// Button masks: Back 1, Next 2, Finish 4, disabled Finish 8. The buttons read "< &Back",
// "&Next >", "Finish" and "Cancel" in the console's language; the sheet is centred over its
// parent the first time it shows. Message boxes go through the prompter.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include <QWizard>
#include <QWizardPage>

#include <map>

class QBoxLayout;
class QCheckBox;
class QFormLayout;
class QLineEdit;

namespace KELvo::FirstRun {

constexpr int kMaskBack = 1, kMaskNext = 2, kMaskFinish = 4, kMaskDisabledFinish = 8;

class CConsoleWizardPage : public QWizardPage {
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    // The buttons while the page is shown.
    virtual int Mask() const = 0;
    // Next (or Finish): reads and checks the page; false keeps it.
    virtual bool LeaveForward() { return true; }
    // Back: reads the page without checks.
    virtual void LeaveBack() {}
    // The template id of the page after this one; -1 for none.
    virtual int NextTemplate() const = 0;
    // Fills the controls when the page is shown.
    virtual void Enter() {}

    int nextId() const override { return NextTemplate(); }
    bool validatePage() override { return LeaveForward(); }
    void cleanupPage() override { LeaveBack(); }
    void initializePage() override { Enter(); }
};

class CConsoleWizard : public QWizard {
    Q_OBJECT
public:
    CConsoleWizard(const QString& caption, QWidget* parent = nullptr);
    void AddPage(int templateId, CConsoleWizardPage* page);
    // Applies the mask of the page shown (also after a page changes its own).
    void ApplyMask();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_centred = false;
};

// A text of the console's string table.
QString WizardText(unsigned id);
// A text of the string table whose lines are paragraphs, as one wrapped label a line.
void AddTextLabels(QBoxLayout* layout, QWidget* page, unsigned id);
// An edit's text as the records keep it.
std::u16string FieldText(const QLineEdit* edit);

// The number and role controls of an account (207, and 208 to 212), agent and knowledge
// worker excluding each other, added to the form.
struct CRoleControls {
    CRoleControls(QFormLayout* form, QWidget* page);
    void Show(const ServerUserParams& user);
    void Read(ServerUserParams& user) const;

    QLineEdit* extension;
    std::map<int, QCheckBox*> roles;
};

// The operations' messages as prompter boxes over the wizard.
class CPrompterMessages : public IMessageSink {
public:
    explicit CPrompterMessages(QWidget* owner) : m_owner(owner) {}
    void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) override;

private:
    QWidget* m_owner;
};

} // namespace KELvo::FirstRun
