// What the SettingsStore module's tests share: a store with the module registered (through
// the fake event-log registrar) and a provider made through the class registry, as clients
// make it; a subscriber that records what commits tell it; and short forms of the calls.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Db/Db.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Platform::Db::Backend;

// The identities of a collection, in its order.
inline std::vector<std::u16string> Ids(IConfigIdentities* ids)
{
    std::vector<std::u16string> out;
    std::int32_t count = 0;
    EXPECT_EQ(ids->get_Count(&count), Platform::S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        Bstr id;
        EXPECT_EQ(ids->get_Item(Variant(i), &id), Platform::S_OK);
        out.emplace_back(id.View());
    }
    return out;
}

// The description of the thread's error information; null when there is none.
inline Bstr ErrorDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text;
}

// A commit subscriber: votes as told (VARIANT_TRUE, VARIANT_FALSE, or a failure), and keeps
// the lists and outcome of every commit it hears of. `onBefore` runs inside BeforeCommit,
// with the commit view.
class CRecordingSubscriber final
    : public Platform::ComObject<CRecordingSubscriber, IConfigEventNotification> {
public:
    struct Commit {
        std::vector<std::u16string> created, changed, deleted;
        std::vector<Platform::VARIANT_BOOL> outcomes; // AfterCommit calls
    };

    Platform::VARIANT_BOOL vote = Platform::VARIANT_TRUE;
    HRESULT result = Platform::S_OK;
    bool leaveVoteUnset = false;
    std::function<void(IConfigConnection* view)> onBefore;

    HRESULT BeforeCommit(IConfigIdentities* created, IConfigIdentities* changed, IConfigIdentities* deleted,
                         IConfigConnection* view, Platform::VARIANT_BOOL* approved) override
    {
        {
            std::lock_guard lock(mutex_);
            commits_.push_back({Ids(created), Ids(changed), Ids(deleted), {}});
        }
        if (onBefore) onBefore(view);
        if (!leaveVoteUnset) *approved = vote;
        return result;
    }
    HRESULT AfterCommit(Platform::VARIANT_BOOL success) override
    {
        std::lock_guard lock(mutex_);
        if (!commits_.empty()) commits_.back().outcomes.push_back(success);
        return Platform::S_OK;
    }
    std::vector<Commit> Commits() const
    {
        std::lock_guard lock(mutex_);
        return commits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Commit> commits_;
};

// Advises a subscriber on a provider for the life of the object.
class Subscription {
public:
    Subscription(IConfiguration* provider, IConfigEventNotification* subscriber)
    {
        ComPtr<Platform::IConnectionPointContainer> points;
        EXPECT_EQ(provider->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid()), Platform::S_OK);
        EXPECT_EQ(points->FindConnectionPoint(IID_IConfigEventNotification, point_.Put()), Platform::S_OK);
        EXPECT_EQ(point_->Advise(subscriber, &cookie_), Platform::S_OK);
    }
    ~Subscription()
    {
        if (point_) point_->Unadvise(cookie_);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

// A store on the backend with the module registered, and a provider.
class SettingsStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>(GetParam());
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
        provider_ = NewProvider();
        ASSERT_TRUE(provider_);
    }

    static ComPtr<IConfiguration> NewProvider()
    {
        ComPtr<IConfiguration> provider;
        EXPECT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  Platform::S_OK);
        return provider;
    }
    ComPtr<IConfigConnection> Connect(std::int32_t mode = CFG_MODE_READWRITE, const char16_t* app = u"Test")
    {
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(provider_->get_Connection(mode, Bstr(app), connection.Put()), Platform::S_OK);
        return connection;
    }
    static ComPtr<IConfigObject> Root(IConfigConnection* connection)
    {
        ComPtr<IConfigObject> root;
        EXPECT_EQ(connection->get_RootObject(root.Put()), Platform::S_OK);
        return root;
    }
    static ComPtr<IConfigObject> Object(IConfigConnection* connection, const char16_t* id)
    {
        ComPtr<IConfigObject> object;
        EXPECT_EQ(connection->get_Object(Bstr(id), object.Put()), Platform::S_OK);
        return object;
    }
    // A property's value, or VT_ERROR with the failure.
    static Variant Get(IConfigObject* object, const char16_t* name)
    {
        Variant value;
        HRESULT hr = object->get_Property(Bstr(name), &value);
        return Platform::SUCCEEDED(hr) ? value : Variant::Error(hr);
    }
    // A committed object whose properties are set in one commit; its identity.
    std::u16string MakeCommitted(const char16_t* name, const char16_t* objectClass = u"Item")
    {
        ComPtr<IConfigConnection> c = Connect();
        ComPtr<IConfigObject> made;
        EXPECT_EQ(Root(c.Get())->CreateObject(Bstr(name), Bstr(objectClass), Bstr(), made.Put()), Platform::S_OK);
        Bstr id;
        made->get_ID(&id);
        EXPECT_EQ(c->CommitTransaction(), Platform::S_OK);
        return std::u16string(id.View());
    }
    // Rows of CFG_Objects2, read straight from the database.
    std::int64_t VersionRows() const
    {
        Platform::Db::Connection db(store_->ConnectString());
        return db.Query("SELECT COUNT(*) FROM CFG_Objects2")[0][0].AsInt64();
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

#define KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(Suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), \
                             ::KELvo::SettingsStore::Tests::BackendName)

} // namespace KELvo::SettingsStore::Tests
