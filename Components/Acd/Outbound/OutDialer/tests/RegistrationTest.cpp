// The built module's registration: the event source "Outbound Module" and the nine classes
// with their keys, categories, type libraries and the telephony context the call-placing
// blocks require; registering twice rewrites the same keys; unregistration removes them.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;

// Registers the built module, reads the registry back and compares it with one table, kClasses,
// that holds a row per class. ExpectRegistered does the comparing and runs after each of two
// registrations, so the second pass shows that writing over existing keys changes nothing it
// checks. The test then unregisters the module and uses the same table to see that the class keys
// are gone. A class added to the module needs a row here to be covered.
constexpr char kSource[] = "Outbound Module";
constexpr char kTapi[] = "Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}";
constexpr char kOwnLibrary[] = "{FF42BCA0-4458-4F38-978E-E3CF590DE997}";
constexpr char kOtherLibrary[] = "{83BC7CCC-7C16-4557-9FC5-CE3DB655F51A}";

struct Class {
    // The clsid names the key under CLSID, the name is that key's default value, and the progId
    // carries its version suffix.
    const char *clsid, *progId, *name;
    bool block, tapi, programmable;
    // Null means the class must have no TypeLib key at all, not that the value goes unchecked.
    const char* typeLib;
};
const Class kClasses[] = {
    {"{00166F2E-DA90-460F-8694-A192062A0776}", "KELvo.ACD.OutDialer.1", "Outbound Session Handler", false, false, true, kOtherLibrary},
    {"{45E11397-CEE1-42DC-91B6-4265131BC880}", "KELvo.ServiceBlock.CC.PlaceCall.1", "Call Center Place Call Service Block", true, true, false, nullptr},
    {"{E3EFF08A-9D77-4C71-A990-18F2893E0491}", "KELvo.ServiceBlock.CC.WaitForOutboundConnection.1", "Call Center Wait For Outbound Connection Service Block", true, false, false, nullptr},
    {"{D843B3DC-EDE9-4863-8C9D-207057D71C0C}", "KELvo.ACD.OutboundModule.CallList.1", "Outbound Call List Manager", false, false, true, kOwnLibrary},
    {"{697FBFF5-9FBB-4D5C-B30E-199B65E23CE8}", "KELvo.ServiceBlock.CC.PlacePersonalCall.1", "Call Center Place Personal Call Service Block", true, true, false, nullptr},
    {"{A846DD07-58A3-4079-BDB0-A1E11A6829DB}", "KELvo.ACD.OutboundConnectionAction.1", "Outbound Connection Action Service Blocks", true, false, true, kOtherLibrary},
    {"{3983DDCB-5852-4F94-8F9F-8682903EF9D0}", "KELvo.ServiceBlock.GetSwitchboardLineByNumber.1", "Get SwitchboardLine By Number Service Blocks", true, false, true, nullptr},
    {"{0160E5FA-5F1C-4237-9848-51C893110739}", "KELvo.ServiceBlock.RemoveRequestFromOutboundHandler.1", "Remove Request From Outbouns Session Handler Service Blocks", true, false, true, nullptr},
    {"{A0067C34-3538-4C36-A75E-0128E676E7DC}", "KELvo.Outbound.MultidialControlFactory.1", "Multidial Control Factory", false, false, true, kOwnLibrary},
};

// The ASSERT lines end this function but not the calling test, so the module is still unregistered
// after a failed check.
void ExpectRegistered()
{
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // Starting at zero makes a value that could not be read fail against the 1 and 7 expected
    // below.
    std::uint32_t displayName = 0, types = 0;
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_OUTDIALER_MODULE);
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(types, 7u);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        Reg::Key key, sub;
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        EXPECT_EQ(Text(key), c.name);
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), KELVO_OUTDIALER_MODULE);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        // Comparing success with the flag tests both ways: the key must exist when the flag is
        // true and be missing when it is false.
        EXPECT_EQ(key.Open("Programmable", sub, Reg::KEY_READ) == 0, c.programmable);
        EXPECT_EQ(key.Open("TypeLib", sub, Reg::KEY_READ) == 0, c.typeLib != nullptr);
        if (c.typeLib) EXPECT_EQ(Text(sub), c.typeLib);
        for (const char* category : {"Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B4-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(category, sub, Reg::KEY_READ) == 0, c.block) << category;
        EXPECT_EQ(key.Open(kTapi, sub, Reg::KEY_READ) == 0, c.tapi);
        // Cuts the two characters of ".1", so "KELvo.ACD.OutDialer.1" gives "KELvo.ACD.OutDialer",
        // the key that holds CurVer. A version of two digits would need a longer cut.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key curVer;
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
    }
}

TEST(OutDialerRegistrationTest, RegisteringTwiceLeavesTheSameKeysAndUnregisteringRemovesThem)
{
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_OUTDIALER_MODULE), Platform::S_OK);
    ExpectRegistered();
    // No unregistration comes between, so this call meets the keys of the first one.
    ASSERT_EQ(Platform::RegisterModule(KELVO_OUTDIALER_MODULE), Platform::S_OK);
    ExpectRegistered();
    ASSERT_EQ(Platform::UnregisterModule(KELVO_OUTDIALER_MODULE), Platform::S_OK);
    for (const Class& c : kClasses) EXPECT_FALSE(Opens(std::string("CLSID\\") + c.clsid)) << c.progId;
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

} // namespace
