// What the resource manager's cases share: a configuration store on SQLite with the
// modules registered, a resource manager whose "Providers" list names software providers,
// and the active object manager that loads them.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KELvo::Resources::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

inline constexpr const char16_t* kManagerProgId = u"KELvo.Switchboard.ResourceManager.1";
inline constexpr const char16_t* kProviderProgId = u"KELvo.Testing.SoftwareResourceProvider.1";
inline constexpr std::uint32_t kProviderLoaded = 0x40000001;

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Orb::RegisterConfigEventProxyClass(), Platform::S_OK);
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
#ifdef KELVO_RES_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
        for (const char* module : {KELVO_RES_SETTINGS_STORE_MODULE, KELVO_RES_CONST_VALUES_MODULE,
                                   KELVO_RES_MANAGER_MODULE, KELVO_RES_PROVIDER_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << module;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             store_provider_.PutVoid()),
                  Platform::S_OK);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        if (manager_) manager_->Shutdown();
        manager_ = nullptr;
        Platform::EventLog::RemoveSink(events_);
    }

    ComPtr<IConfigConnection> Connect()
    {
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(store_provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), connection.Put()), Platform::S_OK);
        return connection;
    }
    static ComPtr<IConfigObject> Root(IConfigConnection* connection)
    {
        ComPtr<IConfigObject> root;
        EXPECT_EQ(connection->get_RootObject(root.Put()), Platform::S_OK);
        return root;
    }
    static ComPtr<IConfigObject> Object(IConfigConnection* connection, const char16_t* name)
    {
        Variant object;
        EXPECT_EQ(Root(connection)->get_Property(Bstr(name), &object), Platform::S_OK);
        ComPtr<IConfigObject> found;
        EXPECT_EQ(object.Dispatch()->QueryInterface(IID_IConfigObject, found.PutVoid()), Platform::S_OK);
        return found;
    }
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name, const char16_t* progId)
    {
        ComPtr<IConfigObject> made;
        EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        Set(made.Get(), u"__ProgID", Variant(progId));
        return made;
    }
    static void Set(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
    }
    // A list value object under `parent` whose items refer to the objects, in order.
    static ComPtr<IConfigObject> List(IConfigObject* parent, const char16_t* name,
                                      const std::vector<IConfigObject*>& items)
    {
        ComPtr<IConfigObject> list = Child(parent, name, u"KELvo.ORB.Value.Array.1");
        Set(list.Get(), u"Count", Variant(static_cast<std::int32_t>(items.size())));
        for (std::size_t i = 0; i < items.size(); ++i)
            Set(list.Get(), Bstr::FromUtf8(std::to_string(i)).View().data(),
                Variant(static_cast<Platform::IDispatch*>(items[i])));
        return list;
    }
    // A software provider under the root.
    static ComPtr<IConfigObject> Provider(IConfigObject* root, const char16_t* name)
    {
        ComPtr<IConfigObject> provider = Child(root, name, kProviderProgId);
        Set(provider.Get(), u"Name", Variant(name));
        Set(provider.Get(), u"Pools", Variant(u"Phones=PhoneStation:2;Trunks=CallChannel:1;Players=StreamPlayer:1;Recorders=StreamRecorder:1"));
        return provider;
    }

    void StartManager()
    {
        ComPtr<IActiveObjectManager> made;
        ASSERT_EQ(Orb::CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, made.PutVoid()), Platform::S_OK);
        manager_ = made;
    }
    // The active object at the path, through its proxy: the object itself (its working object).
    template <class I>
    ComPtr<I> Load(const char16_t* path)
    {
        ComPtr<Platform::IUnknown> proxy;
        EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, proxy.Put()), Platform::S_OK);
        ComPtr<IWorkingObjectPool> pool;
        ComPtr<Platform::IUnknown> object;
        ComPtr<I> wanted;
        if (!proxy) return wanted;
        EXPECT_EQ(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), Platform::S_OK);
        if (pool) EXPECT_EQ(pool->Get(object.Put()), Platform::S_OK);
        if (object) EXPECT_EQ(object->QueryInterface(I::iid, wanted.PutVoid()), Platform::S_OK);
        return wanted;
    }
    // The names the "provider loaded" entries carry, in order.
    std::vector<std::string> LoadedProviders() const
    {
        std::vector<std::string> names;
        for (const auto& e : events_->Entries())
            if (e.id == kProviderLoaded) {
                EXPECT_EQ(e.source, "Kelvo Switchboard Resource Manager");
                EXPECT_EQ(e.category, Platform::EventLog::CategoryStartup);
                EXPECT_EQ(e.text, "Switchboard Resource Provider loaded:\r'" + e.inserts.at(0) + "'.");
                names.push_back(e.inserts.at(0));
            }
        return names;
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> store_provider_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
    ComPtr<IActiveObjectManager> manager_;
};

} // namespace KELvo::Resources::Tests
