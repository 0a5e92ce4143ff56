// A local mailbox in the Maildir++ layout that IMAP servers serve too: INBOX in the root,
// every other folder in ".<name>", each with tmp, new and cur. A message is written into tmp
// and renamed into place, so a reader never sees half of one; its read mark is the "S" of
// the name's ":2," flags and its received time the file's modification time.
#pragma once
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace Platform::Mail {

struct MaildirItem {
    std::string key; // the unique part of the file name, which flag changes keep
    std::string raw;
    bool seen = false;
    std::time_t received = 0;
};

class MaildirStore {
public:
    // The mailbox is created when missing.
    explicit MaildirStore(std::filesystem::path root, std::size_t maxMessageBytes = 32u * 1024 * 1024);

    // Folder names are single names: a separator, a leading dot or a line break is
    // E_INVALIDARG (MailError), so that no folder lies outside the mailbox.
    void EnsureFolder(const std::string& folder);
    // Keys, oldest first.
    std::vector<std::string> List(const std::string& folder) const;
    // MAIL_E_NOT_FOUND when gone, MAIL_E_TOO_BIG over the size limit.
    MaildirItem Read(const std::string& folder, const std::string& key) const;
    std::string Add(const std::string& folder, const std::string& raw, bool seen, std::time_t received);
    void SetSeen(const std::string& folder, const std::string& key, bool seen);
    void Remove(const std::string& folder, const std::string& key);

private:
    std::filesystem::path FolderPath(const std::string& folder) const;
    std::filesystem::path Find(const std::string& folder, const std::string& key) const;

    std::filesystem::path root_;
    std::size_t maxMessageBytes_;
};

} // namespace Platform::Mail
