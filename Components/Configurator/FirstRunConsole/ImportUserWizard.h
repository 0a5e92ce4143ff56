// The user import wizard: directory accounts picked, a number and roles for each, a review
// where each can be edited or removed, and the import on the worker with its progress.
//
//   243 welcome -> 296 one page per account -> 299 review -> 241 import
//
// The worker reports to the import page with queued calls, so a closing sheet never waits
// on a worker that is blocked delivering its progress; closing stops the worker (at most
// 20 seconds, then it is left to end alone).
#pragma once
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"
#include "Components/Configurator/FirstRunConsole/UserImport.h"

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QCheckBox;
class QPlainTextEdit;
class QProgressBar;
class QTreeWidget;

namespace KELvo::FirstRun {

constexpr int kImportWelcome = 243, kImportAccount = 296, kImportReview = 299, kImportRun = 241;

class CImportUserWizard : public CConsoleWizard {
    Q_OBJECT
public:
    // The account services of the pages' checks, and a maker of those the worker uses on its
    // own thread.
    using ServicesMaker = std::function<std::shared_ptr<IAccountServices>()>;
    CImportUserWizard(IImportDirectory& directory, IAccountServices& services, ServicesMaker workerServices,
                      QWidget* parent = nullptr);
    ~CImportUserWizard() override;

    CUserImport& Import() { return m_import; }
    void done(int result) override;

    // The pages' controls, for the tests.
    QLineEdit* Extension() const;
    QCheckBox* Role(int control) const;  // 208 ... 212
    QTreeWidget* Review() const;
    void EditRow(int row);
    void RemoveRow(int row);
    QProgressBar* Progress() const;
    QLabel* Status() const;
    QLabel* Counter() const;
    QPlainTextEdit* Summary() const;
    // The per-account page's Back.
    void AccountBack();

    struct Pages;

private:
    CPrompterMessages m_messages;
    CAccountOperations m_operations;
    CUserImport m_import;
    std::unique_ptr<Pages> m_pages;
};

} // namespace KELvo::FirstRun
