// Golden scenarios: a configuration changed over several commits, against a golden file of
// data/ written by hand, the same on both database backends.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Testing/ConfigLayout/CommitWatch.h"
#include "Testing/ConfigLayout/LayoutWriter.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/ConfigLayout/WellKnownIdentities.h"

#include <filesystem>
#include <optional>

namespace KELvo::SettingsStore::Tests {
namespace {

namespace Layout = Testing::ConfigLayout;
using Platform::S_OK;

constexpr char16_t kServiceIvr[] = u"{DB6B36FA-2C6B-44CA-A4F4-3F0CEDF7142F}";

class ConfigLayoutScenarioTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ComPtr<IConfigConnection> c = Connect();
        ASSERT_NO_THROW(Layout::LoadSeedFile(c.Get(), KELVO_BASE_CONFIGURATION));
        ASSERT_EQ(c->CommitTransaction(), S_OK);
    }

    static std::string Golden(const char* name)
    {
        return Layout::CanonicalText(Layout::ReadLayoutFile(std::filesystem::path(KELVO_CONFIG_LAYOUT_DATA) / name));
    }
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name)
    {
        Variant value = Get(parent, name);
        ComPtr<IConfigObject> child;
        EXPECT_EQ(value.Type(), Platform::VT_DISPATCH) << Platform::Utf16ToUtf8(name);
        if (value.Type() == Platform::VT_DISPATCH) value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid());
        return child;
    }
    static void Put(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), S_OK) << Platform::Utf16ToUtf8(name);
    }
    static Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }

    // A service of the type under the name, written as the services collection of the
    // toolkit writes one: its own initial texts, then its ID, type and auto-answer setting.
    static void AddService(IConfigObject* list, const char16_t* name, IConfigObject* type)
    {
        ComPtr<IConfigObject> service;
        ASSERT_EQ(list->CreateObject(Bstr(name), Bstr(u"Service"), Bstr(), service.Put()), S_OK);
        Put(service.Get(), u"Name", Variant(u""));
        Put(service.Get(), u"Description", Variant(u""));
        Put(service.Get(), u"ID", Variant(name));
        Put(service.Get(), u"Type", Ref(type));
        Put(service.Get(), u"AutoAnswer", Variant(std::int32_t{0}));
    }
    // Removes a service as a collection removes an element it deletes: the deletion mark,
    // then the element's property.
    static void RemoveService(IConfigObject* list, const char16_t* name)
    {
        Put(Child(list, name).Get(), u"__DELETED__", Variant(std::int32_t{1}));
        EXPECT_EQ(list->Delete(Bstr(name)), S_OK);
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ConfigLayoutScenarioTest);

// Two services of one type; one gets no event filter (the null object) and the other is
// removed, created again under its freed name and removed again. Both removed services
// follow the tree, labelled by their last place, the later one with "#2"; a third one,
// made and removed within one transaction, was never in a committed tree and is labelled
// "~" alone.
TEST_P(ConfigLayoutScenarioTest, ServicesCreatedReferencedAndRemoved)
{
    std::optional<Layout::CommitWatch> watch;
    ASSERT_NO_THROW(watch.emplace(provider_.Get()));
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> services = Child(Root(c.Get()).Get(), u"Services");
    ComPtr<IConfigObject> list = Child(services.Get(), u"ServiceList");
    ComPtr<IConfigObject> ivr = Object(c.Get(), kServiceIvr);
    ComPtr<IConfigObject> none = Object(c.Get(), Layout::kNullObjectIdentity.data());

    AddService(list.Get(), u"IVR0", ivr.Get());
    AddService(list.Get(), u"IVR1", ivr.Get());
    ASSERT_EQ(c->CommitTransaction(), S_OK);
    Put(Child(list.Get(), u"IVR1").Get(), u"EventFilter", Ref(none.Get()));
    RemoveService(list.Get(), u"IVR0");
    ASSERT_EQ(c->CommitTransaction(), S_OK);
    AddService(list.Get(), u"IVR0", ivr.Get());
    ASSERT_EQ(c->CommitTransaction(), S_OK);
    RemoveService(list.Get(), u"IVR0");
    AddService(list.Get(), u"IVR2", ivr.Get());
    RemoveService(list.Get(), u"IVR2");
    ASSERT_EQ(c->CommitTransaction(), S_OK);

    std::string layout;
    ASSERT_NO_THROW(layout = Layout::WriteLayout(Connect(CFG_MODE_READONLY).Get(), watch->History()));
    EXPECT_EQ(layout, Golden("ConfigLayoutServicesScenario.json"));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
