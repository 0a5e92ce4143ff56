/*
 * Keeps a server user's fields consistent and derives new values from them: the role setters hold
 * agent and knowledge worker apart, PrepareNextUser turns one finished user into the start of the
 * next, and CreateUserSummary builds the text shown for both records. The role flags are plain
 * public members, so the exclusion holds only for changes made through the setters.
 */
#include "Components/Configurator/FirstRunConsole/UserRecords.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated

#include <cstdint>

namespace KELvo::FirstRun {

void ServerUserParams::SetAgent(bool on)
{
    // Clearing one flag does not set the other, so both can be off.
    agent = on;
    if (on)
        knowledgeWorker = false;
}

void ServerUserParams::SetKnowledgeWorker(bool on)
{
    knowledgeWorker = on;
    if (on)
        agent = false;
}

std::u16string NextExtension(const std::u16string& extension)
{
    // A leading run of digits is the number, as a decimal reading of the text takes it.
    std::uint64_t value = 0;
    for (char16_t c : extension) {
        // The limit is tested before the multiplication, which keeps the value far inside 64 bits.
        // "12a" is read as 12 and gives "13"; leading zeros are lost.
        if (c < u'0' || c > u'9' || value > 0xFFFFFFFFull)
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    const std::string next = std::to_string(value + 1);
    return std::u16string(next.begin(), next.end());
}

void PrepareNextUser(WindowsAccountParams& account, ServerUserParams& user)
{
    account.userName.clear();
    account.fullName.clear();
    account.password.clear();
    account.confirmation.clear();
    user.extension = NextExtension(user.extension);
    user.accountSid.clear();
}

std::u16string CreateUserSummary(const WindowsAccountParams& account, const ServerUserParams& user,
                                 Platform::EventLog::LANGID language)
{
    std::u16string text = FormatConsoleText(ConsoleText(IDS_CREATE_USER_SUMMARY, language),
                                            {account.userName, account.fullName, user.extension});
    if (!user.HasRole())
        return text;
    std::u16string roles;
    const std::pair<bool, unsigned> parts[] = {
        {user.agent, IDS_ROLE_AGENT},
        {user.knowledgeWorker, IDS_ROLE_KNOWLEDGE_WORKER},
        {user.supervisor, IDS_ROLE_SUPERVISOR},
        {user.recordingManager, IDS_ROLE_RECORDING_MANAGER},
        {user.campaignManager, IDS_ROLE_CAMPAIGN_MANAGER},
    };
    // The role texts bring their own line ends, so they are joined without a separator, in the
    // order of the table above.
    for (const auto& [set, id] : parts)
        if (set)
            roles += ConsoleText(id, language);
    return text + FormatConsoleText(ConsoleText(IDS_USER_ROLES, language), {roles});
}

} // namespace KELvo::FirstRun
