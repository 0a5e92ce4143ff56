/*
 * Drives the SMTP, IMAP, Maildir and session code against mail servers that the test program
 * starts, and checks what one path wrote by reading it back through another. The cases of the
 * fixture share one set of servers and three mailboxes, so mail a case leaves behind is there for
 * the next one, and the exact counts they expect depend on that. The TLS case starts servers of
 * its own. Refusals are compared as the HRESULT that a MailError carries.
 */
#include "Platform/Mail/Imap.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/MailSession.h"
#include "Platform/Mail/Maildir.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Mail/Smtp.h"

#include "Testing/MailServers/MailServers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Platform::Mail {
namespace {

// GoogleTest makes a new fixture object for each case, so the servers hang on a static pointer:
// started once before the first case, stopped after the last. The static helpers read ports
// through that pointer and can therefore run only between those two points.
class MailProtocols : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servers_ = new Testing::MailServers({{"alice@kelvo.test", "alice-pw"}, {"bob@kelvo.test", "bob-pw"}, {"carol@kelvo.test", "carol-pw"}}); }
    static void TearDownTestSuite()
    {
        delete servers_;
        servers_ = nullptr;
    }

    static MailServer Smtp(const std::string& user, const std::string& password)
    {
        MailServer s;
        s.host = Testing::MailServers::Host();
        s.port = servers_->SmtpPort();
        s.user = user;
        s.password = password;
        s.timeoutMs = 10000;
        return s;
    }
    // Starts from the SMTP description and changes only the port and the mailbox to act in. With
    // `as` empty the user works in their own mailbox; otherwise user and password are those of the
    // account, and `as` names whose mailbox it opens.
    static MailServer Imap(const std::string& user, const std::string& password, const std::string& as = {})
    {
        MailServer s = Smtp(user, password);
        s.port = servers_->ImapPort();
        s.authorizeAs = as;
        return s;
    }
    // Turns a throw into a value that can be compared; S_OK means that f returned. Only MailError
    // is caught, so an exception of another type still fails the case.
    static HRESULT ErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const MailError& e) {
            return e.Error();
        }
        return S_OK;
    }

    static Testing::MailServers* servers_;
};
Testing::MailServers* MailProtocols::servers_ = nullptr;

std::string Wave()
{
    std::string wave = "RIFF\x24\x10\0\0WAVEfmt ";
    // Fills the attachment with binary data: i = 0 gives a zero byte and i = 19 gives 133 ^ 2 =
    // 135, beyond ASCII, so it survives mail only if it is encoded. The bytes depend on i alone,
    // which lets the case call Wave again to compare.
    for (int i = 0; i < 4096; ++i)
        wave += static_cast<char>((i * 7) ^ (i >> 3));
    return wave;
}

TEST_F(MailProtocols, SubmittedMailArrivesInTheRecipientsInboxByteForByte)
{
    MailMessage m;
    m.headers = {{"From", "alice@kelvo.test"}, {"To", "bob@kelvo.test"}, {"Subject", "Sprachnachricht für Bob"},
        {"X-Kelvo-Message-Class", "IPM.Note.VoiceMail"}};
    m.text = "You have a voice message.";
    m.attachments = {{"message.wav", "audio/wav", Wave()}};
    SendSmtp(Smtp("alice@kelvo.test", "alice-pw"), {"alice@kelvo.test", {"bob@kelvo.test"}, true}, ComposeMime(m));
    // Lines of dots go through the envelope written by hand unharmed.
    SendSmtp(Smtp("alice@kelvo.test", "alice-pw"), {"alice@kelvo.test", {"bob@kelvo.test"}, true},
             "Subject: dots\r\n\r\n.\r\n..x\r\nend");

    ImapClient bob(Imap("bob@kelvo.test", "bob-pw"));
    bob.Select("INBOX");
    const std::vector<std::uint32_t> voice = bob.Search("X-Kelvo-Message-Class", "IPM.Note.VoiceMail");
    // ASSERT, not EXPECT: the next line indexes the result and must not run on an empty one.
    ASSERT_EQ(voice.size(), 1u);
    const ImapItem item = bob.Fetch(voice[0]);
    EXPECT_FALSE(item.seen);
    EXPECT_NE(item.received, 0);
    const MailMessage got = ParseMime(item.raw);
    EXPECT_EQ(got.Header("Subject"), "Sprachnachricht für Bob");
    // Neither X-Test header was set above. They are added on the way and show who was logged on
    // and which notices the envelope's third field, true, asked for.
    EXPECT_EQ(got.Header("X-Test-Authenticated"), "alice@kelvo.test");
    EXPECT_EQ(got.Header("X-Test-Dsn"), "NOTIFY=SUCCESS,FAILURE") << "delivery notices asked for";
    ASSERT_EQ(got.attachments.size(), 1u);
    EXPECT_EQ(got.attachments[0].data, Wave());
    bob.Remove(voice[0]);
    EXPECT_TRUE(bob.Search("X-Kelvo-Message-Class", "IPM.Note.VoiceMail").empty());
    const std::vector<std::uint32_t> dots = bob.Search("Subject", "dots");
    ASSERT_EQ(dots.size(), 1u);
    const std::string raw = bob.Fetch(dots[0]).raw;
    // SMTP ends a message with a line holding a single dot, so a sender must double each leading
    // dot and the receiver takes one away. Without that, this body would end at its first line.
    // The + 4 skips the blank line after the headers, and the CRLF after "end" is the one that
    // closes the last line on the wire.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), ".\r\n..x\r\nend\r\n");
    bob.Remove(dots[0]);
}

TEST_F(MailProtocols, MasterAccountWorksInTheMailboxItNames)
{
    // The messaging account logs on with its own password and acts in alice's mailbox.
    ImapClient client(Imap(Testing::MailServers::kMasterUser, Testing::MailServers::kMasterPassword, "alice@kelvo.test"));
    client.EnsureFolder("Journal");
    client.EnsureFolder("Journal"); // a second time finds it
    MailMessage m;
    m.headers = {{"Subject", "call"}, {"X-Kelvo-Message-Class", "IPM.Activity"}};
    const std::time_t when = 1700000000;
    const std::uint32_t uid = client.Append("Journal", ComposeMime(m), false, when);
    EXPECT_NE(uid, 0u);
    // Search, Fetch, SetSeen and Remove name no folder and work in the selected one, so this has
    // to come first. Append takes its folder as an argument and did without.
    client.Select("Journal");
    EXPECT_EQ(client.Search("X-Kelvo-Message-Class", "IPM.Activity"), std::vector<std::uint32_t>{uid});
    EXPECT_EQ(client.Fetch(uid).received, when);
    client.SetSeen(uid, true);
    EXPECT_TRUE(client.Fetch(uid).seen);
    client.SetSeen(uid, false);
    EXPECT_FALSE(client.Fetch(uid).seen);

    // Alice herself sees the entry: it is in her mailbox, not the account's.
    ImapClient alice(Imap("alice@kelvo.test", "alice-pw"));
    alice.Select("Journal");
    // A UID belongs to the folder, not to the connection, so alice finds the entry under the
    // number Append returned. Search without arguments lists the whole folder.
    EXPECT_EQ(alice.Search(), std::vector<std::uint32_t>{uid});
    client.Remove(uid);
    // An IMAP server answers a fetch of a missing UID with success and no data, so the client has
    // to make the error out of the empty answer.
    EXPECT_EQ(ErrorOf([&] { client.Fetch(uid); }), MAIL_E_NOT_FOUND);
}

TEST_F(MailProtocols, RefusalsAndUnreachableServersAreTold)
{
    // The constructor connects and logs on, so making the object is enough to fail.
    EXPECT_EQ(ErrorOf([] { ImapClient c(Imap("alice@kelvo.test", "wrong")); }), MAIL_E_LOGON_FAILED);
    EXPECT_EQ(ErrorOf([] { ImapClient c(Imap("kelvo-messaging", "wrong", "alice@kelvo.test")); }), MAIL_E_LOGON_FAILED);
    const SmtpEnvelope envelope{"alice@kelvo.test", {"bob@kelvo.test"}};
    EXPECT_EQ(ErrorOf([&] { SendSmtp(Smtp("alice@kelvo.test", "wrong"), envelope, "Subject: x\r\n\r\nx\r\n"); }),
        MAIL_E_LOGON_FAILED);

    MailServer down = Imap("alice@kelvo.test", "alice-pw");
    // Only the port is wrong. That lets the one description serve for the SMTP attempt below as
    // well, since neither client gets as far as logging on.
    down.port = Testing::MailServers::ClosedPort();
    EXPECT_EQ(ErrorOf([&] { ImapClient c(down); }), MAIL_E_NETWORK_ERROR);
    EXPECT_EQ(ErrorOf([&] { SendSmtp(down, envelope, "Subject: x\r\n\r\nx\r\n"); }), MAIL_E_NETWORK_ERROR);

    // An unknown recipient is the server's refusal, with its words.
    try {
        SendSmtp(Smtp("alice@kelvo.test", "alice-pw"), {"alice@kelvo.test", {"nobody@kelvo.test"}}, "Subject: x\r\n\r\nx\r\n");
        ADD_FAILURE();
    } catch (const MailError& e) {
        // Written out instead of using ErrorOf because the text matters too: E_FAIL says little,
        // and the server's 550 reply in what() is what tells the reason.
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_NE(std::string(e.what()).find("550"), std::string::npos) << e.what();
    }
}

TEST_F(MailProtocols, SizeLimitHoldsBothWays)
{
    MailServer smtp = Smtp("alice@kelvo.test", "alice-pw");
    // The limit belongs to the client's description: 200 bytes against 100 are refused here, while
    // the client made below without this limit stores 518 bytes on the same servers.
    smtp.maxMessageBytes = 100;
    EXPECT_EQ(ErrorOf([&] { SendSmtp(smtp, {"alice@kelvo.test", {"alice@kelvo.test"}}, std::string(200, 'x')); }),
        MAIL_E_TOO_BIG);

    MailServer imap = Imap("alice@kelvo.test", "alice-pw");
    ImapClient client(imap);
    const std::uint32_t uid = client.Append("INBOX", "Subject: big\r\n\r\n" + std::string(500, 'y') + "\r\n", false, 0);
    imap.maxMessageBytes = 100;
    // A second client, made after the limit was set. It must refuse in both directions: fetching
    // the 518 bytes that are already stored, and appending 200 new ones.
    ImapClient limited(imap);
    limited.Select("INBOX");
    EXPECT_EQ(ErrorOf([&] { limited.Fetch(uid); }), MAIL_E_TOO_BIG);
    EXPECT_EQ(ErrorOf([&] { limited.Append("INBOX", std::string(200, 'z'), false, 0); }), MAIL_E_TOO_BIG);
    client.Select("INBOX");
    client.Remove(uid);
}

TEST_F(MailProtocols, LocalMaildirIsServedUnchanged)
{
    // A local-profile mailbox written by the store, then served as it stands.
    MaildirStore store(servers_->MaildirOf("carol@kelvo.test"));
    const std::string unread = store.Add("INBOX", "Subject: unread\r\nX-SenderID: 42\r\n\r\nbody one\r\n", false, 1700000000);
    store.Add("INBOX", "Subject: read\r\n\r\nbody two\r\n", true, 1700000100);
    store.Add("Journal", "Subject: call\r\n\r\nrecord\r\n", false, 0);
    // Setting and clearing the mark changes where the file lies and what it is called. The server
    // must still show the mail as unread, with its time and bytes as first written.
    store.SetSeen("INBOX", unread, true);
    store.SetSeen("INBOX", unread, false);
    servers_->HandOver(servers_->MaildirOf("carol@kelvo.test"));

    ImapClient carol(Imap("carol@kelvo.test", "carol-pw"));
    carol.Select("INBOX");
    const std::vector<std::uint32_t> uids = carol.Search();
    // Just the two mails added above. The last case of the fixture also mails carol, but
    // GoogleTest runs the cases of a suite in the order they are defined unless told to shuffle,
    // so that mail comes later.
    ASSERT_EQ(uids.size(), 2u);
    std::vector<std::pair<std::string, bool>> seen;
    for (std::uint32_t uid : uids) {
        const ImapItem item = carol.Fetch(uid);
        seen.emplace_back(ParseMime(item.raw).Header("Subject"), item.seen);
        if (!item.seen) {
            EXPECT_EQ(item.received, 1700000000);
            EXPECT_EQ(item.raw, "Subject: unread\r\nX-SenderID: 42\r\n\r\nbody one\r\n");
        }
    }
    // Sorted by subject, so the case does not depend on the order in which the server numbered the
    // files.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"read", true}, {"unread", false}}));
    EXPECT_EQ(carol.Search("X-SenderID", "42").size(), 1u);
    carol.Select("Journal");
    EXPECT_EQ(carol.Search().size(), 1u);
}

TEST(MailTls, StartTlsIsUsedAndTheServerMustBeTrusted)
{
    Testing::MailServers servers({{"alice@kelvo.test", "alice-pw"}}, true);
    MailServer imap;
    imap.host = Testing::MailServers::Host();
    imap.port = servers.ImapPort();
    imap.user = "alice@kelvo.test";
    imap.password = "alice-pw";
    imap.requireTls = true;
    imap.timeoutMs = 10000;
    imap.caFile = servers.CaFile();
    MailServer smtp = imap;
    smtp.port = servers.SmtpPort();

    MailMessage m;
    m.headers = {{"Subject", "over TLS"}};
    SendSmtp(smtp, {"alice@kelvo.test", {"alice@kelvo.test"}}, ComposeMime(m));
    {
        ImapClient client(imap);
        client.Select("INBOX");
        // These servers are new, so the mail just sent is the only one in the inbox.
        ASSERT_EQ(client.Search().size(), 1u);
    }

    // The same servers, but their authority is not one the client trusts.
    for (MailServer* s : {&imap, &smtp})
        s->caFile.clear();
    // This case is a plain TEST outside the fixture and cannot reach the fixture's ErrorOf.
    auto errorOf = [](const std::function<void()>& f) -> HRESULT {
        try {
            f();
        } catch (const MailError& e) {
            return e.Error();
        }
        return S_OK;
    };
    // User and password are still right, so a client that carried on with the untrusted
    // certificate would return S_OK here. The failure counts as one of the connection, not of the
    // logon.
    EXPECT_EQ(errorOf([&] { ImapClient c(imap); }), MAIL_E_NETWORK_ERROR);
    EXPECT_EQ(errorOf([&] { SendSmtp(smtp, {"alice@kelvo.test", {"alice@kelvo.test"}}, ComposeMime(m)); }), MAIL_E_NETWORK_ERROR);
}

// Leaves both ports to the caller, who reads them from the running servers: server.port is the one
// for SMTP, imapPort the one for IMAP.
MailSystem System()
{
    MailSystem system;
    system.server.host = Testing::MailServers::Host();
    system.server.timeoutMs = 10000;
    system.account = Testing::MailServers::kMasterUser;
    system.accountPassword = Testing::MailServers::kMasterPassword;
    return system;
}

TEST_F(MailProtocols, SessionLogsOnByAccountOrOwnPasswordAndTellsFailures)
{
    MailSystem system = System();
    system.server.port = servers_->SmtpPort();
    system.imapPort = servers_->ImapPort();
    // The variants are copies, so they are made after both ports are filled in.
    MailSystem down = system;
    down.imapPort = Testing::MailServers::ClosedPort();
    MailSystem wrongAccount = system;
    wrongAccount.accountPassword = "wrong";
    Testing::TempDirectory local("kelvo-local-mail");
    // Copied from the system with the closed IMAP port on purpose: a local session that tried to
    // connect would report a network error instead of S_OK.
    MailSystem localProfile = down; // no server is needed to open a local mailbox
    localProfile.usingServer = false;
    localProfile.localRoot = local.Path();

    const struct {
        const char* name;
        const MailSystem& system;
        std::string password;
        bool ownPassword;
        HRESULT expected;
    } cases[] = {
        {"messaging account", system, "", false, S_OK},
        {"own password", system, "alice-pw", true, S_OK},
        {"password without the option uses the account", system, "wrong", false, S_OK},
        {"wrong own password", system, "wrong", true, MAIL_E_LOGON_FAILED},
        {"account refused", wrongAccount, "", false, MAIL_E_LOGON_FAILED},
        {"server down", down, "alice-pw", true, MAIL_E_NETWORK_ERROR},
        {"local profile", localProfile, "", false, S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { MailSession session(c.system, "alice@kelvo.test", c.password, c.ownPassword); }), c.expected) << c.name;
    // The user's name becomes a directory below localRoot, so "../bob" would lead out of it and
    // has to be refused. The check after this one looks at what the "local profile" row created.
    EXPECT_EQ(ErrorOf([&] { MailSession session(localProfile, "../bob", "", false); }), E_INVALIDARG);
    EXPECT_TRUE(std::filesystem::is_directory(local.Path() / "alice@kelvo.test" / "new"));
}

TEST_F(MailProtocols, SessionKeepsUpdatesAndRemovesMessagesAndSends)
{
    MailSystem system = System();
    system.server.port = servers_->SmtpPort();
    system.imapPort = servers_->ImapPort();
    Testing::TempDirectory local("kelvo-local-mail");
    MailSystem localProfile = system;
    localProfile.usingServer = false;
    localProfile.localRoot = local.Path();

    for (const MailSystem* s : {&system, &localProfile}) {
        SCOPED_TRACE(s->usingServer ? "server" : "local");
        MailSession session(*s, "bob@kelvo.test", "", false);
        MailMessage m;
        m.headers = {{"Subject", "first"}};
        const std::string id = session.Save("Sent", m, false, 1700000000);
        m.SetHeader("Subject", "second");
        // Passing the old id replaces that message: one remains, with the new subject, mark and
        // id. A message in IMAP cannot be edited in place, so callers must go on with the id
        // returned here and drop the old one.
        const std::string updated = session.Save("Sent", m, true, 1700000000, id);
        std::vector<StoredMessage> sent = session.Messages("Sent");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, updated);
        EXPECT_EQ(sent[0].message.Header("Subject"), "second");
        EXPECT_TRUE(sent[0].seen);
        EXPECT_EQ(sent[0].received, 1700000000);
        session.SetSeen("Sent", updated, false);
        EXPECT_FALSE(session.Messages("Sent")[0].seen);
        session.Remove("Sent", updated);
        EXPECT_TRUE(session.Messages("Sent").empty());
        // The pass ends with the folder empty, and a second removal is reported rather than
        // ignored.
        EXPECT_EQ(ErrorOf([&] { session.Remove("Sent", updated); }), MAIL_E_NOT_FOUND);
    }

    // Sending from a local profile still goes through SMTP, as the messaging account.
    MailSession local_(localProfile, "bob@kelvo.test", "", false);
    MailMessage note;
    note.headers = {{"From", "bob@kelvo.test"}, {"To", "carol@kelvo.test"}, {"Subject", "from a local profile"}};
    local_.Send(note, "bob@kelvo.test", {"carol@kelvo.test"});
    MailSession carol(system, "carol@kelvo.test", "carol-pw", true);
    bool arrived = false;
    // Looks for the subject instead of counting, because mail from the Maildir case may still be
    // in this inbox. The flag makes an empty inbox fail.
    for (const StoredMessage& m : carol.Messages("INBOX"))
        if (m.message.Header("Subject") == "from a local profile") {
            arrived = true;
            EXPECT_EQ(m.message.Header("X-Test-Authenticated"), Testing::MailServers::kMasterUser);
        }
    EXPECT_TRUE(arrived);
}

} // namespace
} // namespace Platform::Mail
