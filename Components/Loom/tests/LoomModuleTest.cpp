// The Loom module as its clients meet it: registration writes both classes and the suite's
// categories, another process creates both classes by ProgID, and unregistration removes the
// classes but leaves the categories, which other modules' classes share.
#include "Components/Loom/Loom.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace LoomTests {
namespace {

using Platform::ComPtr;
using Platform::S_OK;

// The class ids are spelled out as text, so the registered keys are checked without relying on the
// CLSID constants. The tests append subkeys such as \\ProgID to them.
constexpr const char* kEventKey = "CLSID\\{40E4E712-0222-11D3-9601-00000101371B}";
constexpr const char* kContextKey = "CLSID\\{40E4E713-0222-11D3-9601-00000101371B}";

// Every test starts with the module already registered, so the removal test only has to unregister
// it.
class LoomModuleTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // This override replaces the base version, so the base has to be called explicitly, and it
        // comes before the registration. If the registration fails, the test body does not run.
        Testing::TempStateRootTest::SetUp();
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), S_OK);
    }
};

TEST_F(LoomModuleTest, RegistrationWritesBothClassesAndTheCategories)
{
    auto keys = Platform::GetRegistrationStore();
    // Each row is a key, a value name and the expected text. The name without a version leads to
    // the class in two ways: through its own CLSID, and through CurVer, which gives the name
    // ending in .1.
    const struct {
        std::string key, name, value;
    } values[] = {
        {"KELvo.Loom.EventObject.1", "", "Loom Event Object"},
        {"KELvo.Loom.EventObject.1\\CLSID", "", "{40E4E712-0222-11D3-9601-00000101371B}"},
        {"KELvo.Loom.EventObject\\CLSID", "", "{40E4E712-0222-11D3-9601-00000101371B}"},
        {"KELvo.Loom.EventObject\\CurVer", "", "KELvo.Loom.EventObject.1"},
        {kEventKey, "", "Loom Event Object"},
        {std::string(kEventKey) + "\\ProgID", "", "KELvo.Loom.EventObject.1"},
        {std::string(kEventKey) + "\\VersionIndependentProgID", "", "KELvo.Loom.EventObject"},
        {std::string(kEventKey) + "\\InprocServer32", "", KELVO_LOOM_MODULE},
        {std::string(kEventKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kEventKey) + "\\TypeLib", "", "{40E4E702-0222-11D3-9601-00000101371B}"},
        {"KELvo.Loom.ContextObject.1", "", "Loom Context Object"},
        {"KELvo.Loom.ContextObject\\CurVer", "", "KELvo.Loom.ContextObject.1"},
        {kContextKey, "", "Loom Context Object"},
        {std::string(kContextKey) + "\\ProgID", "", "KELvo.Loom.ContextObject.1"},
        {std::string(kContextKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kContextKey) + "\\TypeLib", "", "{40E4E702-0222-11D3-9601-00000101371B}"},
        {"Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", "409", "KELvo Components"},
        {"Component Categories\\{EE3623B4-02CE-11d3-9602-00000101371B}", "409", "KELvo Service Blocks"},
    };
    // EXPECT lets the loop go on, so one run reports every wrong value with its key and name.
    for (const auto& v : values)
        EXPECT_EQ(keys->GetValue(v.key, v.name), v.value) << v.key << " " << v.name;
    // These keys are checked only for being there; no value is read from them.
    for (const auto& key : {kEventKey, kContextKey})
        EXPECT_TRUE(keys->KeyExists(std::string(key) + "\\Programmable")) << key;
    EXPECT_TRUE(Platform::ClassImplementsCategory(KELvo::CLSID_EventObject, KELvo::CATID_KelvoComponents));
    EXPECT_TRUE(Platform::ClassImplementsCategory(KELvo::CLSID_ContextObject, KELvo::CATID_KelvoComponents));
}

// In the child: 0 when both classes are made by ProgID and answer as they should, else the
// number of the step that failed.
int CreateBothClasses()
{
    // Runs in another process, where a failed EXPECT would not reach the parent's test result, so
    // each step reports through its own return number instead.
    ComPtr<KELvo::IEventObject> event;
    if (Platform::CreateInstanceByName(u"KELvo.Loom.EventObject", nullptr, KELvo::IID_IEventObject,
                                       event.PutVoid()) != S_OK)
        return 1;
    // The order matters: a wait of 0 succeeds only once the event has fired.
    if (event->Fire() != S_OK || event->Wait(0) != S_OK) return 2;
    ComPtr<Platform::IDispatchEx> bag;
    // This class is made by its versioned name and the event by the one without a version, so both
    // forms are tried.
    if (Platform::CreateInstanceByName(u"KELvo.Loom.ContextObject.1", nullptr, Platform::IID_IDispatchEx,
                                       bag.PutVoid()) != S_OK)
        return 3;
    Platform::DISPID id = 0;
    // A new bag gives its first member id 2; a result of 4 means that the call failed or gave
    // another id.
    if (bag->GetDispID(Platform::Bstr(u"Data"), Platform::fdexNameEnsure, &id) != S_OK || id != 2) return 4;
    ComPtr<KELvo::IAccessLock> access;
    if (bag->QueryInterface(KELvo::IID_IAccessLock, access.PutVoid()) != S_OK) return 5;
    return 0;
}

TEST_F(LoomModuleTest, AnotherProcessCreatesBothClassesByProgId)
{
    Testing::ChildProcess child([](int) { return CreateBothClasses(); });
    // The parent sees the function's result as the child's exit code, so a failure message shows
    // the number of the step.
    EXPECT_EQ(child.Join(), 0);
}

TEST_F(LoomModuleTest, UnregistrationRemovesTheClassesAndLeavesTheCategories)
{
    ASSERT_EQ(Platform::UnregisterModule(KELVO_LOOM_MODULE), S_OK);
    auto keys = Platform::GetRegistrationStore();
    // Both class keys and all four ProgID keys must be gone; a name left behind would still point
    // to a class that is no longer registered.
    for (const char* key : {kEventKey, kContextKey, "KELvo.Loom.EventObject.1", "KELvo.Loom.EventObject",
                            "KELvo.Loom.ContextObject.1", "KELvo.Loom.ContextObject"})
        EXPECT_FALSE(keys->KeyExists(key)) << key;
    const struct {
        Platform::GUID catid;
        std::u16string_view name;
    } categories[] = {
        {KELvo::CATID_KelvoComponents, u"KELvo Components"},
        {KELvo::CATID_KelvoServiceBlocks, u"KELvo Service Blocks"},
    };
    // The descriptions are read through the category functions, the way another module's client
    // would look them up.
    for (const auto& c : categories) {
        Platform::Bstr name;
        EXPECT_EQ(Platform::GetCategoryDescription(c.catid, &name), S_OK);
        EXPECT_EQ(name.View(), c.name);
    }
    ComPtr<KELvo::IEventObject> event;
    // Any result other than S_OK will do, since the test does not depend on which error the lookup
    // gives.
    EXPECT_NE(Platform::CreateInstanceByName(u"KELvo.Loom.EventObject", nullptr, KELvo::IID_IEventObject,
                                             event.PutVoid()),
              S_OK);
}

} // namespace
} // namespace LoomTests
