// Generic lines and the line lists: the user-dialable addresses and the child translators
// that follow them, the internal-address pool, and lookups on the virtual PBX's list and
// on a snapshot list.
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Works on lines of the generic class, put straight into the list of the virtual PBX instead of
// through a creator of a line kind. AddLine builds such a line from its core, the cases change it
// through the public interface, and Text and LinesAt turn the outcome into strings that tables can
// compare. The list's core is kept in lines_, because inserting entries and the pool of internal
// addresses are reached there.
class ToolkitGenericLineTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ToolkitDialPlanTest::SetUp();
        ComPtr<ICtkSwitchboardLines> lines;
        ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
        // The checked cast gives null for a list of another class, and the assertion after it then
        // ends the set-up.
        lines_ = dynamic_cast<CtkSwitchboardLines*>(CtkCoreOf(lines.Get()));
        ASSERT_TRUE(lines_);
    }

    // A line of the generic class in the virtual PBX's list, as a line creator makes one.
    ComPtr<ICtkSwitchboardGenericLine> AddLine(const char16_t* name, const char16_t* internalAddress)
    {
        ComPtr<ICtkSwitchboardGenericLine> line;
        // The core calls inside give no HRESULT of their own, so the boundary supplies one to
        // compare. On success it is the result of the final QueryInterface.
        EXPECT_EQ(Platform::ComBoundary([&] {
                      CCtkObjectBase* core = nullptr;
                      ComPtr<ICtkObject> made = Core().NewCtkObject(g_ctkGenericLineClass, &core);
                      // The line enters the list before Initialize gives it its name and internal
                      // address, so it is already an entry when these are written.
                      lines_->InsertEntry(-1, MakeNamedEntry(name, made));
                      static_cast<CCtkGenericLineCore&>(*core).Initialize(Bstr(name), Bstr(internalAddress));
                      return made->QueryInterface(IID_ICtkSwitchboardGenericLine, line.PutVoid());
                  }),
                  S_OK);
        return line;
    }
    static std::string Text(ICtkSwitchboardGenericLine* line, HRESULT (ICtkSwitchboardGenericLine::*get)(Bstr*))
    {
        Bstr text;
        // Other success codes than S_OK pass too. A null text becomes "<null>", which keeps it
        // apart from an empty one.
        EXPECT_TRUE(Platform::SUCCEEDED((line->*get)(&text)));
        return text.IsNull() ? "<null>" : text.Utf8();
    }
    // The names of the lines a translator reached by address lists; "<none>" without one.
    std::string LinesAt(const char16_t* address)
    {
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        if (switchboard_->GetChildAddressTranslator(Bstr(address), translator.Put()) != S_OK) return "<none>";
        ComPtr<ICtkSwitchboardGenericLines> lines;
        EXPECT_EQ(translator->get_Lines(lines.Put()), S_OK);
        std::int32_t count = 0;
        lines->get_Count(&count);
        std::string names;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            EXPECT_EQ(lines->get_Item(Variant(i), line.Put()), S_OK);
            names += (names.empty() ? "" : ",") + Text(line.Get(), &ICtkSwitchboardGenericLine::get_Name);
        }
        return names;
    }

    // This pointer holds no reference. The list must be kept alive by the connection's objects
    // once the local pointer of SetUp is gone.
    CtkSwitchboardLines* lines_ = nullptr;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitGenericLineTest);

TEST_P(ToolkitGenericLineTest, UserDialableAddressesBringTheirTranslatorsAlong)
{
    ComPtr<ICtkSwitchboardGenericLine> line = AddLine(u"Desk", u"90000004");
    using L = ICtkSwitchboardGenericLine;
    // The rows run on one line and build on each other. "201; 202, 201" shows both separators and
    // drops the repeated 201, and the first address becomes the dialable one. Setting "202" takes
    // the translator of 201 away. "20a" is refused and leaves the state of the row before. An
    // empty text brings the dialable address back to the internal one, 90000004.
    const struct {
        const char16_t* set;
        HRESULT result;
        const char* stored;
        const char* dialable;
        const char* at201;
        const char* at202;
    } steps[] = {
        {u"201; 202, 201", S_OK, "201,202", "201", "Desk", "Desk"},
        {u"202", S_OK, "202", "202", "<none>", "Desk"},
        {u"20a", E_INVALIDARG, "202", "202", "<none>", "Desk"},
        {u"", S_OK, "", "90000004", "<none>", "<none>"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(step.set));
        EXPECT_EQ(line->put_UserDialableAddresses(Bstr(step.set)), step.result);
        EXPECT_EQ(Text(line.Get(), &L::get_UserDialableAddresses), step.stored);
        EXPECT_EQ(Text(line.Get(), &L::get_DialableAddress), step.dialable);
        EXPECT_EQ(LinesAt(u"201"), step.at201);
        EXPECT_EQ(LinesAt(u"202"), step.at202);
    }

    EXPECT_EQ(line->put_UserDialableAddressArray(Variant(Bstr(u"301"))), E_INVALIDARG) << "a plain text is no array";
    Platform::SafeArray array(Platform::VT_VARIANT, 2);
    ASSERT_EQ(array.Put({0}, Variant(Bstr(u"301"))), S_OK);
    // The second element is a number on purpose: it is stored as text, giving "301,302".
    ASSERT_EQ(array.Put({1}, Variant(302)), S_OK);
    EXPECT_EQ(line->put_UserDialableAddressArray(Variant::FromArray(std::move(array))), S_OK);
    EXPECT_EQ(Text(line.Get(), &L::get_UserDialableAddresses), "301,302");
    EXPECT_EQ(Text(line.Get(), &L::get_PrimaryUserDialableAddress), "301");
    Variant read;
    ASSERT_EQ(line->get_UserDialableAddressArray(&read), S_OK);
    // The array read back holds variants again, but the 302 that went in as a number comes out as
    // text.
    EXPECT_EQ(read.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    ASSERT_TRUE(read.Array());
    ASSERT_EQ(read.Array()->Count(), 2u);
    EXPECT_EQ(read.Array()->Elements()[1].Str(), Bstr(u"302"));
    // Setting the addresses as an array brings the child translators along just as the text form
    // does.
    EXPECT_EQ(LinesAt(u"302"), "Desk");
}

TEST_P(ToolkitGenericLineTest, TranslatorsListEachLineOnce)
{
    ComPtr<ICtkSwitchboardGenericLine> line = AddLine(u"Desk", u"90000004");
    ComPtr<ICtkSwitchboardAddressTranslator2> child = Child(root_.Get(), u"5");
    EXPECT_EQ(child->AddLine(line.Get()), S_OK);
    // Adding the line again is no error; S_FALSE says that nothing changed.
    EXPECT_EQ(child->AddLine(line.Get()), S_FALSE);
    Bstr prefix;
    EXPECT_EQ(child->GetLinePrefix(line.Get(), &prefix), S_OK);
    // A line listed without a prefix answers an empty one with S_OK. After its removal the same
    // question fails with E_INVALIDARG.
    EXPECT_EQ(prefix, Bstr(u""));
    EXPECT_EQ(child->PutLinePrefix(line.Get(), Bstr(u"9E")), E_INVALIDARG);
    EXPECT_EQ(child->PutLinePrefix(line.Get(), Bstr(u"9w")), S_OK);
    EXPECT_EQ(child->GetLinePrefix(line.Get(), &prefix), S_OK);
    EXPECT_EQ(prefix, Bstr(u"9w"));
    ComPtr<IEnumCtkSwitchboardLine> listed;
    ASSERT_EQ(child->EnumerateLines(listed.Put()), S_OK);
    // Three are asked for and one is listed, so Next answers S_FALSE and the count, not the array
    // size, tells which entries are filled.
    ICtkSwitchboardGenericLine* items[3] = {};
    std::uint32_t fetched = 0;
    EXPECT_EQ(listed->Next(3, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    // Next hands out raw pointers with a reference each, which the caller has to release.
    for (std::uint32_t i = 0; i < fetched; ++i) items[i]->Release();
    EXPECT_EQ(child->RemoveLine(line.Get()), S_OK);
    EXPECT_EQ(child->RemoveLine(line.Get()), S_FALSE);
    EXPECT_EQ(child->GetLinePrefix(line.Get(), &prefix), E_INVALIDARG);
}

TEST_P(ToolkitGenericLineTest, TheLineListFindsNamesInAnyCaseTheSnapshotOnlyExactly)
{
    ComPtr<ICtkSwitchboardGenericLine> line = AddLine(u"Reception", u"90000001");
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardGenericLine> found;
    // The line is named "Reception"; the full list finds it in capitals, the snapshot further down
    // does not.
    EXPECT_EQ(lines->get_Item(Variant(Bstr(u"RECEPTION")), found.Put()), S_OK);
    EXPECT_EQ(lines->get_Item(Variant(Bstr(u"nobody")), found.Put()), Platform::DISP_E_BADINDEX);
    Bstr id;
    ASSERT_EQ(line->get_Identity(&id), S_OK);
    EXPECT_EQ(lines->get_Item(Variant(id), found.Put()), S_OK) << "the identity is the last key tried";

    ComPtr<ICtkSwitchboardAddressTranslator2> child = Child(root_.Get(), u"5");
    ASSERT_EQ(child->AddLine(line.Get()), S_OK);
    ComPtr<ICtkSwitchboardGenericLines> snapshot;
    ASSERT_EQ(child->get_Lines(snapshot.Put()), S_OK);
    EXPECT_EQ(snapshot->get_Item(Variant(Bstr(u"Reception")), found.Put()), S_OK);
    EXPECT_EQ(snapshot->get_Item(Variant(Bstr(u"RECEPTION")), found.Put()), Platform::DISP_E_BADINDEX);
    // Indexes start at 0 and the snapshot holds one line, so 1 is already out of range.
    EXPECT_EQ(snapshot->get_Item(Variant(1), found.Put()), Platform::DISP_E_BADINDEX);
}

TEST_P(ToolkitGenericLineTest, InternalAddressesComeFromThePoolAndGoBack)
{
    ComPtr<ICtkNumberingScheme> scheme;
    ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
    // With prefix 9 the pool hands out 9 and seven digits. A and B take 90000000 and 90000002; D
    // is no number and E has another prefix, so neither uses up an address.
    ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"9")), S_OK);
    AddLine(u"A", u"90000000");
    AddLine(u"B", u"90000002");
    AddLine(u"C", u"99999999999"); // beyond the pool: passed over
    AddLine(u"D", u"9000000x");
    AddLine(u"E", u"80000001");
    Bstr address;
    // The smallest free address is 90000001. No line is made with it, yet the pool counts it as
    // taken from here on.
    EXPECT_EQ(Platform::ComBoundary([&] { address = lines_->AllocateInternalAddress(); }), S_OK);
    EXPECT_EQ(address, Bstr(u"90000001"));
    EXPECT_EQ(Platform::ComBoundary([&] {
                  lines_->ReleaseInternalAddress(u"90000000");
                  // 80000003 lies outside prefix 9, so giving it back adds nothing. The returned
                  // 90000000 is the smallest again and goes out next.
                  lines_->ReleaseInternalAddress(u"80000003");
                  address = lines_->AllocateInternalAddress();
              }),
              S_OK);
    EXPECT_EQ(address, Bstr(u"90000000"));
    EXPECT_EQ(Platform::ComBoundary([&] { address = lines_->AllocateInternalAddress(); }), S_OK);
    // 90000000 and 90000001 were handed out and B holds 90000002, which leaves 90000003.
    EXPECT_EQ(address, Bstr(u"90000003"));
}

// What only the line kinds may do, and the references a new line does not have.
TEST_P(ToolkitGenericLineTest, TheGenericLineLeavesKindsTheirOwnParts)
{
    ComPtr<ICtkSwitchboardGenericLine> line = AddLine(u"Desk", u"90000004");
    std::int32_t type = 0;
    EXPECT_EQ(line->get_Type(&type), Platform::E_NOTIMPL);
    EXPECT_EQ(line->put_DialableAddress(Bstr(u"1")), Platform::E_ACCESSDENIED);
    EXPECT_EQ(line->put_PickupGroup(nullptr), Platform::E_ACCESSDENIED);
    EXPECT_EQ(line->put_Provider(nullptr), Platform::E_ACCESSDENIED);
    ComPtr<ICtkSwitchboardResourceProvider> provider;
    // A provider that was never set is an error, while a missing pickup group or translator is
    // answered with S_FALSE.
    EXPECT_EQ(line->get_Provider(provider.Put()), static_cast<HRESULT>(0x80040500u));
    ComPtr<ICtkSwitchboardPickupGroup> group;
    EXPECT_EQ(line->get_PickupGroup(group.Put()), S_FALSE) << "explicitly none";
    ComPtr<ICtkSwitchboardAddressTranslator2> translator;
    EXPECT_EQ(line->get_AddressTranslator(translator.Put()), S_FALSE);
    EXPECT_FALSE(translator);
    ASSERT_EQ(line->put_AddressTranslator(root_.Get()), S_OK);
    EXPECT_EQ(line->get_AddressTranslator(translator.Put()), S_OK);
    // Comparing the cores shows that both pointers lead to the same object, whichever interface
    // pointer the getter returns.
    EXPECT_EQ(CtkCoreOf(translator.Get()), CtkCoreOf(root_.Get()));

    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    // "desk" does find the line "Desk", which is why this fails as not implemented. An unknown
    // name gives S_FALSE, and the count below shows the line still there.
    EXPECT_EQ(lines->Remove(Variant(Bstr(u"desk"))), Platform::E_NOTIMPL) << "only a kind cleans a line away";
    EXPECT_EQ(lines->Remove(Variant(Bstr(u"nobody"))), S_FALSE);
    std::int32_t count = 0;
    EXPECT_EQ(lines->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST(ToolkitNumberPoolTest, IntervalsSplitAndMerge)
{
    CtkNumberPool pool;
    // Both ends belong to the pool, so it starts with 0 to 5. Taking out 2 leaves a gap in the
    // middle, and 0 and 5 shorten the ends. Adding them back in the same order restores 0 to 5,
    // and without 3 the pool gives 0, 1, 2, 4, 5.
    pool.Reset(0, 5);
    for (std::uint32_t n : {2u, 0u, 5u}) pool.Remove(n);
    std::vector<std::uint32_t> taken;
    for (std::uint32_t n : {2u, 0u, 5u}) pool.Add(n);
    pool.Remove(3);
    // Each call takes the number out of the pool as well as returning it, and the false answer of
    // an empty pool ends the loop.
    std::uint32_t number = 0;
    while (pool.TakeSmallest(&number)) taken.push_back(number);
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{0, 1, 2, 4, 5}));
    EXPECT_TRUE(pool.Empty());
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
