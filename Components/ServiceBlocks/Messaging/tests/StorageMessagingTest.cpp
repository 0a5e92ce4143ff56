// The storage context and its messages on a prompt store on SQLite, reached through the Logon
// block as scenarios reach it: descriptions read with their defaults and rewritten in key
// order, the newest message first, the recording as the attachment, deletion, and the index
// rule; and the Logon cases (the earlier context dropped, the user id in storage mode, a
// refused logon leaving no context).
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/PromptVault/VaultManager.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"

#include <fstream>
#include <iterator>
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"

namespace KELvo::Mail::Tests {
namespace {

using Testing::BlockHarness;
namespace Reg = Platform::Registry;

std::u16string DateText(int year, int month, int day, int hour, int minute)
{
    const std::optional<Platform::DATE> date =
        Platform::DateFromCalendar({year, month, day, hour, minute, 0, 0});
    Variant text;
    EXPECT_EQ(Platform::ChangeType(text, Variant::Date(*date), Platform::VT_BSTR), Platform::S_OK);
    return std::u16string(text.Str().View());
}

class StorageMessagingTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        // The prompt store on SQLite below the test's state root.
        std::filesystem::create_directories(Platform::StateDir());
        Reg::Key settings;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(PromptVault::kSettingsKeyPath, settings), 0);
        ASSERT_EQ(settings.SetString("Path", (Platform::StateDir() / "prompts").string()), 0);
        ASSERT_EQ(settings.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "prompts.db").string()), 0);
        ASSERT_EQ(PromptVault::CPromptVault::CreateInstance(nullptr, IID_IPromptVault, vault_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PromptVault,
                      Platform::MakeClassFactory(Platform::CreatorOf<PromptVault::CPromptVault>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath("Messaging"));
    }
    void TearDown() override
    {
        Platform::CoRevokeClassObject(cookie_);
        CallControlTest::TearDown();
    }
    // A stored message of the user: its description and its recording's bytes.
    void Store(const char16_t* user, const char16_t* name, const std::u16string& description, const std::string& audio)
    {
        ComPtr<IMRConnection> c;
        ASSERT_EQ(vault_->Connect(Bstr(user), c.Put()), Platform::S_OK) << Testing::ErrorDescription();
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(27, Bstr(kMessageStorage), Bstr(name), 0, Bstr(), item.Put()), Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_EQ(item->put_Description(Bstr(description)), Platform::S_OK);
        Bstr file;
        ASSERT_EQ(item->get_FileName(&file), Platform::S_OK);
        std::ofstream(file.Utf8(), std::ios::binary) << audio;
        ASSERT_EQ(c->Commit(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
    }
    // Logon as the scenario's block does; the context it left, or null.
    ComPtr<IMessagingContext> Logon(const char16_t* userName, const char16_t* userId, std::int32_t expected = 0)
    {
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

    ComPtr<IPromptVault> vault_;
    Platform::DWORD cookie_ = 0;
    Testing::Session s_;
    BlockHarness<CLogon> logon_;
};

TEST_F(StorageMessagingTest, StoredMessagesAreReadSortedRewrittenAndDeleted)
{
    const std::u16string older = DateText(2026, 3, 1, 9, 30), newer = DateText(2026, 11, 20, 18, 5);
    Store(u"u-7", u"{A}", u"SenderID=12&SenderPhone=555&Date=" + older, "first");
    Store(u"u-7", u"{B}", u"Type=3x&Importance=2&IsUnread=False&Date=" + newer + u"&SenderID=x&SenderID=y", "second");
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
        ASSERT_EQ(context->Sort(order, MCTXST_SORTBYIMPORTANCE), Platform::S_OK);
        Platform::DATE date = 0;
        ASSERT_EQ(MessageAt(context.Get(), 1)->get_Date(&date), Platform::S_OK);
        Variant text;
        ASSERT_EQ(Platform::ChangeType(text, Variant::Date(date), Platform::VT_BSTR), Platform::S_OK);
        EXPECT_EQ(text.Str().View(), newer); // the date comes back as it was written
    }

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
    EXPECT_EQ(text.View(), u"");
    // The defaults of a message the Post block wrote.
    ASSERT_EQ(a->get_type(&n), Platform::S_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(a->get_Importance(&n), Platform::S_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(a->get_IsUnread(&unread), Platform::S_OK);
    EXPECT_EQ(unread, Platform::VARIANT_TRUE);
    ASSERT_EQ(a->get_SenderPhone(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), u"555");

    // Read: the description is written back, its pairs in key order.
    ASSERT_EQ(a->put_IsUnread(Platform::VARIANT_FALSE), Platform::S_OK) << Testing::ErrorDescription();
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
    EXPECT_EQ(context->get_FilterProperty(Bstr(u"Type"), &filter), Platform::E_NOTIMPL);
    EXPECT_EQ(context->putref_FilterProperty(Bstr(u"Type"), Variant(Bstr(u"x"))), Platform::E_NOTIMPL);
    ASSERT_EQ(context->DeleteMessage(1), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(b->get_Importance(&n), Platform::S_OK);
    EXPECT_EQ(DescriptionOf(vault_.Get(), u"u-7", u"{B}"), u"(none)");
    ASSERT_EQ(context->Refresh(), Platform::S_OK);
    ASSERT_EQ(context->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(StorageMessagingTest, ALogonReplacesTheContextAndARefusedOneLeavesNone)
{
    Store(u"u-8", u"{C}", u"Date=" + DateText(2026, 1, 2, 3, 4), "x");
    ComPtr<IMessagingContext> first = Logon(u"u-7", u"u-8"); // storage: the user id counts
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Refresh(), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(first->get_MessageCount(&count), Platform::S_OK);
    EXPECT_EQ(count, 1);

    // Mailboxes without a messaging server: the logon is refused, the earlier context gone.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), key), 0);
    ASSERT_EQ(key.SetDword("UsingExchangeServer", 1), 0);
    EXPECT_FALSE(Logon(u"alice", u"u-8", 1));
    EXPECT_TRUE(GetByName(s_.session.Get(), Bstr(u"MessagingContext")).IsEmpty());
    ASSERT_EQ(key.SetDword("UsingExchangeServer", 0), 0);
    EXPECT_TRUE(Logon(u"alice", u"u-8"));
}

} // namespace
} // namespace KELvo::Mail::Tests
