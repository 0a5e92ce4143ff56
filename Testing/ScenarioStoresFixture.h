// Both stores a scenario of the auto-attendant lives in, for one test case on one database
// backend: the configuration store seeded with the base configuration and the objects
// every scenario's graph refers to, the user properties store's schema in the same
// database (it shares the configuration store's connection string), the process's own
// user in the administrators' role, and the modules of the configuration store, its
// toolkit and the properties store registered, so that both are created by class as the
// console creates them.
//
// The test program defines KELVO_SETTINGS_STORE_MODULE, KELVO_SETTINGS_KIT_MODULE,
// KELVO_PROFILE_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR and KELVO_BASE_CONFIGURATION.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

class ScenarioStoresFixture {
public:
    explicit ScenarioStoresFixture(Platform::Db::Backend backend) : config_(backend)
    {
        if (!UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)) throw std::runtime_error("no fake event registrar");
        WriteSuiteKey("Identities", {{"KelvoAdmins", "S-1-22-1-" + std::to_string(::getuid())}});
        WriteSuiteKey("Roles", {{"KelvoAdmins", "KelvoAdmins"}});
        for (const char* module : {KELVO_SETTINGS_STORE_MODULE, KELVO_SETTINGS_KIT_MODULE, KELVO_PROFILE_STORE_MODULE})
            if (Platform::RegisterModule(module) != Platform::S_OK) throw std::runtime_error(std::string("cannot register ") + module);
        Platform::Db::Connection db(config_.ConnectString());
        KELvo::ProfileStore::InstallProfileStoreSchema(db);
        auto connection = Connect();
        KELvo::ConfigLayout::LoadSeedFile(connection.Get(), KELVO_BASE_CONFIGURATION);
        // What every scenario's graph refers to; the configuration scripts make them on a
        // server, and they are only looked up here.
        Platform::ComPtr<KELvo::IConfigObject> root;
        if (connection->get_RootObject(root.Put()) != Platform::S_OK) throw std::runtime_error("no root object");
        for (const auto& [name, id] : {std::pair{u"ScenarioEngine", u"{4CCDA81B-8F54-42cc-933B-0F0216519333}"},
                                       std::pair{u"ScenarioMetaInfo", u"{9B6527E7-B5FB-47b1-A586-626B494CFECC}"},
                                       std::pair{u"ScenarioEmptyValues", u"{D3D5D6F7-5FC8-4af0-9979-8E988B820621}"}}) {
            Platform::ComPtr<KELvo::IConfigObject> made;
            if (root->CreateObject(Platform::Bstr(name), Platform::Bstr(u""), Platform::Bstr(id), made.Put()) != Platform::S_OK)
                throw std::runtime_error("a fixed object cannot be made");
        }
        // The user a scenario's line belongs to, as the set-up leaves it.
        if (!KELvo::ScenarioEditor::WriteExternalAnonymousUser(connection.Get()))
            throw std::runtime_error("the base configuration has an external anonymous user");
        // The properties store's settings object, with no limit on its sessions.
        Platform::ComPtr<KELvo::IConfigObject> settings;
        if (root->CreateObject(Platform::Bstr(u"User Properties Database"), Platform::Bstr(u"Settings"),
                               Platform::Bstr(KELvo::ProfileStore::kSettingsObjectId), settings.Put()) != Platform::S_OK ||
            settings->put_Property(Platform::Bstr(u"Connections"), Platform::Variant(std::int32_t{0})) != Platform::S_OK)
            throw std::runtime_error("the properties store's settings cannot be made");
        if (connection->CommitTransaction() != Platform::S_OK) throw std::runtime_error("the seed cannot be committed");
    }

    // A read-write session of the configuration store of its own.
    Platform::ComPtr<KELvo::IConfigConnection> Connect()
    {
        Platform::ComPtr<KELvo::IConfiguration> provider;
        if (Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                       KELvo::IID_IConfiguration, provider.PutVoid()) != Platform::S_OK)
            throw std::runtime_error("no configuration store");
        Platform::ComPtr<KELvo::IConfigConnection> connection;
        if (provider->get_Connection(1, Platform::Bstr(u"ScenarioStoresFixture"), connection.Put()) != Platform::S_OK)
            throw std::runtime_error("no configuration session");
        return connection;
    }

    // Writes the values into the suite's key of that name, replacing what it held.
    static void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
    {
        namespace Reg = Platform::Registry;
        auto root = Reg::Key::Root(Reg::RootKey::LocalMachine);
        root.DeleteTree(KELvo::SuiteKeyPath(subKey));
        Reg::Key key;
        if (root.Create(KELvo::SuiteKeyPath(subKey), key) != 0) throw std::runtime_error("the suite's key cannot be made");
        for (const auto& [name, value] : values)
            if (key.SetString(name, value) != 0) throw std::runtime_error("the suite's key cannot be written");
    }

    const std::string& ConnectString() const { return config_.ConnectString(); }

private:
    ConfigStoreFixture config_;
};

} // namespace Testing
