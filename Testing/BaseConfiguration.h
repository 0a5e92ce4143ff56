// The configuration of a fresh server, for a test that works through the toolkit over a
// store of its own (made first, by ConfigStoreFixture): the SettingsStore module registered
// as a server registers it, through the fake event-log registrar, and the base configuration
// loaded in one commit. Paths are the built module's, the registrar's and the seed file's.
#pragma once
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace Testing {

inline void SeedBaseConfiguration(const char* settingsStoreModule, const char* eventRegistrar,
                                  const char* baseConfiguration)
{
    using namespace Platform;
    ASSERT_TRUE(UseEventRegistrar(eventRegistrar));
    ASSERT_EQ(RegisterModule(settingsStoreModule), S_OK);
    ComPtr<KELvo::IConfiguration> provider;
    ASSERT_EQ(CoCreateInstance(KELvo::CLSID_Configuration, nullptr, CLSCTX_ALL, KELvo::IID_IConfiguration,
                               provider.PutVoid()),
              S_OK);
    ComPtr<KELvo::IConfigConnection> seeding;
    ASSERT_EQ(provider->get_Connection(KELvo::CFG_MODE_READWRITE, Bstr(u"Seed"), seeding.Put()), S_OK);
    ASSERT_NO_THROW(KELvo::ConfigLayout::LoadSeedFile(seeding.Get(), baseConfiguration));
    ASSERT_EQ(seeding->CommitTransaction(), S_OK);
}

} // namespace Testing
