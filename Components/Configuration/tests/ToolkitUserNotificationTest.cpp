// A user's notification addresses: insertion at a position renumbers the stored elements
// after it, removal moves the later ones down, texts are kept as given, and the list reads
// back in its order from another connection.
#include "Components/Configuration/SettingsKit/CtkUserNotificationAddresses.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

class ToolkitUserNotificationTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitDialPlanTest::SetUp());
        addresses_ = OpenList(connection_.Get(), true);
        ASSERT_TRUE(addresses_);
    }

    // The test's list: an "Array" under the configuration's root, made on first use.
    static ComPtr<ICtkUserNotificationAddresses> OpenList(ICtkConnection* connection, bool create)
    {
        CtkConnection& core = static_cast<CtkConnection&>(*CtkCoreOf(connection));
        ComPtr<IConfigObject> root = ConfigOf(connection);
        ComPtr<ICtkObject> list =
            create ? core.CreateCtkObject(root.Get(), u"TestAddresses", g_ctkUserNotificationAddressesClass)
                   : core.GetCtkObjectFromProperty(root.Get(), u"TestAddresses", &g_ctkUserNotificationAddressesClass);
        ComPtr<ICtkUserNotificationAddresses> addresses;
        EXPECT_EQ(list->QueryInterface(IID_ICtkUserNotificationAddresses, addresses.PutVoid()), S_OK);
        return addresses;
    }

    ComPtr<ICtkUserNotificationAddress> Add(const char16_t* type, const char16_t* address, std::int32_t index)
    {
        ComPtr<ICtkUserNotificationAddress> entry;
        EXPECT_EQ(addresses_->AddNew(Bstr(type), Bstr(address), index, entry.Put()), S_OK) << ErrorDescription().Utf8();
        return entry;
    }

    // The addresses in list order, as Item answers them.
    static std::vector<std::string> Listed(ICtkUserNotificationAddresses* addresses)
    {
        std::int32_t count = 0;
        EXPECT_EQ(addresses->get_Count(&count), S_OK);
        std::vector<std::string> listed;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkUserNotificationAddress> entry;
            EXPECT_EQ(addresses->get_Item(Variant(i), entry.Put()), S_OK);
            Bstr address;
            EXPECT_EQ(entry->get_Address(&address), S_OK);
            listed.push_back(address.Utf8());
        }
        return listed;
    }

    // The addresses as the store holds them: "Count", then the objects "0", "1", ...
    std::vector<std::string> Stored()
    {
        ComPtr<IConfigObject> list = ConfigOf(addresses_.Get());
        std::int32_t count = -1;
        EXPECT_EQ(GetConfigPropertyLong(list.Get(), u"Count", &count), S_OK);
        std::vector<std::string> stored;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IConfigObject> entry;
            EXPECT_EQ(GetConfigPropertyObject(list.Get(), Platform::Utf8ToUtf16(std::to_string(i)), entry.Put()), S_OK);
            Bstr address;
            EXPECT_EQ(GetConfigPropertyString(entry.Get(), u"Address", &address), S_OK);
            stored.push_back(address.Utf8());
        }
        return stored;
    }

    ComPtr<ICtkUserNotificationAddresses> addresses_;
};

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitUserNotificationTest);

TEST_P(ToolkitUserNotificationTest, AddNewInsertsAtTheIndexAndRenumbersTheRest)
{
    struct Case {
        std::int32_t index;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {"new", "a", "b", "c"}},  {1, {"a", "new", "b", "c"}},  {3, {"a", "b", "c", "new"}},
        {-1, {"a", "b", "c", "new"}}, {4, {"a", "b", "c", "new"}}, {1000, {"a", "b", "c", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
        addresses_ = OpenList(connection_.Get(), true);
        Add(u"mail", u"a", -1);
        Add(u"mail", u"b", -1);
        Add(u"mail", u"c", -1);
        ComPtr<ICtkUserNotificationAddress> made = Add(u"sms", u"new", c.index);
        EXPECT_EQ(Listed(addresses_.Get()), c.expected);
        EXPECT_EQ(Stored(), c.expected);
        Bstr type;
        EXPECT_EQ(made->get_Type(&type), S_OK);
        EXPECT_EQ(type.Utf8(), "sms");
    }
}

TEST_P(ToolkitUserNotificationTest, RemoveMovesTheLaterAddressesDown)
{
    ComPtr<ICtkUserNotificationAddresses> other;
    ASSERT_EQ(Core()
                  .CreateCtkObject(ConfigOf(connection_.Get()).Get(), u"OtherAddresses",
                                   g_ctkUserNotificationAddressesClass)
                  ->QueryInterface(IID_ICtkUserNotificationAddresses, other.PutVoid()),
              S_OK);
    ComPtr<ICtkUserNotificationAddress> stranger;
    ASSERT_EQ(other->AddNew(Bstr(u"mail"), Bstr(u"x"), -1, stranger.Put()), S_OK);

    ComPtr<ICtkUserNotificationAddress> first = Add(u"mail", u"a", -1);
    ComPtr<IConfigObject> firstStored = ConfigOf(first.Get());
    ComPtr<ICtkUserNotificationAddress> second = Add(u"mail", u"b", -1);
    Add(u"mail", u"c", -1);

    struct Case {
        const char* what;
        Variant key;
        HRESULT result;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"an address of another list", Variant(static_cast<Platform::IDispatch*>(stranger.Get())), S_FALSE,
         {"a", "b", "c"}},
        {"the position Count", Variant(std::int32_t{3}), Platform::DISP_E_BADINDEX, {"a", "b", "c"}},
        {"a negative position", Variant(std::int32_t{-1}), Platform::DISP_E_BADINDEX, {"a", "b", "c"}},
        {"a text that is no number", Variant(Bstr(u"first")), Platform::DISP_E_TYPEMISMATCH, {"a", "b", "c"}},
        {"the first position", Variant(std::int32_t{0}), S_OK, {"b", "c"}},
        {"an address of the list", Variant(static_cast<Platform::IDispatch*>(second.Get())), S_OK, {"c"}},
        {"a text that reads as a number", Variant(Bstr(u"0")), S_OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(addresses_->Remove(c.key), c.result);
        EXPECT_EQ(Listed(addresses_.Get()), c.left);
        EXPECT_EQ(Stored(), c.left);
    }
    // A removed address is marked deleted in the store; the other list is untouched.
    std::int32_t deleted = 0;
    EXPECT_EQ(GetConfigPropertyLong(firstStored.Get(), u"__DELETED__", &deleted), S_OK);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(Listed(other.Get()), std::vector<std::string>{"x"});
}

TEST_P(ToolkitUserNotificationTest, TextsAreKeptAsGivenAndReadBackInOrder)
{
    Add(u"e-mail", u"Anna <anna@example.org>", -1);
    Add(u"", u"", -1);
    Add(u"Пейджер", u"+7 (495) 000-00-00", 0);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    ComPtr<ICtkConnection> reader;
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READONLY, nullptr, reader.Put()), S_OK);
    ComPtr<ICtkUserNotificationAddresses> read = OpenList(reader.Get(), false);
    ASSERT_TRUE(read);
    EXPECT_EQ(Listed(read.Get()), (std::vector<std::string>{"+7 (495) 000-00-00", "Anna <anna@example.org>", ""}));
    std::vector<std::string> types;
    ComPtr<IEnumCtkUserNotificationAddress> items;
    ASSERT_EQ(read->EnumerateAddresses(items.Put()), S_OK);
    for (;;) {
        ComPtr<ICtkUserNotificationAddress> entry;
        if (items->Next(1, entry.Put(), nullptr) != S_OK) break;
        Bstr type;
        EXPECT_EQ(entry->get_Type(&type), S_OK);
        types.push_back(type.Utf8());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"Пейджер", "e-mail", ""}));
}

TEST_P(ToolkitUserNotificationTest, NullOutPointersAreRefused)
{
    EXPECT_EQ(addresses_->AddNew(Bstr(u"mail"), Bstr(u"a"), -1, nullptr), Platform::E_INVALIDARG);
    std::int32_t count = -1;
    EXPECT_EQ(addresses_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(addresses_->get_Item(Variant(std::int32_t{0}), nullptr), Platform::E_INVALIDARG);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
