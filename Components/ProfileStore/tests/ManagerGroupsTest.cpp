// Group objects: values through several objects of one group, removal and revival,
// batches, folder objects, folder collections and enumerators, backup and restore.
#include "Components/ProfileStore/tests/ManagerFixture.h"

#include "Platform/Com/Enum.h"

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;
using Security::CPeerTokenScope;

class ManagerGroups : public ManagerTest {};

const std::string kNotDeleted = "Assertion failed - m_bNotDeletedYet";

TEST_P(ManagerGroups, ObjectsOfOneGroupShareItsValuesAndANeverWrittenPropertyIsEmpty)
{
    ComPtr<IPropertyGroup> first = Group(u"Shared"), second = Group(u"Shared");
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_TRUE(Read(first.Get(), u"F", u"P").IsEmpty());
    ASSERT_EQ(first->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(2.7)), S_OK);
    EXPECT_EQ(Read(second.Get(), u"F", u"P"), Variant(std::int32_t{3}));
    Variant unused;
    EXPECT_EQ(first->GetPropertyValue(RM_READ, Bstr(u"F"), Bstr(u"P"), nullptr), E_INVALIDARG);
    // The update mode reads as the plain one does.
    EXPECT_EQ(first->GetPropertyValue(RM_UPDATE, Bstr(u"F"), Bstr(u"P"), &unused), S_OK);
    EXPECT_EQ(unused, Variant(std::int32_t{3}));
    Bstr name;
    EXPECT_EQ(first->get_name(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "Shared");
}

TEST_P(ManagerGroups, RemovedGroupObjectsRefuseWritesUntilTheGroupIsOpenedAgain)
{
    ComPtr<IPropertyGroup> old = Group(u"Carol"), otherCase = Group(u"CAROL");
    ASSERT_EQ(old->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
    {
        CPeerTokenScope call(AdminCaller());
        ASSERT_EQ(manager_->RemoveGroup(Bstr(u"Carol")), S_OK);
    }
    for (auto refused : std::initializer_list<std::function<HRESULT()>>{
             [&] { return old->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{2})); },
             [&] { return old->EraseProperty(Bstr(u"F"), Bstr(u"P")); },
             [&] { return old->BeginBatch(); },
         }) {
        EXPECT_EQ(refused(), E_INVALIDARG);
        EXPECT_EQ(LastErrorDescription(), kNotDeleted);
    }
    // Reads still work, and the rows are gone.
    EXPECT_TRUE(Read(old.Get(), u"F", u"P").IsEmpty());
    // An object whose name differs in case alone was not told.
    EXPECT_EQ(otherCase->PutPropertyValue(Bstr(u"F"), Bstr(u"Q"), Variant(std::int32_t{3})), S_OK);

    ComPtr<IPropertyGroup> reopened = Group(u"Carol");
    EXPECT_EQ(old->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{4})), S_OK);
    EXPECT_EQ(Read(reopened.Get(), u"F", u"P"), Variant(std::int32_t{4}));
}

TEST_P(ManagerGroups, BatchesCommitOrRollBackAllTheirWritesTogether)
{
    ComPtr<IPropertyGroup> batch = Group(u"Shared"), outside = Group(u"Shared");
    ASSERT_EQ(outside->PutPropertyValue(Bstr(u"F"), Bstr(u"A"), Variant(std::int32_t{0})), S_OK);
    for (bool commit : {false, true}) {
        ASSERT_EQ(batch->BeginBatch(), S_OK);
        ASSERT_EQ(batch->PutPropertyValue(Bstr(u"F"), Bstr(u"A"), Variant(std::int32_t{1})), S_OK);
        ASSERT_EQ(batch->PutPropertyValue(Bstr(u"F"), Bstr(u"B"), Variant(Bstr(u"two"))), S_OK);
        ASSERT_EQ(batch->PutPropertyValue(Bstr(u"G"), Bstr(u"C"), Variant(true)), S_OK);
        // The batch reads its own writes.
        EXPECT_EQ(Read(batch.Get(), u"F", u"A"), Variant(std::int32_t{1}));
        ASSERT_EQ(commit ? batch->EndBatch() : batch->AbortBatch(), S_OK);
        EXPECT_EQ(Read(outside.Get(), u"F", u"A"), Variant(std::int32_t{commit ? 1 : 0})) << commit;
        EXPECT_EQ(Read(outside.Get(), u"F", u"B"), commit ? Variant(Bstr(u"two")) : Variant()) << commit;
        EXPECT_EQ(Read(outside.Get(), u"G", u"C"), commit ? Variant(true) : Variant()) << commit;
    }
}

TEST_P(ManagerGroups, BatchCallsOutOfTurnFail)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    EXPECT_EQ(group->EndBatch(), E_FAIL);
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - m_pTranObj.get()");
    EXPECT_EQ(group->AbortBatch(), E_FAIL);
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - m_pTranObj.get()");
    ASSERT_EQ(group->BeginBatch(), S_OK);
    EXPECT_EQ(group->BeginBatch(), E_FAIL);
    EXPECT_EQ(LastErrorDescription(), "Assertion failed - !m_pTranObj.get()");
    // The first batch is still open and still works.
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{5})), S_OK);
    EXPECT_EQ(group->EndBatch(), S_OK);
    EXPECT_EQ(Read(Group(u"Shared").Get(), u"F", u"P"), Variant(std::int32_t{5}));
}

TEST_P(ManagerGroups, AGroupReleasedWithAnOpenBatchRollsItBack)
{
    {
        ComPtr<IPropertyGroup> group = Group(u"Shared");
        ASSERT_EQ(group->BeginBatch(), S_OK);
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{9})), S_OK);
    }
    EXPECT_TRUE(Read(Group(u"Shared").Get(), u"F", u"P").IsEmpty());
}

TEST_P(ManagerGroups, AFailedWriteInsideABatchLeavesItOpenWithEarlierWrites)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    ASSERT_EQ(group->BeginBatch(), S_OK);
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"A"), Variant(std::int32_t{1})), S_OK);
    EXPECT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"B"), Variant::Null()), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(group->EndBatch(), S_OK);
    ComPtr<IPropertyGroup> other = Group(u"Shared");
    EXPECT_EQ(Read(other.Get(), u"F", u"A"), Variant(std::int32_t{1}));
    EXPECT_TRUE(Read(other.Get(), u"F", u"B").IsEmpty());
}

TEST_P(ManagerGroups, WithOneSessionAThreadHoldingABatchIsRefusedAnotherAtOnce)
{
    manager_ = nullptr; // the database object goes with its last reference
    FakeSettingsState::Instance().sessionLimit = 1;
    manager_ = MakeManager();
    ASSERT_TRUE(manager_);
    ComPtr<IPropertyGroup> batch = Group(u"Shared"), other = Group(u"Shared");
    ASSERT_EQ(batch->BeginBatch(), S_OK);
    // Waiting could only end when this very thread gave its session back.
    EXPECT_EQ(other->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), kSessionWaitFailed);
    Variant value;
    EXPECT_EQ(other->GetPropertyValue(RM_READ, Bstr(u"F"), Bstr(u"P"), &value), kSessionWaitFailed);
    // The batch's own object keeps working on its session.
    ASSERT_EQ(batch->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{2})), S_OK);
    ASSERT_EQ(batch->EndBatch(), S_OK);
    EXPECT_EQ(Read(other.Get(), u"F", u"P"), Variant(std::int32_t{2}));
}

TEST_P(ManagerGroups, ErasingAPropertyOrAWholeFolder)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    for (const char16_t* name : {u"A", u"B"}) {
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(name), Variant(std::int32_t{1})), S_OK);
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"G"), Bstr(name), Variant(std::int32_t{1})), S_OK);
    }
    ASSERT_EQ(group->EraseProperty(Bstr(u"F"), Bstr(u"A")), S_OK);
    EXPECT_TRUE(Read(group.Get(), u"F", u"A").IsEmpty());
    EXPECT_FALSE(Read(group.Get(), u"F", u"B").IsEmpty());
    ComPtr<IPropertyFolder> folder;
    ASSERT_EQ(group->get_folder(Bstr(u"G"), folder.Put()), S_OK);
    ASSERT_EQ(folder->Erase(Bstr(u"")), S_OK);
    EXPECT_TRUE(Read(group.Get(), u"G", u"A").IsEmpty());
    EXPECT_TRUE(Read(group.Get(), u"G", u"B").IsEmpty());
    EXPECT_FALSE(Read(group.Get(), u"F", u"B").IsEmpty());
}

TEST_P(ManagerGroups, FolderObjectsPassTheirCallsToTheGroup)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    ComPtr<IPropertyFolder> folder;
    ASSERT_EQ(group->get_folder(Bstr(u"Prefs"), folder.Put()), S_OK);
    ASSERT_EQ(folder->put_Property(Bstr(u"Volume"), Variant(std::int32_t{11})), S_OK);
    ASSERT_EQ(folder->put_Property(Bstr(u"Name"), Variant(Bstr(u"x"))), S_OK);
    Variant value;
    ASSERT_EQ(folder->get_Property(Bstr(u"Volume"), &value), S_OK);
    EXPECT_EQ(value, Variant(std::int32_t{11}));
    EXPECT_EQ(Read(group.Get(), u"Prefs", u"Name"), Variant(Bstr(u"x")));

    ComPtr<IUnknown> names;
    ASSERT_EQ(folder->get__NewEnum(names.Put()), S_OK);
    ComPtr<IEnumVARIANT> items;
    ASSERT_EQ(names->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
    std::vector<std::string> listed;
    Variant item;
    while (items->Next(1, &item, nullptr) == S_OK) listed.push_back(item.Str().Utf8());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Name", "Volume"}));

    ComPtr<IPropertyGroup> parent;
    ASSERT_EQ(folder->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(parent.Get(), group.Get());
    tagREAD_MODES mode = RM_UPDATE;
    ASSERT_EQ(folder->get_ReadMode(&mode), S_OK);
    EXPECT_EQ(mode, RM_READ);
    EXPECT_EQ(folder->put_ReadMode(RM_UPDATE), S_OK);
    EXPECT_EQ(folder->put_ReadMode(static_cast<tagREAD_MODES>(2)), E_INVALIDARG);
    ASSERT_EQ(folder->get_ReadMode(&mode), S_OK);
    EXPECT_EQ(mode, RM_UPDATE);
    ASSERT_EQ(folder->get_Property(Bstr(u"Volume"), &value), S_OK);
    EXPECT_EQ(value, Variant(std::int32_t{11}));
}

TEST_P(ManagerGroups, FolderCollectionsAndEnumeratorsAreSnapshots)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    for (const char16_t* folder : {u"Alpha", u"Beta"})
        ASSERT_EQ(group->PutPropertyValue(Bstr(folder), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
    ComPtr<IPropertyFolders> folders;
    ASSERT_EQ(group->get_Folders(folders.Put()), S_OK);
    ComPtr<IEnumFolder> enumerator;
    ASSERT_EQ(group->EnumerateFolders(enumerator.Put()), S_OK);
    // Later changes are not seen by what was made before them.
    ASSERT_EQ(group->PutPropertyValue(Bstr(u"Gamma"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);

    std::int32_t count = 0;
    ASSERT_EQ(folders->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IPropertyFolder> folder;
        ASSERT_EQ(folders->get_Item(i, folder.Put()), S_OK);
        Bstr name;
        folder->get_name(&name);
        names.push_back(name.Utf8());
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "Beta"}));
    ComPtr<IPropertyFolder> none;
    EXPECT_EQ(folders->get_Item(count, none.Put()), E_INVALIDARG);
    EXPECT_EQ(folders->get_Item(-1, none.Put()), E_INVALIDARG);
    EXPECT_EQ(folders->get_Item(0, nullptr), E_POINTER);
    EXPECT_EQ(folders->get_Count(nullptr), E_POINTER);

    struct ExistsCase {
        const char16_t* name;
        VARIANT_BOOL expected;
    } cases[] = {{u"Alpha", VARIANT_TRUE}, {u"alpha", VARIANT_FALSE}, {u"Gamma", VARIANT_FALSE}};
    for (const auto& c : cases) {
        VARIANT_BOOL exists = 7;
        ASSERT_EQ(folders->Exists(Bstr(c.name), &exists), S_OK);
        EXPECT_EQ(exists, c.expected) << Utf16ToUtf8(c.name);
    }

    // The collection's own enumerator hands out the folders as dispatch values.
    ComPtr<IUnknown> items;
    ASSERT_EQ(folders->get__NewEnum(items.Put()), S_OK);
    ComPtr<IEnumVARIANT> variants;
    ASSERT_EQ(items->QueryInterface(IID_IEnumVARIANT, variants.PutVoid()), S_OK);
    Variant item;
    ASSERT_EQ(variants->Next(1, &item, nullptr), S_OK);
    EXPECT_EQ(item.Type(), VT_DISPATCH);

    // IEnumFolder: Next past the end, Skip, Clone at the same position.
    IPropertyFolder* got[3] = {};
    std::uint32_t fetched = 9;
    EXPECT_EQ(enumerator->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (std::uint32_t i = 0; i < fetched; ++i) got[i]->Release();
    EXPECT_EQ(enumerator->Next(2, got, nullptr), E_POINTER);
    ASSERT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(enumerator->Skip(1), S_OK);
    ComPtr<IEnumFolder> clone;
    ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    Bstr second;
    got[0]->get_name(&second);
    got[0]->Release();
    EXPECT_EQ(second.Utf8(), names[1]);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
}

TEST_P(ManagerGroups, BackupAndRestoreRoundTheValueThroughItsText)
{
    ComPtr<IPropertyGroup> group = Group(u"Shared");
    struct Case {
        const char* what;
        Variant value;
        const char* text;
    } cases[] = {
        {"number", Variant(std::int32_t{-2147483647 - 1}), "D-2147483648"},
        {"true", Variant(true), "B1"},
        {"false", Variant(false), "B0"},
        {"text", Variant(Bstr(u"hello ")), "Shello "},
        {"empty text", Variant(Bstr(u"")), "S"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(group->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), c.value), S_OK) << c.what;
        Bstr text;
        ASSERT_EQ(group->BackupProperty(Bstr(u"F"), Bstr(u"P"), &text), S_OK) << c.what;
        EXPECT_EQ(text.Utf8(), c.text) << c.what;
        ASSERT_EQ(group->EraseProperty(Bstr(u"F"), Bstr(u"P")), S_OK);
        ASSERT_EQ(group->RestoreProperty(Bstr(u"F"), Bstr(u"P"), text), S_OK) << c.what;
        EXPECT_EQ(Read(group.Get(), u"F", u"P"), c.value) << c.what;
    }
    Bstr text(u"stale");
    ASSERT_EQ(group->BackupProperty(Bstr(u"F"), Bstr(u"Never"), &text), S_OK);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(group->BackupProperty(Bstr(u"F"), Bstr(u"P"), nullptr), E_INVALIDARG);
    EXPECT_EQ(group->RestoreProperty(Bstr(u"F"), Bstr(u"P"), Bstr()), E_INVALIDARG);
    EXPECT_EQ(group->RestoreProperty(Bstr(u"F"), Bstr(u"P"), Bstr(u"")), E_ABORT);
    EXPECT_EQ(group->RestoreProperty(Bstr(u"F"), Bstr(u"P"), Bstr(u"d1")), E_ABORT);
    EXPECT_EQ(LastErrorDescription(), "Not supported property type");
    // Through a folder, inside a batch: the backup reads the batch's own write.
    ComPtr<IPropertyFolder> folder;
    ASSERT_EQ(group->get_folder(Bstr(u"F"), folder.Put()), S_OK);
    ASSERT_EQ(group->BeginBatch(), S_OK);
    ASSERT_EQ(folder->RestoreProperty(Bstr(u"Q"), Bstr(u"D42")), S_OK);
    ASSERT_EQ(folder->BackupProperty(Bstr(u"Q"), &text), S_OK);
    EXPECT_EQ(text.Utf8(), "D42");
    ASSERT_EQ(group->EndBatch(), S_OK);
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(ManagerGroups);

} // namespace
} // namespace KELvo::ProfileStore::Tests
