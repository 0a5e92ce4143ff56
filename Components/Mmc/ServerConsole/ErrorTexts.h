// The texts under which the snap-in shows errors, and the help topic of a dialog's control.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/ErrorInfo.h"

#include <string>

namespace KELvo::ServerConsole {

// The system's text for the code, without its closing line break; else "Unknown error
// 0x..." with the code in upper-case hexadecimal digits.
std::u16string HResultText(Platform::HRESULT hr);
// The error's description; when it has none, HResultText of its code.
std::u16string ComErrorText(const Platform::ComError& error);
// Raises a ComError carrying the code and an error object with the description.
[[noreturn]] void RaiseComError(Platform::HRESULT hr, std::u16string_view description);

// The folder of help topics beside the module.
inline constexpr const char* kHelpFolder = "KelvoCallCenterServer";
// The help reference the trace box names.
inline constexpr std::u16string_view kHelpReference = u"..\\..\\..\\Help\\Reference\\KelvoSnapinHelp.h";
// The topic file that a dialog's control opens; "Importing_users.htm" for a pair not named.
std::u16string HelpTopic(int dialogId, int controlId);
// moduleDirectory (with its closing slash), the help folder and the topic.
std::u16string HelpTopicPath(const std::u16string& moduleDirectory, int dialogId, int controlId);

} // namespace KELvo::ServerConsole
