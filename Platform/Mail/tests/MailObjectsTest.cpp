// The mail objects as their callers reach them: late-bound, by member name, over a mailbox on
// the throw-away servers or in a local Maildir that dovecot then serves.
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Mail/Imap.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Mail/MailObjects.h"
#include "Platform/Mail/Maildir.h"

#include "Testing/MailServers/MailServers.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

namespace Platform::Mail {
namespace {

// The users the tests resolve against. "bob" fits both Bob Baker and Bobby Brown, which makes the
// ambiguous case, and Bobby Brown's address is carol's, so a wrong match shows in the address.
class Book : public AddressBook {
public:
    std::vector<MailUser> Users() const override
    {
        return {{"Alice Archer", "alice", "alice@kelvo.test"},
                {"Bob Baker", "bob", "bob@kelvo.test"},
                {"Bobby Brown", "bobby", "carol@kelvo.test"}};
    }
};

// One late-bound call; fails the test on an error unless the caller expects one.
struct Late {
    HRESULT hr = S_OK;
    Variant value;
};
Late Call(IDispatch* target, const char16_t* name, WORD flags, std::initializer_list<Variant> args = {})
{
    Late r;
    // The elements of an initializer_list are const; the vector holds copies that can be passed on
    // as a plain array.
    std::vector<Variant> a(args);
    r.hr = DispatchCall(target, name, flags, a.data(), a.size(), &r.value);
    return r;
}
Variant Get(IDispatch* target, const char16_t* name, std::initializer_list<Variant> args = {})
{
    // Both flags together let one helper read properties and call methods that return something,
    // such as Add or GetOption.
    Late r = Call(target, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
    EXPECT_EQ(r.hr, S_OK) << Utf16ToUtf8(name);
    return r.value;
}
// No caller releases the pointer: it is used as borrowed from the Variant, which has to live as
// long. In nested calls like Get(Obj(Get(...))) the temporary Variant lasts until the end of the
// full expression, which is enough.
IDispatch* Obj(const Variant& v)
{
    EXPECT_EQ(v.Type(), VT_DISPATCH);
    return v.Type() == VT_DISPATCH ? v.Dispatch() : nullptr;
}
void Put(IDispatch* target, const char16_t* name, const Variant& value)
{
    EXPECT_EQ(Call(target, name, DISPATCH_PROPERTYPUT, {value}).hr, S_OK) << Utf16ToUtf8(name);
}
// Hands back the HRESULT unchecked, so that a test can expect a refusal; the result value is
// dropped.
HRESULT Do(IDispatch* target, const char16_t* name, std::initializer_list<Variant> args = {})
{
    return Call(target, name, DISPATCH_METHOD, args).hr;
}

// The servers are shared by the whole suite, so mail left by one test is there for the next: bob's
// INBOX has to be empty when the filled-inbox test appends its three messages. The temporary
// directory, in contrast, is new for each test.
class MailObjects : public ::testing::Test {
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

    MailSystem System(bool server = true) const
    {
        MailSystem system;
        system.usingServer = server;
        system.server.host = Testing::MailServers::Host();
        system.server.port = servers_->SmtpPort();
        system.server.timeoutMs = 10000;
        system.imapPort = servers_->ImapPort();
        // Sessions log on with the master account and name the mailbox separately, which is why
        // Session needs no user's password.
        system.account = Testing::MailServers::kMasterUser;
        system.accountPassword = Testing::MailServers::kMasterPassword;
        // "x" need not be a mailbox, as just the parent directory is taken. A local session for
        // carol thus opens the same Maildir that the test fills through MaildirOf.
        system.localRoot = servers_->MaildirOf("x").parent_path();
        return system;
    }
    ComPtr<IMailSession> Session(const std::string& mailbox, bool server = true)
    {
        auto session = std::make_shared<MailSession>(System(server), mailbox, "", false);
        // The two directories are the ones files may pass through: attachments are read from "in"
        // and saved to "out". Paths outside them must be refused, as the sending test checks.
        return MakeMailSessionObject(session, std::make_shared<Book>(), {files_.Path() / "in", files_.Path() / "out"});
    }

    Testing::TempDirectory files_{"kelvo-mail-files"};
    static Testing::MailServers* servers_;
};
Testing::MailServers* MailObjects::servers_ = nullptr;

// 3004 bytes that do not survive being treated as text: i = 0 gives NUL, i = 1 gives 13 (CR), i =
// 40 gives 522, which wraps to 10 (LF), and i = 10 gives 130, outside ASCII.
std::string Wave()
{
    std::string wave = "RIFF";
    for (int i = 0; i < 3000; ++i)
        wave += static_cast<char>(i * 13 + (i >> 4));
    return wave;
}

// The members the mail blocks call on a filled INBOX, the same on a server and in a Maildir.
void ExerciseInbox(IDispatch* session)
{
    Variant inbox = Get(session, u"Inbox");
    Variant messages = Get(Obj(inbox), u"Messages");
    // Needs an INBOX with exactly the three messages both callers store. A failed ASSERT leaves
    // this function but not the calling test, which carries on.
    ASSERT_EQ(Get(Obj(messages), u"Count").I4(), 3);
    Put(Obj(Get(Obj(messages), u"Filter")), u"Type", Variant(u"IPM.Note.VoiceMail"));
    ASSERT_EQ(Get(Obj(messages), u"Count").I4(), 2);
    // The sort has to put the latest first: the voice mails are stored with times 1700000000 and
    // 1700000100, so Item 1 is "second voice". Items count from 1.
    ASSERT_EQ(Do(Obj(messages), u"Sort", {Variant(2)}), S_OK);
    Variant newest = Get(Obj(messages), u"Item", {Variant(1)});
    Variant oldest = Get(Obj(messages), u"Item", {Variant(2)});
    EXPECT_EQ(Get(Obj(newest), u"Subject").Str().Utf8(), "second voice");
    EXPECT_GT(Get(Obj(newest), u"TimeReceived").Dt(), Get(Obj(oldest), u"TimeReceived").Dt());
    // "second voice" is stored with Importance "high" and reads 2; "first voice" has no such
    // header and reads as the middle value 1.
    EXPECT_EQ(Get(Obj(newest), u"Importance").I4(), 2);
    EXPECT_EQ(Get(Obj(oldest), u"Importance").I4(), 1);
    EXPECT_EQ(Get(Obj(newest), u"Unread").Bool(), VARIANT_TRUE);
    EXPECT_EQ(Get(Obj(Get(Obj(newest), u"Fields", {Variant(u"X-SenderID")})), u"Value").Str().Utf8(), "4711");
    // A missing field is an error and not an empty value, hence Call, since Get would fail the
    // test.
    EXPECT_EQ(Call(Obj(Get(Obj(oldest), u"Fields")), u"Item", DISPATCH_PROPERTYGET, {Variant(u"X-SenderID")}).hr,
              MAIL_E_NOT_FOUND);

    // The changed read mark is written back by Update, while Delete needs no such second step.
    Put(Obj(newest), u"Unread", Variant(false));
    EXPECT_EQ(Do(Obj(newest), u"Update"), S_OK);
    EXPECT_EQ(Do(Obj(oldest), u"Delete"), S_OK);

    // Read afresh: the read mark stayed, the deleted message went.
    Variant again = Get(Obj(Get(session, u"Inbox")), u"Messages");
    // The fresh collection has no filter, so the plain note counts again: three stored less one
    // deleted.
    ASSERT_EQ(Get(Obj(again), u"Count").I4(), 2);
    int unread = 0;
    for (int i = 1; i <= 2; ++i) {
        Variant m = Get(Obj(again), u"Item", {Variant(i)});
        // Summed over both messages, so their order does not matter: the note adds 1, "second
        // voice" was marked read and adds 0.
        unread += Get(Obj(m), u"Unread").Bool() != 0;
        EXPECT_NE(Get(Obj(m), u"Subject").Str().Utf8(), "first voice");
    }
    EXPECT_EQ(unread, 1) << "the plain note is still unread";
}

// Builds a raw message as if it had been delivered. A null importance or senderId leaves that
// header out, which is how the default and the missing field are tested.
std::string Stored(const std::string& subject, const std::string& type, const char* importance, const char* senderId)
{
    MailMessage m;
    m.headers = {{"Subject", subject}, {"X-Kelvo-Message-Class", type}};
    if (importance)
        m.SetHeader("Importance", importance);
    if (senderId)
        m.SetHeader("X-SenderID", senderId);
    m.text = "body";
    return ComposeMime(m);
}

TEST_F(MailObjects, MailBlockMembersOnAFilledInboxOnTheServer)
{
    MailServer bob;
    bob.host = Testing::MailServers::Host();
    bob.port = servers_->ImapPort();
    bob.user = "bob@kelvo.test";
    bob.password = "bob-pw";
    {
        // The client logs on as bob himself and is destroyed at the end of this block, before the
        // session opens the same mailbox.
        ImapClient client(bob);
        client.Append("INBOX", Stored("first voice", "IPM.Note.VoiceMail", nullptr, nullptr), false, 1700000000);
        client.Append("INBOX", Stored("a note", "IPM.Note", "low", nullptr), false, 1700000050);
        client.Append("INBOX", Stored("second voice", "IPM.Note.VoiceMail", "high", "4711"), false, 1700000100);
    }
    ComPtr<IMailSession> session = Session("bob@kelvo.test");
    ExerciseInbox(session.Get());
}

TEST_F(MailObjects, MailBlockMembersOnALocalProfileThatDovecotThenServes)
{
    MaildirStore carol(servers_->MaildirOf("carol@kelvo.test"));
    carol.Add("INBOX", Stored("first voice", "IPM.Note.VoiceMail", nullptr, nullptr), false, 1700000000);
    carol.Add("INBOX", Stored("a note", "IPM.Note", "low", nullptr), false, 1700000050);
    carol.Add("INBOX", Stored("second voice", "IPM.Note.VoiceMail", "high", "4711"), false, 1700000100);
    {
        // The block ends the local session before the directory is handed over, so the two do not
        // work on the Maildir at once.
        ComPtr<IMailSession> session = Session("carol@kelvo.test", false);
        ExerciseInbox(session.Get());
    }
    servers_->HandOver(servers_->MaildirOf("carol@kelvo.test"));

    MailServer imap;
    imap.host = Testing::MailServers::Host();
    imap.port = servers_->ImapPort();
    imap.user = "carol@kelvo.test";
    imap.password = "carol-pw";
    ImapClient client(imap);
    client.Select("INBOX");
    std::vector<std::pair<std::string, bool>> seen;
    for (std::uint32_t uid : client.Search()) {
        const ImapItem item = client.Fetch(uid);
        seen.emplace_back(ParseMime(item.raw).Header("Subject"), item.seen);
    }
    // Sorted by subject, so the comparison does not hang on the order Search returns. The pairs
    // show that the read mark set locally reaches IMAP as seen and that the deleted message is
    // gone.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"a note", false}, {"second voice", true}}));
}

TEST_F(MailObjects, SendingResolvesRecipientsAndCarriesTheAttachmentByteForByte)
{
    std::filesystem::create_directories(files_.Path() / "in");
    std::filesystem::create_directories(files_.Path() / "out");
    const std::filesystem::path wave = files_.Path() / "in" / "message.wav";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is attached.
    std::ofstream(wave, std::ios::binary) << Wave();

    ComPtr<IMailSession> session = Session("alice@kelvo.test");
    Variant message = Get(Obj(Get(session.Get(), u"Outbox")), u"Messages");
    message = Get(Obj(message), u"Add", {Variant(u"Voice message"), Variant(u"Listen."), Variant(u"IPM.Note.VoiceMail")});
    Variant recipient = Get(Obj(Get(Obj(message), u"Recipients")), u"Add");
    Put(Obj(recipient), u"Name", Variant(u"bob"));
    EXPECT_EQ(Do(Obj(recipient), u"Resolve", {Variant(false)}), MAIL_E_AMBIGUOUS_RECIP) << "Bob Baker and Bobby Brown";
    // The leading "=" asks for an exact match: "bob" is the second field of Bob Baker's entry, and
    // "bobby" no longer fits.
    Put(Obj(recipient), u"Name", Variant(u"=bob"));
    ASSERT_EQ(Do(Obj(recipient), u"Resolve", {Variant(false)}), S_OK);
    EXPECT_EQ(Get(Obj(recipient), u"Address").Str().Utf8(), "bob@kelvo.test");

    Variant attachments = Get(Obj(message), u"Attachments");
    EXPECT_EQ(Call(Obj(attachments), u"Add", DISPATCH_METHOD, {Variant(u"x"), Variant(), Variant(1), Variant(u"/etc/passwd")}).hr,
              E_ACCESSDENIED);
    Variant attachment =
        Get(Obj(attachments), u"Add", {Variant(u"Voice"), Variant(), Variant(1), Variant(Bstr::FromUtf8(wave.string()))});
    Put(Obj(Get(Obj(attachment), u"Fields", {Variant(0x3704001E)})), u"Value", Variant(u"message.wav"));
    Put(Obj(message), u"ReadReceipt", Variant(true));
    ASSERT_EQ(Do(Obj(message), u"Send", {Variant(false)}), S_OK);

    ComPtr<IMailSession> bob = Session("bob@kelvo.test");
    Variant inbox = Get(Obj(Get(bob.Get(), u"Inbox")), u"Messages");
    Put(Obj(Get(Obj(inbox), u"Filter")), u"Type", Variant(u"IPM.Note.VoiceMail"));
    Variant got;
    // Looks for the subject because bob's INBOX may still hold mail from an earlier test. Nothing
    // waits here, so the message must have arrived by the time Send returned.
    for (int i = 1; i <= Get(Obj(inbox), u"Count").I4(); ++i) {
        Variant m = Get(Obj(inbox), u"Item", {Variant(i)});
        if (Get(Obj(m), u"Subject").Str().Utf8() == "Voice message")
            got = m;
    }
    ASSERT_EQ(got.Type(), VT_DISPATCH);
    EXPECT_EQ(Get(Obj(Get(Obj(got), u"Sender")), u"Address").Str().Utf8(), "alice@kelvo.test");
    // ReadReceipt travels as this header. The test set no name for the sender: "Alice Archer"
    // comes from the address book entry for the session's mailbox.
    EXPECT_EQ(Get(Obj(Get(Obj(got), u"Fields", {Variant(u"Disposition-Notification-To")})), u"Value").Str().Utf8(),
              "\"Alice Archer\" <alice@kelvo.test>");
    Variant received = Get(Obj(Get(Obj(got), u"Attachments")), u"Item", {Variant(1)});
    EXPECT_EQ(Get(Obj(received), u"Name").Str().Utf8(), "message.wav");
    // Inside the test's temporary directory but not under "out", so being nearby is not enough.
    EXPECT_EQ(Do(Obj(received), u"WriteToFile", {Variant(Bstr::FromUtf8((files_.Path() / "elsewhere.wav").string()))}),
              E_ACCESSDENIED);
    const std::filesystem::path saved = files_.Path() / "out" / "saved.wav";
    ASSERT_EQ(Do(Obj(received), u"WriteToFile", {Variant(Bstr::FromUtf8(saved.string()))}), S_OK);
    std::ifstream in(saved, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Wave());
}

TEST_F(MailObjects, SessionKeepsLocaleAndOptionsAndRefusesUnsafeText)
{
    ComPtr<IMailSession> session = Session("alice@kelvo.test");
    EXPECT_EQ(Get(session.Get(), u"LocaleID").I4(), 0);
    EXPECT_EQ(Get(session.Get(), u"CodePageID").I4(), 0);
    EXPECT_EQ(Do(session.Get(), u"SetOption", {Variant(u"TimeZone"), Variant(0x4001)}), S_OK);
    EXPECT_EQ(Get(session.Get(), u"GetOption", {Variant(u"TimeZone")}).I4(), 0x4001);
    EXPECT_EQ(Get(Obj(Get(session.Get(), u"CurrentUser")), u"Name").Str().Utf8(), "Alice Archer");
    EXPECT_EQ(Call(session.Get(), u"GetDefaultFolder", DISPATCH_METHOD, {Variant(9)}).hr, E_INVALIDARG);

    Variant entries = Get(Obj(Get(session.Get(), u"GetAddressList", {Variant(0)})), u"AddressEntries");
    EXPECT_EQ(Get(Obj(entries), u"Count").I4(), 3);
    // The exact match ignores case: "=bobby brown" finds "Bobby Brown" and takes the count from 3
    // to 1.
    Put(Obj(Get(Obj(entries), u"Filter")), u"Name", Variant(u"=bobby brown"));
    ASSERT_EQ(Get(Obj(entries), u"Count").I4(), 1);
    EXPECT_EQ(Get(Obj(Get(Obj(entries), u"Item", {Variant(1)})), u"Address").Str().Utf8(), "carol@kelvo.test");

    Variant message = Get(Obj(Get(Obj(Get(session.Get(), u"Outbox")), u"Messages")), u"Add");
    // The refusal must come when the property is set, not at Send; otherwise the text after the
    // line end would become a Bcc header.
    EXPECT_EQ(Call(Obj(message), u"Subject", DISPATCH_PROPERTYPUT, {Variant(u"hi\r\nBcc: x@evil.test")}).hr, E_INVALIDARG);
    Variant recipient = Get(Obj(Get(Obj(message), u"Recipients")), u"Add");
    EXPECT_EQ(Call(Obj(recipient), u"Name", DISPATCH_PROPERTYPUT, {Variant(u"bob@kelvo.test\r\nRCPT TO:<x@evil.test>")}).hr,
              E_INVALIDARG);
    // A lone LF without a CR has to be refused too.
    EXPECT_EQ(Call(Obj(Get(Obj(message), u"Fields")), u"Add", DISPATCH_METHOD, {Variant(u"X-SenderID"), Variant(8), Variant(u"1\n2")}).hr,
              E_INVALIDARG);
    // A sender must be a user of this mail system.
    class Stranger : public AddressBook {
    public:
        std::vector<MailUser> Users() const override { return {}; }
    };
    MailSystem local = System(false);
    // A root of its own keeps dave's local mailbox out of the directory the servers share.
    local.localRoot = files_.Path() / "local";
    ComPtr<IMailSession> other = MakeMailSessionObject(
        std::make_shared<MailSession>(local, "dave@kelvo.test", "", false), std::make_shared<Stranger>(), {});
    Variant stranger = Get(other.Get(), u"CurrentUser");
    EXPECT_EQ(Call(Obj(message), u"Sender", DISPATCH_PROPERTYPUT, {stranger}).hr, E_ACCESSDENIED);
}

} // namespace
} // namespace Platform::Mail
