// The fixture of the object-model cases: the storage fixture's database, the roles and
// identities a caller context judges by, callers to act as (a user listed as "Alice", an
// administrator, the server, a caller without roles), a PropertiesManager made as the class
// object makes it, and a sink that records the changes it is told of.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/ProfileStore/PropertiesManager.h"
#include "Components/ProfileStore/tests/StorageFixture.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace KELvo::ProfileStore::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Platform::Security::Token;

constexpr gid_t kUsersGid = 5001;
constexpr gid_t kAdminsGid = 5002;
constexpr gid_t kServerGid = 5003;
constexpr gid_t kOtherGid = 5009;

inline const Token& AliceCaller()
{
    static const Token token = Token::ForIds(1001, kUsersGid, {});
    return token;
}
inline const Token& AdminCaller()
{
    static const Token token = Token::ForIds(1006, kAdminsGid, {});
    return token;
}
inline const Token& ServerCaller()
{
    static const Token token = Token::ForIds(1010, kServerGid, {});
    return token;
}
inline const Token& OutsiderCaller()
{
    static const Token token = Token::ForIds(1007, kOtherGid, {});
    return token;
}

inline void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

// One change as a sink heard it, with the thread it was called on.
struct HeardChange {
    std::u16string group, folder, name;
    Variant value;
    std::thread::id thread;
};

class CRecordingSink final : public Platform::ComObject<CRecordingSink, IPropertyNotification> {
public:
    static constexpr bool aggregatable = false;

    HRESULT OnPropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name, const Variant& value) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_lock);
            m_heard.push_back({std::u16string(group.View()), std::u16string(folder.View()),
                               std::u16string(name.View()), value, std::this_thread::get_id()});
            hook = m_hook;
        }
        if (hook) hook();
        m_changed.notify_all();
        return Platform::S_OK;
    }

    // Runs inside every call, after the change was recorded.
    void SetHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_lock);
        m_hook = std::move(hook);
    }
    // The changes heard once at least n arrived; fails the test after the time-out.
    std::vector<HeardChange> WaitFor(std::size_t n)
    {
        return WaitUntil([n](const std::vector<HeardChange>& heard) { return heard.size() >= n; });
    }
    // The changes heard once the condition holds for them; fails the test after the time-out.
    std::vector<HeardChange> WaitUntil(const std::function<bool(const std::vector<HeardChange>&)>& done)
    {
        std::unique_lock lock(m_lock);
        EXPECT_TRUE(m_changed.wait_for(lock, Testing::kPatience, [&] { return done(m_heard); }))
            << "heard " << m_heard.size() << " changes";
        return m_heard;
    }
    std::vector<HeardChange> Heard()
    {
        std::lock_guard lock(m_lock);
        return m_heard;
    }

    ~CRecordingSink() override
    {
        if (m_destroyed) m_destroyed(std::this_thread::get_id());
    }
    std::function<void(std::thread::id)> m_destroyed;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<HeardChange> m_heard;
    std::function<void()> m_hook;
};

class ManagerTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"},
                                     {"KelvoAdmins", "S-1-22-2-5002"},
                                     {"LineBridge", "S-1-22-2-5003"},
                                     {"Alice", "S-1-22-1-1001"}});
        WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
        manager_ = MakeManager();
        ASSERT_TRUE(manager_);
    }

    void TearDown() override
    {
        manager_ = nullptr;
        StorageTest::TearDown();
    }

    // A manager as the class object makes it; null (and the HRESULT in *hr) when it fails.
    static ComPtr<IPropertyManager> MakeManager(HRESULT* hr = nullptr)
    {
        ComPtr<IPropertyManager> manager;
        const HRESULT result = CPropertiesManager::CreateInstance(nullptr, IID_IPropertyManager, manager.PutVoid());
        if (hr) *hr = result;
        return manager;
    }

    // A group opened by the administrator.
    ComPtr<IPropertyGroup> Group(std::u16string_view name)
    {
        Security::CPeerTokenScope call(AdminCaller());
        ComPtr<IPropertyGroup> group;
        EXPECT_EQ(manager_->GetPropertyGroup(Bstr(name), group.Put()), Platform::S_OK);
        return group;
    }

    static Variant Read(IPropertyGroup* group, std::u16string_view folder, std::u16string_view name)
    {
        Variant value;
        EXPECT_EQ(group->GetPropertyValue(RM_READ, Bstr(folder), Bstr(name), &value), Platform::S_OK);
        return value;
    }

    ComPtr<IPropertyNotificationManager> Notifications()
    {
        ComPtr<IPropertyNotificationManager> notifications;
        EXPECT_EQ(manager_->QueryInterface(IID_IPropertyNotificationManager, notifications.PutVoid()), Platform::S_OK);
        return notifications;
    }

    ComPtr<IPropertyManager> manager_;
};

// The description of the thread's error information after a failed call.
inline std::string LastErrorDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr description;
    if (info) info->GetDescription(&description);
    return description.Utf8();
}

} // namespace KELvo::ProfileStore::Tests
