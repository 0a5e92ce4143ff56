// The provider list in the settings store and the host that loads what it names.
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Platform/Telephony/ProviderHost.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

using namespace Platform::Telephony;
using Platform::DWORD;
using Platform::LONG;

namespace Platform::Telephony {
void PrintTo(const ProviderEntry& e, std::ostream* os)
{
    *os << e.id << ":" << e.fileName;
}
} // namespace Platform::Telephony

namespace {

class ProviderListTest : public Testing::TempStateRootTest {
protected:
    std::vector<ProviderEntry> List()
    {
        std::vector<std::uint8_t> buffer(4096);
        auto* list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
        list->dwTotalSize = static_cast<DWORD>(buffer.size());
        EXPECT_EQ(lineGetProviderList(0x00020000, list), 0);
        std::vector<ProviderEntry> out;
        auto* entries = reinterpret_cast<const LINEPROVIDERENTRY*>(buffer.data() + list->dwProviderListOffset);
        for (DWORD i = 0; i < list->dwNumProviders; ++i)
            out.push_back({entries[i].dwPermanentProviderID,
                           std::string(reinterpret_cast<const char*>(buffer.data() + entries[i].dwProviderFilenameOffset))});
        return out;
    }
};

TEST_F(ProviderListTest, ProvidersAreAddedListedAndRemovedInTheStoresShape)
{
    DWORD first = 0, second = 0;
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &first), 0);
    ASSERT_EQ(lineAddProvider("/nowhere/Absent.tsp", &second), LONG(LINEERR_NODRIVER));
    ASSERT_EQ(lineAddProvider(ProviderModulePath("ToyProvider.tsp"), &second), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(List(), (std::vector<ProviderEntry>{{1, "ToyProvider.tsp"}, {2, ProviderModulePath("ToyProvider.tsp")}}));

    // The values other set-up code reads.
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Open(kProvidersKey, key), 0);
    std::uint32_t count = 0, id = 0;
    std::string name;
    EXPECT_EQ(key.QueryDword("NumProviders", count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(key.QueryString("ProviderFilename0", name), 0);
    EXPECT_EQ(name, "ToyProvider.tsp");
    EXPECT_EQ(key.QueryDword("ProviderID1", id), 0);
    EXPECT_EQ(id, 2u);

    EXPECT_EQ(lineRemoveProvider(7), LONG(LINEERR_INVALPARAM));
    EXPECT_EQ(lineRemoveProvider(1), 0);
    EXPECT_EQ(List(), (std::vector<ProviderEntry>{{2, ProviderModulePath("ToyProvider.tsp")}}));
    DWORD third = 0;
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &third), 0);
    EXPECT_EQ(third, 3u); // identifiers are never given twice
}

TEST_F(ProviderListTest, AnInstallEntryThatRefusesAddsNothing)
{
    DWORD id = 0;
    EXPECT_EQ(lineAddProvider("RefusingProvider.tsp", &id), LONG(LINEERR_NOMULTIPLEINSTANCE));
    EXPECT_TRUE(List().empty());
}

TEST_F(ProviderListTest, AShortListRaisesTheNeededSize)
{
    DWORD id = 0;
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &id), 0);
    LINEPROVIDERLIST list{};
    list.dwTotalSize = sizeof(list);
    ASSERT_EQ(lineGetProviderList(0x00020000, &list), 0);
    EXPECT_EQ(list.dwNumProviders, 1u);
    EXPECT_EQ(list.dwProviderListSize, 0u);
    EXPECT_EQ(list.dwNeededSize, sizeof(list) + sizeof(LINEPROVIDERENTRY) + sizeof("ToyProvider.tsp"));
    EXPECT_EQ(lineGetProviderList(0x00090000, &list), LONG(LINEERR_INCOMPATIBLEAPIVERSION));
}

class ProviderHostTest : public ProviderListTest {
protected:
    void SetUp() override
    {
        Platform::EventLog::AddSink(log);
    }
    void TearDown() override
    {
        while (ProviderHost::Instance().Running())
            ProviderHost::Instance().Release();
        Platform::EventLog::RemoveSink(log);
    }
    std::shared_ptr<Platform::EventLog::MemorySink> log = std::make_shared<Platform::EventLog::MemorySink>();
};

TEST_F(ProviderHostTest, LoadsTheListedProvidersAndSkipsOneThatCannotBeLoaded)
{
    DWORD id = 0;
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &id), 0);
    // Listed by hand: a file that has gone since it was installed.
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Open(kProvidersKey, key), 0);
    key.SetString("ProviderFilename1", "Gone.tsp");
    key.SetDword("ProviderID1", 9);
    key.SetDword("NumProviders", 2);

    auto& host = ProviderHost::Instance();
    host.Acquire();
    host.Acquire();
    EXPECT_EQ(host.Lines(), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(host.ProviderIdOf(1), id);
    auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "Kelvo Telephony");
    ASSERT_GE(entries[0].inserts.size(), 2u);
    EXPECT_EQ(entries[0].inserts[0], "Gone.tsp");
    EXPECT_EQ(entries[0].inserts[1], "9");

    // A request's completion reaches its submitter; a type without handler fails.
    std::vector<LONG> results;
    EXPECT_GT(host.Submit(1, REQUEST_ANSWER, {}, [&](LONG r) { results.push_back(r); }), 0);
    EXPECT_GT(host.Submit(1, REQUEST_SETCALLPARAMS, {}, [&](LONG r) { results.push_back(r); }), 0);
    EXPECT_EQ(host.Submit(5, REQUEST_ANSWER, {}, [&](LONG r) { results.push_back(r); }), LONG(LINEERR_INVALLINEHANDLE));
    EXPECT_EQ(results, (std::vector<LONG>{0, LONG(LINEERR_OPERATIONFAILED)}));

    // A line the provider makes later gets the next identifier, and watchers hear of it.
    std::vector<std::pair<DWORD, DWORD>> heard;
    int cookie = host.AddLineWatcher([&](DWORD msg, DWORD device) { heard.emplace_back(msg, device); });
    void* module = dlopen(ProviderModulePath("ToyProvider.tsp").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto addLine = reinterpret_cast<int (*)()>(dlsym(module, "ToyProviderAddLine"));
    ASSERT_NE(addLine, nullptr);
    EXPECT_EQ(addLine(), 1);
    dlclose(module);
    EXPECT_EQ(heard, (std::vector<std::pair<DWORD, DWORD>>{{LINE_CREATE, 2}}));
    EXPECT_EQ(host.Lines(), (std::vector<DWORD>{0, 1, 2}));
    EXPECT_EQ(host.OpenLine(2, [](DWORD, DWORD, DWORD, std::uintptr_t, std::uintptr_t, std::uintptr_t) {}), 0);
    host.RemoveLineWatcher(cookie);

    // Shut down after the last user only.
    host.Release();
    EXPECT_TRUE(host.Running());
    EXPECT_EQ(host.Lines().size(), 3u);
    host.Release();
    EXPECT_FALSE(host.Running());
    EXPECT_TRUE(host.Lines().empty());
    EXPECT_EQ(host.ProviderOf(0), nullptr);
}

// While the host runs, a provider added to the list is loaded at once and its lines
// announced; one removed is shut down after its lines were announced gone.
TEST_F(ProviderHostTest, ProvidersAddedOrRemovedWhileRunningBringAndTakeTheirLines)
{
    auto& host = ProviderHost::Instance();
    host.Acquire();
    EXPECT_TRUE(host.Lines().empty());
    std::vector<std::pair<DWORD, DWORD>> heard;
    int cookie = host.AddLineWatcher([&](DWORD msg, DWORD device) { heard.emplace_back(msg, device); });

    DWORD id = 0;
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &id), 0);
    EXPECT_EQ(heard, (std::vector<std::pair<DWORD, DWORD>>{{LINE_CREATE, 0}, {LINE_CREATE, 1}}));
    EXPECT_EQ(host.Lines(), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(host.ProviderIdOf(1), id);
    std::vector<LONG> results;
    EXPECT_GT(host.Submit(1, REQUEST_ANSWER, {}, [&](LONG r) { results.push_back(r); }), 0);
    EXPECT_EQ(results, (std::vector<LONG>{0}));

    // The same module under another path is the same provider: not loaded twice.
    DWORD twice = 0;
    ASSERT_EQ(lineAddProvider(ProviderModulePath("ToyProvider.tsp"), &twice), 0);
    EXPECT_EQ(host.Lines(), (std::vector<DWORD>{0, 1}));
    ASSERT_EQ(log->Entries().size(), 1u);
    EXPECT_EQ(log->Entries()[0].inserts[0], ProviderModulePath("ToyProvider.tsp"));
    EXPECT_EQ(lineRemoveProvider(twice), 0);
    EXPECT_EQ(host.Lines(), (std::vector<DWORD>{0, 1}));

    heard.clear();
    EXPECT_EQ(lineRemoveProvider(id), 0);
    EXPECT_EQ(heard, (std::vector<std::pair<DWORD, DWORD>>{{LINE_REMOVE, 0}, {LINE_REMOVE, 1}}));
    EXPECT_TRUE(host.Lines().empty());
    EXPECT_EQ(host.ProviderOf(0), nullptr);
    EXPECT_EQ(host.Submit(1, REQUEST_ANSWER, {}, [&](LONG r) { results.push_back(r); }), LONG(LINEERR_INVALLINEHANDLE));

    // Back again: its lines get new identifiers.
    heard.clear();
    ASSERT_EQ(lineAddProvider("ToyProvider.tsp", &id), 0);
    EXPECT_EQ(heard, (std::vector<std::pair<DWORD, DWORD>>{{LINE_CREATE, 2}, {LINE_CREATE, 3}}));
    host.RemoveLineWatcher(cookie);
    host.Release();
    EXPECT_TRUE(host.Lines().empty());
}

} // namespace
