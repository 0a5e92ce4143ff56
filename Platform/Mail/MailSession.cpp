#include "Platform/Mail/MailSession.h"

#include "Platform/Mail/Imap.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Maildir.h"

#include <algorithm>

namespace Platform::Mail {

// The folders of one mailbox, wherever they are kept.
class MailStore {
public:
    virtual ~MailStore() = default;
    virtual std::vector<StoredMessage> Messages(const std::string& folder) = 0;
    virtual std::string Add(const std::string& folder, const std::string& raw, bool seen, std::time_t received) = 0;
    virtual void SetSeen(const std::string& folder, const std::string& id, bool seen) = 0;
    virtual void Remove(const std::string& folder, const std::string& id) = 0;
};

namespace {

std::uint32_t Uid(const std::string& id)
{
    if (id.empty() || id.size() > 10 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw MailError(MAIL_E_NOT_FOUND, "no message " + id);
    return static_cast<std::uint32_t>(std::stoul(id));
}

class ImapStore : public MailStore {
public:
    explicit ImapStore(const MailServer& server) : imap_(server) {}

    std::vector<StoredMessage> Messages(const std::string& folder) override
    {
        Open(folder);
        std::vector<StoredMessage> out;
        for (std::uint32_t uid : imap_.Search()) {
            ImapItem item;
            try {
                item = imap_.Fetch(uid);
            } catch (const MailError& e) {
                // Gone between the search and the fetch: another client's doing.
                if (e.Error() == MAIL_E_NOT_FOUND)
                    continue;
                throw;
            }
            out.push_back({std::to_string(uid), ParseMime(item.raw), item.seen, item.received});
        }
        return out;
    }
    std::string Add(const std::string& folder, const std::string& raw, bool seen, std::time_t received) override
    {
        imap_.EnsureFolder(folder);
        selected_.clear(); // the new message is seen by a new SELECT
        return std::to_string(imap_.Append(folder, raw, seen, received));
    }
    void SetSeen(const std::string& folder, const std::string& id, bool seen) override
    {
        Open(folder);
        imap_.SetSeen(Uid(id), seen);
    }
    void Remove(const std::string& folder, const std::string& id) override
    {
        Open(folder);
        imap_.Remove(Uid(id));
    }

private:
    void Open(const std::string& folder)
    {
        imap_.EnsureFolder(folder);
        imap_.Select(folder);
        selected_ = folder;
    }

    ImapClient imap_;
    std::string selected_;
};

class LocalStore : public MailStore {
public:
    LocalStore(const std::filesystem::path& root, std::size_t maxBytes) : maildir_(root, maxBytes) {}

    std::vector<StoredMessage> Messages(const std::string& folder) override
    {
        maildir_.EnsureFolder(folder);
        std::vector<StoredMessage> out;
        for (const std::string& key : maildir_.List(folder)) {
            try {
                MaildirItem item = maildir_.Read(folder, key);
                out.push_back({key, ParseMime(item.raw), item.seen, item.received});
            } catch (const MailError& e) {
                if (e.Error() != MAIL_E_NOT_FOUND)
                    throw;
            }
        }
        return out;
    }
    std::string Add(const std::string& folder, const std::string& raw, bool seen, std::time_t received) override
    {
        return maildir_.Add(folder, raw, seen, received);
    }
    void SetSeen(const std::string& folder, const std::string& id, bool seen) override { maildir_.SetSeen(folder, id, seen); }
    void Remove(const std::string& folder, const std::string& id) override { maildir_.Remove(folder, id); }

private:
    MaildirStore maildir_;
};

// A local profile is a folder named after the user: the name must be one folder name.
void CheckMailboxName(const std::string& mailbox)
{
    if (mailbox.empty() || mailbox.front() == '.' || mailbox.size() > 255 ||
        std::any_of(mailbox.begin(), mailbox.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; }))
        throw MailError(E_INVALIDARG, "not a mailbox name: " + mailbox);
}

} // namespace

MailSession::MailSession(const MailSystem& system, const std::string& mailbox, const std::string& password, bool ownPassword)
    : system_(system), mailbox_(mailbox)
{
    CheckMailboxName(mailbox);
    credentials_ = system.server;
    if (ownPassword && !password.empty()) {
        credentials_.user = mailbox;
        credentials_.password = password;
        credentials_.authorizeAs.clear();
    } else {
        credentials_.user = system.account;
        credentials_.password = system.accountPassword;
        credentials_.authorizeAs = mailbox;
    }
    if (system.usingServer) {
        MailServer imap = credentials_;
        imap.port = system.imapPort ? system.imapPort : 143;
        store_ = std::make_unique<ImapStore>(imap);
    } else {
        store_ = std::make_unique<LocalStore>(system.localRoot / mailbox, system.server.maxMessageBytes);
    }
}

MailSession::~MailSession() = default;

std::vector<StoredMessage> MailSession::Messages(const std::string& folder)
{
    return store_->Messages(folder);
}

std::string MailSession::Save(const std::string& folder, const MailMessage& message, bool seen, std::time_t received,
                              const std::string& replaces)
{
    // The new copy is in place before the old one goes: a failure loses nothing.
    const std::string id = store_->Add(folder, ComposeMime(message), seen, received);
    if (!replaces.empty()) {
        try {
            store_->Remove(folder, replaces);
        } catch (const MailError& e) {
            if (e.Error() != MAIL_E_NOT_FOUND)
                throw;
        }
    }
    return id;
}

void MailSession::SetSeen(const std::string& folder, const std::string& id, bool seen)
{
    store_->SetSeen(folder, id, seen);
}

void MailSession::Remove(const std::string& folder, const std::string& id)
{
    store_->Remove(folder, id);
}

void MailSession::Send(const MailMessage& message, const std::string& from, const std::vector<std::string>& recipients,
                       bool deliveryReceipt)
{
    MailServer smtp = credentials_;
    if (smtp.port == 0)
        smtp.port = 25;
    SendSmtp(smtp, {from, recipients, deliveryReceipt}, ComposeMime(message));
}

} // namespace Platform::Mail
