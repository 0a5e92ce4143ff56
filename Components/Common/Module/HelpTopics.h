// The help of the consoles' pages, dialogs and items: HTML topics in a folder beside the
// module that shows them, and the trace box that a help author switches on with the suite's
// TraceHelp setting to see which dialog and control asked for which topic. No user interface
// of its own: the caller passes what shows the boxes and opens the topic, so every module can
// link it.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {

// The folder of topics, beside the module.
inline constexpr std::u16string_view kHelpFolderName = u"KelvoCallCenterServer";

// What shows help for the caller's window (its prompter).
class IHelpPrompter {
public:
    virtual ~IHelpPrompter() = default;
    // The trace box: an information box without an owner window.
    virtual void ShowTraceBox(const std::u16string& text, const std::u16string& caption) = 0;
    // Opens the topic for the caller's window; false when it cannot be shown.
    virtual bool OpenTopic(const std::u16string& path) = 0;
    // The information box, owned by the caller's window, that names a topic not shown.
    virtual void ShowTopicNotOpened(const std::u16string& path) = 0;
};

// Whether the suite's TraceHelp value is set and not 0 (absent counts as 0).
bool TraceHelpOn();
// The folder of topics beside the module this library is linked into, without a closing slash.
std::u16string HelpFolder();
// The trace box's text: "reference file: %s\ndialog id:%d\ncontrol id:%d".
std::u16string HelpTraceText(std::u16string_view referenceFile, int dialogId, int controlId);
// When TraceHelp is on, the trace box with the path as its caption; else nothing.
void TraceHelpRequest(IHelpPrompter& prompter, const std::u16string& path, std::u16string_view referenceFile,
                      int dialogId, int controlId);
// TraceHelpRequest, then the topic; the box naming the path when it cannot be opened.
void ShowHelpTopic(IHelpPrompter& prompter, const std::u16string& path, std::u16string_view referenceFile,
                   int dialogId, int controlId);

} // namespace KELvo
