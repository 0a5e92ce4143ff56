// The records the user wizards fill: the directory account to make, and the server user an
// account becomes (its extension number and call-center roles).
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <string>

namespace KELvo::FirstRun {

struct WindowsAccountParams {
    std::u16string userName;
    std::u16string fullName;
    std::u16string description;
    std::u16string password;
    std::u16string confirmation;
    bool createLocal = true;  // false: in the domain's directory
};

struct ServerUserParams {
    std::u16string extension;
    bool agent = true;
    bool knowledgeWorker = false;
    bool supervisor = false;
    bool campaignManager = false;
    bool recordingManager = false;
    std::u16string accountSid;  // of the directory account, once known

    bool HasRole() const { return agent || knowledgeWorker || supervisor || campaignManager || recordingManager; }
    // Agent and knowledge worker exclude each other: setting one clears the other.
    void SetAgent(bool on);
    void SetKnowledgeWorker(bool on);
};

// The next user of the same kind: names and passwords cleared, description, kind of
// account and roles kept, the extension number one higher (a text that is no number
// counting as 0).
void PrepareNextUser(WindowsAccountParams& account, ServerUserParams& user);
// The decimal number one higher; "1" for a text that is no number.
std::u16string NextExtension(const std::u16string& extension);

// The creation wizard's summary: name, full name and number, then the roles set.
std::u16string CreateUserSummary(const WindowsAccountParams& account, const ServerUserParams& user,
                                 Platform::EventLog::LANGID language = 0);

} // namespace KELvo::FirstRun
