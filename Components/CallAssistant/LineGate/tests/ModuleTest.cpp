// The module as the desktop client access server loads it: registration of the manager and
// the property list (never of the per-client class) with the event source, and the two
// creatable classes made by class identifier.
#include "Components/CallAssistant/LineGate/KELvoLineGate.h"

#ifdef KELVO_LINEGATE_MODULE
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace KELvo::LineGate::Tests {
namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

bool HasClassKey(const CLSID& clsid)
{
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open("CLSID\\" + GuidToString(clsid), key) == 0;
}

TEST(LineGateModule, RegistrationWritesTheManagerAndTheListButNotThePerClientClass)
{
    ASSERT_TRUE(::Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(RegisterModule(KELVO_LINEGATE_MODULE), S_OK);
    EXPECT_TRUE(HasClassKey(CLSID_LineGateManager));
    EXPECT_TRUE(HasClassKey(CLSID_PropertyList));
    EXPECT_FALSE(HasClassKey(CLSID_LineGateClient));
    CLSID found{};
    EXPECT_NE(CLSIDFromProgID(u"KELvo.DeskGate.DeskGate", &found), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.DeskGate.Manager", &found), S_OK);
    EXPECT_EQ(found, CLSID_LineGateManager);
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.LineGate.PropertyList.1", &found), S_OK);
    EXPECT_EQ(found, CLSID_PropertyList);

    Reg::Key source = ::Testing::RegisteredEventSource("Kelvo Wicket");
    ASSERT_TRUE(source.IsOpen());
    std::uint32_t value = 0;
    ASSERT_EQ(source.QueryDword("DisplayNameID", value), 0);
    EXPECT_EQ(value, 0x100u);
    ASSERT_EQ(source.QueryDword("CategoryCount", value), 0);
    EXPECT_EQ(value, 7u);

    // The manager refuses aggregation; the list may be aggregated.
    ComPtr<ILineGateManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_LineGateManager, nullptr, 0x17, IID_ILineGateManager, manager.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    auto outer = reinterpret_cast<IUnknown*>(manager.Get());
    EXPECT_EQ(CoCreateInstance(CLSID_LineGateManager, outer, 0x17, IID_IUnknown, inner.PutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_PropertyList, outer, 0x17, IID_IUnknown, inner.PutVoid()), S_OK);
    EXPECT_TRUE(inner);
    inner = nullptr;
    manager = nullptr;

    ASSERT_EQ(UnregisterModule(KELVO_LINEGATE_MODULE), S_OK);
    EXPECT_FALSE(HasClassKey(CLSID_LineGateManager));
    EXPECT_FALSE(::Testing::RegisteredEventSource("Kelvo Wicket").IsOpen());
}

} // namespace
} // namespace KELvo::LineGate::Tests
#endif
