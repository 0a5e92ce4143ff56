// The messaging settings of the server (the Messaging key of the suite's local machine
// settings), as the mail system that the messaging session logs on to. They are read once
// per process on first use and then kept: changes take effect in a new process.
#pragma once
#include "Platform/Mail/MailSession.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace KELvo::Messaging {

struct MessagingSettings {
    // UsingExchangeServer: a mail server is used (default); 0 means local profiles.
    bool usingServer = true;
    // Hostname, "host[:port]" with SMTP's port (default this computer's name, port 25).
    std::string host;
    std::uint16_t smtpPort = 25;
    // ImapPort: IMAP on the same host (default 143).
    std::uint16_t imapPort = 143;
    // Account: the suite's messaging account, which logs on for mailboxes; its password is a
    // secret file (AccountSecretPath()), never a setting.
    std::string account;
};

// Reads the settings now; a missing key or value, or one that cannot be read, keeps its
// default.
MessagingSettings ReadMessagingSettings();
// The settings of this process: read on first use, then kept.
const MessagingSettings& ProcessMessagingSettings();

// Where the messaging account's password is kept (mode 0600).
std::filesystem::path AccountSecretPath();
// The local profiles' Maildirs: <state root>/var/lib/kelvo/mail.
std::filesystem::path LocalMailRoot();

// The mail system the settings describe. The account's password is read from its secret file
// only when logons go to a server and an account is named; a secret that cannot be read is
// a MailError (E_ACCESSDENIED) naming the file, never its content.
Platform::Mail::MailSystem MailSystemOf(const MessagingSettings& settings);

} // namespace KELvo::Messaging
