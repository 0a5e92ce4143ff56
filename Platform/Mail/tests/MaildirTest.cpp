/*
 * Checks the Maildir store on a temporary directory, both through its own calls and by looking at
 * the files it leaves, since a mail server reads the same layout. The key that Add returns names a
 * message in all later calls.
 */
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Maildir.h"

#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

namespace Platform::Mail {
namespace {

TEST(Maildir, MessagesKeepTheirTextReadMarkAndTime)
{
    Testing::TempDirectory dir("kelvo-maildir");
    MaildirStore store(dir.Path() / "alice");
    const std::string unread = store.Add("INBOX", "Subject: one\r\n\r\nfirst\r\n", false, 1700000000);
    const std::string read = store.Add("Journal", "Subject: two\r\n\r\nsecond\r\n", true, 0);
    // INBOX is the mailbox directory itself; another folder is a subdirectory with a leading dot
    // and a maildirfolder marker.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "alice" / "new" / unread));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "alice" / ".Journal" / "maildirfolder"));

    MaildirItem one = store.Read("INBOX", unread);
    EXPECT_EQ(one.raw, "Subject: one\r\n\r\nfirst\r\n");
    EXPECT_FALSE(one.seen);
    EXPECT_EQ(one.received, 1700000000);
    EXPECT_TRUE(store.Read("Journal", read).seen);

    store.SetSeen("INBOX", unread, true);
    // Reading the mark moves the file from new to cur and adds ":2,S" to its name, yet the key
    // stays the bare name.
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "alice" / "cur" / (unread + ":2,S")));
    EXPECT_TRUE(store.Read("INBOX", unread).seen);
    EXPECT_EQ(store.Read("INBOX", unread).received, 1700000000) << "a flag change keeps the time";
    store.SetSeen("INBOX", unread, false);
    EXPECT_FALSE(store.Read("INBOX", unread).seen);
    EXPECT_EQ(store.List("INBOX"), std::vector<std::string>{unread});

    store.Remove("INBOX", unread);
    EXPECT_TRUE(store.List("INBOX").empty());
    try {
        store.Read("INBOX", unread);
        ADD_FAILURE();
    } catch (const MailError& e) {
        EXPECT_EQ(e.Error(), MAIL_E_NOT_FOUND);
    }
}

TEST(Maildir, NamesCannotLeaveTheMailbox)
{
    Testing::TempDirectory dir("kelvo-maildir");
    // The limit of 10 bytes is for the last check, where 11 are refused.
    MaildirStore store(dir.Path() / "alice", 10);
    for (const std::string folder : {"../bob", "a/b", ".hidden", "", "x\ny"})
        EXPECT_THROW(store.EnsureFolder(folder), MailError) << folder;
    // "a:2,S" is a file name with flags, not a key.
    for (const std::string key : {"../../etc/passwd", "a:2,S", ".x", ""})
        EXPECT_THROW(store.Read("INBOX", key), MailError) << key;
    try {
        store.Add("INBOX", std::string(11, 'x'), false, 0);
        ADD_FAILURE();
    } catch (const MailError& e) {
        EXPECT_EQ(e.Error(), MAIL_E_TOO_BIG);
    }
}

} // namespace
} // namespace Platform::Mail
