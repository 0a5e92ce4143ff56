// The database cases of the distributor, on both backends: the ACD settings' ConnectString
// names a fresh database (a file of the case's own under the state root for SQLite, a
// database of its own on the run's throw-away cluster for PostgreSQL); events are kept.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace KELvo::Acd::Tests {

using Platform::Db::Backend;
using Platform::HRESULT;

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}
#define KELVO_ACD_ON_BOTH_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

class AcdDbTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Sqlite) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "_" + info->name();
            for (char& ch : name)
                if (ch == '/') ch = '_';
            file_ = Platform::StateDir() / (name + ".db");
            std::filesystem::create_directories(file_.parent_path());
            connectString_ = "sqlite:" + file_.string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        SetConnectString(connectString_);
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        Platform::EventLog::RemoveSink(events_);
        if (!file_.empty()) {
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix);
        }
    }
    static void SetConnectString(const std::string& text)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", text), 0);
    }
    // A connection of the test's own to look at the rows.
    Platform::Db::Connection Look() const { return Platform::Db::Connection(connectString_); }
    std::vector<Platform::EventLog::EventEntry> EventsWithId(std::uint32_t id) const
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (auto& e : events_->Entries())
            if (e.id == id) out.push_back(e);
        return out;
    }

    std::string connectString_;
    std::filesystem::path file_;
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
    // Made with the case, so that a TearDown after a SetUp that threw (no cluster) still reads it.
    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
};

// A case whose live objects use the shared database object: the case keeps one use of it
// from SetUp on, and its TearDown waits until every other use is gone (objects let go by
// notifications or timers on pool threads included) before it lets go of its own, so the
// database object always ends on the test's thread, within the case.
class AcdLiveObjectsTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        AcdDbTest::SetUp();
        keep_.emplace();
    }
    void TearDown() override
    {
        if (keep_)
            EXPECT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 1; }))
                << "a live object of the case is still held";
        keep_.reset();
        AcdDbTest::TearDown();
    }

private:
    std::optional<SharedInstanceUse<CACDDatabase>> keep_;
};

// Serves the class in the process through the creator until the cookie is revoked.
inline void RegisterClassObject(const Platform::CLSID& clsid, Platform::CreatorFn create, Platform::DWORD* cookie)
{
    ASSERT_EQ(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, cookie),
              Platform::S_OK);
}

// The HRESULT and description a call raises; {S_OK, ""} when it raises nothing.
template <class F>
std::pair<HRESULT, std::string> Raised(F&& f)
{
    try {
        f();
    } catch (const Platform::ComError& e) {
        const Platform::Bstr d = e.Description();
        return {e.Error(), d.Utf8()};
    }
    return {Platform::S_OK, ""};
}

} // namespace KELvo::Acd::Tests
