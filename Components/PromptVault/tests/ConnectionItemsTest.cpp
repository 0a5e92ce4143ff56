// Connections as clients use them: what the open flags give, the fallback over languages,
// working copies, commit and rollback with their file work, and releasing a connection
// with changes pending.
#include "Components/PromptVault/tests/VaultFixture.h"

namespace KELvo::PromptVault::Tests {
namespace {

// Seeds one small set of shared and owner's prompts, then drives the COM interfaces as a client
// would: connect as alice, open or list items, change them, and end the connection by commit,
// rollback or release. What a change did is judged mostly through a second, fresh connection,
// because the connection that made it sees its own pending state. File contents act as markers, so
// reading a file back tells which stored item an open led to. Releasing the last reference to a
// connection is itself a step under test, so the places where pointers are set to null or go out
// of scope matter.
class VaultConnectionTest : public VaultTest {
protected:
    void SetUp() override
    {
        VaultTest::SetUp();
        // The seeds cover one case each: Greeting is shared and alice has no version of it,
        // Russian exists only in 1049, and Mine belongs to alice alone. The counts and languages
        // expected in the tests below depend on exactly these three, so a new seed here changes
        // them.
        Seed(u"System", u"Voice", u"Greeting", 1033, "sys-en");
        Seed(u"System", u"Voice", u"Russian", 1049, "sys-ru");
        Seed(u"alice", u"Voice", u"Mine", 1033, "alice-mine");
    }
};

// Runs each row against a connection of its own. A row with hr other than S_OK stops after the
// error text; the others go on to compare content, status, language and whether the file differs
// from the committed one.
TEST_P(VaultConnectionTest, OpenFlagsDecideWhatAnOwnersConnectionGets)
{
    struct Case {
        std::int32_t flags;
        const char16_t* name;
        std::int32_t locale;
        HRESULT hr;
        const char* text;        // the error's description, or the file's content after the open
        MRItemStatus status = MRItemStatus_System;
        std::int32_t language = 1033;
        bool workingCopy = false; // a file other than the committed one
    };
    // Flags add up: 1 | 16 on Greeting is refused because a shared item needs flag 4 as well,
    // while 1 | 4 gives alice a copy with System's content and status Overriden. 1 | 8 on Mine
    // fails because without 16 an existing item may not be opened by a creating call. Flag 64 lets
    // Russian be found in 1049 though 1033 was asked for, and turns a complete miss into E_FAIL
    // instead of MR_E_NOT_EXISTS.
    const Case cases[] = {
        {0, u"Greeting", 1033, S_OK, "sys-en", MRItemStatus_System},
        {0, u"Mine", 1033, S_OK, "alice-mine", MRItemStatus_User},
        {0, u"Missing", 1033, MR_E_NOT_EXISTS, "Object not exists.\r\n"},
        {0, u"Greeting", 1031, MR_E_NOT_EXISTS, "Object not exists.\r\n"},
        {64, u"Russian", 1033, S_OK, "sys-ru", MRItemStatus_System, 1049},
        {64, u"Missing", 1033, E_FAIL, "Unspecified error\r\n"},
        {1 | 16, u"Greeting", 1033, MR_E_ACCESS_DENIED, "Access denied.\r\n"},
        {1 | 4, u"Greeting", 1033, S_OK, "sys-en", MRItemStatus_Overriden, 1033, true},
        {1 | 8, u"Mine", 1033, MR_E_ALREADY_EXISTS, "Object already exists.\r\n"},
        {1, u"Mine", 1033, S_OK, "alice-mine", MRItemStatus_User, 1033, true},
        {2, u"Mine", 1033, S_OK, "alice-mine", MRItemStatus_User},
        {1 | 16, u"Missing", 1033, MR_E_NOT_EXISTS, "Object not exists.\r\n"},
        {1 | 8 | 16, u"New", 1033, S_OK, "", MRItemStatus_User, 1033, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.name) + " flags " + std::to_string(k.flags));
        // Declared inside the loop so that each row's connection is released before the next row
        // starts, which discards its pending change. With one connection kept alive per row, the
        // row with flag 2 on Mine would be refused, as the row before it holds Mine for a change.
        ComPtr<IMRConnection> c = Connect(u"alice");
        ComPtr<IMRItem> item;
        ASSERT_EQ(c->OpenItem(k.flags, Bstr(u"Voice"), Bstr(k.name), k.locale, Bstr(), item.Put()), k.hr);
        if (FAILED(k.hr)) {
            EXPECT_FALSE(item);
            EXPECT_EQ(Testing::ErrorDescription(), k.text);
            continue;
        }
        EXPECT_EQ(ReadText(FileOf(item.Get())), k.text);
        MRItemStatus status;
        ASSERT_EQ(item->get_Status(&status), S_OK);
        EXPECT_EQ(status, k.status);
        std::int32_t language = 0;
        ASSERT_EQ(item->get_LanguageId(&language), S_OK);
        EXPECT_EQ(language, k.language);
        // The reader opens with flags 0 and so gets the committed file. It asks in k.language, not
        // k.locale, because without flag 64 there is no fallback and Russian would not be found in
        // 1033. For the row with 1 | 4 it still gets System's file, as alice's copy is not
        // committed.
        ComPtr<IMRConnection> reader = Connect(u"alice");
        ComPtr<IMRItem> committed;
        if (reader->OpenItem(0, Bstr(u"Voice"), Bstr(k.name), k.language, Bstr(), committed.Put()) == S_OK)
            EXPECT_EQ(FileOf(committed.Get()) != FileOf(item.Get()), k.workingCopy);
        else
            EXPECT_TRUE(k.workingCopy) << "only an item being made is not there for others";
    }
}

// The same open with -1 is made twice, and only the connection's default changes between them. Ten
// exists in language 10 alone, so it is missing while the default is 1033 and found once the
// default is 10.
TEST_P(VaultConnectionTest, ANegativeLocaleAsksForTheConnectionsDefaultLanguage)
{
    Seed(u"alice", u"Voice", u"Ten", 10, "ten");
    ComPtr<IMRConnection> c = Connect(u"alice");
    std::int32_t language = 0;
    ASSERT_EQ(c->get_DefaultLanguage(&language), S_OK);
    EXPECT_EQ(language, 1033) << "the owner has none of its own: System's";
    ComPtr<IMRItem> item;
    EXPECT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Ten"), -1, Bstr(), item.Put()), MR_E_NOT_EXISTS);
    ASSERT_EQ(c->put_DefaultLanguage(10), S_OK);
    EXPECT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Ten"), -1, Bstr(), item.Put()), S_OK);
}

TEST_P(VaultConnectionTest, AMissingFileFailsOnlyWhenTheFlagsAskForIt)
{
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    // The item's row stays while its file goes, so the opens below show that a plain open relies
    // on the row and looks at the disk only with flag 32.
    std::filesystem::remove(FileOf(item.Get()));
    EXPECT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    EXPECT_EQ(c->OpenItem(32, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), MR_E_FILE_NOT_EXISTS);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - CheckFileExists(init.file_name)");
    EXPECT_EQ(c->OpenItem(1 | 32, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK)
        << "a working copy is made whatever flag 32 says; with no old file nothing is copied";
}

TEST_P(VaultConnectionTest, CommitAndRollbackDoTheFileWorkTheDatabaseLists)
{
    // Opens Mine through a temporary connection on every call, so it reports the file committed at
    // that moment. It uses EXPECT_EQ because the ASSERT_ macros return without a value and cannot
    // stand in a lambda that returns a path.
    auto committedFile = [&] {
        ComPtr<IMRItem> item;
        EXPECT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
        return FileOf(item.Get());
    };
    const std::filesystem::path first = committedFile();

    // Rolled back: the working file goes, the committed one stays; the connection is over.
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path work = FileOf(item.Get());
    WriteText(work, "discarded");
    ASSERT_EQ(c->Rollback(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_EQ(ReadText(first), "alice-mine");
    VARIANT_BOOL valid = VARIANT_TRUE;
    ASSERT_EQ(c->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    // After a rollback without reconnection the connection is no longer valid: a commit that wants
    // to go on fails, a final commit has nothing left to do and succeeds, and a second rollback
    // fails.
    EXPECT_EQ(c->Commit(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    EXPECT_EQ(c->Rollback(VARIANT_FALSE), E_FAIL);

    // Committed: the item is its working file from now on, the old file is gone.
    c = Connect(u"alice");
    ASSERT_EQ(c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path second = FileOf(item.Get());
    WriteText(second, "v2");
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    // A commit without reconnection changes the item's file name, so a path taken before it is
    // stale. Here first is deleted and second becomes the committed file.
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(committedFile(), second);
    EXPECT_EQ(ReadText(second), "v2");

    // Committed with reconnection: the working file's content goes into the committed one,
    // the connection goes on, and its working file is discarded when it is released.
    c = Connect(u"alice");
    ASSERT_EQ(c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path third = FileOf(item.Get());
    WriteText(third, "v3");
    ASSERT_EQ(c->Commit(VARIANT_TRUE), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(committedFile(), second);
    EXPECT_EQ(ReadText(second), "v3");
    ASSERT_EQ(c->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    // Both references are dropped before the disk is checked, since the reconnected connection
    // still has its working file until then.
    item = nullptr;
    c = nullptr;
    EXPECT_FALSE(std::filesystem::exists(third));
    EXPECT_EQ(ReadText(second), "v3");
}

TEST_P(VaultConnectionTest, AConnectionReleasedWithChangesPendingDiscardsThem)
{
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> made, changed;
    // 25 is 1 + 8 + 16: a working file, for an item that is created when missing and opened when
    // present. Draft is therefore a new item, while Mine below is a change to an existing one;
    // release has to discard both kinds.
    ASSERT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(u"Draft"), 1033, Bstr(), made.Put()), S_OK);
    ASSERT_EQ(c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), changed.Put()), S_OK);
    const std::filesystem::path draft = FileOf(made.Get()), work = FileOf(changed.Get());
    WriteText(draft, "draft");
    WriteText(work, "change");
    ASSERT_EQ(made->put_DisplayName(Bstr(u"A draft")), S_OK) << Testing::ErrorDescription();
    made = nullptr;
    changed = nullptr;
    c = nullptr;
    EXPECT_FALSE(std::filesystem::exists(draft));
    EXPECT_FALSE(std::filesystem::exists(work));
    ComPtr<IMRItem> item;
    // Not only the file but the new item itself must be gone, including the display name that was
    // set on it successfully.
    EXPECT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Draft"), 1033, Bstr(), item.Put()), MR_E_NOT_EXISTS);
}

TEST_P(VaultConnectionTest, AnItemHasOneChangeAtATime)
{
    // Both connections belong to alice, which shows that a pending change is held by a connection
    // and not by its owner.
    ComPtr<IMRConnection> first = Connect(u"alice"), second = Connect(u"alice");
    ComPtr<IMRItem> item;
    ASSERT_EQ(first->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    ComPtr<IMRItem> other;
    // Flag 2 asks for no working file, yet it counts as a change and is refused like flag 1 would
    // be. After the first connection commits, the same call succeeds at the end of the test.
    EXPECT_EQ(second->OpenItem(2, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), other.Put()), MR_E_ACCESS_DENIED);
    EXPECT_EQ(second->DeleteItem(Bstr(u"Voice"), Bstr(u"Mine"), 1033, VARIANT_FALSE), MR_E_ACCESS_DENIED);
    EXPECT_EQ(second->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), other.Put()), S_OK)
        << "reading sees the committed item";
    EXPECT_EQ(ReadText(FileOf(other.Get())), "alice-mine");
    ASSERT_EQ(first->Commit(VARIANT_FALSE), S_OK);
    EXPECT_EQ(second->OpenItem(2, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), other.Put()), S_OK);
}

TEST_P(VaultConnectionTest, ListsEnumeratorsAndDeletedItemsFollowTheirRules)
{
    // With the fixture's seeds alice now sees five items: Greeting, Mine and Other in 1033,
    // Russian and Mine in 1049. All counts below follow from this list.
    Seed(u"alice", u"Voice", u"Mine", 1049, "ru");
    Seed(u"alice", u"Voice", u"Other", 1033, "other");
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItems> items;
    ASSERT_EQ(c->get_Items(Bstr(u"Voice"), Bstr(), 1033, items.Put()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3) << "Greeting (System), Mine and Other in 1033";
    // In a listing -1 means every language, unlike in OpenItem, where it stands for the default
    // one: the count is 5, not 3. An empty pattern, as in the call above, lists the same as "%".
    ASSERT_EQ(c->get_Items(Bstr(u"Voice"), Bstr(u"%"), -1, items.Put()), S_OK);
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 5);
    ComPtr<IMRItem> item;
    // Indexes start at 0, so with five items 4 is the last valid one and 5 is out of range.
    EXPECT_EQ(items->get_Item(5, item.Put()), E_INVALIDARG);
    ASSERT_EQ(c->get_Items(Bstr(u"Voice"), Bstr(u"M%"), -1, items.Put()), S_OK);
    ASSERT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    ASSERT_EQ(c->get_Items(Bstr(u"Voice"), Bstr(u"%"), -1, items.Put()), S_OK);
    MRItemInfo infos[2];
    std::int32_t length = 0;
    // The array has room for two of the five items; the call fills that many and reports 2 as the
    // length.
    ASSERT_EQ(items->_ItemInfos(2, &length, infos), S_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(infos[0].strName.Utf8(), "Greeting");
    EXPECT_EQ(items->_ItemInfos(2, nullptr, infos), E_INVALIDARG);
    Variant v;
    EXPECT_EQ(items->get_ItemInfos(&v), E_NOTIMPL);

    ComPtr<IEnumMRItem> e;
    ASSERT_EQ(c->EnumerateItems(Bstr(u"Voice"), Bstr(), 1033, e.Put()), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE) << "the position stays at 2";
    IMRItem* got[5];
    std::uint32_t fetched = 0;
    // One item is left from position 2 of 3, so five requested give one fetched and S_FALSE. Had
    // the refused Skip moved on, nothing would be fetched.
    EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    // Next hands out raw pointers that carry a reference each, so whatever was fetched must be
    // released here by hand. Only the first fetched entries of the array are set.
    got[0]->Release();
    // The count pointer is required even when a single item is asked for.
    EXPECT_EQ(e->Next(1, got, nullptr), E_POINTER);
    ComPtr<IEnumMRItem> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(clone->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u) << "a clone starts at 0";
    for (std::uint32_t i = 0; i < fetched; ++i) got[i]->Release();

    // Deleted through the item: detached, its file stays until the commit.
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Other"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path file = FileOf(item.Get());
    ASSERT_EQ(item->Delete(), S_OK) << Testing::ErrorDescription();
    Bstr name;
    // After Delete the name getter reports the item as missing, but the status and the data the
    // object already holds can still be read, so a client can tell what it deleted.
    EXPECT_EQ(item->get_Name(&name), MR_E_NOT_EXISTS);
    MRItemStatus status;
    EXPECT_EQ(item->get_Status(&status), S_OK);
    MRItemInfo info;
    EXPECT_EQ(item->get_Data(&info), S_OK);
    EXPECT_EQ(info.strName.Utf8(), "Other");
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Connect(u"alice")->DeleteItem(Bstr(u"Voice"), Bstr(u"Greeting"), 1033, VARIANT_TRUE), MR_E_ACCESS_DENIED)
        << "a shared prompt is System's";
}

// Covers what ReOpen does to an item already open, and which setters stay within the object and
// which reach the store.
TEST_P(VaultConnectionTest, ReopenAndTheItemsOwnCopiesOfItsFields)
{
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(1, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path work = FileOf(item.Get());
    EXPECT_EQ(item->ReOpen(0), S_OK);
    EXPECT_EQ(item->ReOpen(3), S_OK);
    EXPECT_EQ(FileOf(item.Get()), work) << "opened with flag 1 already: nothing happens";

    // A shared item listed for alice and reopened becomes alice's own copy.
    ComPtr<IMRItem> shared;
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Greeting"), 1033, Bstr(), shared.Put()), S_OK);
    // ReOpen with flag 1 alone is enough to make the own copy, whereas OpenItem needs flag 4 for
    // it. The object itself changes: its status and file are those of the copy afterwards, filled
    // with System's content.
    ASSERT_EQ(shared->ReOpen(1), S_OK) << Testing::ErrorDescription();
    MRItemStatus status;
    ASSERT_EQ(shared->get_Status(&status), S_OK);
    EXPECT_EQ(status, MRItemStatus_Overriden);
    EXPECT_EQ(ReadText(FileOf(shared.Get())), "sys-en");
    EXPECT_NE(FileOf(shared.Get()).parent_path().filename(), "System");

    DATE date = 0;
    ASSERT_EQ(item->get_LastModificationDate(&date), S_OK);
    // The new date is put on this object only. The other connection below still reads the date
    // from before.
    ASSERT_EQ(item->put_LastModificationDate(12.5), S_OK);
    ComPtr<IMRItem> again;
    ASSERT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), again.Put()), S_OK);
    DATE stored = 0;
    ASSERT_EQ(again->get_LastModificationDate(&stored), S_OK);
    EXPECT_EQ(stored, date);

    // Texts are changed only through a connection that holds the item for a change.
    EXPECT_EQ(again->put_DisplayName(Bstr(u"x")), MR_E_NOT_OPEN);
    EXPECT_EQ(Testing::ErrorDescription(), "Object not open.\r\n");
    ASSERT_EQ(item->put_Description(Bstr(u"described")), S_OK);
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), again.Put()), S_OK);
    Bstr description;
    ASSERT_EQ(again->get_Description(&description), S_OK);
    EXPECT_EQ(description.Utf8(), "described");
}

// TEST_P only defines the test bodies; they run once the suite is instantiated with its
// parameters, so a new fixture needs a line like this too.
KELVO_VAULT_ON_BOTH_BACKENDS(VaultConnectionTest);

} // namespace
} // namespace KELvo::PromptVault::Tests
