// The fixture of the store's cases, on both backends: a state root of its own whose
// PromptVault settings name a fresh database (a file under the root for SQLite, a database
// of its own on the test cluster for PostgreSQL) and a root folder under the state root,
// a virtual module clock, an event sink, and helpers to seed and read items.
#pragma once
#include "Components/Common/Module/ModuleClock.h"
#include "Components/PromptVault/VaultConnection.h"
#include "Components/PromptVault/VaultItem.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace KELvo::PromptVault::Tests {

using Platform::Db::Backend;
using namespace Platform;

// GoogleTest puts this into the test name, so it must be unique for each parameter and made of
// letters, digits or underscores.
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}
// Use it at namespace scope where Backend and BackendName are visible, once for a suite, since the
// prefix Backends is fixed.
#define KELVO_VAULT_ON_BOTH_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName)

// Binary mode keeps line ends as given, and the temporary stream closes before the function
// returns, so a commit that follows sees the whole text.
inline void WriteText(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// SetUp writes the settings, then installs the clock and the sink; the manager is made at its
// first use, after all of these. A case that changes settings must therefore do so before it calls
// Manager, Connect or Seed.
class VaultTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The SQLite file is placed directly in this directory, so the directory has to exist
        // first.
        std::filesystem::create_directories(Platform::StateDir());
        if (GetParam() == Backend::Sqlite) {
            connectString_ = "sqlite:" + (Platform::StateDir() / "vault.db").string();
        } else {
            postgres_ = std::make_unique<Testing::TestPostgresDatabase>();
            connectString_ = postgres_->ConnectionString();
        }
        root_ = Platform::StateDir() / "KelvoPromptVault";
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSettingsKeyPath, key), 0);
        ASSERT_EQ(key.SetString("Path", root_.string()), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString_), 0);
        // The module keeps a pointer to a member of this fixture, which is why TearDown must take
        // it back before the fixture is destroyed.
        SetModuleClock(&clock_);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        // Released first, while the clock and the sink are still installed. It cannot wait for the
        // destructor either: postgres_ is declared after manager_ and would be destroyed before
        // it.
        manager_ = nullptr;
        Platform::EventLog::RemoveSink(events_);
        // Clears an observer that a case may have set, so it does not reach into the next case.
        SetProcedureObserver(nullptr);
        SetModuleClock(nullptr);
    }

    // Each call makes a manager through the class's own factory, with no registration needed. On
    // failure the pointer comes back empty and hr, when given, holds the reason.
    static ComPtr<IPromptVault> MakeManager(HRESULT* hr = nullptr)
    {
        ComPtr<IPromptVault> manager;
        const HRESULT result = CPromptVault::CreateInstance(nullptr, IID_IPromptVault, manager.PutVoid());
        if (hr) *hr = result;
        return manager;
    }
    ComPtr<IPromptVault>& Manager()
    {
        // A failed creation leaves manager_ empty, so the next call tries again.
        if (!manager_) manager_ = MakeManager();
        return manager_;
    }
    ComPtr<IUserManagement> UserManagement()
    {
        ComPtr<IUserManagement> users;
        EXPECT_EQ(Manager()->QueryInterface(IID_IUserManagement, users.PutVoid()), S_OK);
        return users;
    }
    ComPtr<IMRConnection> Connect(std::u16string_view owner)
    {
        ComPtr<IMRConnection> c;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function returning
        // void. After a failure the caller may get an empty pointer.
        EXPECT_EQ(Manager()->Connect(Bstr(owner), c.Put()), S_OK) << Testing::ErrorDescription();
        return c;
    }
    static std::filesystem::path FileOf(IMRItem* item)
    {
        Bstr name;
        EXPECT_EQ(item->get_FileName(&name), S_OK);
        return std::filesystem::path(name.Utf8());
    }
    // An item of the owner with the content, committed.
    void Seed(std::u16string_view owner, std::u16string_view service, std::u16string_view name, std::int32_t language,
              std::string_view content)
    {
        ComPtr<IMRConnection> c = Connect(owner);
        ComPtr<IMRItem> item;
        // An ASSERT here leaves Seed but not the calling test; the caller goes on unless it checks
        // for fatal failures.
        ASSERT_EQ(c->OpenItem(25, Bstr(service), Bstr(name), language, Bstr(), item.Put()), S_OK)
            << Testing::ErrorDescription();
        WriteText(FileOf(item.Get()), content);
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    }
    // The events written so far as "<id in hex> <inserts...>".
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            // Entries of other sources are left out, so counts taken from this list concern the
            // store alone.
            if (e.source != kEventSourceName) continue;
            char id[16];
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            std::string line = id;
            // Id 0x80040628 with the inserts "a" and "b" gives "80040628 a b"; without inserts
            // there is no trailing space.
            for (const std::string& insert : e.inserts) line += " " + insert;
            out.push_back(line);
        }
        return out;
    }

    // Declared first, so it is in place before the other members and outlives them all, including
    // the database file under it.
    Testing::TempStateRoot stateRoot_;
    std::string connectString_;
    std::filesystem::path root_;
    Testing::VirtualClock clock_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
    ComPtr<IPromptVault> manager_;

private:
    std::unique_ptr<Testing::TestPostgresDatabase> postgres_;
};

} // namespace KELvo::PromptVault::Tests
