// The mailbox context and its messages against the fake messaging server, reached through
// the Logon block with UsingExchangeServer set: the voice-mail filter, the sort tags and the
// type that is refused, Refresh, the received time in the process's zone, the saved
// attachment going with its message, the sender fields, the read flag, deletion, and the
// logon the server refuses; and the Post block's mailbox post through the post helper.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Platform/Com/DateTime.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeMessagingServer.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace KELvo::Mail::Tests {
namespace {

using Testing::BlockHarness;
using Testing::FakeMessagingServer;
namespace Reg = Platform::Registry;

// The parts go in as given, with no zone shift, so tests read them as UTC. The result is
// dereferenced without a check, so the parts must form a real calendar date.
Platform::DATE Utc(int year, int month, int day, int hour, int minute)
{
    return *Platform::DateFromCalendar({year, month, day, hour, minute, 0, 0});
}

// Puts the blocks in mailbox mode and takes the context from the session, where the Logon block
// leaves it. The Post tests derive from this class to reuse the setting, the server and the
// session.
class MailboxMessagingTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), key), 0);
        // With 1 the blocks go to the messaging server; with 0, or with no value at all, they use
        // the prompt store.
        ASSERT_EQ(key.SetDword("UsingExchangeServer", 1), 0);
    }
    void TearDown() override
    {
        // The whole key goes, not only the value written in SetUp, so a later case starts without
        // mailbox mode.
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("Messaging"));
        CallControlTest::TearDown();
    }
    // Runs the block and returns the context it left in the session. The expected argument is the
    // block's result, 0 for success and 1 for a refused logon. Null means that no object was left,
    // so callers assert on the pointer before they use it.
    ComPtr<IMessagingContext> Logon(const char16_t* userName, std::int32_t expected = 0)
    {
        s_.Param(u"UserName", Variant(Bstr(userName)));
        // The id differs from the name so that a test can tell which of the two the logon used:
        // the server has to record alice, not u-7.
        s_.Param(u"UserID", Variant(Bstr(u"u-7")));
        EXPECT_EQ(s_.Run(logon_.Runner()), expected) << Testing::ErrorDescription();
        const Variant left = GetByName(s_.session.Get(), Bstr(u"MessagingContext"));
        // After a refused logon the variable is empty and holds no object; that is an expected
        // outcome here, so it gives null and not a test failure.
        if (left.Type() != Platform::VT_DISPATCH) return nullptr;
        ComPtr<IMessagingContext> context;
        // QueryInterface adds a reference of its own, so the returned context does not depend on
        // the Variant, which goes away when this function ends.
        EXPECT_EQ(left.Dispatch()->QueryInterface(IID_IMessagingContext, context.PutVoid()), Platform::S_OK);
        return context;
    }
    // Positions count from 1. A function that returns a value cannot use ASSERT, so a failure is
    // only recorded here; the index must lie in the list, because callers dereference the result
    // at once.
    static ComPtr<IMCMessage> At(IMessagingContext* context, std::int32_t index)
    {
        ComPtr<IMCMessage> message;
        EXPECT_EQ(context->get_Message(index, message.Put()), Platform::S_OK);
        return message;
    }
    // Starts from -1, which no test message has, so a getter that writes nothing shows up as a
    // mismatch. The sort checks use the importance to tell which message stands at a position.
    static std::int32_t ImportanceAt(IMessagingContext* context, std::int32_t index)
    {
        std::int32_t n = -1;
        EXPECT_EQ(At(context, index)->get_Importance(&n), Platform::S_OK);
        return n;
    }

    // Declared first, so it is built before the session and the block and destroyed after them,
    // while the session may still hold a context that uses it.
    FakeMessagingServer server_;
    // Parameters stay set from one run to the next until they are overwritten, and the context a
    // run leaves is read from here too.
    Testing::Session s_;
    BlockHarness<CLogon> logon_;
};

TEST_F(MailboxMessagingTest, TheInboxIsListedSortedAndReadThroughTheMailObjects)
{
    // Added in the order 1, 3 and 2 May with importance 0, 2 and 1: the order of adding differs
    // from the order by date, and each importance names one message.
    auto early = server_.Add(u"alice", {Utc(2026, 5, 1, 8, 0), 0, false, {{u"X-SenderID", u"12"}, {u"X-SenderPhone", u"555"}}, {"RIFFaudio"}});
    auto late = server_.Add(u"alice", {Utc(2026, 5, 3, 21, 30), 2, true, {}, {}});
    auto middle = server_.Add(u"alice", {Utc(2026, 5, 2, 12, 0), 1, true, {}, {}});

    ComPtr<IMessagingContext> context = Logon(u"alice");
    ASSERT_TRUE(context);
    EXPECT_EQ(server_.Logons(), std::vector<std::u16string>{u"alice"}); // the user name, not the id
    // The filter on the message type is in place after the logon alone, before the first Refresh.
    EXPECT_EQ(GetByName(server_.LastFilter().Get(), Bstr(u"Type")), Variant(Bstr(u"IPM.Note.VoiceMail")));
    std::int32_t count = -1;
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 0); // empty until Refresh
    ASSERT_EQ(context->Refresh(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 3);

    // Each sort names its order and tag to the collection and refreshes the list.
    ASSERT_EQ(context->Sort(MCTXSO_DESCENDING, MCTXST_SORTBYDATE), Platform::S_OK) << Testing::ErrorDescription();
    // Newest first puts 3 May, importance 2, at position 1 and 1 May, importance 0, at position 3.
    EXPECT_EQ(ImportanceAt(context.Get(), 1), 2);
    EXPECT_EQ(ImportanceAt(context.Get(), 3), 0);
    ASSERT_EQ(context->Sort(MCTXSO_ASCENDING, MCTXST_SORTBYIMPORTANCE), Platform::S_OK);
    EXPECT_EQ(ImportanceAt(context.Get(), 1), 0);
    ASSERT_EQ(context->Sort(MCTXSO_DESCENDING, MCTXST_SORTBYREADFLAG), Platform::S_OK);
    // The value 3 is refused before it reaches the collection: the server has recorded three sorts
    // below, one for each accepted call.
    EXPECT_EQ(context->Sort(MCTXSO_DESCENDING, static_cast<MSGCTX_SORTTYPE>(3)), Platform::E_INVALIDARG);
    const std::vector<FakeMessagingServer::Sorted> sorts = server_.Sorts();
    ASSERT_EQ(sorts.size(), 3u);
    // The context translates its own constants: descending reaches the collection as 2 and
    // ascending as 1.
    EXPECT_EQ(sorts[0].order, 2);
    EXPECT_EQ(sorts[0].tag, 0x0E060040);
    EXPECT_EQ(sorts[1].order, 1);
    EXPECT_EQ(sorts[1].tag, 0x00170003);
    EXPECT_EQ(sorts[2].tag, 0x36030003);
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 3); // the refused sort left the list

    // Back to oldest first: the early message is the first.
    ASSERT_EQ(context->Sort(MCTXSO_ASCENDING, MCTXST_SORTBYDATE), Platform::S_OK);
    ComPtr<IMCMessage> first = At(context.Get(), 1);
    std::int32_t type = 0;
    ASSERT_EQ(first->get_type(&type), Platform::S_OK);
    EXPECT_EQ(type, 1);
    Bstr text;
    ASSERT_EQ(first->get_SenderID(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"12");
    ASSERT_EQ(first->get_SenderPhone(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"555");
    // Position 2 is the message of 2 May, which was added without fields. The getter succeeds and
    // must also clear the 555 that the string still holds.
    ASSERT_EQ(At(context.Get(), 2)->get_SenderID(&text), Platform::S_OK);
    EXPECT_TRUE(text.IsNull()); // no such field

    // The time received, in the zone the process runs in.
    {
        // In TZ notation the sign is reversed, so XYZ-3 lies three hours east of UTC and 08:00
        // becomes 11:00. The C library takes up the variable on tzset, which is therefore called
        // again once the scope has put the old value back.
        Testing::ScopedEnv zone("TZ", "XYZ-3");
        ::tzset();
        Platform::DATE date = 0;
        ASSERT_EQ(first->get_Date(&date), Platform::S_OK) << Testing::ErrorDescription();
        // A DATE counts days, so 1.0 / 86400 allows one second of rounding.
        EXPECT_NEAR(date, Utc(2026, 5, 1, 11, 0), 1.0 / 86400);
    }
    ::tzset();

    // Read: the flag goes to the message, which is updated.
    Platform::VARIANT_BOOL unread = Platform::VARIANT_TRUE;
    ASSERT_EQ(first->get_IsUnread(&unread), Platform::S_OK);
    EXPECT_EQ(unread, Platform::VARIANT_FALSE);
    ASSERT_EQ(At(context.Get(), 2)->put_IsUnread(Platform::VARIANT_FALSE), Platform::S_OK);
    // This is the server's own message, so the write is seen without asking the context. Exactly
    // one update means the flag was set and then saved once.
    EXPECT_FALSE(middle->unread);
    EXPECT_EQ(middle->updates, 1);

    // The filter by name: a change refreshes the list.
    Variant filterType;
    ASSERT_EQ(context->get_FilterProperty(Bstr(u"Type"), &filterType), Platform::S_OK);
    EXPECT_EQ(filterType, Variant(Bstr(u"IPM.Note.VoiceMail")));
    // A baseline, since the refreshes and sorts above have already read the count; setting the
    // property has to add exactly one read.
    const int reads = server_.CountReads();
    ASSERT_EQ(context->putref_FilterProperty(Bstr(u"Unread"), Variant(true)), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(server_.CountReads(), reads + 1);
    EXPECT_EQ(GetByName(server_.LastFilter().Get(), Bstr(u"Unread")), Variant(true));

    // Deletion goes to the mail object; an index outside the list is refused.
    ComPtr<IMCMessage> none;
    // Positions run from 1 to 3 here, so 0 lies just before the list and 4 just after it.
    EXPECT_EQ(context->get_Message(0, none.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(context->DeleteMessage(4), Platform::E_INVALIDARG);
    // The list is still oldest first from the last sort, also after the refresh that the filter
    // change caused, so position 3 is the message of 3 May.
    ASSERT_EQ(context->DeleteMessage(3), Platform::S_OK);
    EXPECT_TRUE(late->deleted);
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    // The entry leaves the list at once, with no Refresh in between.
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(early->deleted);
}

TEST_F(MailboxMessagingTest, ASavedAttachmentLastsAsLongAsItsMessage)
{
    Testing::TempDirectory temp("mailbox-test");
    // Saved attachments go to the folder this variable names, so it must be set before
    // SaveAttachment is called.
    Testing::ScopedEnv folder("KELvoTemp", temp.Path().string());
    server_.Add(u"alice", {Utc(2026, 5, 1, 8, 0), 1, true, {}, {"RIFFaudio"}});
    server_.Add(u"alice", {Utc(2026, 5, 2, 8, 0), 1, true, {}, {}});
    ComPtr<IMessagingContext> context = Logon(u"alice");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Refresh(), Platform::S_OK);

    // No sort was asked for, so position 1 is the message added first, the one with the
    // attachment.
    ComPtr<IMCMessage> with = At(context.Get(), 1);
    Bstr file;
    ASSERT_EQ(with->SaveAttachment(&file), Platform::S_OK) << Testing::ErrorDescription();
    const std::string path = file.Utf8();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: 0 means the path begins with the folder and an opening brace.
    EXPECT_EQ(path.rfind(temp.Path().string() + "/{", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), "}.avi");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFFaudio");
    in.close();
    // The list refreshed and the context gone: the message keeps its file until it goes.
    ASSERT_EQ(context->Refresh(), Platform::S_OK);
    context = nullptr;
    // The session holds the context as well, so clearing the local pointer alone would not release
    // it.
    s_.session = nullptr;
    EXPECT_TRUE(std::filesystem::exists(path));
    // This drops the test's last hold on the message; the file has to be gone by the very next
    // line.
    with = nullptr;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(MailboxMessagingTest, AMessageWithoutAttachmentsAndARefusedLogon)
{
    server_.Add(u"alice", {Utc(2026, 5, 2, 8, 0), 1, true, {}, {}});
    ComPtr<IMessagingContext> context = Logon(u"alice");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Refresh(), Platform::S_OK);
    Bstr file;
    EXPECT_EQ(At(context.Get(), 1)->SaveAttachment(&file), Platform::E_FAIL);
    // The text is compared whole, including the condition quoted in it, so rewording that
    // condition in the message code changes what a caller reads and fails here.
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - ptrAttachments->Count.lVal > 0");

    // The session still holds the context of alice from the logon above. The refusal of bob must
    // clear it, so that a scenario does not go on with the mailbox of the previous user.
    server_.Refuse(u"bob", static_cast<HRESULT>(0x80040111));
    EXPECT_FALSE(Logon(u"bob", 1));
    EXPECT_TRUE(GetByName(s_.session.Get(), Bstr(u"MessagingContext")).IsEmpty());
}

} // namespace
} // namespace KELvo::Mail::Tests

namespace KELvo::Mail::Tests {
namespace {

// Post with UsingExchangeServer set: a voice-mail message made through the post helper.
class PostMailboxTest : public MailboxMessagingTest {
protected:
    void SetUp() override
    {
        // Comes first because it turns on mailbox mode; without the setting the Post block would
        // store the message in the prompt store.
        MailboxMessagingTest::SetUp();
        Platform::EventLog::AddSink(events_);
        s_.Param(u"Sender", Variant(Bstr(u"kelvo")));
        s_.Param(u"SenderID", Variant(Bstr(u"12")));
        s_.Param(u"SenderPhone", Variant(Bstr(u"555")));
        s_.Param(u"Recipient", Variant(Bstr(u"alice")));
        s_.Param(u"Subject", Variant(Bstr(u"Call from 555")));
        s_.Param(u"Body", Variant(Bstr(u"A message is waiting.")));
        // The test creates no such file: the fake server records the path and the check compares
        // it as text.
        s_.Param(u"Attachment", Variant(Bstr(u"/var/spool/kelvo/rec.wav")));
    }
    void TearDown() override
    {
        // Takes the sink out again so that events of later cases do not go on collecting in it.
        Platform::EventLog::RemoveSink(events_);
        MailboxMessagingTest::TearDown();
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    BlockHarness<CPost> post_;
};

TEST_F(PostMailboxTest, TheMessageCarriesItsImportanceFieldsAndAttachment)
{
    struct Case {
        std::optional<std::int32_t> importance;
        std::int32_t posted;
        const char16_t *name, *shown;
    };
    // A missing importance is posted as 0 and the value 5 as 1, while 2 and 1 go through
    // unchanged. The name greeting is shown as greeting.wav, and an empty name stays empty.
    const Case cases[] = {
        {std::nullopt, 0, u"greeting", u"greeting.wav"},
        {5, 1, u"", u""},
        {2, 2, u"greeting", u"greeting.wav"},
        {1, 1, u"", u""},
    };
    for (const Case& c : cases) {
        // Both parameters are set on each round because the session keeps the values of the round
        // before; an empty Variant stands for no importance.
        s_.Param(u"Importance", c.importance ? Variant(*c.importance) : Variant());
        s_.Param(u"AttachmentName", Variant(Bstr(c.name)));
        EXPECT_EQ(s_.Run(post_.Runner()), 0) << Testing::ErrorDescription();
    }
    const std::vector<FakeMessagingServer::Posted> sent = server_.Sent();
    // Has to stop the test on a mismatch, since the loop below uses one index for both the posted
    // messages and the cases.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const FakeMessagingServer::Posted& p = sent[i];
        EXPECT_EQ(p.mailbox, u"kelvo"); // logged on as the sender
        EXPECT_EQ(p.recipient, u"alice");
        EXPECT_EQ(p.subject, u"Call from 555");
        EXPECT_EQ(p.body, u"A message is waiting.");
        EXPECT_EQ(p.messageClass, u"IPM.Note.VoiceMail");
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.importance, cases[i].posted);
        ASSERT_EQ(p.fields.size(), 2u);
        EXPECT_EQ(p.fields.at(u"X-SenderID"), std::make_pair(std::int32_t{8}, std::u16string(u"12")));
        EXPECT_EQ(p.fields.at(u"X-SenderPhone"), std::make_pair(std::int32_t{8}, std::u16string(u"555")));
        // Importance, fields and attachment are all covered by a single update of the message.
        EXPECT_EQ(p.updates, 1);
        ASSERT_TRUE(p.attached);
        EXPECT_EQ(p.file, u"/var/spool/kelvo/rec.wav");
        EXPECT_EQ(p.fileDisplayName, cases[i].shown);
        EXPECT_EQ(p.displayName, u"Voice mail");
        EXPECT_EQ(p.attachFlags, 1); // sent after attaching
    }
    EXPECT_TRUE(events_->Entries().empty());
}

TEST_F(PostMailboxTest, ARefusedLogonIsAWarningWithSenderRecipientAndCode)
{
    // Post logs on as the sender, so the refusal is set for kelvo and not for the recipient.
    server_.Refuse(u"kelvo", static_cast<HRESULT>(0x80040111));
    EXPECT_EQ(s_.Run(post_.Runner()), 1);
    std::vector<Platform::EventLog::EventEntry> warnings;
    for (const auto& e : events_->Entries())
        if (e.source == "Kelvo Messaging") warnings.push_back(e);
    ASSERT_EQ(warnings.size(), 1u);
    // The event's id is fixed and separate from the reason: the refusal code 0x80040111 travels as
    // the third insert, written as text.
    EXPECT_EQ(warnings[0].id, 0x80040000u);
    EXPECT_EQ(warnings[0].type, Platform::EventLog::EventType::Warning);
    ASSERT_EQ(warnings[0].inserts.size(), 4u);
    EXPECT_EQ(warnings[0].inserts[0], "kelvo");
    EXPECT_EQ(warnings[0].inserts[1], "alice");
    EXPECT_EQ(warnings[0].inserts[2], "0x80040111");
    // The logon comes before the message is made, so a refusal leaves nothing behind on the
    // server.
    EXPECT_TRUE(server_.Sent().empty());
}

} // namespace
} // namespace KELvo::Mail::Tests
