// The help prompter of a window over the UI prompter: the trace box and the box naming a
// topic not shown are information message boxes, the topic opens through OpenHelpTopic.
#pragma once
#include "Components/Common/Module/HelpTopics.h"
#include "Platform/Ui/Prompter.h"

#include <QString>

namespace KELvo::ConsoleUi {

class CHelpPrompter final : public IHelpPrompter {
public:
    // owner: the window asking (may be null); notOpenedCaption: the caller's text for the box
    // naming a topic that cannot be shown.
    CHelpPrompter(QWidget* owner, QString notOpenedCaption,
                  Platform::Ui::IPrompter& prompter = Platform::Ui::Prompter())
        : owner_(owner), notOpenedCaption_(std::move(notOpenedCaption)), prompter_(prompter)
    {
    }

    void ShowTraceBox(const std::u16string& text, const std::u16string& caption) override
    {
        prompter_.ShowMessage(nullptr, QString::fromStdU16String(text), QString::fromStdU16String(caption),
                              Platform::Ui::MessageIcon::Information);
    }
    bool OpenTopic(const std::u16string& path) override
    {
        return prompter_.OpenHelpTopic(owner_, QString::fromStdU16String(path));
    }
    void ShowTopicNotOpened(const std::u16string& path) override
    {
        prompter_.ShowMessage(owner_, QString::fromStdU16String(path), notOpenedCaption_,
                              Platform::Ui::MessageIcon::Information);
    }

private:
    QWidget* owner_;
    QString notOpenedCaption_;
    Platform::Ui::IPrompter& prompter_;
};

} // namespace KELvo::ConsoleUi
