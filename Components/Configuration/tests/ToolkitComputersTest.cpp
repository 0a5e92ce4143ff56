// The computers list of a line: element names made from "Computer" and the smallest free
// number, positions for every lookup and removal, and a removed computer that a client
// still holds.
#include "Components/Configuration/SettingsKit/CtkComputers.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

#include <map>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Each test starts with an empty computers list below a fresh configuration object. The list is
// driven through its COM interface, and the results are read back from the configuration objects
// beneath it, so both the interface and the stored form are checked.
class ToolkitComputersTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the next line already needs Core() and its
        // configuration object.
        ToolkitDialPlanTest::SetUp();
        ASSERT_EQ(Core().Config()->CreateObject(Bstr(u"Phone"), Bstr(u""), Bstr(), owner_.Put()), S_OK);
        computers_ = Open();
        // Open() reports a failure without stopping, so it can return null. A fatal failure here
        // makes GoogleTest skip the test body, which uses computers_ unchecked.
        ASSERT_TRUE(computers_);
    }

    // The list as a line opens it: under "__Computers", made on the first request.
    ComPtr<ICtkComputers> Open()
    {
        // Filled by QueryInterface inside the lambda, so the caller gets its own reference before
        // the local list pointer is released.
        ComPtr<ICtkComputers> computers;
        EXPECT_EQ(Platform::ComBoundary([&] {
                      ComPtr<ICtkObject> list =
                          Core().GetOrCreateCtkObjectFromProperty(owner_.Get(), u"__Computers", &g_ctkComputersClass);
                      return list->QueryInterface(IID_ICtkComputers, computers.PutVoid());
                  }),
                  S_OK)
            << ErrorDescription().Utf8();
        return computers;
    }
    ComPtr<ICtkComputer> Add(const char16_t* name)
    {
        // Stays null when AddNew fails, because EXPECT_EQ lets the test go on. Nothing here
        // requires the name to be unique.
        ComPtr<ICtkComputer> computer;
        EXPECT_EQ(computers_->AddNew(Bstr(name), computer.Put()), S_OK) << ErrorDescription().Utf8();
        return computer;
    }
    // The element names of the list's configuration object, in the store's order, and each
    // computer's name.
    std::map<std::string, std::string> Stored()
    {
        // The map sorts by element name, so comparing it shows which element holds which computer.
        // Names() is the check for the order of positions.
        std::map<std::string, std::string> stored;
        ComPtr<IEnumConfigProperty> properties;
        EXPECT_EQ(ConfigOf(computers_.Get())->EnumerateProperties(properties.Put()), S_OK);
        for (;;) {
            ComPtr<IConfigProperty> property;
            Platform::ULONG fetched = 0;
            // Fetches one property at a time. A result other than S_OK, or nothing fetched, ends
            // the walk.
            if (properties->Next(1, property.Put(), &fetched) != S_OK || fetched == 0) break;
            Bstr name;
            property->get_Name(&name);
            // The list's object also carries properties of its own, such as "__ProgID". They hold
            // no computer, and the object lookup below expects one.
            if (name.View().starts_with(u"__")) continue;
            ComPtr<IConfigObject> computer;
            EXPECT_EQ(GetConfigPropertyObject(ConfigOf(computers_.Get()).Get(), name.View(), computer.Put()), S_OK);
            Bstr text;
            GetConfigPropertyString(computer.Get(), u"Name", &text);
            stored[name.Utf8()] = text.Utf8();
        }
        return stored;
    }
    std::vector<std::string> Names()
    {
        std::int32_t count = 0;
        EXPECT_EQ(computers_->get_Count(&count), S_OK);
        std::vector<std::string> names;
        // Reads by position from 0 to count - 1, so the result is in list order, whatever numbers
        // the element names carry.
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkComputer> computer;
            EXPECT_EQ(computers_->get_Item(Variant(i), computer.Put()), S_OK);
            Bstr name;
            computer->get_Name(&name);
            names.push_back(name.Utf8());
        }
        return names;
    }

    // The parent of "__Computers". Open() can be called again with it to reach the same list.
    ComPtr<IConfigObject> owner_;
    ComPtr<ICtkComputers> computers_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitComputersTest);

TEST_P(ToolkitComputersTest, ElementNamesStayUniqueAndReuseTheSmallestFreeNumber)
{
    Bstr text;
    EXPECT_EQ(GetConfigPropertyString(ConfigOf(computers_.Get()).Get(), u"__ProgID", &text), S_OK);
    EXPECT_EQ(text, Bstr(u"KELvo.ORB.Value.Enum")) << "a new list records its container's ProgID";

    ComPtr<ICtkComputer> first = Add(u"ws-01");
    Add(u"ws-01");
    Add(u"ws-02");
    // The number belongs to the element, not to the computer's name: two computers named "ws-01"
    // are stored side by side as Computer0 and Computer1.
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Computer0", "ws-01"}, {"Computer1", "ws-01"},
                                                            {"Computer2", "ws-02"}}));
    Bstr description;
    EXPECT_EQ(first->get_Description(&description), S_OK) << "written empty, not missing";
    EXPECT_EQ(description, Bstr(u""));
    // S_FALSE is the answer for a property that does not exist, in contrast to the S_OK for the
    // list's own "__ProgID" above.
    EXPECT_EQ(GetConfigPropertyString(ConfigOf(first.Get()).Get(), u"__ProgID", &text), S_FALSE)
        << "a computer is no active object";

    // Position 0 is Computer0, so its number becomes free while 1 and 2 stay taken. The next
    // computer gets 0 again, where a running counter would have given 3.
    ASSERT_EQ(computers_->Remove(Variant(std::int32_t{0})), S_OK);
    Add(u"ws-03");
    EXPECT_EQ(Stored(), (std::map<std::string, std::string>{{"Computer0", "ws-03"}, {"Computer1", "ws-01"},
                                                            {"Computer2", "ws-02"}}));
    // Position and element number part here: "ws-03" is stored as Computer0 but sits at position
    // 2.
    EXPECT_EQ(Names(), (std::vector<std::string>{"ws-01", "ws-02", "ws-03"})) << "new elements go to the end";
    EXPECT_EQ(computers_->AddNew(Bstr(u"x"), nullptr), E_INVALIDARG);

    // A commit keeps the list as it is.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ws-01", "ws-02", "ws-03"}));
}

TEST_P(ToolkitComputersTest, PositionsAreTheOnlyKeys)
{
    Add(u"a");
    Add(u"b");
    Add(u"c");
    // The rows share one list. The first four fail and leave it at three elements, so 3 is the
    // first position past the end. The last row converts the text "1" to position 1 and removes
    // "b".
    const struct {
        Variant index;
        HRESULT item;   // of Item
        // Item answers a bad number with DISP_E_BADINDEX, while Remove fails with E_FAIL and an
        // assertion text. For -1 the cast in that text gives 4294967295, which is not below 3, so
        // one comparison covers both ends.
        HRESULT remove; // of Remove, run after Item
        const char* assertion;
    } cases[] = {
        {Variant(u"x"), DISP_E_BADINDEX, DISP_E_BADINDEX, nullptr},
        {Variant(u"Computer0"), DISP_E_BADINDEX, DISP_E_BADINDEX, nullptr},
        {Variant(std::int32_t{-1}), DISP_E_BADINDEX, E_FAIL, "Assertion failed - (unsigned int)idx < m_Array.size()"},
        {Variant(std::int32_t{3}), DISP_E_BADINDEX, E_FAIL, "Assertion failed - (unsigned int)idx < m_Array.size()"},
        {Variant(u"1"), S_OK, S_OK, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.Type() == Platform::VT_BSTR ? c.index.Str().Utf8() : std::to_string(c.index.I4()));
        ComPtr<ICtkComputer> computer;
        EXPECT_EQ(computers_->get_Item(c.index, computer.Put()), c.item);
        EXPECT_EQ(computers_->Remove(c.index), c.remove);
        // A null assertion means that the error description is not checked for that row.
        if (c.assertion) EXPECT_EQ(ErrorDescription().Utf8(), c.assertion);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"})) << "the text \"1\" removed the second";
}

TEST_P(ToolkitComputersTest, ARemovedComputerStillHeldKeepsItsTextsButHasNoIdentity)
{
    ComPtr<ICtkComputer> kept = Add(u"ws-01");
    ASSERT_EQ(kept->put_Description(Bstr(u"front desk")), S_OK);
    // Fetched before the removal, because afterwards the computer no longer hands out its
    // configuration object. This reference lets the test read the object directly.
    ComPtr<IConfigObject> config = ConfigOf(kept.Get());
    ASSERT_EQ(computers_->Remove(Variant(std::int32_t{0})), S_OK);

    Bstr id;
    EXPECT_EQ(kept->get_Identity(&id), E_CTK_OBJECT_NOT_FOUND);
    ComPtr<Platform::IUnknown> object;
    EXPECT_EQ(kept->get_ConfigObject(object.Put()), E_CTK_OBJECT_NOT_FOUND);
    Bstr text;
    EXPECT_EQ(kept->get_Description(&text), S_OK);
    EXPECT_EQ(text, Bstr(u"front desk"));
    // Writing still reaches the detached configuration object: the next lines read the new name
    // from there, not from the computer.
    EXPECT_EQ(kept->put_Name(Bstr(u"renamed")), S_OK);
    EXPECT_EQ(GetConfigPropertyString(config.Get(), u"Name", &text), S_OK);
    EXPECT_EQ(text, Bstr(u"renamed"));
    std::int32_t mark = 0;
    // The removed object carries a "__DELETED__" mark of 1 and stays readable for as long as it is
    // held.
    EXPECT_EQ(GetConfigPropertyLong(config.Get(), u"__DELETED__", &mark), S_OK);
    EXPECT_EQ(mark, 1);
    // The rename above did not bring the element back into the list.
    EXPECT_TRUE(Stored().empty());

    // A list opened again in the same connection is the same object.
    EXPECT_EQ(ComPtr<Platform::IUnknown>(Open().Get()).Get(), ComPtr<Platform::IUnknown>(computers_.Get()).Get());
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
