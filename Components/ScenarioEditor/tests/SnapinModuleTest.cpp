// The snap-in without the stores: the module's registration, the about object, the shared
// image lists, the node template's dispatch, menus and toolbar, the console document's
// scenario kind, the kind page and the error lookup window.
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ErrorLookupDlg.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditor.h"
#include "Components/ScenarioEditor/Snapin/ScenarioPages.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Components/ScenarioEditor/Snapin/SharedImages.h"
#include "Components/ScenarioEditor/tests/RecordingConsole.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/ImageHandles.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace KELvo::ScenarioEditor {
namespace {

// Initialised for its side effect: the call runs while the program starts up, ahead of the test
// bodies, because the kind page and the error lookup window further down are Qt widgets and need
// an application object before they are built. The value itself is not read.
static const bool g_app = Testing::UseOffscreenApplication();

using Platform::S_FALSE;
using Platform::S_OK;
namespace Reg = Platform::Registry;

// Takes ownership of a string handed out through a COM out pointer: it copies the text to UTF-8,
// then frees the buffer, so the caller must not touch the pointer afterwards. A null pointer
// becomes "<null>", which makes a missing text fail its comparison with a readable message instead
// of crashing the test.
std::string Text(Platform::Ui::LPOLESTR text)
{
    const std::string out = text ? Platform::Utf16ToUtf8(text) : std::string("<null>");
    Platform::CoTaskMemFree(text);
    return out;
}

// ---- Module ------------------------------------------------------------------------------

#ifdef KELVO_SCENARIO_EDITOR_MODULE
class SnapinModule : public Testing::TempStateRootTest {};

// The steps depend on each other: registration fills the classes key, the reads and the object
// creations rely on it, and the removal at the end is judged against the same key names.
TEST_F(SnapinModule, RegistersTheConsolesKeysAndKeepsTheSharedCategoryOnRemoval)
{
    // An ASSERT, since without a registered module the later lookups and creations would fail one
    // after another and hide the cause.
    ASSERT_EQ(Platform::RegisterModule(KELVO_SCENARIO_EDITOR_MODULE), S_OK);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    const std::string editor = "CLSID\\{33449695-1470-4AEB-BDE6-322FA7D2A86A}";
    const std::string about = "CLSID\\{354FC0DF-8757-4F29-AB65-8820D0AA7404}";
    struct Row {
        std::string key, name, value;
    };
    // An empty name reads the key's default value; the other names are named values. The about
    // object's two ProgID rows hold the same text, version suffix included, unlike the editor's,
    // whose version-independent name drops the ".1".
    const Row rows[] = {
        {editor, "", "Kelvo Auto-Attendant Snap-in"},
        {editor + "\\ProgID", "", "Kelvo.ScenarioEditor.1"},
        {editor + "\\VersionIndependentProgID", "", "Kelvo.ScenarioEditor"},
        {editor + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {editor + "\\TypeLib", "", "{BF1E7DCF-CBAA-44B9-B9B8-48D86CC63E95}"},
        {editor + "\\Snapin", "NameString", "Kelvo Auto Attendants"},
        {editor + "\\Snapin", "About", "{354FC0DF-8757-4F29-AB65-8820D0AA7404}"},
        {"Kelvo.ScenarioEditor\\CurVer", "", "Kelvo.ScenarioEditor.1"},
        {"Kelvo.ScenarioEditor.1\\CLSID", "", "{33449695-1470-4AEB-BDE6-322FA7D2A86A}"},
        {"Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", "409", "KELvo Components"},
        {about, "", "This snap-in allows administrator to manage auto-attendant applications for Kelvo Call Center Server"},
        {about + "\\ProgID", "", "KELvo.ScenarioEditorAbout.1"},
        {about + "\\VersionIndependentProgID", "", "KELvo.ScenarioEditorAbout.1"},
        {about + "\\InprocServer32", "ThreadingModel", "both"},
        {"KELvo.ScenarioEditorAbout.1\\CLSID", "", "{354FC0DF-8757-4F29-AB65-8820D0AA7404}"},
    };
    // A key that cannot be opened ends the test, while a wrong value is merely recorded, so one
    // run lists the differing values among the keys that exist.
    for (const Row& row : rows) {
        Reg::Key key;
        std::string value;
        ASSERT_EQ(classes.Open(row.key, key, Reg::KEY_READ), 0) << row.key;
        EXPECT_EQ(key.QueryString(row.name, value), 0) << row.key << " " << row.name;
        EXPECT_EQ(value, row.value) << row.key << " " << row.name;
    }
    // For these keys existence is the whole check: no value below them is read.
    for (const char* sub : {"\\Snapin\\StandAlone", "\\Snapin\\NodeTypes\\{09FF76A5-78D0-457d-87F5-30A175ABA083}",
                            "\\Snapin\\NodeTypes\\{06146302-25D8-4ebf-B5C9-CB001DED3F95}",
                            "\\Snapin\\NodeTypes\\{ECD28DFF-88AD-498f-832B-5D823037AFAF}",
                            "\\Snapin\\NodeTypes\\{1182F243-988F-4223-AA68-5F76C496E56B}",
                            "\\Implemented Categories\\{481900BB-3087-41CF-8D8F-0DAAB7CEA906}"}) {
        Reg::Key key;
        EXPECT_EQ(classes.Open(editor + sub, key, Reg::KEY_READ), 0) << sub;
    }
    // Asks the category manager's view rather than the raw key: the editor has to come back when
    // the classes of the console's snap-in category are enumerated, next to whatever else is
    // registered there.
    std::vector<Platform::CLSID> snapins;
    ASSERT_EQ(Platform::EnumClassesOfCategory(Platform::Ui::CATID_KelvoConsoleSnapins, &snapins), S_OK);
    EXPECT_NE(std::find(snapins.begin(), snapins.end(), CLSID_ScenarioEditor), snapins.end());

    // What the console makes of the classes: only the about object may be aggregated.
    Platform::ComPtr<Platform::IStream> outer = Platform::MakeMemoryStream();
    Platform::ComPtr<Platform::IUnknown> inner;
    // The stream's content plays no part; it is just a live COM object to pass as a non-null outer
    // unknown. IUnknown is the interface requested because COM allows an aggregated creation to
    // ask for no other.
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_ScenarioEditor, outer.Get(), Platform::CLSCTX_INPROC_SERVER,
                                         Platform::IID_IUnknown, inner.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_ScenarioEditorAbout, outer.Get(), Platform::CLSCTX_INPROC_SERVER,
                                         Platform::IID_IUnknown, inner.PutVoid()),
              S_OK);
    // Releases the aggregated about object while its outer stream is still alive and before the
    // module is unregistered, so no object made by the module outlives its registration.
    inner = nullptr;

    ASSERT_EQ(Platform::UnregisterModule(KELVO_SCENARIO_EDITOR_MODULE), S_OK);
    // Both the class keys and the ProgID keys have to go. An open that succeeds here means the
    // removal left a key behind.
    for (const std::string& gone : {editor, about, std::string("Kelvo.ScenarioEditor"), std::string("Kelvo.ScenarioEditor.1"),
                                    std::string("KELvo.ScenarioEditorAbout.1")}) {
        Reg::Key key;
        EXPECT_NE(classes.Open(gone, key, Reg::KEY_READ), 0) << gone << " stays";
    }
    // The category key is shared with other components, so removing this module must leave both
    // the key and its display name in place.
    Reg::Key category;
    std::string name;
    ASSERT_EQ(classes.Open("Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", category, Reg::KEY_READ), 0);
    EXPECT_EQ(category.QueryString("409", name), 0);
    EXPECT_EQ(name, "KELvo Components");
}
#endif

TEST(SnapinObjects, AboutTextsPicturesAndAComponentWithoutOutPointer)
{
    // Each getter allocates a new string into the same variable and Text frees it at once, so the
    // pointer is replaced before it is read again.
    auto about = CScenarioEditorAbout::Make();
    Platform::Ui::LPOLESTR text = nullptr;
    ASSERT_EQ(about->GetSnapinDescription(&text), S_OK);
    EXPECT_EQ(Text(text), "This snap-in allows administrator to manage auto-attendant applications for Kelvo Call Center Server");
    ASSERT_EQ(about->GetProvider(&text), S_OK);
    EXPECT_EQ(Text(text), "Vorquen");
    ASSERT_EQ(about->GetSnapinVersion(&text), S_OK);
    EXPECT_EQ(Text(text), "Auto-Attendant Snap-in Version 1.0");
    // A null out pointer has to be reported as E_POINTER, not written through.
    EXPECT_EQ(about->GetSnapinDescription(nullptr), Platform::E_POINTER);
    Platform::Ui::HICON icon = 0;
    ASSERT_EQ(about->GetSnapinImage(&icon), S_OK);
    EXPECT_EQ(Platform::Ui::ImageOf(icon).size(), QSize(32, 32));
    Platform::Ui::HBITMAP small = 0, open = 0, large = 0;
    Platform::Ui::COLORREF mask = 0;
    ASSERT_EQ(about->GetStaticFolderImage(&small, &open, &large, &mask), S_OK);
    EXPECT_EQ(Platform::Ui::ImageOf(small).size(), QSize(16, 16));
    // The open and the closed folder share one bitmap handle, so handles are compared here, not
    // pictures.
    EXPECT_EQ(open, small);
    EXPECT_EQ(Platform::Ui::ImageOf(large).size(), QSize(32, 32));
    // A COLORREF is laid out as 0x00BBGGRR, so this mask is pure green: blue 00, green FF, red 00.
    EXPECT_EQ(mask, 0x00FF00u);

    auto editor = CScenarioEditor::Make();
    EXPECT_EQ(editor->CreateComponent(nullptr), Platform::E_POINTER);
    Platform::CLSID clsid{};
    ASSERT_EQ(editor->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ScenarioEditor);
    Platform::Ui::LPOLESTR topic = nullptr;
    ASSERT_EQ(editor->GetHelpTopic(&topic), S_OK);
    // Compares the end of the path alone, which leaves the directory in front of it free to differ
    // between machines.
    EXPECT_TRUE(QString::fromStdString(Text(topic)).endsWith("/KelvoCallCenterServer"));
    // S_FALSE is a success code, so a SUCCEEDED test could not tell it from S_OK; the exact value
    // is what says there are no linked topics.
    EXPECT_EQ(editor->GetLinkedTopics(&topic), S_FALSE);
}

// The lists hang on a process-wide count that each attach raises and each detach lowers, both
// returning the new count. The test therefore needs a count of zero at its start: an earlier
// holder that had not detached would already fail the first assertion.
TEST(SnapinObjects, TheSharedImageListsAreMadeOnceForTwoAttachesAndFreedAtTheLast)
{
    ASSERT_EQ(SharedImages(), nullptr);
    EXPECT_EQ(AttachSharedImages(), 1);
    CSharedImageLists* first = SharedImages();
    ASSERT_NE(first, nullptr);
    // The picture is added between the two attaches on purpose. Were the second attach to build
    // new lists, the small list's count of 1 checked below would no longer hold.
    EXPECT_GE(first->AppendDefaultPicture(), 0);
    EXPECT_EQ(AttachSharedImages(), 2);
    EXPECT_EQ(SharedImages(), first) << "the second attach makes no new lists";
    EXPECT_EQ(first->SmallCount(), 1u);
    EXPECT_EQ(first->Large(0).size(), QSize(32, 32));
    EXPECT_EQ(DetachSharedImages(), 1);
    // One holder is left, so the lists must still be the same object; at a count of zero the
    // pointer becomes null.
    EXPECT_EQ(SharedImages(), first);
    EXPECT_EQ(DetachSharedImages(), 0);
    EXPECT_EQ(SharedImages(), nullptr);
}

// ---- Node template -----------------------------------------------------------------------

struct CProbeNode : CEditorNodeImpl<CProbeNode> {
    // Borrows the action node's type for the probe. 201 is the menu that the menu test below reads
    // through this class.
    static constexpr NodeClass kClass{kActionNodeType, u"1182F243-988F-4223-AA68-5F76C496E56B", 201, 0};
    std::vector<std::string> calls;
    std::map<long, long> states; // what the hook sets, by command
    // Returns the number of calls so far: 1 for the first, 2 for the second, and so on. Since each
    // call yields a different result, a test can tell a handler's own result, passed on by Notify,
    // from a fixed code.
    HRESULT Record(const char* name)
    {
        calls.emplace_back(name);
        return static_cast<HRESULT>(calls.size());
    }
    HRESULT OnViewChange(LPARAM, LPARAM) override { return Record("ViewChange"); }
    HRESULT OnPropertyChange(bool, LPARAM) override { return Record("PropertyChange"); }
    HRESULT OnColumnsChanged(LPARAM, LPARAM) override { return Record("ColumnsChanged"); }
    HRESULT OnColumnClick(LPARAM, LPARAM) override { return Record("ColumnClick"); }
    HRESULT OnContextHelp() override { return Record("ContextHelp"); }
    HRESULT OnShow(bool, HSCOPEITEM) override { return Record("Show"); }
    HRESULT OnExpand(bool, HSCOPEITEM) override { return Record("Expand"); }
    HRESULT OnAddImages(IImageList*, HSCOPEITEM) override { return Record("AddImages"); }
    HRESULT OnDblClick(LPARAM, LPARAM) override { return Record("DblClick"); }
    HRESULT OnInitOCX(LPARAM, LPARAM) override { return Record("InitOCX"); }
    HRESULT OnSelect(LPARAM, LPARAM) override { return Record("Select"); }
    HRESULT OnRename(LPARAM, LPARAM) override { return Record("Rename"); }
    HRESULT OnRefresh(LPARAM, LPARAM) override { return Record("Refresh"); }
    HRESULT OnDelete(LPARAM, LPARAM) override { return Record("Delete"); }
    HRESULT OnPreload(LPARAM, LPARAM) override { return Record("Preload"); }
    // A command without an entry in the map keeps the state it came with. The text changes for the
    // error lookup command alone, so a test sees both that the hook can rename an item and that
    // the others keep their resource text.
    void UpdateMenuState(long command, std::u16string& text, long& state) override
    {
        if (auto found = states.find(command); found != states.end()) state = found->second;
        if (command == ID_ERROR_LOOKUP) text = u"Look Up";
    }
};

TEST(NodeTemplate, EveryEventOfTheTableReachesItsHandlerAndAnyOtherIsNotImplemented)
{
    const std::pair<MMC_NOTIFY_TYPE, const char*> table[] = {
        {MMCN_ADD_IMAGES, "AddImages"},   {MMCN_COLUMN_CLICK, "ColumnClick"},     {MMCN_DBLCLICK, "DblClick"},
        {MMCN_DELETE, "Delete"},          {MMCN_EXPAND, "Expand"},                {MMCN_PROPERTY_CHANGE, "PropertyChange"},
        {MMCN_REFRESH, "Refresh"},        {MMCN_RENAME, "Rename"},                {MMCN_SELECT, "Select"},
        {MMCN_SHOW, "Show"},              {MMCN_VIEW_CHANGE, "ViewChange"},       {MMCN_CONTEXTHELP, "ContextHelp"},
        {MMCN_INITOCX, "InitOCX"},        {MMCN_PRELOAD, "Preload"},              {MMCN_COLUMNS_CHANGED, "ColumnsChanged"},
    };
    // One node serves the whole table, so the recorded calls add up: the first event must return 1
    // and the fifteenth 15.
    CProbeNode node;
    for (const auto& [event, handler] : table) {
        // Zeros and nulls are enough as arguments, because the probe's handlers record their name
        // and look at none of them.
        const HRESULT hr = node.Notify(event, 0, 0, nullptr, nullptr, CCT_SCOPE);
        ASSERT_FALSE(node.calls.empty());
        EXPECT_EQ(node.calls.back(), handler);
        EXPECT_EQ(hr, static_cast<HRESULT>(node.calls.size())) << "the handler's result is the result";
    }
    for (MMC_NOTIFY_TYPE other : {MMCN_CLICK, MMCN_ACTIVATE, MMCN_BTN_CLICK, MMCN_PASTE, MMCN_REMOVE_CHILDREN})
        EXPECT_EQ(node.Notify(other, 0, 0, nullptr, nullptr, CCT_SCOPE), Platform::E_NOTIMPL);
    // Still one call for each table row, so the unhandled events above reached no handler before
    // returning E_NOTIMPL.
    EXPECT_EQ(node.calls.size(), std::size(table));
}

// Stands in for the console's side of the menu callback. It copies each item's fields into its own
// strings and numbers, so a test can read them after AddMenuItems has returned, whatever happened
// to the caller's structure.
class MenuRecorder final : public Platform::ComObject<MenuRecorder, IContextMenuCallback> {
public:
    struct Item {
        std::u16string name, status;
        long command, point, flags;
    };
    std::vector<Item> items;
    HRESULT AddItem(CONTEXTMENUITEM* item) override
    {
        items.push_back({item->strName, item->strStatusBarText, item->lCommandID, item->lInsertionPointID, item->fFlags});
        return S_OK;
    }
};

TEST(NodeTemplate, MenuItemsGoOnlyToAllowedInsertionPointsWithTheirStatusTextsAndTheHooksChanges)
{
    CProbeNode node;
    // Set through the probe's map, so the grayed flag expected below can come from nowhere but the
    // UpdateMenuState hook.
    node.states[ID_SAVE_TO_DATABASE] = MF_GRAYED;
    auto none = MenuRecorder::Make();
    // Three insertion points are allowed at once, but not the top one, so the call must succeed
    // and still add nothing.
    long allowed = CCM_INSERTIONALLOWED_NEW | CCM_INSERTIONALLOWED_TASK | CCM_INSERTIONALLOWED_VIEW;
    ASSERT_EQ(node.AddMenuItems(none.Get(), &allowed, CCT_SCOPE), S_OK);
    EXPECT_TRUE(none->items.empty()) << "menu 201 has items only at the top";

    auto top = MenuRecorder::Make();
    allowed = CCM_INSERTIONALLOWED_TOP;
    ASSERT_EQ(node.AddMenuItems(top.Get(), &allowed, CCT_SCOPE), S_OK);
    ASSERT_EQ(top->items.size(), 3u) << "the separator is skipped";
    // The flags are those left after the hook ran: 0 where it set no state, MF_GRAYED for the save
    // command. "Look Up" is the text the hook put in place of the resource's.
    const std::tuple<std::u16string, long, long> expected[] = {
        {u"New &Auto-Attendant...", ID_NEW_AUTO_ATTENDANT, 0},
        {u"&Save to Database", ID_SAVE_TO_DATABASE, MF_GRAYED},
        {u"Look Up", ID_ERROR_LOOKUP, 0},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(top->items[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(top->items[i].command, std::get<1>(expected[i]));
        EXPECT_EQ(top->items[i].flags, std::get<2>(expected[i]));
        EXPECT_EQ(top->items[i].point, CCM_INSERTIONPOINTID_PRIMARY_TOP);
        // An item's status text is the resource string whose number equals the command's, so a
        // command id also picks a string.
        EXPECT_EQ(top->items[i].status, UiText16(static_cast<unsigned>(top->items[i].command)));
    }
    EXPECT_EQ(top->items[1].status, u"Save all Auto-Attendants to the database");

    // The root grays its commands until it has a scope item.
    CScenariosRootNode root;
    auto rootMenu = MenuRecorder::Make();
    // Uses the mask left from the call above, which allows the top insertion point. This root was
    // never inserted into a tree, hence the grayed items.
    ASSERT_EQ(root.AddMenuItems(rootMenu.Get(), &allowed, CCT_SCOPE), S_OK);
    ASSERT_EQ(rootMenu->items.size(), 3u);
    for (const auto& item : rootMenu->items) EXPECT_EQ(item.flags, MF_GRAYED) << Platform::Utf16ToUtf8(item.name);
}

TEST(NodeTemplate, TheRootsNodeTypeDisplayNameAndPagesOnlyForTheSnapinManager)
{
    const std::pair<const char16_t*, const char16_t*> kinds[] = {
        {kSystemKind, u"System Auto-Attendant Scenarios"},
        {kPersonalQueueKind, u"Agent's Personal Queue Scenarios"},
        {kOutboundKind, u"Outbound Campaign Scenarios"},
        {u"Elsewhere", u""},
    };
    // The last row is a kind the root does not know, for which the name is empty instead of
    // falling back to another kind's name.
    for (const auto& [kind, name] : kinds) {
        CScenariosRootNode root;
        root.SetKind(kind);
        EXPECT_EQ(root.Name(), name);
    }
    CScenariosRootNode root;
    Platform::ComPtr<IDataObject> object;
    // Follows the round trip the console makes: the node hands out a data object, and
    // NodeOfDataObject has to find the very same node from it.
    ASSERT_EQ(root.GetDataObject(object.Put(), CCT_SCOPE), S_OK);
    Platform::GUID type{};
    ASSERT_EQ(object->GetNodeType(&type), S_OK);
    EXPECT_EQ(type, kRootNodeType);
    EXPECT_EQ(std::u16string(CScenariosRootNode::kClass.nodeTypeText), u"09FF76A5-78D0-457d-87F5-30A175ABA083");
    CEditorNode* found = nullptr;
    DATA_OBJECT_TYPES kind{};
    ASSERT_EQ(NodeOfDataObject(object.Get(), nullptr, &found, &kind), S_OK);
    EXPECT_EQ(found, &root);
    // -3 is a marker in pointer form, not the address of an object. It must be recognised before
    // anything is called through it, and it gets a different error from the null pointer in the
    // next check.
    EXPECT_EQ(NodeOfDataObject(reinterpret_cast<IDataObject*>(std::intptr_t{-3}), nullptr, &found, &kind),
              Platform::E_NOTIMPL);
    EXPECT_EQ(NodeOfDataObject(nullptr, nullptr, &found, &kind), Platform::E_POINTER);
    EXPECT_EQ(root.QueryPagesFor(CCT_SNAPIN_MANAGER), S_OK);
    // S_FALSE tells the console there are no pages in the scope pane, as against S_OK for the
    // snap-in manager. Both are success codes, so exact values are compared.
    EXPECT_EQ(root.QueryPagesFor(CCT_SCOPE), S_FALSE);
    EXPECT_EQ(root.CreatePropertyPages(nullptr, 0, CCT_SCOPE), Platform::E_UNEXPECTED);
}

// ---- Console document --------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(Platform::IStream* stream)
{
    std::vector<std::uint8_t> bytes;
    Platform::ReadStreamBytes(stream, &bytes);
    return bytes;
}

// Appends one string as the stream holds it: a four-byte little-endian length in bytes, the UTF-16
// units low byte first, then a two-byte zero. For "Type" the length is (4 + 1) * 2 = 10, written
// as 0A 00 00 00 and followed by ten bytes; an empty text gives length 2 and the zero alone.
void PutText(std::vector<std::uint8_t>& out, std::u16string_view text)
{
    const std::uint32_t length = static_cast<std::uint32_t>((text.size() + 1) * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    for (char16_t c : text) out.insert(out.end(), {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)});
    out.insert(out.end(), {0, 0});
}

TEST(ConsoleDocument, APersonalQueueSnapinWritesItsKindByteForByteAndReadsItBack)
{
    auto editor = CScenarioEditor::Make();
    editor->Root()->SetKind(kPersonalQueueKind);
    Platform::ComPtr<Platform::IStream> stream = Platform::MakeMemoryStream();
    ASSERT_EQ(editor->Save(stream.Get(), 0), S_OK);
    // One entry: the count, the name, a two-byte 8 and the value. "PersonalQueue" has 13
    // characters, so its length field is 28 and the whole document is 4 + 14 + 2 + 32 = 52 bytes.
    std::vector<std::uint8_t> expected = {1, 0, 0, 0};
    PutText(expected, u"Type");
    expected.insert(expected.end(), {8, 0});
    PutText(expected, u"PersonalQueue");
    EXPECT_EQ(Bytes(stream.Get()), expected);
    EXPECT_EQ(expected[4], 10) << "the name's length counts its terminating zero";
    EXPECT_EQ(editor->IsDirty(), S_OK) << "a save that keeps the flag leaves the document dirty";
    // A new stream for the second save, so it does not write after the first one's bytes. The
    // argument 1 asks for the dirty flag to be cleared.
    Platform::ComPtr<Platform::IStream> again = Platform::MakeMemoryStream();
    ASSERT_EQ(editor->Save(again.Get(), 1), S_OK);
    EXPECT_EQ(editor->IsDirty(), S_FALSE);
    std::uint64_t size = 0;
    ASSERT_EQ(editor->GetSizeMax(&size), S_OK);
    // A fixed upper bound, not the size of this document, which is 52 bytes.
    EXPECT_EQ(size, 0x100000u);

    auto loaded = CScenarioEditor::Make();
    // Reads the bytes built by hand, not the stream that Save filled, so the reader is checked
    // against the format on its own.
    Platform::ComPtr<Platform::IStream> read = Platform::MakeMemoryStream(expected);
    ASSERT_EQ(loaded->Load(read.Get()), S_OK);
    EXPECT_EQ(loaded->Root()->Kind(), kPersonalQueueKind);
    EXPECT_EQ(loaded->IsDirty(), S_FALSE) << "reading leaves the flag as it was";
}

TEST(ConsoleDocument, AMissingOrEmptyKindOpensAsSystemAndAMalformedStreamFails)
{
    std::vector<std::uint8_t> empty = {1, 0, 0, 0};
    PutText(empty, u"Type");
    empty.insert(empty.end(), {8, 0});
    PutText(empty, u"");
    // Two ways to have no kind: a count of zero, and an entry whose value is the empty text.
    const std::vector<std::vector<std::uint8_t>> opensAsSystem = {{0, 0, 0, 0}, empty};
    for (const auto& bytes : opensAsSystem) {
        auto editor = CScenarioEditor::Make();
        // Starts from another kind, so ending on the system kind shows that Load set it and did
        // not merely leave a default alone.
        editor->Root()->SetKind(kOutboundKind);
        Platform::ComPtr<Platform::IStream> stream = Platform::MakeMemoryStream(bytes);
        EXPECT_EQ(editor->Load(stream.Get()), S_OK);
        EXPECT_EQ(editor->Root()->Kind(), kSystemKind);
    }
    std::vector<std::uint8_t> cut = {1, 0, 0, 0};
    PutText(cut, u"Type");
    // The value announces 28 bytes but a single character, two bytes, follows. The reader has to
    // fail here and not accept the part it got.
    cut.insert(cut.end(), {8, 0, 28, 0, 0, 0, 'P', 0});
    auto editor = CScenarioEditor::Make();
    Platform::ComPtr<Platform::IStream> stream = Platform::MakeMemoryStream(cut);
    EXPECT_TRUE(Platform::FAILED(editor->Load(stream.Get())));
}

// ---- Kind page and error lookup ----------------------------------------------------------

TEST(KindPage, StartsOnTheSystemKindAndSetsTheCheckedOneOnFinish)
{
    CScenariosRootNode root;
    // The root already has another kind, yet the page is expected to open on the system button: it
    // does not take its first choice from the root.
    root.SetKind(kOutboundKind);
    CScenarioKindPage page(&root, 0);
    page.OnSetActive();
    // The buttons carry their control numbers as object names, which is how the tests find them
    // whatever their captions say.
    auto* system = page.findChild<QRadioButton*>("225");
    auto* queue = page.findChild<QRadioButton*>("226");
    auto* outbound = page.findChild<QRadioButton*>("216");
    ASSERT_TRUE(system && queue && outbound);
    EXPECT_TRUE(system->isChecked());
    queue->click();
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(root.Kind(), kPersonalQueueKind);
    // Applying twice on the same page works, and the last checked button decides the root's kind.
    outbound->click();
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(root.Kind(), kOutboundKind);
}

TEST(ErrorLookup, EntriesAreSortedAClickSelectsItsNodeAndTheWindowComesBackEmpty)
{
    auto console = Testing::RecordingConsole::Make();
    CProbeNode owner;
    owner.SetConsole(console.Get());
    CErrorLookupDlg dialog(&owner);
    dialog.AddEntry("ignored", 9);
    EXPECT_FALSE(dialog.HasWindow()) << "filling without a window does nothing";
    dialog.Create(nullptr);
    ASSERT_TRUE(dialog.HasWindow());
    dialog.Clear();
    EXPECT_EQ(dialog.List()->count(), 0) << "an empty list is shown as an empty list";
    // Added in reverse order, so "a" before "b" in the list can come only from sorting. Each entry
    // must keep its own number through the sort: row 0 has to select 11, not 22.
    dialog.AddEntry("b", 22);
    dialog.AddEntry("a", 11);
    ASSERT_EQ(dialog.List()->count(), 2);
    EXPECT_EQ(dialog.List()->item(0)->text(), "a");
    EXPECT_EQ(dialog.List()->item(1)->text(), "b");
    dialog.List()->setCurrentRow(0);
    ASSERT_EQ(console->selected.size(), 1u);
    EXPECT_EQ(console->selected[0], 11);
    dialog.List()->setCurrentRow(1);
    EXPECT_EQ(console->selected.back(), 22);

    // Rejecting the dialog is what Qt does on Escape.
    dialog.Window()->reject();
    QCoreApplication::processEvents();
    // processEvents called outside a running event loop does not carry out deferred deletions, so
    // they are sent explicitly; otherwise the closed window could still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog.HasWindow()) << "Escape takes the window away";
    // The same dialog object must be able to make a second window, which starts without the two
    // earlier entries.
    dialog.Create(nullptr);
    ASSERT_TRUE(dialog.HasWindow());
    EXPECT_EQ(dialog.List()->count(), 0);
}

} // namespace
} // namespace KELvo::ScenarioEditor
