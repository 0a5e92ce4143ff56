// The store the explorer's cases run on: a configuration store of the test's own on the
// backend, with the store and merger modules registered as the installer registers them,
// so that the explorer creates its provider and merger as it does on a machine.
#pragma once
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KELvo::SettingsExplorer::Tests {

using Platform::Db::Backend;

class ExplorerStore {
public:
    explicit ExplorerStore(Backend backend) : store_(backend)
    {
        EXPECT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        EXPECT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
        EXPECT_EQ(Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE), Platform::S_OK);
    }
    const std::string& ConnectString() const { return store_.ConnectString(); }

private:
    Testing::ConfigStoreFixture store_;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgresql";
}

} // namespace KELvo::SettingsExplorer::Tests
