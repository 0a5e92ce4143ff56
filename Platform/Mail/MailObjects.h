// The mail objects over a logged-on MailSession (see KelvoMailObjects.idl): what the messaging
// server hands its callers as "the mail session", and what they reach late-bound below it.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Mail/KelvoMailObjects.h"
#include "Platform/Mail/MailSession.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Mail {

struct MailUser {
    std::string name;      // display name
    std::string logonName;
    std::string address;   // where mail for the user goes (the voice-mail address)
};

// The users the address list shows and recipients resolve against.
class AddressBook {
public:
    virtual ~AddressBook() = default;
    virtual std::vector<MailUser> Users() const = 0;
};

// A text with '@' is that address. "=name" is a user whose display or logon name is the name;
// any other text a user whose display or logon name begins with it (any case). Several users:
// MAIL_E_AMBIGUOUS_RECIP; none: MAIL_E_NOT_FOUND.
MailUser ResolveRecipient(const AddressBook& book, const std::string& text);

struct MailObjectRules {
    // Attachments are read only from regular files below this folder...
    std::filesystem::path readRoot;
    // ...and written only below this one; anything else is E_ACCESSDENIED.
    std::filesystem::path writeRoot;
};

ComPtr<IMailSession> MakeMailSessionObject(std::shared_ptr<MailSession> session, std::shared_ptr<const AddressBook> book,
                                           MailObjectRules rules);

} // namespace Platform::Mail
