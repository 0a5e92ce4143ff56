// A prompter for tests: it shows nothing, records every message box (caption, text, icon,
// buttons, default button), answers them from a script (the default button when the script
// is empty), counts beeps, keeps the links and help topics asked for, answers folder and
// file choices from a script, and runs modal dialogs by script: each step fills the dialog
// and accepts or cancels it (a dialog with no step left is cancelled), and records popup
// menus (their items, what is greyed and bold, where they open), choosing an item by its text
// from a script (none left: dismissed). It is the process's prompter while it lives.
#pragma once
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

namespace Testing {

struct ShownMessage {
    QString text;
    QString caption;
    Platform::Ui::MessageIcon icon = Platform::Ui::MessageIcon::None;
    Platform::Ui::MessageButtons buttons = Platform::Ui::MessageButtons::Ok;
    bool owned = false;
    Platform::Ui::DefaultButton defaultButton = Platform::Ui::DefaultButton::First;
};

// One file choice asked for.
struct FileChoice {
    bool save = false; // ChooseSaveFile, else ChooseOpenFile
    QString caption;
    QString filter;
    QString start;
};

// One popup menu shown: its items in order (separators left out), each with whether it is
// enabled and whether it is the default one (shown bold), and the screen point it opened at.
struct ShownMenu {
    struct Item {
        QString text;
        bool enabled = true;
        bool isDefault = false;
    };
    std::vector<Item> items;
    QPoint at;
};

class ScriptedPrompter : public Platform::Ui::IPrompter {
public:
    ScriptedPrompter() { Platform::Ui::SetPrompter(this); }
    ~ScriptedPrompter() override { Platform::Ui::SetPrompter(nullptr); }
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    Platform::Ui::MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                            Platform::Ui::MessageIcon icon,
                                            Platform::Ui::MessageButtons buttons,
                                            Platform::Ui::DefaultButton defaultButton) override
    {
        messages.push_back({text, caption, icon, buttons, owner != nullptr, defaultButton});
        if (onMessage) onMessage(messages.back());
        if (!answers.empty()) {
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return Platform::Ui::ButtonAt(buttons, defaultButton);
    }
    void Beep() override { ++beeps; }
    bool OpenUrl(const QUrl& url) override
    {
        urls.push_back(url);
        return opens;
    }
    bool OpenHelpTopic(QWidget*, const QString& path) override
    {
        helpTopics.push_back(path);
        return opens;
    }
    bool HasAudioOutput() override { return audioOutput; }
    QString ChooseFolder(QWidget*, const QString& caption, const QString&) override
    {
        folderCaptions.push_back(caption);
        return folder;
    }
    QString ChooseOpenFile(QWidget*, const QString& caption, const QString& filter, const QString& start) override
    {
        return ChooseFile(false, caption, filter, start);
    }
    QString ChooseSaveFile(QWidget*, const QString& caption, const QString& filter, const QString& start) override
    {
        return ChooseFile(true, caption, filter, start);
    }
    int RunDialog(QDialog& dialog) override
    {
        dialogTitles.push_back(dialog.windowTitle());
        dialog.setResult(QDialog::Rejected);
        if (dialogs.empty()) return QDialog::Rejected;
        auto step = std::move(dialogs.front());
        dialogs.pop_front();
        // Shown offscreen, so that what the step reads is laid out as the user would see it.
        dialog.show();
        step(dialog);
        const int result = dialog.result();
        dialog.hide();
        return result;
    }

    QAction* RunMenu(QMenu& menu, const QPoint& at) override
    {
        ShownMenu shown{{}, at};
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                shown.items.push_back({action->text(), action->isEnabled(), menu.defaultAction() == action});
        menus.push_back(shown);
        if (onMenu) onMenu(menu, at);
        if (menuChoices.empty()) return nullptr;
        const QString choice = menuChoices.front();
        menuChoices.pop_front();
        // A greyed item cannot be chosen.
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && action->text() == choice && action->isEnabled()) return action;
        return nullptr;
    }

    // Steps for RunDialog: accept or cancel the dialog as it is.
    static void Accept(QDialog& dialog) { dialog.accept(); }
    static void Cancel(QDialog& dialog) { dialog.reject(); }

    std::vector<ShownMessage> messages;
    std::deque<Platform::Ui::MessageAnswer> answers;
    // Runs as each message box is shown (to look at the windows behind it, say).
    std::function<void(const ShownMessage&)> onMessage;
    int beeps = 0;
    std::vector<QUrl> urls;
    std::vector<QString> helpTopics;
    bool opens = true;
    bool audioOutput = true;
    // What ChooseFolder answers (empty: nothing chosen), and the captions it was asked with.
    QString folder;
    std::vector<QString> folderCaptions;
    // What the file choices answer in turn (none left: nothing chosen), and what was asked.
    std::deque<QString> files;
    std::vector<FileChoice> fileChoices;
    // The steps RunDialog runs in turn, and the titles of the dialogs it ran.
    std::deque<std::function<void(QDialog&)>> dialogs;
    std::vector<QString> dialogTitles;
    // The texts RunMenu chooses in turn (none left, or no enabled item of the text:
    // dismissed), and the menus it showed.
    std::deque<QString> menuChoices;
    std::vector<ShownMenu> menus;
    // Runs as each menu is shown (to photograph it, say).
    std::function<void(QMenu&, const QPoint&)> onMenu;

private:
    QString ChooseFile(bool save, const QString& caption, const QString& filter, const QString& start)
    {
        fileChoices.push_back({save, caption, filter, start});
        if (files.empty()) return QString();
        QString file = files.front();
        files.pop_front();
        return file;
    }
};

} // namespace Testing
