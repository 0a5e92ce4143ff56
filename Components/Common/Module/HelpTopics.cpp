/*
 * Showing a topic takes two steps: the trace box if the setting asks for it, then the topic,
 * followed by a box naming the path if the prompter answers false. Everything visible goes through
 * the caller's prompter. The setting is read anew at each request, so a change takes effect
 * without a restart.
 */
#include "Components/Common/Module/HelpTopics.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo {

namespace Reg = Platform::Registry;

bool TraceHelpOn()
{
    Reg::Key key;
    if (OpenSuiteKey("", Reg::KEY_READ, key) != Reg::ERROR_SUCCESS) return false;
    std::uint32_t value = 0;
    // A value that cannot be read counts as off, just as a key that cannot be opened does above.
    return key.QueryDword("TraceHelp", value) == Reg::ERROR_SUCCESS && value != 0;
}

std::u16string HelpFolder()
{
    namespace Log = Platform::EventLog;
    std::string module = Log::ModulePath(Log::ThisModule());
    const auto slash = module.rfind('/');
    // With "/opt/kelvo/a.so" the last slash is at 10, which leaves "/opt/kelvo"; the separator is
    // added again below.
    module.resize(slash == std::string::npos ? 0 : slash);
    return Platform::Utf8ToUtf16(module) + u"/" + std::u16string(kHelpFolderName);
}

std::u16string HelpTraceText(std::u16string_view referenceFile, int dialogId, int controlId)
{
    return u"reference file: " + std::u16string(referenceFile) + u"\ndialog id:" +
           Platform::Utf8ToUtf16(std::to_string(dialogId)) + u"\ncontrol id:" +
           Platform::Utf8ToUtf16(std::to_string(controlId));
}

void TraceHelpRequest(IHelpPrompter& prompter, const std::u16string& path, std::u16string_view referenceFile,
                      int dialogId, int controlId)
{
    if (TraceHelpOn()) prompter.ShowTraceBox(HelpTraceText(referenceFile, dialogId, controlId), path);
}

void ShowHelpTopic(IHelpPrompter& prompter, const std::u16string& path, std::u16string_view referenceFile,
                   int dialogId, int controlId)
{
    TraceHelpRequest(prompter, path, referenceFile, dialogId, controlId);
    if (!prompter.OpenTopic(path)) prompter.ShowTopicNotOpened(path);
}

} // namespace KELvo
