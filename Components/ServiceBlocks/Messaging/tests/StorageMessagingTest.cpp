// The storage context and its messages on a prompt store on SQLite, reached through the Logon
// block as scenarios reach it: descriptions read with their defaults and rewritten in key
// order, the newest message first, the recording as the attachment, deletion, and the index
// rule; and the Logon cases (the earlier context dropped, the user id in storage mode, a
// refused logon leaving no context); and the Post block storing a message for the user, with
// its notice delivered to a throw-away SMTP server.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/PromptVault/VaultManager.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Testing/TempDirectory.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"

#include <fstream>
#include <iterator>
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Mail/Mime.h"
#include "Testing/MailServers/MailServers.h"

#include <regex>

namespace KELvo::Mail::Tests {
namespace {

using Testing::BlockHarness;
namespace Reg = Platform::Registry;

// Makes the text with the same conversion the tests use on a date read back, so the two can be
// compared exactly without fixing a format here. The date must be a real one, since the optional
// is dereferenced without a check.
std::u16string DateText(int year, int month, int day, int hour, int minute)
{
    const std::optional<Platform::DATE> date =
        Platform::DateFromCalendar({year, month, day, hour, minute, 0, 0});
    Variant text;
    EXPECT_EQ(Platform::ChangeType(text, Variant::Date(*date), Platform::VT_BSTR), Platform::S_OK);
    return std::u16string(text.Str().View());
}

// Gives each case a prompt store in a folder of its own and registers the vault class in the
// process. Tests write through vault_ and read through the context that the Logon block leaves, so
// both must reach the same store.
class StorageMessagingTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        // A prompt store of the case's own on SQLite.
        Reg::Key settings;
        // The path and the connect string are written before any vault is created, so that the
        // fixture's vault and the one behind the context open the same database.
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(PromptVault::kSettingsKeyPath, settings), 0);
        ASSERT_EQ(settings.SetString("Path", (store_.Path() / "prompts").string()), 0);
        ASSERT_EQ(settings.SetString("ConnectString", "sqlite:" + (store_.Path() / "prompts.db").string()), 0);
        ASSERT_EQ(PromptVault::CPromptVault::CreateInstance(nullptr, IID_IPromptVault, vault_.PutVoid()), Platform::S_OK);
        // Lets code that asks for the vault by class id get it from this process, without a
        // registered module. The cookie is what TearDown needs to take the factory back.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PromptVault,
                      Platform::MakeClassFactory(Platform::CreatorOf<PromptVault::CPromptVault>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        // With no Messaging key the blocks fall back to the prompt store, so settings left by
        // another test must not remain.
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("Messaging"));
    }
    void TearDown() override
    {
        // The factory is registered for the whole process, so it is withdrawn before the next case
        // registers its own.
        Platform::CoRevokeClassObject(cookie_);
        CallControlTest::TearDown();
    }
    // A stored message of the user: its description and its recording's bytes.
    void Store(const char16_t* user, const char16_t* name, const std::u16string& description, const std::string& audio)
    {
        ComPtr<IMRConnection> c;
        // The connection is made for one user, and that user's messages are the ones it reaches.
        ASSERT_EQ(vault_->Connect(Bstr(user), c.Put()), Platform::S_OK) << Testing::ErrorDescription();
        ComPtr<IMRItem> item;
        // This open succeeds for a name that is not in the store yet. DescriptionOf passes 16
        // instead, where a missing item is a failure.
        ASSERT_EQ(c->OpenItem(27, Bstr(kMessageStorage), Bstr(name), 0, Bstr(), item.Put()), Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(item->put_Description(Bstr(description)), Platform::S_OK);
        Bstr file;
        ASSERT_EQ(item->get_FileName(&file), Platform::S_OK);
        // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed
        // and the file is closed before the commit.
        std::ofstream(file.Utf8(), std::ios::binary) << audio;
        // Comes last, when the description and the recording are both in place, so a context
        // reading through another connection finds a whole message.
        ASSERT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    }
    // Logon as the scenario's block does; the context it left, or null.
    ComPtr<IMessagingContext> Logon(const char16_t* userName, const char16_t* userId, std::int32_t expected = 0)
    {
        // In storage mode the id alone chooses the messages; the name is passed as well so that
        // tests can show it has no effect.
        s_.Param(u"UserName", Variant(Bstr(userName)));
        s_.Param(u"UserID", Variant(Bstr(userId)));
        EXPECT_EQ(s_.Run(logon_.Runner()), expected) << Testing::ErrorDescription();
        const Variant left = GetByName(s_.session.Get(), Bstr(u"MessagingContext"));
        if (left.Type() != Platform::VT_DISPATCH) return nullptr;
        ComPtr<IMessagingContext> context;
        EXPECT_EQ(left.Dispatch()->QueryInterface(IID_IMessagingContext, context.PutVoid()), Platform::S_OK);
        return context;
    }
    static ComPtr<IMCMessage> MessageAt(IMessagingContext* context, std::int32_t index)
    {
        ComPtr<IMCMessage> message;
        EXPECT_EQ(context->get_Message(index, message.Put()), Platform::S_OK);
        return message;
    }
    // Opens a new connection, so it reads what is in the store and not what a message object
    // holds. A missing item gives (none), which lets a deletion be checked with a plain
    // comparison.
    static std::u16string DescriptionOf(IPromptVault* vault, const char16_t* user, const char16_t* name)
    {
        ComPtr<IMRConnection> c;
        EXPECT_EQ(vault->Connect(Bstr(user), c.Put()), Platform::S_OK);
        ComPtr<IMRItem> item;
        if (c->OpenItem(16, Bstr(kMessageStorage), Bstr(name), 0, Bstr(), item.Put()) != Platform::S_OK) return u"(none)";
        Bstr text;
        EXPECT_EQ(item->get_Description(&text), Platform::S_OK);
        return std::u16string(text.View());
    }

    // Declared first and so destroyed last: the folder must outlive the vault and the session,
    // which work with the files in it.
    Testing::TempDirectory store_{"mail-store"};
    ComPtr<IPromptVault> vault_;
    Platform::DWORD cookie_ = 0;
    Testing::Session s_;
    BlockHarness<CLogon> logon_;
};

TEST_F(StorageMessagingTest, StoredMessagesAreReadSortedRewrittenAndDeleted)
{
    const std::u16string older = DateText(2026, 3, 1, 9, 30), newer = DateText(2026, 11, 20, 18, 5);
    // Has no Type, Importance or IsUnread pair, so those three getters have to fall back to their
    // defaults.
    Store(u"u-7", u"{A}", u"SenderID=12&SenderPhone=555&Date=" + older, "first");
    // Has a number followed by a letter, a flag that is already read, a repeated SenderID and no
    // SenderPhone.
    Store(u"u-7", u"{B}", u"Type=3x&Importance=2&IsUnread=False&Date=" + newer + u"&SenderID=x&SenderID=y", "second");
    // Belongs to another user and must not show up in the count of 2 below.
    Store(u"u-8", u"{C}", u"Date=" + newer, "other user");
    ASSERT_EQ(logon_.registerFlags, -1); // Load leaves the flags as they were

    ComPtr<IMessagingContext> context = Logon(u"ignored", u"u-7");
    ASSERT_TRUE(context);
    std::int32_t count = -1;
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 0); // nothing until Refresh
    ASSERT_EQ(context->Refresh(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    ASSERT_EQ(count, 2);
    // Newest first whatever was asked, and the same again the other way.
    for (MSGCTX_SORTORDER order : {MCTXSO_ASCENDING, MCTXSO_DESCENDING}) {
        // The call succeeds in both directions, yet neither the direction nor the sort type has an
        // effect: the message of November stays at position 1.
        ASSERT_EQ(context->Sort(order, MCTXST_SORTBYIMPORTANCE), Platform::S_OK);
        Platform::DATE date = 0;
        ASSERT_EQ(MessageAt(context.Get(), 1)->get_Date(&date), Platform::S_OK);
        Variant text;
        ASSERT_EQ(Platform::ChangeType(text, Variant::Date(date), Platform::VT_BSTR), Platform::S_OK);
        // The getter turns the stored text into a DATE; converted back, it has to match the
        // original character for character.
        EXPECT_EQ(text.Str().View(), newer); // the date comes back as it was written
    }

    // Newest first puts {B} at position 1 and {A} at position 2. Both pointers are kept across the
    // changes below.
    ComPtr<IMCMessage> b = MessageAt(context.Get(), 1), a = MessageAt(context.Get(), 2);
    std::int32_t n = 0;
    Platform::VARIANT_BOOL unread = 0;
    Bstr text;
    ASSERT_EQ(b->get_type(&n), Platform::S_OK);
    EXPECT_EQ(n, 3); // up to the first character that is no digit
    ASSERT_EQ(b->get_Importance(&n), Platform::S_OK);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(b->get_IsUnread(&unread), Platform::S_OK);
    EXPECT_EQ(unread, Platform::VARIANT_FALSE);
    ASSERT_EQ(b->get_SenderID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"y"); // the later pair wins
    ASSERT_EQ(b->get_SenderPhone(&text), Platform::S_OK);
    // The description has no such pair; the getter still succeeds and gives no text.
    EXPECT_EQ(text.View(), u"");
    // The defaults of a message the Post block wrote.
    ASSERT_EQ(a->get_type(&n), Platform::S_OK);
    // Without their pairs the type is 1, the importance is 1 and the message counts as unread.
    EXPECT_EQ(n, 1);
    ASSERT_EQ(a->get_Importance(&n), Platform::S_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(a->get_IsUnread(&unread), Platform::S_OK);
    EXPECT_EQ(unread, Platform::VARIANT_TRUE);
    ASSERT_EQ(a->get_SenderPhone(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"555");

    // Read: the description is written back, its pairs in key order.
    ASSERT_EQ(a->put_IsUnread(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    // The pairs were stored as SenderID, SenderPhone, Date and come back as Date, IsUnread,
    // SenderID, SenderPhone. Only the flag that was set is added; the defaults for type and
    // importance are not written out.
    EXPECT_EQ(DescriptionOf(vault_.Get(), u"u-7", u"{A}"), u"Date=" + older + u"&IsUnread=False&SenderID=12&SenderPhone=555");
    // The attachment is the stored recording itself.
    Bstr file;
    ASSERT_EQ(a->SaveAttachment(&file), Platform::S_OK);
    std::ifstream in(file.Utf8(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");

    // Outside the list, the filter, deletion; a message outlives its entry.
    ComPtr<IMCMessage> none;
    EXPECT_EQ(context->get_Message(0, none.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(context->get_Message(3, none.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(context->DeleteMessage(3), Platform::E_INVALIDARG);
    Variant filter;
    // Filtering belongs to the mailbox context; here reading and setting a filter are both
    // refused, even for a name the mailbox knows.
    EXPECT_EQ(context->get_FilterProperty(Bstr(u"Type"), &filter), Platform::E_NOTIMPL);
    EXPECT_EQ(context->putref_FilterProperty(Bstr(u"Type"), Variant(Bstr(u"x"))), Platform::E_NOTIMPL);
    // Removes {B}, which the test still holds through b.
    ASSERT_EQ(context->DeleteMessage(1), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    // The object goes on answering although its item is no longer in the store, as the next check
    // shows.
    ASSERT_EQ(b->get_Importance(&n), Platform::S_OK);
    EXPECT_EQ(DescriptionOf(vault_.Get(), u"u-7", u"{B}"), u"(none)");
    ASSERT_EQ(context->Refresh(), Platform::S_OK);
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    // Read afresh from the store, the count is still 1, so the deletion was not limited to the
    // list in memory.
    EXPECT_EQ(count, 1);
}

TEST_F(StorageMessagingTest, ALogonReplacesTheContextAndARefusedOneLeavesNone)
{
    Store(u"u-8", u"{C}", u"Date=" + DateText(2026, 1, 2, 3, 4), "x");
    // Only u-8 has a message, and u-7 is passed as the name. A count of 1 therefore shows that the
    // id was used; the name would have given 0.
    ComPtr<IMessagingContext> first = Logon(u"u-7", u"u-8"); // storage: the user id counts
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Refresh(), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(first->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);

    // Mailboxes without a messaging server: the logon is refused, the earlier context gone.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), key), 0);
    // The setting takes effect on the next run of the block, with no restart. This fixture has no
    // messaging server, so the mailbox logon must fail.
    ASSERT_EQ(key.SetDword("UsingExchangeServer", 1), 0);
    EXPECT_FALSE(Logon(u"alice", u"u-8", 1));
    // The refusal clears the variable in the session, although the test itself still holds the
    // earlier context through its own pointer.
    EXPECT_TRUE(GetByName(s_.session.Get(), Bstr(u"MessagingContext")).IsEmpty());
    // A value of 0 acts like a missing one and brings the prompt store back.
    ASSERT_EQ(key.SetDword("UsingExchangeServer", 0), 0);
    EXPECT_TRUE(Logon(u"alice", u"u-8"));
}

// Adds a recording on disk and the Post block to the storage fixture. What Post writes is read
// back through the Logon block's context, so these tests cover both ends of a stored message.
class PostStorageTest : public StorageMessagingTest {
protected:
    void SetUp() override
    {
        StorageMessagingTest::SetUp();
        Platform::EventLog::AddSink(events_);
        recording_ = dir_.Path() / "recording.wav";
        // The length is given because the text contains null bytes; without it the string would
        // end at the first one, after 5 of its 19 bytes.
        std::ofstream(recording_, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEdata\0\x01\x02", 19);
        s_.Param(u"SenderID", Variant(Bstr(u"12")));
        s_.Param(u"SenderPhone", Variant(Bstr(u"555")));
        // The id says whose store receives the message. No Recipient is set here; a test that
        // wants the notice sent adds the mail address itself.
        s_.Param(u"RecipientID", Variant(Bstr(u"u-7")));
        s_.Param(u"Subject", Variant(Bstr(u"Call from 555")));
        s_.Param(u"Body", Variant(Bstr(u"A message is waiting.")));
        s_.Param(u"Attachment", Variant(Bstr::FromUtf8(recording_.string())));
    }
    void TearDown() override
    {
        Platform::EventLog::RemoveSink(events_);
        StorageMessagingTest::TearDown();
    }
    // Reads in binary mode and keeps null bytes. A path that does not open gives an empty string
    // and no error.
    static std::string Bytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The user's stored messages, newest first.
    ComPtr<IMessagingContext> Stored(std::int32_t expected)
    {
        ComPtr<IMessagingContext> context = Logon(u"", u"u-7");
        EXPECT_TRUE(context);
        // EXPECT_TRUE records a failure but does not stop the function, so null has to be turned
        // away before the calls below.
        if (!context) return nullptr;
        EXPECT_EQ(context->Refresh(), Platform::S_OK);
        std::int32_t count = -1;
        EXPECT_EQ(context->get_MessageCount(&count), Platform::S_OK);
        EXPECT_EQ(count, expected);
        return context;
    }
    // Entries come in the order they were written and are not cleared between runs, so the warning
    // of a second failed run stands at index 1.
    std::vector<Platform::EventLog::EventEntry> Warnings()
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (const auto& e : events_->Entries())
            if (e.source == "Kelvo Messaging") out.push_back(e);
        return out;
    }
    void UseSmtp(const std::string& hostname)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), key), 0);
        ASSERT_EQ(key.SetString("Hostname", hostname), 0);
    }

    // Separate from the store's folder, so that the recording and the file the store keeps are two
    // different files.
    Testing::TempDirectory dir_{"post-test"};
    std::filesystem::path recording_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    BlockHarness<CPost> post_;
};

TEST_F(PostStorageTest, AStoredMessageCarriesItsSenderAndDateAndTheRecording)
{
    ASSERT_EQ(post_.registerFlags, -1);
    EXPECT_EQ(s_.Run(post_.Runner()), 0) << Testing::ErrorDescription(); // no Recipient: no notice
    EXPECT_TRUE(Warnings().empty());
    ComPtr<IMessagingContext> context = Stored(1);
    ASSERT_TRUE(context);
    ComPtr<IMCMessage> message = MessageAt(context.Get(), 1);
    Bstr text;
    ASSERT_EQ(message->get_SenderID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"12");
    Platform::DATE date = 0;
    ASSERT_EQ(message->get_Date(&date), Platform::S_OK);
    // Both times are local; 120 seconds, as a part of a day, leave room between the run of the
    // block and this check.
    EXPECT_NEAR(date, Platform::CurrentLocalDate(), 120.0 / 86400);
    Bstr file;
    ASSERT_EQ(message->SaveAttachment(&file), Platform::S_OK);
    EXPECT_EQ(Bytes(file.Utf8()), Bytes(recording_));
    // The store took a copy: the bytes agree and the caller's file is still in place.
    EXPECT_TRUE(std::filesystem::exists(recording_));

    // The description as written: sender, phone, then the date in English.
    ComPtr<IEnumMRItem> items;
    ComPtr<IMRConnection> c;
    ASSERT_EQ(vault_->Connect(Bstr(u"u-7"), c.Put()), Platform::S_OK);
    // Goes past the context to the item itself, because the message getters take the description
    // apart and would not show the order of its pairs.
    ASSERT_EQ(c->EnumerateItems(Bstr(kMessageStorage), Bstr(), 0, items.Put()), Platform::S_OK);
    IMRItem* raw = nullptr;
    Platform::ULONG fetched = 0;
    ASSERT_EQ(items->Next(1, &raw, &fetched), Platform::S_OK);
    // Next hands over a reference that the caller has to release. Attach takes it over without
    // adding a second one, so the item is released exactly once.
    ComPtr<IMRItem> item = ComPtr<IMRItem>::Attach(raw);
    Bstr description, displayName, itemName;
    ASSERT_EQ(item->get_Description(&description), Platform::S_OK);
    const std::u16string prefix = u"SenderID=12&SenderPhone=555&Date=";
    ASSERT_EQ(std::u16string(description.View()).rfind(prefix, 0), 0u) << description.Utf8();
    const std::u16string dateText = std::u16string(description.View()).substr(prefix.size());
    Variant parsed;
    // The time of the run is not known here, so the rest of the text is only required to convert
    // back to a date.
    EXPECT_EQ(Platform::ChangeType(parsed, Variant(Bstr(dateText)), Platform::VT_DATE), Platform::S_OK);
    ASSERT_EQ(item->get_DisplayName(&displayName), Platform::S_OK);
    // The display name is the subject, a space and the same date text as in the description.
    EXPECT_EQ(displayName.View(), u"Call from 555 " + dateText); // language 9 by default
    ASSERT_EQ(item->get_Name(&itemName), Platform::S_OK);
    // The item is named by a GUID in braces with upper-case digits, 36 characters between the
    // braces.
    EXPECT_TRUE(std::regex_match(itemName.Utf8(), std::regex(R"(\{[0-9A-F-]{36}\})"))) << itemName.Utf8();
}

TEST_F(PostStorageTest, TheDisplayDateFollowsTheResourceLanguageAndACopyThatFailsStoresNothing)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Localization"), key), 0);
    // This locale is Russian, which changes the date in the display name to day, month and year
    // with dots.
    ASSERT_EQ(key.SetDword("DefaultResourceLibraryLCID", 1049), 0);
    EXPECT_EQ(s_.Run(post_.Runner()), 0) << Testing::ErrorDescription();
    ComPtr<IMRConnection> c;
    ASSERT_EQ(vault_->Connect(Bstr(u"u-7"), c.Put()), Platform::S_OK);
    ComPtr<IEnumMRItem> items;
    ASSERT_EQ(c->EnumerateItems(Bstr(kMessageStorage), Bstr(), 0, items.Put()), Platform::S_OK);
    IMRItem* raw = nullptr;
    Platform::ULONG fetched = 0;
    ASSERT_EQ(items->Next(1, &raw, &fetched), Platform::S_OK);
    ComPtr<IMRItem> item = ComPtr<IMRItem>::Attach(raw);
    Bstr displayName;
    ASSERT_EQ(item->get_DisplayName(&displayName), Platform::S_OK);
    // A name such as Call from 555 05.03.2026 9:07:00 matches; a date written with slashes does
    // not.
    EXPECT_TRUE(std::regex_match(displayName.Utf8(), std::regex(R"(Call from 555 \d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d)")))
        << displayName.Utf8();
    // Taken out again so that the run below and later cases get the default language.
    key.DeleteValue("DefaultResourceLibraryLCID");

    s_.Param(u"Attachment", Variant(Bstr::FromUtf8((dir_.Path() / "missing.wav").string())));
    // A recording that cannot be copied gives E_FAIL, unlike a failed notice, which gives 1 and
    // leaves the message stored.
    EXPECT_EQ(s_.Run(post_.Runner()), Platform::E_FAIL);
    EXPECT_TRUE(Warnings().empty()); // the copy's failure writes no event
    // The one message is from the first run; the failed run has left no half-made item.
    Stored(1);
}

TEST_F(PostStorageTest, TheNoticeGoesToTheSmtpServerWithTheRecordingAttached)
{
    Testing::MailServers servers({{"alice@example.test", "secret"}}, false, false);
    // The port is known only once the server runs, so the setting is written after the server has
    // been started.
    ASSERT_NO_FATAL_FAILURE(UseSmtp("127.0.0.1:" + std::to_string(servers.SmtpPort())));
    // Giving a mail address is what turns the notice on; the message itself still goes to the
    // store of u-7.
    s_.Param(u"Recipient", Variant(Bstr(u"alice@example.test")));
    // Letters outside ASCII have to be encoded for the header; the check below expects them back
    // unchanged as UTF-8.
    s_.Param(u"Subject", Variant(Bstr(u"Сообщение от 555")));
    EXPECT_EQ(s_.Run(post_.Runner()), 0) << Testing::ErrorDescription();
    EXPECT_TRUE(Warnings().empty());
    // In a Maildir, delivered mail that nobody has read yet lies in the folder new, one file for
    // each message.
    const std::filesystem::path inbox = servers.MaildirOf("alice@example.test") / "new";
    std::vector<std::filesystem::path> delivered;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) delivered.push_back(entry.path());
    ASSERT_EQ(delivered.size(), 1u);
    const Platform::Mail::MailMessage notice = Platform::Mail::ParseMime(Bytes(delivered[0]));
    EXPECT_EQ(notice.Header("To"), "alice@example.test");
    EXPECT_EQ(notice.Header("Subject"), "Сообщение от 555");
    char host[256] = {};
    // A name that is cut short need not be terminated. The buffer starts as zeros and its last
    // byte is held back, so the text always ends inside it.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(notice.Header("From"), std::string("KelvoServer@") + host);
    EXPECT_NE(notice.text.find("A message is waiting."), std::string::npos);
    ASSERT_EQ(notice.attachments.size(), 1u);
    // The attachment is named by date, time and the sender's phone, as in
    // 2026.03.05_09.07.00_555.wav, and not by the name of the recording's file.
    EXPECT_TRUE(std::regex_match(notice.attachments[0].name,
                                 std::regex(R"(\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d_555\.wav)")))
        << notice.attachments[0].name;
    EXPECT_EQ(notice.attachments[0].data, Bytes(recording_));
    EXPECT_TRUE(std::filesystem::exists(recording_)); // not renamed
    Stored(1);
}

// The notice says the language of the resource locale, for the suite's locales; of another
// locale it says none.
TEST_F(PostStorageTest, TheNoticeCarriesTheLanguageOfTheResourceLocale)
{
    Testing::MailServers servers({{"alice@example.test", "secret"}}, false, false);
    ASSERT_NO_FATAL_FAILURE(UseSmtp("127.0.0.1:" + std::to_string(servers.SmtpPort())));
    s_.Param(u"Recipient", Variant(Bstr(u"alice@example.test")));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Localization"), key), 0);
    struct Case {
        std::uint32_t lcid; // 0: not set
        const char* tag;
    };
    // With nothing set the language is en. The locales 9 and 0x19 name a language alone, 1033 and
    // 1049 add a region, and 1031 is outside the suite's locales, so its tag is empty.
    const Case cases[] = {{0, "en"}, {9, "en"}, {1033, "en-US"}, {0x19, "ru"}, {1049, "ru-RU"}, {1031, ""}};
    const std::filesystem::path inbox = servers.MaildirOf("alice@example.test") / "new";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lcid);
        // The value changes between runs in one process, so Post has to read it again for each
        // message.
        if (c.lcid != 0) ASSERT_EQ(key.SetDword("DefaultResourceLibraryLCID", c.lcid), 0);
        else key.DeleteValue("DefaultResourceLibraryLCID");
        EXPECT_EQ(s_.Run(post_.Runner()), 0) << Testing::ErrorDescription();
        std::vector<std::filesystem::path> delivered;
        for (const auto& entry : std::filesystem::directory_iterator(inbox)) delivered.push_back(entry.path());
        ASSERT_EQ(delivered.size(), 1u);
        const std::string raw = Bytes(delivered[0]);
        EXPECT_EQ(Platform::Mail::ParseMime(raw).language, c.tag);
        // An empty tag must mean that the header is absent, not that it is empty. The raw text is
        // searched because the two might look alike after parsing.
        EXPECT_EQ(raw.find("Content-Language") != std::string::npos, *c.tag != 0);
        // Clears the inbox so that the next round finds exactly one file, its own.
        std::filesystem::remove(delivered[0]);
    }
    key.DeleteValue("DefaultResourceLibraryLCID");
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(PostStorageTest, ARefusedHeaderOrAServerThatIsDownFailsTheNoticeAndKeepsTheMessage)
{
    Testing::MailServers servers({{"alice@example.test", "secret"}}, false, false);
    ASSERT_NO_FATAL_FAILURE(UseSmtp("127.0.0.1:" + std::to_string(servers.SmtpPort())));
    s_.Param(u"Sender", Variant(Bstr(u"operator")));
    s_.Param(u"Recipient", Variant(Bstr(u"alice@example.test")));
    // The line break would end the Subject header and start a Bcc header of its own. The notice
    // must be refused as a whole, not sent with the subject trimmed.
    s_.Param(u"Subject", Variant(Bstr(u"Hello\r\nBcc: mallory@example.test")));
    EXPECT_EQ(s_.Run(post_.Runner()), 1);
    std::vector<Platform::EventLog::EventEntry> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id, 0x80040000u);
    EXPECT_EQ(warnings[0].type, Platform::EventLog::EventType::Warning);
    ASSERT_EQ(warnings[0].inserts.size(), 4u);
    EXPECT_EQ(warnings[0].inserts[0], "operator");
    EXPECT_EQ(warnings[0].inserts[1], "alice@example.test");
    // This is E_INVALIDARG, so the refusal concerns the value and not the connection.
    EXPECT_EQ(warnings[0].inserts[2], "0x80070057");
    EXPECT_TRUE(std::filesystem::is_empty(servers.MaildirOf("alice@example.test") / "new"));

    // No server on the port (bound here, never listening): the sender shown is the one
    // named on behalf of.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(closed, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is 0 from the initialisation, so the system picks a free one, and getsockname below
    // reads its number back into the same structure.
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_NO_FATAL_FAILURE(UseSmtp("127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    // A valid subject again, so that the connection is the only thing left that can fail.
    s_.Param(u"Subject", Variant(Bstr(u"Call from 555")));
    // Sender is still operator from the first part; the warning has to show this address instead.
    s_.Param(u"SendOnBehalfOf", Variant(Bstr(u"desk@example.test")));
    EXPECT_EQ(s_.Run(post_.Runner()), 1);
    ::close(closed);
    warnings = Warnings();
    // The first warning is still in the sink, so the new one is the second.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].inserts[0], "desk@example.test");
    // The code comes from the failed connection, so the test only requires that it is not success.
    EXPECT_NE(warnings[1].inserts[2], "0x00000000");
    EXPECT_TRUE(std::filesystem::exists(recording_));
    Stored(2); // both messages stored before their notices failed
}

} // namespace
} // namespace KELvo::Mail::Tests
