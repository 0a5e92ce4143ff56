// The Switchboard module as the suite's set-up registers it: its classes, ProgIDs and
// categories, its event source, and the class factory's refusal of aggregation.
#include "Components/Switchboard/Engine/LineInternal.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TypeInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
namespace Reg = Platform::Registry;

// Registers the whole Switchboard module before each case and then looks at the result from
// outside, as a client would. One case reads back what registration wrote through the registry and
// ProgID lookups, then unregisters and checks that the entries are gone. The other activates the
// class through its CLSID and queries the object for its interfaces. Both rest on the registration
// made in SetUp, so neither depends on what the other left behind.
class EngineModuleTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
#ifdef KELVO_RES_EVENT_REGISTRAR
        // The registrar is switched before the module is registered, so that the event source
        // written by the registration goes through it.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
        // A fatal failure here keeps gtest from running the case's body, so no case runs against a
        // half-registered module.
        ASSERT_EQ(Platform::RegisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
    }

    std::string ClassesRootString(const std::string& path, const std::string& value)
    {
        Reg::Key key;
        std::string text;
        if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS) return "<none>";
        if (key.QueryString(value, text) != Reg::ERROR_SUCCESS) return "<none>";
        return text;
    }
};

TEST_F(EngineModuleTest, RegistrationWritesTheClassCategoriesAndEventSource)
{
    for (const char16_t* progId : {u"KELvo.Switchboard.VirtualPBX.1", u"KELvo.Switchboard.VirtualPBX"}) {
        // Declared inside the loop, so the second ProgID cannot pass on the CLSID found for the
        // first.
        Platform::CLSID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, CLSID_VirtualPBX);
    }
    const std::string pbx = "CLSID\\{AA059BC1-B294-4065-A059-162BE3E02E51}";
    EXPECT_EQ(ClassesRootString(pbx, ""), "Virtual PBX");
    EXPECT_EQ(ClassesRootString(pbx + "\\InprocServer32", "ThreadingModel"), "Free");
    Reg::Key category;
    // Being in a category is expressed by the key's existence alone, so a successful open is the
    // whole check and no value is read.
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open(pbx + "\\Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}", category, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
    EXPECT_EQ(ClassesRootString("Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", "409"), "KELvo Components");
    EXPECT_EQ(ClassesRootString("Component Categories\\{6AE25670-07CA-4f5c-8A2D-4772BD349548}", "409"),
              "KELvo Switchboard Lines");

    Reg::Key source = Testing::RegisteredEventSource("Kelvo Virtual PBX");
    ASSERT_TRUE(source.IsOpen());
    std::uint32_t displayName = 0, categories = 0;
    EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), Reg::ERROR_SUCCESS);
    EXPECT_EQ(source.QueryDword("CategoryCount", categories), Reg::ERROR_SUCCESS);
    EXPECT_EQ(displayName, 0x100u);
    EXPECT_EQ(categories, 7u);

    // Removal is checked in the same case because the entries were just seen to exist; their
    // absence afterwards is therefore the work of the unregistration.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SWITCHBOARD_MODULE), Platform::S_OK);
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo Virtual PBX").IsOpen());
    Platform::CLSID clsid{};
    EXPECT_NE(Platform::CLSIDFromProgID(u"KELvo.Switchboard.VirtualPBX.1", &clsid), Platform::S_OK);
}

TEST_F(EngineModuleTest, TheVirtualPBXIsCreatedButNotAggregated)
{
    Platform::ComPtr<IVirtualPBX> pbx;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_VirtualPBX, nullptr, Platform::CLSCTX_ALL, IID_IVirtualPBX, pbx.PutVoid()),
              Platform::S_OK);
    Platform::ComPtr<Platform::IUnknown> inner;
    // A non-null outer object is what asks for aggregation. IID_IUnknown is the one interface COM
    // allows in such a request, so the refusal cannot be blamed on the interface asked for.
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_VirtualPBX, pbx.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                         inner.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner.Get(), nullptr);
    Platform::ComPtr<Platform::IProvideClassInfo2> info;
    ASSERT_EQ(pbx->QueryInterface(Platform::IID_IProvideClassInfo2, info.PutVoid()), Platform::S_OK);
    Platform::GUID source{};
    EXPECT_EQ(info->GetGUID(Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), Platform::S_OK);
    EXPECT_EQ(source, IID_ISwitchboardEventNotification);
    // A foreign object does not answer the engine's private identifiers.
    Platform::ComPtr<Platform::IUnknown> internal;
    EXPECT_EQ(pbx->QueryInterface(IID_ISwitchboardLineInternal, internal.PutVoid()), Platform::E_NOINTERFACE);
}

} // namespace
