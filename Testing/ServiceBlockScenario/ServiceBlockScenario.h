// Service blocks loaded as the server loads them, for the tests of the block modules: a
// throw-away configuration store on SQLite (ConfigStoreFixture) with the store's, the value
// objects', the execution environment's and the block modules' classes registered under the
// test's state root, the test block of TestBlock.h registered in the process, and the active
// object manager over it. A test writes its objects with Object/Set/Ref/List, commits, loads
// a block through the manager and runs it as a session would (SessionRun).
//
//     Testing::ServiceBlockScenario s({KELVO_FLOW_BLOCKS_MODULE});
//     auto wait = s.Object(u"Wait", u"KELvo.ServiceBlock.Wait.1");
//     s.Set(wait, u"Timeout", Variant(std::int32_t{0}));
//     s.Commit();
//     auto result = s.Run(s.Load(u"Wait"));
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/Variant.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ServiceBlockScenario/TestBlock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Testing {

using ConfigObject = Platform::ComPtr<KELvo::IConfigObject>;

// What a session run gave: Run's result, the description of the error information it left
// (empty when none), and the bags it ran with.
struct SessionResult {
    Platform::HRESULT hr = Platform::S_OK;
    std::string error;
    Platform::ComPtr<Platform::IDispatchEx> session, params;
};

class ServiceBlockScenario {
public:
    // Registers the fixed modules and the given block modules (paths of their libraries),
    // the test block and the manager. Throws std::runtime_error when any of it fails.
    explicit ServiceBlockScenario(const std::vector<std::string>& blockModules);
    ~ServiceBlockScenario();
    ServiceBlockScenario(const ServiceBlockScenario&) = delete;
    ServiceBlockScenario& operator=(const ServiceBlockScenario&) = delete;

    // A new configuration object below the scenario's folder ("" for the folder itself),
    // naming its class by ProgID (or class-id text); returned for Set.
    ConfigObject Object(const std::u16string& name, const std::u16string& progId, const ConfigObject& parent = nullptr);
    void Set(const ConfigObject& object, const char16_t* name, const Platform::Variant& value);
    // A reference to another object, as a property value; an empty reference for none.
    static Platform::Variant Ref(const ConfigObject& object);
    // A list property (a value array) of the object holding the items.
    ConfigObject List(const ConfigObject& owner, const char16_t* name, const std::vector<Platform::Variant>& items);
    // A test block object (TestBlock.h) with its name and optional script properties.
    ConfigObject TestBlock(const std::u16string& name, const std::u16string& results = u"",
                           const std::u16string& writes = u"");
    void Commit();
    // A layout file (Components/Configuration/ConfigLayout/SeedLoader.h) loaded beside the
    // folder, committed.
    void Seed(const std::filesystem::path& layout);
    // The object reached from the root through the named properties ("A\\B\\C").
    ConfigObject At(const std::u16string& path);
    // The object of that identity, as a seed's detached objects are reached.
    ConfigObject ById(const std::u16string& id);

    // The block at the path below the scenario's folder, loaded through the manager, as the
    // pool sessions take working objects from. Throws when it fails to load.
    Platform::ComPtr<KELvo::IWorkingObjectPool> Load(const std::u16string& path);
    // Loading that may fail: the manager's result, and the description of its error.
    Platform::HRESULT TryLoad(const std::u16string& path, std::string* error = nullptr);
    // The same for a path from the root, as a seed's objects are reached.
    Platform::ComPtr<KELvo::IWorkingObjectPool> LoadFromRoot(const std::u16string& path);

    // One session run of the block: fresh service and session contexts (or the session
    // given), the parameters given (none: a fresh bag; pass withParams false for none) and
    // the stop event given (none: a new event object).
    SessionResult Run(KELvo::IWorkingObjectPool* block, Platform::ComPtr<Platform::IDispatchEx> params = nullptr,
                      Platform::ComPtr<KELvo::IEventObject> stop = nullptr,
                      Platform::ComPtr<Platform::IDispatchEx> session = nullptr, bool withParams = true);

    KELvo::IActiveObjectManager& Manager() { return *manager_; }

    // A new context object and a new event object, as the execution environment makes them.
    static Platform::ComPtr<Platform::IDispatchEx> NewBag();
    static Platform::ComPtr<KELvo::IEventObject> NewEvent();
    // A member of a bag; VT_EMPTY when it was never set.
    static Platform::Variant Get(Platform::IDispatchEx* bag, const char16_t* name);
    static void Put(Platform::IDispatchEx* bag, const char16_t* name, const Platform::Variant& value);

private:
    void Close() noexcept;

    ConfigStoreFixture store_;
    std::vector<Platform::DWORD> classCookies_;
    Platform::ComPtr<KELvo::IConfiguration> configuration_;
    Platform::ComPtr<KELvo::IConfigConnection> connection_;
    ConfigObject root_, folder_;
    Platform::ComPtr<KELvo::IActiveObjectManager> manager_;
    int counter_ = 0;
};

} // namespace Testing
