// The dump dialog offscreen over a scripted list of processes and a scripted privilege, with
// the scripted prompter answering its message boxes, menus and folder choices.
#pragma once
#include "Components/DumpTaker/DumpDialog.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>

namespace KELvo::DumpTaker::Test {

class ScriptedProcesses : public IProcessSource {
public:
    bool Processes(std::vector<ProcessInfo>& out, int& error) override
    {
        if (listError) {
            error = listError;
            return false;
        }
        out = processes;
        return true;
    }
    bool Modules(pid_t pid, std::vector<std::string>& fileNames, int& error) override
    {
        ++moduleReads;
        const auto found = modules.find(pid);
        if (found == modules.end()) {
            error = EACCES;
            return false;
        }
        fileNames = found->second;
        return true;
    }

    std::vector<ProcessInfo> processes;
    std::map<pid_t, std::vector<std::string>> modules; // a process without an entry fails with EACCES
    int listError = 0;
    int moduleReads = 0;
};

class ScriptedPrivilege : public IDebugPrivilege {
public:
    bool Open(int& error) override
    {
        error = openError;
        return openError == 0;
    }
    bool Set(bool on, int& error) override
    {
        changes.push_back(on);
        error = on ? raiseError : lowerError;
        return error == 0;
    }
    bool Permitted() override { return permitted; }

    int openError = 0, raiseError = 0, lowerError = 0;
    bool permitted = false;
    std::vector<bool> changes;
};

class DumpDialogFixture : public ::testing::Test {
protected:
    // A dialog over what the case scripted; Shift as the case says.
    std::unique_ptr<CDumpDialog> Open()
    {
        auto dialog = std::make_unique<CDumpDialog>(processes, privilege, [this] { return shift; });
        dialog->show();
        return dialog;
    }
    static QTreeWidget& List(CDumpDialog& d) { return *d.findChild<QTreeWidget*>("1000"); }
    static QLineEdit& Folder(CDumpDialog& d) { return *d.findChild<QLineEdit*>("1003"); }
    // Each row as "image|pid|marking|ticked".
    static std::vector<std::string> Rows(CDumpDialog& d)
    {
        std::vector<std::string> rows;
        QTreeWidget& list = List(d);
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list.topLevelItem(i);
            rows.push_back((row->text(0) + "|" + row->text(1) + "|" + row->text(2) + "|" +
                            (row->checkState(0) == Qt::Checked ? "x" : " "))
                               .toStdString());
        }
        return rows;
    }

    Testing::ScriptedPrompter prompter;
    ScriptedProcesses processes;
    ScriptedPrivilege privilege;
    bool shift = false;
};

} // namespace KELvo::DumpTaker::Test
