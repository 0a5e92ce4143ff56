// The redundancy wizard: the servers, the e-mail notification, the folders to copy and the
// daily start, then the summary and the setup (RedundancySetup.h) on Finish, which keeps the
// wizard open when it fails.
//
//   250 welcome -> 253 servers -> 254 notification -> 256 folders -> 257 schedule -> 252 finish
#pragma once
#include "Components/Configurator/FirstRunConsole/ConsoleWizard.h"
#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"

#include <QDialog>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace KELvo::FirstRun {

constexpr int kRedundancyWelcome = 250, kRedundancyServers = 253, kRedundancyNotify = 254, kRedundancyFolders = 256,
              kRedundancySchedule = 257, kRedundancyFinish = 252;

// "Add folder name": OK only for a trimmed text that is not empty and holds no "|"; a
// folder that does not exist is refused.
class CAddFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAddFolderDialog(QWidget* parent = nullptr);
    QLineEdit* Name() const { return m_name; }
    QPushButton* Ok() const { return m_ok; }
    QString Folder() const;
    void accept() override;

private:
    QLineEdit* m_name;
    QPushButton* m_ok;
};

class CRedundancyWizard : public CConsoleWizard {
    Q_OBJECT
public:
    CRedundancyWizard(IRedundancyServices& services, QWidget* parent = nullptr);
    ~CRedundancyWizard() override;

    RedundancyData& Data() { return m_data; }
    // The pages' controls, for the tests.
    QLineEdit* Server(int index) const;  // 0 primary, 1 reserve, 2 data server
    QCheckBox* Notify() const;
    QLineEdit* NotifyField(int index) const;  // to, from, SMTP server, error and success subjects
    QListWidget* Folders() const;
    QPushButton* AddFolder() const;
    QPushButton* RemoveFolder() const;
    QLineEdit* TaskName() const;
    QDateTimeEdit* Start() const;
    QPlainTextEdit* Summary() const;

private:
    struct Pages;
    CPrompterMessages m_messages;
    CRedundancySetup m_setup;
    RedundancyData m_data;
    std::unique_ptr<Pages> m_pages;
};

} // namespace KELvo::FirstRun
