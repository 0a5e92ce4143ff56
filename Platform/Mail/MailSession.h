// A logged-on mailbox, on a mail server (IMAP for the folders, SMTP for sending) or in a
// local Maildir (sending still through SMTP): what the mail objects stand on.
#pragma once
#include "Platform/Mail/Mime.h"
#include "Platform/Mail/Smtp.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Mail {

// Where the mail is, as the messaging settings say.
struct MailSystem {
    bool usingServer = true;
    MailServer server;               // host, SMTP port (25 when 0), time-out, size limit, TLS
    std::uint16_t imapPort = 143;
    std::string account;             // the suite's messaging account
    std::string accountPassword;     // its secret; never logged
    std::filesystem::path localRoot; // the local profiles' Maildirs, one per user
};

struct StoredMessage {
    std::string id; // the folder's own name for it (an IMAP UID, a Maildir key)
    MailMessage message;
    bool seen = false;
    std::time_t received = 0;
};

class MailStore;

class MailSession {
public:
    // Logs on as the mailbox with its own password when ownPassword is set and the password is
    // not empty, otherwise as the messaging account acting for the mailbox. Throws MailError:
    // MAIL_E_LOGON_FAILED, MAIL_E_NETWORK_ERROR, E_INVALIDARG for a name that is no mailbox.
    MailSession(const MailSystem& system, const std::string& mailbox, const std::string& password, bool ownPassword);
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    const std::string& Mailbox() const { return mailbox_; }
    bool Local() const { return !system_.usingServer; }

    // Folder names are IMAP's ("INBOX", "Journal", "Sent"...); a folder is made on first use.
    std::vector<StoredMessage> Messages(const std::string& folder);
    // Stores the message (replacing the one with `replaces` when given); its new id.
    std::string Save(const std::string& folder, const MailMessage& message, bool seen, std::time_t received,
                     const std::string& replaces = {});
    void SetSeen(const std::string& folder, const std::string& id, bool seen);
    void Remove(const std::string& folder, const std::string& id);
    // Submits through SMTP, authenticated as this session is, asking for notices of delivery
    // when told to.
    void Send(const MailMessage& message, const std::string& from, const std::vector<std::string>& recipients,
              bool deliveryReceipt = false);

private:
    MailSystem system_;
    MailServer credentials_; // who the session is on both servers
    std::string mailbox_;
    std::unique_ptr<MailStore> store_;
};

} // namespace Platform::Mail
