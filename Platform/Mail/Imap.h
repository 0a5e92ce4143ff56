// A logged-on IMAP connection (through libetpan): LOGIN with the mailbox's own password, or
// AUTHENTICATE PLAIN as another account with the mailbox as authorisation identity; folders,
// UID SEARCH, FETCH, APPEND, STORE and EXPUNGE. Every network wait is bounded by the
// server's time-out, and no message larger than its size limit is fetched.
#pragma once
#include "Platform/Mail/Smtp.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct mailimap;

namespace Platform::Mail {

struct ImapItem {
    std::uint32_t uid = 0;
    std::string raw;        // the message as stored
    bool seen = false;
    std::time_t received = 0; // the server's internal date
};

class ImapClient {
public:
    // Connects and logs on; throws MailError (MAIL_E_NETWORK_ERROR, MAIL_E_LOGON_FAILED with
    // the server's reply).
    explicit ImapClient(const MailServer& server);
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Creates the folder when it does not exist yet.
    void EnsureFolder(const std::string& folder);
    void Select(const std::string& folder);
    // UIDs of the selected folder: all, or those whose header holds the value.
    std::vector<std::uint32_t> Search(const std::string& header = {}, const std::string& value = {});
    // Without setting \Seen. MAIL_E_TOO_BIG over the size limit, MAIL_E_NOT_FOUND when gone.
    ImapItem Fetch(std::uint32_t uid);
    // The new message's UID (0 when the server does not say).
    std::uint32_t Append(const std::string& folder, const std::string& raw, bool seen, std::time_t received);
    // Both MAIL_E_NOT_FOUND when the message is gone.
    void SetSeen(std::uint32_t uid, bool seen);
    // Marks the message deleted and expunges it alone.
    void Remove(std::uint32_t uid);

private:
    void Check(int rc, const char* what);
    // Without the body: only whether it is there and not over the size limit.
    ImapItem Fetch(std::uint32_t uid, bool withBody);

    MailServer server_;
    mailimap* imap_ = nullptr;
};

} // namespace Platform::Mail
