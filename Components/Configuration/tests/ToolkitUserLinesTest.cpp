// A user's lines: the service line list (element names reused, lines made for a service,
// look-ups by service, removal that leaves the virtual PBX line), the proxy and stub line
// lists and the user's members over them (the pair made once, named and described after
// the user, the first line of each list).
#include "Components/Configuration/SettingsKit/CtkUser.h"
#include "Components/Configuration/SettingsKit/CtkUserNotificationAddresses.h"
#include "Components/Configuration/SettingsKit/CtkUserProxyStubLines.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"
#include "Platform/EventLog/MessageTable.h"

#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

constexpr HRESULT kPropertyNotFound = static_cast<HRESULT>(0x80040500u);
constexpr char16_t kDialAssistantType[] = u"{C7D58B95-770B-4A84-A7A7-D416C2207916}";
constexpr char16_t kFlashAssistantType[] = u"{534DB6B4-9DA7-468E-A255-86FC77433BB5}";

class ToolkitUserLinesTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ToolkitDialPlanTest::SetUp());
        // Phone sets take internal addresses under this prefix.
        ComPtr<ICtkNumberingScheme> scheme;
        ASSERT_EQ(connection_->get_NumberingScheme(scheme.Put()), S_OK);
        ASSERT_EQ(scheme->put_InternalLinePrefix(Bstr(u"1")), S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(switchboard_->get_Lines(lines_.Put()), S_OK);
        dial_ = AddService(kDialAssistantType);
        flash_ = AddService(kFlashAssistantType);
        virtualLines_ = NewList<ICtkUserVirtualLines>(ConfigOf(connection_.Get()).Get(), u"TestVirtualLines",
                                                      g_ctkUserVirtualLinesClass);
        ASSERT_TRUE(virtualLines_);
    }

    // A list of the class made as the property name of parent.
    template <class Itf>
    ComPtr<Itf> NewList(IConfigObject* parent, const char16_t* name, const CCtkClass& cls)
    {
        ComPtr<Itf> list;
        ComPtr<ICtkObject> made = Core().CreateCtkObject(parent, name, cls);
        EXPECT_EQ(made->QueryInterface(Platform::IidOf<Itf>(), list.PutVoid()), S_OK);
        return list;
    }

    // A new service of the base configuration's type (by its GUID), with the service block a
    // line of a service needs; its ID.
    Bstr AddService(const char16_t* type)
    {
        ComPtr<ICtkServices> services;
        EXPECT_EQ(connection_->get_Services(services.Put()), S_OK);
        ComPtr<ICtkService> service;
        EXPECT_EQ(services->AddNew(Variant(Bstr(type)), service.Put()), S_OK) << ErrorDescription().Utf8();
        ComPtr<IConfigObject> block;
        EXPECT_EQ(ConfigOf(service.Get())->CreateObject(Bstr(u"Block"), Bstr(u""), Bstr(), block.Put()), S_OK);
        EXPECT_EQ(service->put__ServiceBlock(block.Get()), S_OK);
        Bstr id;
        EXPECT_EQ(service->get_ID(&id), S_OK);
        return id;
    }
    ComPtr<ICtkSwitchboardVirtualLine> ServiceLine(const Bstr& service)
    {
        ComPtr<ICtkSwitchboardVirtualLine> line;
        EXPECT_EQ(lines_->CreateVirtualLine(service, line.Put()), S_OK) << ErrorDescription().Utf8();
        return line;
    }
    ComPtr<ICtkUserVirtualLine> Attach(ICtkSwitchboardVirtualLine* line)
    {
        ComPtr<ICtkUserVirtualLine> userLine;
        EXPECT_EQ(virtualLines_->AddLine(line, userLine.Put()), S_OK) << ErrorDescription().Utf8();
        return userLine;
    }
    // The text in upper or lower case.
    static std::u16string Folded(const Bstr& text, bool upper)
    {
        std::u16string folded = text.Str();
        for (char16_t& c : folded) {
            if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        }
        return folded;
    }
    std::int32_t LineCount()
    {
        std::int32_t count = -1;
        EXPECT_EQ(lines_->get_Count(&count), S_OK);
        return count;
    }

    // A user as the users collection keeps one, written straight into the store; call it
    // before the users collection is first read.
    ComPtr<IConfigObject> StoreUser(const char16_t* name, const char16_t* displayName)
    {
        ComPtr<IConfigObject> users;
        EXPECT_EQ(GetConfigPropertyObject(ConfigOf(connection_.Get()).Get(), u"Users", users.Put()), S_OK);
        ComPtr<IConfigObject> user;
        EXPECT_EQ(users->CreateObject(Bstr(name), Bstr(u"User"), Bstr(), user.Put()), S_OK);
        EXPECT_EQ(PutConfigPropertyString(user.Get(), u"ObjectName", Bstr(name)), S_OK);
        const Bstr guid(u"{6B1E4C1A-0000-4000-8000-" + std::u16string(name) + u"}");
        EXPECT_EQ(PutConfigPropertyString(user.Get(), u"Guid", guid), S_OK);
        EXPECT_EQ(PutConfigPropertyString(user.Get(), u"DisplayName", Bstr(displayName)), S_OK);
        return user;
    }
    ComPtr<ICtkUser> UserNamed(const char16_t* name)
    {
        ComPtr<ICtkUsers> users;
        EXPECT_EQ(connection_->get_Users(users.Put()), S_OK) << ErrorDescription().Utf8();
        ComPtr<ICtkUser> user;
        EXPECT_EQ(users->get_Item(Variant(Bstr(name)), user.Put()), S_OK) << ErrorDescription().Utf8();
        return user;
    }

    // A stored property as text: "<missing>" when absent, "object <id>" for an object.
    static std::string Stored(IConfigObject* config, const char16_t* name)
    {
        Variant value;
        if (config->get_Property(Bstr(name), &value) != S_OK) return "<missing>";
        if (value.Type() == Platform::VT_DISPATCH) {
            ComPtr<IConfigObject> object;
            EXPECT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()), S_OK);
            Bstr id;
            object->get_ID(&id);
            return "object " + id.Utf8();
        }
        Variant text;
        if (Platform::ChangeType(text, value, Platform::VT_BSTR) != S_OK) return "<not a text>";
        return text.Str().Utf8();
    }
    static std::string IdOf(ICtkObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), S_OK);
        return "object " + id.Utf8();
    }
    static std::string ClassOf(IConfigObject* parent, const char16_t* name)
    {
        ComPtr<IConfigObject> object;
        if (GetConfigPropertyObject(parent, name, object.Put()) != S_OK) return "<missing>";
        Bstr cls;
        object->get_Class(&cls);
        return cls.Utf8();
    }

    ComPtr<ICtkSwitchboardLines> lines_;
    // The IDs of a dial assistant and a flash assistant service.
    Bstr dial_, flash_;
    ComPtr<ICtkUserVirtualLines> virtualLines_;
};

KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitUserLinesTest);

TEST_P(ToolkitUserLinesTest, VirtualLineNamesAreReusedAfterARemoval)
{
    ComPtr<ICtkUserVirtualLine> made[3];
    for (auto& userLine : made) userLine = Attach(ServiceLine(dial_).Get());
    ComPtr<IConfigObject> list = ConfigOf(virtualLines_.Get());
    EXPECT_EQ(Stored(list.Get(), u"Line0"), IdOf(made[0].Get()));
    EXPECT_EQ(Stored(list.Get(), u"Line1"), IdOf(made[1].Get()));
    EXPECT_EQ(Stored(list.Get(), u"Line2"), IdOf(made[2].Get()));
    EXPECT_EQ(ClassOf(list.Get(), u"Line0"), "UserVirtualLine");

    ASSERT_EQ(virtualLines_->Remove(Variant(std::int32_t{1})), S_OK);
    EXPECT_EQ(Stored(list.Get(), u"Line1"), "<missing>");
    ComPtr<ICtkUserVirtualLine> again = Attach(ServiceLine(flash_).Get());
    EXPECT_EQ(Stored(list.Get(), u"Line1"), IdOf(again.Get()));
    ComPtr<ICtkUserVirtualLine> next = Attach(ServiceLine(flash_).Get());
    EXPECT_EQ(Stored(list.Get(), u"Line3"), IdOf(next.Get()));
}

TEST_P(ToolkitUserLinesTest, CreateLineMakesAVirtualLineForTheService)
{
    struct Case {
        const char16_t* address;
        std::string dialable;
    };
    const Case cases[] = {{u"", ""}, {nullptr, ""}, {u"7001", "7001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialable);
        const std::int32_t before = LineCount();
        ComPtr<ICtkUserVirtualLine> userLine;
        ASSERT_EQ(virtualLines_->CreateLine(Bstr(c.address), dial_, userLine.Put()), S_OK)
            << ErrorDescription().Utf8();
        EXPECT_EQ(LineCount(), before + 1);
        ComPtr<ICtkSwitchboardVirtualLine> line;
        ASSERT_EQ(userLine->get_SwitchboardLine(line.Put()), S_OK);
        EXPECT_EQ(Stored(ConfigOf(userLine.Get()).Get(), u"VirtualLine"), IdOf(line.Get()));
        Bstr dialable;
        line->get_UserDialableAddresses(&dialable);
        EXPECT_EQ(dialable.Utf8(), c.dialable);
        ComPtr<ICtkService> service;
        ASSERT_EQ(line->get_Service(service.Put()), S_OK);
        Bstr id;
        ASSERT_EQ(service->get_ID(&id), S_OK);
        EXPECT_EQ(id.Utf8(), dial_.Utf8());
    }
    // AddNew is CreateLine without an address.
    ComPtr<ICtkUserVirtualLine> added;
    ASSERT_EQ(virtualLines_->AddNew(flash_, added.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUserVirtualLine> found;
    EXPECT_EQ(virtualLines_->FindLineByServiceName(flash_, found.Put()), S_OK);
    EXPECT_EQ(IdOf(found.Get()), IdOf(added.Get()));
    // A service that does not exist fails the call.
    ComPtr<ICtkUserVirtualLine> none;
    EXPECT_TRUE(Platform::FAILED(virtualLines_->CreateLine(Bstr(), Bstr(u"NoSuchService"), none.Put())));
    EXPECT_FALSE(none);
}

TEST_P(ToolkitUserLinesTest, FindersMatchServiceTypeAndNameWithoutRegardToCase)
{
    ComPtr<ICtkSwitchboardVirtualLine> unserved;
    ASSERT_EQ(lines_->CreateNamedVirtualLine(Bstr(u"Plain"), Bstr(u"Plain line"), unserved.Put()), S_OK)
        << ErrorDescription().Utf8();
    // A line without a service comes first: it must neither match nor stop the search.
    Attach(unserved.Get());
    ComPtr<ICtkUserVirtualLine> flash = Attach(ServiceLine(flash_).Get());
    ComPtr<ICtkUserVirtualLine> dial = Attach(ServiceLine(dial_).Get());

    struct Case {
        bool byType;
        std::u16string text;
        ICtkUserVirtualLine* expected;
    };
    const Case cases[] = {
        {true, u"{c7d58b95-770b-4a84-a7a7-d416c2207916}", dial.Get()},
        {true, kDialAssistantType, dial.Get()},
        {true, kFlashAssistantType, flash.Get()},
        {true, u"{35A790E0-AE31-4549-A470-DF7CFD94DFEF}", nullptr},
        {true, u"", nullptr},
        {false, Folded(flash_, false), flash.Get()},
        {false, Folded(dial_, true), dial.Get()},
        {false, u"Plain", nullptr},
        {false, u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.text) + (c.byType ? " by type" : " by name"));
        ComPtr<ICtkUserVirtualLine> found;
        const HRESULT hr = c.byType ? virtualLines_->FindLineByServiceType(Bstr(c.text), found.Put())
                                    : virtualLines_->FindLineByServiceName(Bstr(c.text), found.Put());
        EXPECT_EQ(hr, c.expected ? S_OK : S_FALSE) << ErrorDescription().Utf8();
        EXPECT_EQ(found ? IdOf(found.Get()) : "none", c.expected ? IdOf(c.expected) : "none");
    }
    EXPECT_EQ(virtualLines_->FindLineByServiceType(Bstr(kDialAssistantType), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitUserLinesTest, VirtualLineRemovalKeepsTheVirtualPbxLine)
{
    ComPtr<ICtkUserVirtualLines> other = NewList<ICtkUserVirtualLines>(ConfigOf(connection_.Get()).Get(),
                                                                       u"OtherVirtualLines", g_ctkUserVirtualLinesClass);
    ComPtr<ICtkUserVirtualLine> stranger;
    ASSERT_EQ(other->AddLine(ServiceLine(dial_).Get(), stranger.Put()), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> kept = ServiceLine(flash_);
    ComPtr<ICtkUserVirtualLine> first = Attach(kept.Get());
    for (int i = 0; i < 4; ++i) Attach(ServiceLine(dial_).Get());

    struct Case {
        const char* what;
        Variant key;
        HRESULT result;
        std::int32_t left;
    };
    const Case cases[] = {
        {"a line of another list", Variant(static_cast<Platform::IDispatch*>(stranger.Get())), S_FALSE, 5},
        {"the position Count", Variant(std::int32_t{5}), Platform::DISP_E_BADINDEX, 5},
        {"a negative position", Variant(std::int32_t{-1}), Platform::DISP_E_BADINDEX, 5},
        {"a text that is no number", Variant(Bstr(u"Line0")), Platform::DISP_E_TYPEMISMATCH, 5},
        {"a line of the list", Variant(static_cast<Platform::IDispatch*>(first.Get())), S_OK, 4},
        {"the last position", Variant(std::int32_t{3}), S_OK, 3},
    };
    const std::int32_t lines = LineCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(virtualLines_->Remove(c.key), c.result);
        std::int32_t count = -1;
        EXPECT_EQ(virtualLines_->get_Count(&count), S_OK);
        EXPECT_EQ(count, c.left);
    }
    EXPECT_EQ(LineCount(), lines);
    Bstr name;
    EXPECT_EQ(kept->get_Name(&name), S_OK) << "the virtual PBX line outlives its user line";
    // The removed user line is deleted: its line can no longer be read through it.
    ComPtr<ICtkSwitchboardVirtualLine> gone;
    EXPECT_EQ(first->get_SwitchboardLine(gone.Put()), static_cast<HRESULT>(0x80040800u));
}

TEST_P(ToolkitUserLinesTest, ARolledBackLineIsNotServedFromTheCache)
{
    ComPtr<ICtkSwitchboardVirtualLine> committed = ServiceLine(dial_);
    ComPtr<ICtkUserVirtualLine> userLine = Attach(committed.Get());
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << ErrorDescription().Utf8();

    ASSERT_EQ(userLine->put_SwitchboardLine(ServiceLine(flash_).Get()), S_OK);
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    ComPtr<ICtkSwitchboardVirtualLine> line;
    ASSERT_EQ(userLine->get_SwitchboardLine(line.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(IdOf(line.Get()), IdOf(committed.Get()));
    EXPECT_EQ(userLine->put_SwitchboardLine(nullptr), E_INVALIDARG);
    ComPtr<ICtkUserVirtualLine> none;
    EXPECT_EQ(virtualLines_->AddLine(nullptr, none.Put()), E_INVALIDARG);
}

TEST_P(ToolkitUserLinesTest, ThePairIsMadeOnceNamedAndDescribedAfterTheUser)
{
    ComPtr<IConfigObject> stored = StoreUser(u"User0", u"Anna Petrova");
    ComPtr<ICtkUser> user = UserNamed(u"User0");
    ASSERT_TRUE(user);
    const std::int32_t before = LineCount();
    ASSERT_EQ(user->CreateProxyStubLines(), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(LineCount(), before + 2);

    ComPtr<ICtkUserProxyLine> proxy;
    ASSERT_EQ(user->get_ProxyLine(proxy.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUserStubLine> stub;
    ASSERT_EQ(user->get_StubLine(stub.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardProxyLine> proxyLine;
    ASSERT_EQ(proxy->get_SwitchboardLine(proxyLine.Put()), S_OK);
    ComPtr<ICtkSwitchboardStubLine> stubLine;
    ASSERT_EQ(stub->get_SwitchboardLine(stubLine.Put()), S_OK);

    // The layout the user locator reads.
    ComPtr<IConfigObject> proxies, stubs;
    ASSERT_EQ(GetConfigPropertyObject(stored.Get(), u"UserProxyLines", proxies.Put()), S_OK);
    ASSERT_EQ(GetConfigPropertyObject(stored.Get(), u"UserStubLines", stubs.Put()), S_OK);
    ComPtr<IConfigObject> proxyItem = ConfigOf(proxy.Get()), stubItem = ConfigOf(stub.Get());
    struct Row {
        IConfigObject* object;
        const char16_t* property;
        std::string expected;
    };
    const Row rows[] = {
        {proxies.Get(), u"Owner", "User0"},
        {proxies.Get(), u"Proxy_User0", IdOf(proxy.Get())},
        {proxyItem.Get(), u"Owner", "User0"},
        {proxyItem.Get(), u"Description", "Remote phone set of Anna Petrova"},
        {proxyItem.Get(), u"SwitchboardProxyLine", IdOf(proxyLine.Get())},
        {stubs.Get(), u"Owner", "User0"},
        {stubs.Get(), u"Stub_User0", IdOf(stub.Get())},
        {stubItem.Get(), u"Owner", "<missing>"},
        {stubItem.Get(), u"Description", ""},
        {stubItem.Get(), u"SwitchboardStubLine", IdOf(stubLine.Get())},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Stored(row.object, row.property), row.expected) << Platform::Utf16ToUtf8(row.property);
    EXPECT_EQ(ClassOf(stored.Get(), u"UserProxyLines"), "UserProxyLines");
    EXPECT_EQ(ClassOf(stored.Get(), u"UserStubLines"), "UserStubLines");
    EXPECT_EQ(ClassOf(proxies.Get(), u"Proxy_User0"), "UserProxyLine");
    EXPECT_EQ(ClassOf(stubs.Get(), u"Stub_User0"), "UserStubLine");

    // Both lines of the pair belong to the user.
    for (ICtkSwitchboardGenericLine* line : {static_cast<ICtkSwitchboardGenericLine*>(proxyLine.Get()),
                                             static_cast<ICtkSwitchboardGenericLine*>(stubLine.Get())}) {
        ComPtr<ICtkUser> owner;
        ASSERT_EQ(line->get_User(owner.Put()), S_OK) << ErrorDescription().Utf8();
        EXPECT_EQ(IdOf(owner.Get()), IdOf(user.Get()));
    }

    // The lists hand out their one line, as the user's removal walks them.
    ComPtr<ICtkUserProxyLines> proxyList;
    ASSERT_EQ(Core().GetCtkObject(proxies.Get(), nullptr)->QueryInterface(IID_ICtkUserProxyLines, proxyList.PutVoid()),
              S_OK);
    ComPtr<IEnumCtkUserProxyLine> items;
    ASSERT_EQ(proxyList->EnumerateProxyLines(items.Put()), S_OK);
    ComPtr<ICtkUserProxyLine> item;
    Platform::ULONG fetched = 0;
    EXPECT_EQ(items->Next(1, item.Put(), &fetched), S_OK);
    EXPECT_EQ(item ? IdOf(item.Get()) : "none", IdOf(proxy.Get()));
    EXPECT_EQ(items->Next(1, item.Put(), &fetched), S_FALSE);

    // A second call finds the pair and makes nothing.
    EXPECT_EQ(user->CreateProxyStubLines(), S_FALSE);
    EXPECT_EQ(LineCount(), before + 2);
}

TEST_P(ToolkitUserLinesTest, TheRemotePhoneSetTextIsTheModulesInBothLanguages)
{
    namespace Log = Platform::EventLog;
    EXPECT_EQ(Log::LoadString(Log::ThisModule(), 103, Log::LANG_ENGLISH_US), "Remote phone set of ");
    EXPECT_EQ(Log::LoadString(Log::ThisModule(), 103, Log::LANG_RUSSIAN), "Удаленный телефон пользователя: ");
}

TEST_P(ToolkitUserLinesTest, FirstLineOfAMissingOrEmptyList)
{
    ComPtr<IConfigObject> bare = StoreUser(u"User1", u"Boris");
    ComPtr<IConfigObject> empty = StoreUser(u"User2", u"Vera");
    NewList<ICtkUserProxyLines>(empty.Get(), u"UserProxyLines", g_ctkUserProxyLinesClass);
    NewList<ICtkUserStubLines>(empty.Get(), u"UserStubLines", g_ctkUserStubLinesClass);

    struct Case {
        const char16_t* user;
        HRESULT result;
    };
    const Case cases[] = {{u"User1", kPropertyNotFound}, {u"User2", Platform::DISP_E_BADINDEX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.user));
        ComPtr<ICtkUser> user = UserNamed(c.user);
        ComPtr<ICtkUserProxyLine> proxy;
        EXPECT_EQ(user->get_ProxyLine(proxy.Put()), c.result);
        EXPECT_FALSE(proxy);
        ComPtr<ICtkUserStubLine> stub;
        EXPECT_EQ(user->get_StubLine(stub.Put()), c.result);
        EXPECT_FALSE(stub);
        EXPECT_EQ(user->get_ProxyLine(nullptr), E_INVALIDARG);
    }
}

TEST_P(ToolkitUserLinesTest, PairListsRefuseWhatTheyDoNotHold)
{
    StoreUser(u"User0", u"Anna");
    StoreUser(u"User1", u"Boris");
    ComPtr<ICtkUser> anna = UserNamed(u"User0");
    ComPtr<ICtkUser> boris = UserNamed(u"User1");
    ASSERT_EQ(anna->CreateProxyStubLines(), S_OK) << ErrorDescription().Utf8();
    ASSERT_EQ(boris->CreateProxyStubLines(), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUserProxyLine> annaProxy, borisProxy;
    ComPtr<ICtkUserStubLine> annaStub, borisStub;
    ASSERT_EQ(anna->get_ProxyLine(annaProxy.Put()), S_OK);
    ASSERT_EQ(anna->get_StubLine(annaStub.Put()), S_OK);
    ASSERT_EQ(boris->get_ProxyLine(borisProxy.Put()), S_OK);
    ASSERT_EQ(boris->get_StubLine(borisStub.Put()), S_OK);

    ComPtr<ICtkUserProxyLines> proxies;
    ComPtr<ICtkUserStubLines> stubs;
    ASSERT_EQ(Core().GetCtkObjectFromProperty(ConfigOf(anna.Get()).Get(), u"UserProxyLines", &g_ctkUserProxyLinesClass)
                  ->QueryInterface(IID_ICtkUserProxyLines, proxies.PutVoid()),
              S_OK);
    ASSERT_EQ(Core().GetCtkObjectFromProperty(ConfigOf(anna.Get()).Get(), u"UserStubLines", &g_ctkUserStubLinesClass)
                  ->QueryInterface(IID_ICtkUserStubLines, stubs.PutVoid()),
              S_OK);

    struct Case {
        const char* what;
        bool proxyList;
        Variant key;
        HRESULT result;
    };
    const Case cases[] = {
        {"another user's proxy line", true, Variant(static_cast<Platform::IDispatch*>(borisProxy.Get())),
         Platform::DISP_E_BADINDEX},
        {"a toolkit object that is no proxy line", true, Variant(static_cast<Platform::IDispatch*>(annaStub.Get())),
         Platform::E_NOINTERFACE},
        {"a position outside the proxy list", true, Variant(std::int32_t{1}), Platform::E_FAIL},
        {"another user's stub line", false, Variant(static_cast<Platform::IDispatch*>(borisStub.Get())), S_FALSE},
        {"a position outside the stub list", false, Variant(std::int32_t{1}), Platform::DISP_E_BADINDEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.proxyList ? proxies->Remove(c.key) : stubs->Remove(c.key), c.result);
        std::int32_t count = 0;
        EXPECT_EQ(c.proxyList ? proxies->get_Count(&count) : stubs->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
    }

    // A second line under the same owner would take the first one's element name.
    ComPtr<ICtkSwitchboardProxyLine> borisLine;
    ASSERT_EQ(borisProxy->get_SwitchboardLine(borisLine.Put()), S_OK);
    ComPtr<ICtkUserProxyLine> second;
    EXPECT_EQ(proxies->AddNew(borisLine.Get(), second.Put()), E_CTK_OBJECT_EXISTS);
    EXPECT_FALSE(second);

    // Stub lines are made only with their pair.
    ComPtr<ICtkUserStubLine> made(annaStub);
    EXPECT_EQ(stubs->CreateLine(Bstr(u"7001"), dial_, made.Put()), Platform::E_NOTIMPL);
    EXPECT_FALSE(made);
    EXPECT_EQ(stubs->CreateLine(Bstr(), Bstr(), nullptr), E_INVALIDARG);

    // Removing the user's own lines empties both lists.
    EXPECT_EQ(proxies->Remove(Variant(static_cast<Platform::IDispatch*>(annaProxy.Get()))), S_OK);
    EXPECT_EQ(stubs->Remove(Variant(static_cast<Platform::IDispatch*>(annaStub.Get()))), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(proxies->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stubs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests

namespace KELvo::SettingsStore::Tests {
namespace {

TEST_P(ToolkitUserLinesTest, ListsVouchForTheirOwnInterfaceAndItemsAlsoForTheObjectInterface)
{
    StoreUser(u"User0", u"Anna");
    ComPtr<ICtkUser> user = UserNamed(u"User0");
    ASSERT_EQ(user->CreateProxyStubLines(), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkUserProxyLine> proxy;
    ASSERT_EQ(user->get_ProxyLine(proxy.Put()), S_OK);
    ComPtr<ICtkUserStubLine> stub;
    ASSERT_EQ(user->get_StubLine(stub.Put()), S_OK);
    ComPtr<ICtkUserVirtualLine> virtualLine = Attach(ServiceLine(dial_).Get());
    ComPtr<ICtkUserNotificationAddresses> addresses = NewList<ICtkUserNotificationAddresses>(
        ConfigOf(connection_.Get()).Get(), u"TestAddresses", g_ctkUserNotificationAddressesClass);
    ComPtr<ICtkUserNotificationAddress> address;
    ASSERT_EQ(addresses->AddNew(Bstr(u"mail"), Bstr(u"a"), -1, address.Put()), S_OK);
    CtkConnection& core = Core();
    ComPtr<ICtkObject> proxies = core.GetCtkObjectFromProperty(ConfigOf(user.Get()).Get(), u"UserProxyLines", nullptr);
    ComPtr<ICtkObject> stubs = core.GetCtkObjectFromProperty(ConfigOf(user.Get()).Get(), u"UserStubLines", nullptr);

    struct Case {
        const char* what;
        Platform::IUnknown* object;
        Platform::GUID own;
        bool item;
    };
    const Case cases[] = {
        {"virtual line list", virtualLines_.Get(), IID_ICtkUserVirtualLines, false},
        {"virtual line", virtualLine.Get(), IID_ICtkUserVirtualLine, true},
        {"notification address list", addresses.Get(), IID_ICtkUserNotificationAddresses, false},
        {"notification address", address.Get(), IID_ICtkUserNotificationAddress, true},
        {"proxy line list", proxies.Get(), IID_ICtkUserProxyLines, false},
        {"proxy line", proxy.Get(), IID_ICtkUserProxyLine, true},
        {"stub line list", stubs.Get(), IID_ICtkUserStubLines, false},
        {"stub line", stub.Get(), IID_ICtkUserStubLine, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<Platform::ISupportErrorInfo> info;
        ASSERT_EQ(c.object->QueryInterface(Platform::ISupportErrorInfo::iid, info.PutVoid()), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(c.own), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(Platform::IDispatch::iid), S_OK);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_ICtkObject), c.item ? S_OK : S_FALSE);
        EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_ICtkUser), S_FALSE);
        // IDispatch answers the class's own interface.
        ComPtr<Platform::IUnknown> own, dispatch;
        ASSERT_EQ(c.object->QueryInterface(c.own, own.PutVoid()), S_OK);
        ASSERT_EQ(c.object->QueryInterface(Platform::IDispatch::iid, dispatch.PutVoid()), S_OK);
        EXPECT_EQ(static_cast<void*>(own.Get()), static_cast<void*>(dispatch.Get()));
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
