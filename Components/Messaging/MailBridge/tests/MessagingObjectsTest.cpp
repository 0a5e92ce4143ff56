// The session class and the post helper against the throw-away mail servers: what arrives
// and what is kept is read back over IMAP, call records against golden header sets.
#include "Components/Messaging/MailBridge/MessagingObjects.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Mail/Imap.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/Mime.h"
#include "Platform/Security/Secret.h"

#include "Platform/Registry/Key.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/MailServers/MailServers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace KELvo::Messaging {
namespace {

using Platform::ComPtr;
using Platform::IDispatch;
using Platform::Variant;
using Platform::Mail::MailUser;

// The names are chosen for the lookup cases: "bob" begins two display names but is one user's
// logon name, and "Bob B" begins only "Bob Baker". Bobby Brown owns carol's address, so a display
// name in a header shows that the book was asked.
class Book : public Platform::Mail::AddressBook {
public:
    std::vector<MailUser> Users() const override
    {
        return {{"Alice Archer", "alice", "alice@kelvo.test"},
                {"Bob Baker", "bob", "bob@kelvo.test"},
                {"Bobby Brown", "bobby", "carol@kelvo.test"}};
    }
};

// A fixed time, because the golden header files hold the start and end of the calls as text.
Platform::DATE Start()
{
    return *Platform::DateFromCalendar({2026, 12, 18, 10, 0, 0, 0});
}
// A DATE counts in days, so a second is one part in 86400 and 90 * kSecond is a minute and a half.
constexpr Platform::DATE kSecond = 1.0 / 86400.0;

// Needs KELVO_SOURCE_DIR in the environment. Blank lines are dropped, and a file that cannot be
// opened yields no lines, which fails here with its name instead of as a puzzling comparison
// later.
std::vector<std::string> Golden(const std::string& name)
{
    std::ifstream in(std::string(std::getenv("KELVO_SOURCE_DIR")) + "/Components/Messaging/MailBridge/tests/data/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    EXPECT_FALSE(lines.empty()) << name;
    return lines;
}

// The call-record headers of a stored message, in order.
std::vector<std::string> RecordHeaders(const Platform::Mail::MailMessage& m)
{
    std::vector<std::string> out;
    // The message class is left out because the tests check it by itself; the other headers keep
    // the order they were stored in, so the comparison with a golden file covers order too.
    for (const auto& [name, value] : m.headers)
        if (name.rfind("X-Kelvo-", 0) == 0 && name != "X-Kelvo-Message-Class")
            out.push_back(name + ": " + value);
    return out;
}

// Runs the session class and the post helper against real SMTP and IMAP servers that are started
// once for the suite. The settings and the post helper belong to one test, since a new fixture
// object is made for each, so a test may change settings_ without disturbing the next one.
class Messaging : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        servers_ = new Testing::MailServers(
            {{"alice@kelvo.test", "alice-pw"}, {"bob@kelvo.test", "bob-pw"}, {"carol@kelvo.test", "carol-pw"}});
    }
    static void TearDownTestSuite()
    {
        delete servers_;
        servers_ = nullptr;
    }
    void SetUp() override
    {
        std::filesystem::create_directories(AccountSecretPath().parent_path());
        // Logons without a mailbox password go through the messaging account, and its password is
        // taken from this file when the mail system is built. It has to be there before the first
        // logon.
        Platform::Security::WriteSecretFile(AccountSecretPath(), Testing::MailServers::kMasterPassword);
        settings_.usingServer = true;
        settings_.host = Testing::MailServers::Host();
        // The ports are asked of the running servers, which SetUpTestSuite has started by now.
        settings_.smtpPort = servers_->SmtpPort();
        settings_.imapPort = servers_->ImapPort();
        settings_.account = Testing::MailServers::kMasterUser;
    }

    // Each call makes a new object. The settings source holds a pointer to the fixture and copies
    // settings_ when it is called, so a test changes settings_ first and then logs on, and the
    // object must not outlive the test.
    ComPtr<CMessagingSession> SessionClass()
    {
        return CMessagingSession::Make([this] { return settings_; }, [] { return std::make_shared<Book>(); });
    }
    // With the default arguments the logon is made by the messaging account. The session class is
    // released at the end of the statement, so the tests also show that a mail session lives on
    // without it. A failed logon is recorded but does not stop the test, hence the ASSERT_TRUE in
    // callers that go on to use the session.
    ComPtr<IDispatch> Logon(const std::string& mailbox, const char16_t* pwd = u"", std::int32_t flags = 0)
    {
        ComPtr<IDispatch> session;
        EXPECT_EQ(SessionClass()->Logon(Bstr::FromUtf8(mailbox), Bstr(pwd), flags, session.Put()), Platform::S_OK);
        return session;
    }
    // The messages of a mailbox's folder as the server keeps them.
    static std::vector<Platform::Mail::MailMessage> Folder(const std::string& mailbox, const std::string& password,
                                                           const std::string& folder)
    {
        Platform::Mail::MailServer s;
        s.host = Testing::MailServers::Host();
        s.port = servers_->ImapPort();
        s.user = mailbox;
        s.password = password;
        // Reads with a client of its own and the mailbox's own password, so the result does not
        // depend on the session under test.
        Platform::Mail::ImapClient client(s);
        // Makes sure the folder exists before it is selected, so one that nothing was written to
        // yet reads as empty instead of failing.
        client.EnsureFolder(folder);
        client.Select(folder);
        std::vector<Platform::Mail::MailMessage> out;
        for (std::uint32_t uid : client.Search())
            out.push_back(Platform::Mail::ParseMime(client.Fetch(uid).raw));
        return out;
    }
    // Gives the description that the failing call left behind, or an empty text when there is no
    // error object.
    static std::string ErrorText()
    {
        ComPtr<Platform::IErrorInfo> info;
        Platform::GetErrorInfo(0, info.Put());
        Bstr text;
        if (info)
            info->GetDescription(&text);
        return text.Utf8();
    }

    MessagingSettings settings_;
    // One helper serves all sessions of a test, because the session or message is passed with
    // every call.
    ComPtr<CPostHelper> post_ = CPostHelper::Make();
    static Testing::MailServers* servers_;
};
Testing::MailServers* Messaging::servers_ = nullptr;

// Reads a property by name through IDispatch, the way a script would, so the tests need no
// interface of the mail objects. On failure the Variant comes back as it was constructed.
Variant Get(IDispatch* target, const char16_t* name)
{
    Variant v;
    EXPECT_EQ(Platform::DispatchCall(target, name, Platform::DISPATCH_PROPERTYGET, nullptr, 0, &v), Platform::S_OK);
    return v;
}

// Covers both ways to log on, by the messaging account and by the mailbox's own password, and
// checks that a refused password and an unreachable server give different error codes.
TEST_F(Messaging, LogonByAccountOrOwnPasswordAndItsFailures)
{
    // By the messaging account, SetLocaleIDs never called: locale 0 and code page 0.
    ComPtr<IDispatch> session = Logon("alice@kelvo.test");
    ASSERT_TRUE(session);
    EXPECT_EQ(Get(session.Get(), u"LocaleID").I4(), 0);
    EXPECT_EQ(Get(session.Get(), u"CodePageID").I4(), 0);
    Variant name(u"TimeZone"), option;
    ASSERT_EQ(Platform::DispatchCall(session.Get(), u"GetOption", Platform::DISPATCH_METHOD, &name, 1, &option), Platform::S_OK);
    EXPECT_EQ(option.I4(), 0x4001);
    EXPECT_EQ(Get(Get(session.Get(), u"CurrentUser").Dispatch(), u"Address").Str().Utf8(), "alice@kelvo.test");

    // Locale ids given before the logon reach the mail session.
    ComPtr<CMessagingSession> withLocale = SessionClass();
    // The ids are kept in the session class and handed over at logon, so they must be set before
    // it.
    withLocale->SetLocaleIDs(1031, 65001);
    ComPtr<IDispatch> german;
    ASSERT_EQ(withLocale->Logon(Bstr(u"alice@kelvo.test"), Bstr(), 0, german.Put()), Platform::S_OK);
    EXPECT_EQ(Get(german.Get(), u"LocaleID").I4(), 1031);
    EXPECT_EQ(Get(german.Get(), u"CodePageID").I4(), 65001);

    // By the mailbox's own password; a wrong one is refused with the server's reply.
    EXPECT_TRUE(Logon("bob@kelvo.test", u"bob-pw", LOGON_PWDPWD));
    ComPtr<IDispatch> refused;
    EXPECT_EQ(SessionClass()->Logon(Bstr(u"bob@kelvo.test"), Bstr(u"wrong"), LOGON_PWDPWD, refused.Put()),
              Platform::Mail::MAIL_E_LOGON_FAILED);
    EXPECT_FALSE(refused);
    // The first letter is left out so that the reply matches whether the server writes it in upper
    // or lower case.
    EXPECT_NE(ErrorText().find("uthentication failed"), std::string::npos) << ErrorText();
    EXPECT_EQ(ErrorText().find("wrong"), std::string::npos) << "the password never shows";

    // A server that is down.
    settings_.imapPort = Testing::MailServers::ClosedPort();
    EXPECT_EQ(SessionClass()->Logon(Bstr(u"bob@kelvo.test"), Bstr(), 0, refused.Put()), Platform::Mail::MAIL_E_NETWORK_ERROR);
    EXPECT_FALSE(ErrorText().empty());
}

TEST_F(Messaging, LocalProfileBothWays)
{
    // Starts with the opposite of the expected answer, so a method that returned S_OK without
    // writing the result would be noticed.
    Platform::VARIANT_BOOL local = Platform::VARIANT_TRUE;
    ASSERT_EQ(SessionClass()->get_LocalProfile(&local), Platform::S_OK);
    EXPECT_EQ(local, Platform::VARIANT_FALSE);

    settings_.usingServer = false;
    ASSERT_EQ(SessionClass()->get_LocalProfile(&local), Platform::S_OK);
    EXPECT_EQ(local, Platform::VARIANT_TRUE);
    // The mailbox is a Maildir named after the user; sending still goes through SMTP.
    ComPtr<IDispatch> session = Logon("alice");
    ASSERT_TRUE(session);
    // The logon itself creates the Maildir, since nothing has been delivered to it at this point.
    EXPECT_TRUE(std::filesystem::is_directory(Platform::StateDir() / "mail" / "alice" / "new"));
    ComPtr<IDispatch> message;
    ASSERT_EQ(post_->SendMessage(session.Get(), Bstr(u"bob@kelvo.test"), Bstr(u"from a local profile"), Bstr(u"text"),
                                 Bstr(u"IPM.Note"), POST_NEEDNORESULT, Bstr(), message.Put()),
              Platform::S_OK);
    // With POST_NEEDNORESULT the message is sent inside the call and no object is returned.
    EXPECT_FALSE(message);
    bool arrived = false;
    // Looks for the subject instead of counting, so other mail in the inbox does not matter.
    for (const auto& m : Folder("bob@kelvo.test", "bob-pw", "INBOX"))
        arrived = arrived || m.Header("Subject") == "from a local profile";
    EXPECT_TRUE(arrived);
    ComPtr<IDispatch> refused;
    // The user name becomes a directory name under the mail root, and "../bob" would lead out of
    // it.
    EXPECT_EQ(SessionClass()->Logon(Bstr(u"../bob"), Bstr(), 0, refused.Put()), Platform::E_INVALIDARG);
}

// Follows a voice message from creation through attaching to delivery, then tries the ways a
// recipient can be named: logon name, address, the beginning of a display name, and a name nobody
// has.
TEST_F(Messaging, VoiceMessageArrivesByteForByteAndRecipientsResolve)
{
    const std::filesystem::path wave = Platform::StateDir() / "voice.wav";
    std::string bytes = "RIFF----WAVEfmt ";
    // As 31 and 256 share no factor, the low byte runs through all 256 values every 256 steps,
    // zero, CR and LF among them. A transfer that changed line ends or stopped at a zero byte
    // would therefore show. With the 16 characters in front the file has 5016 bytes.
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i * 31 + 7);
    // The stream is a temporary, so the file is closed and complete before it is attached.
    std::ofstream(wave, std::ios::binary) << bytes;

    ComPtr<IDispatch> session = Logon("alice@kelvo.test");
    // "bob" matches Bob Baker and Bobby Brown: the exact name is tried next. onBehalfOf names
    // nobody: the message is from the session's user.
    ComPtr<IDispatch> message;
    ASSERT_EQ(post_->SendMessage(session.Get(), Bstr(u"bob"), Bstr(u"Voice message"), Bstr(u"Listen."),
                                 Bstr(u"IPM.Note.VoiceMail"), SEND_READ_RECEIPT | SEND_DELIVERY_RECEIPT, Bstr(u"Nobody"),
                                 message.Put()),
              Platform::S_OK);
    ASSERT_TRUE(message);
    EXPECT_EQ(Get(message.Get(), u"DeliveryReceipt").Bool(), Platform::VARIANT_TRUE);
    EXPECT_TRUE(Folder("bob@kelvo.test", "bob-pw", "INBOX").empty()) << "without POST_NEEDNORESULT nothing is sent yet";
    // AO_SENDAFTERATTACH makes this call send the message that SendMessage left unsent, so the
    // attachment can be added in between.
    ASSERT_EQ(post_->AttachFile(message.Get(), Bstr::FromUtf8(wave.string()), Bstr(u"message.wav"), Bstr(u"Voice"),
                                AO_SENDAFTERATTACH | AO_UPDATEAFTERATTACH),
              Platform::S_OK);

    // By address and by a unique name, on behalf of a user of the address list.
    ComPtr<IDispatch> none;
    // On behalf of another user the From header names that user and Sender names the one who is
    // logged on.
    ASSERT_EQ(post_->SendMessage(session.Get(), Bstr(u"bob@kelvo.test"), Bstr(u"by address"), Bstr(u"x"), Bstr(u"IPM.Note"),
                                 POST_NEEDNORESULT, Bstr(u"Bobby Brown"), none.Put()),
              Platform::S_OK);
    EXPECT_FALSE(none);
    ASSERT_EQ(post_->SendMessage(session.Get(), Bstr(u"Bob B"), Bstr(u"unique name"), Bstr(u"x"), Bstr(u"IPM.Note"),
                                 POST_NEEDNORESULT, Bstr(), none.Put()),
              Platform::S_OK);
    // An unknown recipient is an error, whereas the unknown onBehalfOf above was passed over and
    // the mail went out in the user's own name.
    EXPECT_EQ(post_->SendMessage(session.Get(), Bstr(u"Nobody"), Bstr(u"x"), Bstr(u"x"), Bstr(u"IPM.Note"), POST_NEEDNORESULT,
                                 Bstr(), none.Put()),
              Platform::Mail::MAIL_E_NOT_FOUND);

    // Keyed by subject, so the checks do not depend on the order of delivery. It works because
    // each message of this test has a subject of its own.
    std::map<std::string, Platform::Mail::MailMessage> inbox;
    for (auto& m : Folder("bob@kelvo.test", "bob-pw", "INBOX"))
        inbox[m.Header("Subject")] = m;
    // The messages by logon name, by address and by unique name; the one to "Nobody" must have
    // left nothing.
    ASSERT_EQ(inbox.size(), 3u);
    // The reference stays valid although the lines below use operator[] on the same map, because a
    // std::map does not move its elements.
    const auto& voice = inbox["Voice message"];
    EXPECT_EQ(voice.Header("X-Kelvo-Message-Class"), "IPM.Note.VoiceMail");
    EXPECT_EQ(voice.Header("From"), "\"Alice Archer\" <alice@kelvo.test>");
    EXPECT_FALSE(voice.HasHeader("Sender"));
    EXPECT_EQ(voice.Header("Disposition-Notification-To"), "\"Alice Archer\" <alice@kelvo.test>");
    EXPECT_EQ(voice.Header("X-Test-Dsn"), "NOTIFY=SUCCESS,FAILURE") << "the delivery receipt";
    EXPECT_FALSE(inbox["by address"].HasHeader("X-Test-Dsn"));
    ASSERT_EQ(voice.attachments.size(), 1u);
    // The attachment carries the display name given for the file, not the name "voice.wav" it has
    // on disk.
    EXPECT_EQ(voice.attachments[0].name, "message.wav");
    EXPECT_EQ(voice.attachments[0].data, bytes);
    EXPECT_EQ(inbox["by address"].Header("From"), "\"Bobby Brown\" <carol@kelvo.test>");
    EXPECT_EQ(inbox["by address"].Header("Sender"), "\"Alice Archer\" <alice@kelvo.test>");
    // The SMTP logon is the messaging account's even though From and Sender name two users.
    EXPECT_EQ(inbox["by address"].Header("X-Test-Authenticated"), Testing::MailServers::kMasterUser);
    EXPECT_EQ(inbox["unique name"].Header("To"), "\"Bob Baker\" <bob@kelvo.test>");
    // Three messages reached Bob but only two are in Sent: the one sent by AttachFile leaves no
    // copy there.
    EXPECT_TRUE(Folder("alice@kelvo.test", "alice-pw", "Sent").size() == 2u) << "copies of the two sent without AttachFile";
}

// Checks that texts which would break out of a header line, and files outside the permitted
// folders, are turned down with an error code.
TEST_F(Messaging, UnsafeTextAndPathsAreRefused)
{
    ComPtr<IDispatch> session = Logon("alice@kelvo.test");
    ComPtr<IDispatch> none;
    // Each case has a line break in one argument and is valid otherwise, so the refusal can be put
    // down to that argument. Unchecked, the text after the break would be read as a new command or
    // header.
    const struct {
        const char16_t* recipient;
        const char16_t* subject;
        const char16_t* onBehalfOf;
    } cases[] = {
        {u"bob@kelvo.test\r\nRCPT TO:<x@evil.test>", u"s", u""},
        {u"bob@kelvo.test", u"s\r\nBcc: x@evil.test", u""},
        {u"bob@kelvo.test", u"s", u"Alice\nArcher"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post_->SendMessage(session.Get(), Bstr(c.recipient), Bstr(c.subject), Bstr(u"x"), Bstr(u"IPM.Note"),
                                     POST_NEEDNORESULT, Bstr(c.onBehalfOf), none.Put()),
                  Platform::E_INVALIDARG);

    ComPtr<IDispatch> message;
    // Flags of 0 return the message object, which the attachment calls below need.
    ASSERT_EQ(post_->PostMessage(session.Get(), ActMsgDefaultFolderInbox, Bstr(u"draft"), Bstr(u"x"), Bstr(u"IPM.Note"), 0,
                                 message.Put()),
              Platform::S_OK);
    // Filled beforehand to show that SaveAttachment clears the name when there is nothing to save.
    // That case is S_FALSE, a success code, so a caller has to compare with it explicitly.
    Bstr name(u"left");
    EXPECT_EQ(post_->SaveAttachment(message.Get(), Bstr(u"/tmp/x"), &name), Platform::S_FALSE);
    EXPECT_TRUE(name.IsNull() || name.Empty());
    EXPECT_EQ(post_->AttachFile(message.Get(), Bstr(u"/etc/passwd"), Bstr(), Bstr(u"p"), 0), Platform::E_ACCESSDENIED);
    const std::filesystem::path file = Platform::StateDir() / "note.txt";
    std::ofstream(file) << "note";
    ASSERT_EQ(post_->AttachFile(message.Get(), Bstr::FromUtf8(file.string()), Bstr(), Bstr(u"note.txt"), 0), Platform::S_OK);
    // The state directory is accepted as a source for AttachFile just above but refused as a
    // target here; saving works in the temporary folder below.
    EXPECT_EQ(post_->SaveAttachment(message.Get(), Bstr::FromUtf8((Platform::StateDir() / "out.txt").string()), &name),
              Platform::E_ACCESSDENIED);
    const std::filesystem::path saved = MessagingTempFolder() / "out.txt";
    ASSERT_EQ(post_->SaveAttachment(message.Get(), Bstr::FromUtf8(saved.string()), &name), Platform::S_OK);
    // The name returned is that of the attachment, not "out.txt", the file it was saved as.
    EXPECT_EQ(name.Utf8(), "note.txt");
    std::ifstream in(saved);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "note");
}

// Posts a plain message and four call records to one mailbox, then compares the stored headers
// with the golden files.
TEST_F(Messaging, PostedMessagesAndCallRecordsAreKeptWithTheirHeaders)
{
    ComPtr<IDispatch> session = Logon("carol@kelvo.test");
    ComPtr<IDispatch> none;
    ASSERT_EQ(post_->PostMessage(session.Get(), ActMsgDefaultFolderInbox, Bstr(u"posted"), Bstr(u"body"), Bstr(u"IPM.Post"),
                                 POST_NEEDNORESULT, none.Put()),
              Platform::S_OK);
    EXPECT_FALSE(none);
    // 29 and 30 seconds lie on either side of half a minute, where the rounding to whole minutes
    // changes: 30 seconds is stored as 1.
    ASSERT_EQ(post_->PostCDR(session.Get(), Bstr(u"short call"), Bstr(u"x"), Bstr(u"contact"), Start(), 29 * kSecond,
                             CDR_USERPICKEDUP, Bstr(u"caller"), POST_NEEDNORESULT, none.Put()),
              Platform::S_OK);
    ASSERT_EQ(post_->PostCDR(session.Get(), Bstr(u"thirty seconds"), Bstr(u"x"), Bstr(), Start(), 30 * kSecond, 0, Bstr(),
                             POST_NEEDNORESULT, none.Put()),
              Platform::S_OK);
    // Every text is a null Bstr, so the golden file fixes which headers are written for missing
    // texts and with what value.
    ASSERT_EQ(post_->PostCDR2(session.Get(), Bstr(u"nulls"), Bstr(u"x"), Start(), 90 * kSecond, Bstr(), 0, Bstr(), Bstr(),
                              Bstr(), Bstr(), Bstr(), Bstr(), 2, Bstr(), POST_NEEDNORESULT, none.Put()),
              Platform::S_OK);
    // Without POST_NEEDNORESULT the record is returned unsaved; the caller keeps it.
    ComPtr<IDispatch> record;
    ASSERT_EQ(post_->PostCDR2(session.Get(), Bstr(u"all texts"), Bstr(u"x"), Start(), 90 * kSecond, Bstr(u"4711"), 1,
                              Bstr(u"0301234567"), Bstr(u"Alice Archer"), Bstr(u"201"), Bstr(u"Bob Baker"), Bstr(u"202"),
                              Bstr(u"desk"), 3, Bstr(u"answered"), 0, record.Put()),
              Platform::S_OK);
    ASSERT_TRUE(record);
    // The two PostCDR records and "nulls" are stored; "all texts" is still only in memory.
    EXPECT_EQ(Folder("carol@kelvo.test", "carol-pw", "Journal").size(), 3u);
    Variant ignored;
    // Update saves the returned record, which makes it the fourth entry of the journal.
    ASSERT_EQ(Platform::DispatchCall(record.Get(), u"Update", Platform::DISPATCH_METHOD, nullptr, 0, &ignored), Platform::S_OK);

    std::map<std::string, Platform::Mail::MailMessage> journal;
    for (auto& m : Folder("carol@kelvo.test", "carol-pw", "Journal"))
        journal[m.Header("Subject")] = m;
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(RecordHeaders(journal["short call"]), Golden("PostCdrUnderHalfAMinute.headers"));
    EXPECT_EQ(journal["thirty seconds"].Header("X-Kelvo-Log-Duration"), "1");
    // PostCDR and PostCDR2 store different message classes; the check on "nulls" below covers the
    // other one.
    EXPECT_EQ(journal["short call"].Header("X-Kelvo-Message-Class"), "IPM.Activity");
    EXPECT_EQ(RecordHeaders(journal["nulls"]), Golden("PostCdr2AllTextsNull.headers"));
    EXPECT_EQ(RecordHeaders(journal["all texts"]), Golden("PostCdr2AllTexts.headers"));
    EXPECT_EQ(journal["nulls"].Header("X-Kelvo-Message-Class"), "IPM.Activity.Kelvo Phone Call");
    // The sender's display name is found in the address book by the mailbox's address.
    EXPECT_EQ(journal["nulls"].Header("From"), "\"Bobby Brown\" <carol@kelvo.test>");

    bool posted = false;
    for (const auto& m : Folder("carol@kelvo.test", "carol-pw", "INBOX"))
        if (m.Header("Subject") == "posted") {
            posted = true;
            EXPECT_EQ(m.Header("X-Kelvo-Message-Class"), "IPM.Post");
            EXPECT_FALSE(m.Header("Date").empty()) << "the posting time";
        }
    EXPECT_TRUE(posted);
}

// Goes the whole way from registry values and locator users to a delivered mail, without the
// settings and the book that the fixture supplies.
TEST_F(Messaging, SettingsWithAHostPortAndTheLocatorsUsers)
{
    // Hostname names SMTP's port; the users come from the user locator.
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Messaging", key),
              0);
    key.SetString("Hostname", "127.0.0.1:" + std::to_string(servers_->SmtpPort()));
    key.SetDword("ImapPort", servers_->ImapPort());
    key.SetString("Account", Testing::MailServers::kMasterUser);
    // Has to stay alive through the logon and the sending, since LocatorAddressBook gets its users
    // from it.
    Testing::FakeLocator locator;
    locator.AddUser(u"S-1-5-21-1", u"Bob Baker", u"201", u"bob@kelvo.test");
    locator.AddUser(u"S-1-5-21-2", u"Alice Archer", u"202", u"alice@kelvo.test");

    // ReadMessagingSettings is passed instead of the settings of the process, which are kept from
    // their first use and might not show the values written above.
    ComPtr<CMessagingSession> sessions = CMessagingSession::Make(ReadMessagingSettings, LocatorAddressBook);
    ComPtr<IDispatch> session;
    ASSERT_EQ(sessions->Logon(Bstr(u"alice@kelvo.test"), Bstr(), 0, session.Put()), Platform::S_OK);
    ComPtr<IDispatch> none;
    // The lower-case "bob baker" finds "Bob Baker", so names are compared without regard to case.
    ASSERT_EQ(post_->SendMessage(session.Get(), Bstr(u"bob baker"), Bstr(u"through the settings"), Bstr(u"x"),
                                 Bstr(u"IPM.Note"), POST_NEEDNORESULT, Bstr(), none.Put()),
              Platform::S_OK);
    bool arrived = false;
    for (const auto& m : Folder("bob@kelvo.test", "bob-pw", "INBOX"))
        arrived = arrived || (m.Header("Subject") == "through the settings" && m.Header("From") == "\"Alice Archer\" <alice@kelvo.test>");
    EXPECT_TRUE(arrived);
    // Takes the values away again, because other tests expect the defaults that apply without
    // them.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Messaging");
}

TEST(MailBridgeModule, RegistersBothClassesByProgIdAndRefusesAggregation)
{
    // Registration comes first: the lookups by ProgID below depend on the entries it makes.
    ASSERT_EQ(Platform::RegisterModule(KELVO_MAIL_BRIDGE_MODULE), Platform::S_OK);
    const struct {
        const char16_t* progId;
        Platform::CLSID clsid;
    } classes[] = {{u"KELvo.Messaging.Session", CLSID_KelvoMessagingSession},
                   {u"KELvo.Messaging.PostHelper", CLSID_PostHelper}};
    for (const auto& c : classes) {
        Platform::CLSID clsid;
        ASSERT_EQ(Platform::CLSIDFromProgID(c.progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, c.clsid);
        EXPECT_TRUE(Platform::ClassImplementsCategory(clsid, CATID_KelvoComponents));
        ComPtr<IDispatch> object;
        EXPECT_EQ(Platform::CreateInstanceByName(c.progId, nullptr, Platform::IID_IDispatch, object.PutVoid()), Platform::S_OK);
        EXPECT_TRUE(object);
        ComPtr<Platform::IUnknown> inner;
        // Passing an outer object asks for aggregation, which both classes decline through
        // aggregatable = false. The same class was created without an outer object just before, so
        // the refusal is not a general failure.
        EXPECT_EQ(Platform::CoCreateInstance(clsid, object.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown, inner.PutVoid()),
                  Platform::CLASS_E_NOAGGREGATION);
    }
    // Asks the session class for its second interface directly at creation.
    ComPtr<IMessagingConfiguration> configuration;
    ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.Messaging.Session", nullptr, IID_IMessagingConfiguration,
                                             configuration.PutVoid()),
              Platform::S_OK);
    Platform::VARIANT_BOOL local = Platform::VARIANT_TRUE;
    EXPECT_EQ(configuration->get_LocalProfile(&local), Platform::S_OK);
    EXPECT_EQ(local, Platform::VARIANT_FALSE) << "without the Messaging key a mail server is used";
}

} // namespace
} // namespace KELvo::Messaging
