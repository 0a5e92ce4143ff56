// What the manager's tests share: a configuration store under the test's state root with
// the SettingsStore module and the module of test active objects registered there, a
// provider and short forms of building a configuration tree.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/InterfaceProxies.h"
#include "Components/Orb/tests/OrbTestObjects.h"
#include "Components/Orb/tests/OrbTestObjects_proxy.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::Orb::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The description of the thread's error information; empty when there is none.
inline std::string ErrorDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

// A store on SQLite with its module registered, and a provider made as clients make it.
// The machine's configuration event proxy is this process's, as in the manager process.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegisterConfigEventProxyClass(), Platform::S_OK);
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
#ifdef KELVO_FAKE_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
#endif
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
#ifdef KELVO_ORB_TEST_OBJECTS
        ASSERT_EQ(Platform::RegisterModule(KELVO_ORB_TEST_OBJECTS), Platform::S_OK);
#endif
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider_.PutVoid()),
                  Platform::S_OK);
    }

    ComPtr<IConfigConnection> Connect(std::int32_t mode = CFG_MODE_READWRITE)
    {
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(provider_->get_Connection(mode, Bstr(u"Test"), connection.Put()), Platform::S_OK);
        return connection;
    }
    static ComPtr<IConfigObject> Root(IConfigConnection* connection)
    {
        ComPtr<IConfigObject> root;
        EXPECT_EQ(connection->get_RootObject(root.Put()), Platform::S_OK);
        return root;
    }
    // A new object referred to by `name` of `parent`, with the class when one is given.
    static ComPtr<IConfigObject> Child(IConfigObject* parent, const char16_t* name, const char16_t* progId = nullptr)
    {
        ComPtr<IConfigObject> made;
        EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        if (progId) Set(made.Get(), u"__ProgID", Variant(progId));
        return made;
    }
    static void Set(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
    }
    static std::u16string Id(IConfigObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_ID(&id), Platform::S_OK);
        return std::u16string(id.View());
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
};

// The calls the test objects heard, one per line ("load A", "unload A", ...).
inline std::vector<std::string> Journal()
{
    std::vector<std::string> lines;
#ifdef KELVO_ORB_TEST_OBJECTS
    void* module = dlopen(KELVO_ORB_TEST_OBJECTS, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return lines;
    auto copy = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(dlsym(module, "OrbTestJournal"));
    std::string text(copy(nullptr, 0), '\0');
    copy(text.data(), text.size());
    dlclose(module);
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
#endif
    return lines;
}

inline void ClearJournal()
{
#ifdef KELVO_ORB_TEST_OBJECTS
    if (void* module = dlopen(KELVO_ORB_TEST_OBJECTS, RTLD_NOW | RTLD_NOLOAD)) {
        reinterpret_cast<void (*)()>(dlsym(module, "OrbTestJournalClear"))();
        dlclose(module);
    }
#endif
}

// A manager object built in this process over the test's store, as the class object builds
// it, and the events the process writes meanwhile.
class ManagerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
#ifdef KELVO_ORB_TEST_OBJECTS
        // Kept loaded, so its journal outlives the unloading of unused modules at Shutdown.
        testObjects_ = dlopen(KELVO_ORB_TEST_OBJECTS, RTLD_NOW);
#endif
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        if (manager_) manager_->Shutdown(); // the store's proxy lets go of the manager
        manager_ = nullptr;
        Platform::EventLog::RemoveSink(events_);
        if (testObjects_) dlclose(testObjects_);
    }

    ComPtr<CActiveObjectManager> StartManager()
    {
        ComPtr<IActiveObjectManager> made;
        EXPECT_EQ(CActiveObjectManager::Create(nullptr, IID_IActiveObjectManager, made.PutVoid()), Platform::S_OK);
        manager_ = ComPtr<CActiveObjectManager>(static_cast<CActiveObjectManager*>(made.Get()));
        return manager_;
    }
    // The ids of the events written, in order.
    std::vector<std::uint32_t> EventIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& e : events_->Entries()) ids.push_back(e.id);
        return ids;
    }
    // A test object's description through a proxy; the failure's code when the call fails.
    static std::string Describe(IUnknown* proxy)
    {
        ComPtr<ITestActiveObject> object;
        if (HRESULT hr = proxy->QueryInterface(IID_ITestActiveObject, object.PutVoid()); Platform::FAILED(hr))
            return "query failed " + std::to_string(hr);
        Bstr text;
        if (HRESULT hr = object->Describe(&text); Platform::FAILED(hr)) return "failed " + std::to_string(hr);
        return text.Utf8();
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events_;
    ComPtr<CActiveObjectManager> manager_;
    void* testObjects_ = nullptr;
};

} // namespace KELvo::Orb::Tests
