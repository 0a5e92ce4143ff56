// A prompter for tests: it shows nothing, records every message box (caption, text, icon,
// buttons), answers them from a script (Ok, or the first button, when the script is empty),
// counts beeps, keeps the links and help topics asked for and answers folder choices. It is
// the process's prompter while it lives.
#pragma once
#include "Platform/Ui/Prompter.h"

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
};

class ScriptedPrompter : public Platform::Ui::IPrompter {
public:
    ScriptedPrompter() { Platform::Ui::SetPrompter(this); }
    ~ScriptedPrompter() override { Platform::Ui::SetPrompter(nullptr); }
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    Platform::Ui::MessageAnswer ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                            Platform::Ui::MessageIcon icon,
                                            Platform::Ui::MessageButtons buttons) override
    {
        messages.push_back({text, caption, icon, buttons, owner != nullptr});
        if (onMessage) onMessage(messages.back());
        if (!answers.empty()) {
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        }
        using Platform::Ui::MessageAnswer;
        using Platform::Ui::MessageButtons;
        switch (buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoCancel: return MessageAnswer::Yes;
        case MessageButtons::RetryCancel: return MessageAnswer::Retry;
        default: return MessageAnswer::Ok;
        }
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
};

} // namespace Testing
