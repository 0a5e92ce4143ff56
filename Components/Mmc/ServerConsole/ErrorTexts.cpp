/*
 * Turns failure codes and COM errors into text for the user and picks the help file for a dialog
 * and control. An error's own description wins; without one its code goes to the system message
 * lookup, and an empty result there ends in a formatted string resource. The help lookup is a
 * fixed table with a fallback, so it yields a topic for every pair of numbers.
 */
#include "Components/Mmc/ServerConsole/ErrorTexts.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/Format.h"

namespace KELvo::ServerConsole {

using namespace Platform;

std::u16string HResultText(HRESULT hr)
{
    std::string text = EventLog::SystemMessageText(hr);
    // A message of only "\r\n" trims to nothing here and so gets the unknown-error text below.
    if (text.size() > 1 && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    if (!text.empty()) return Utf8ToUtf16(text);
    // The unsigned 32-bit step keeps a failure code from being sign-extended: 0x80004005 stays
    // that value instead of becoming 0xFFFFFFFF80004005.
    return FormatText(IDS_UNKNOWN_ERROR, {static_cast<long long>(static_cast<std::uint32_t>(hr))});
}

std::u16string ComErrorText(const ComError& error)
{
    const Bstr description = error.Description();
    if (!description.View().empty()) return std::u16string(description.View());
    return HResultText(error.Error());
}

void RaiseComError(HRESULT hr, std::u16string_view description)
{
    throw ComError(hr, description);
}

std::u16string HelpTopic(int dialogId, int controlId)
{
    switch (dialogId) {
    case 463: return u"SIP_phones_snap_in.htm";
    case 246: return u"Using_of_roaming_mode.htm";
    case 234: return u"Outbound_users\u2019_calls_rules_setup.htm";
    // From here on the control matters: dialog 212 with control 300 gives the voice mail topic,
    // while control 0 leaves the switch and gets the fallback.
    case 212:
        if (controlId == 201) return u"Assigning_user_number.htm";
        if (controlId == 258 || controlId == 300)
            return u"Configuration_of_voice_mail_and_personal_conversation_recording.htm";
        break;
    case 213:
        if (controlId == 283) return u"Right_to_Intervene_in_Call.htm";
        if (controlId == 284 || controlId == 322 || controlId == 323) return u"User_call_forwarding.htm";
        break;
    case 241:
        if (controlId == 287) return u"Creating_pickup_groups.htm";
        break;
    default: break;
    }
    return u"Importing_users.htm";
}

std::u16string HelpTopicPath(const std::u16string& moduleDirectory, int dialogId, int controlId)
{
    return moduleDirectory + Utf8ToUtf16(kHelpFolder) + u"/" + HelpTopic(dialogId, controlId);
}

} // namespace KELvo::ServerConsole
