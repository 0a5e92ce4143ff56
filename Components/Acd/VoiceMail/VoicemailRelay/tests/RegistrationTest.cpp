// The built module's registration: the event source "Kelvo Call Center Voice Message Handler"
// first, the relay (an active object and a pool, marked programmable) and the play block
// (with the block categories and the telephony context it requires) with their keys,
// nothing when the registrar cannot be loaded, and unregistration that
// removes the classes and the source.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/RegistryReading.h"

#include <gtest/gtest.h>

namespace {

namespace Reg = Platform::Registry;
using Testing::RegistryReading::Text;
using Testing::RegistryReading::Opens;

// Used both to find the source after registration and to show that it is gone, so it must match
// the name the module registers exactly.
constexpr char kSource[] = "Kelvo Call Center Voice Message Handler";

// One expected class. The block flag decides which keys must be present and which must be absent:
// blocks have the extra categories, and the class that is not a block has the Programmable key.
struct Class {
    const char *clsid, *progId, *name;
    bool block;
};
const Class kClasses[] = {
    {"{C6428844-F438-419D-8C22-D4ACFA56127F}", "KELvo.CC.VoicemailRelay.1", "Voice Mail Handler", false},
    {"{58D188C0-5412-4765-B614-FA292880EBF7}", "KELvo.ServiceBlock.PlayFileWithPauseOnHold.1",
     "Play media file with pause on hold", true},
    {"{6EE06C18-3DC7-45FC-81F1-937EB7D8066F}", "KELvo.ServiceBlock.CC.PlayVoiceMail.1",
     "Call Center Play Voice Mail Service Block", true},
};

// True as soon as one class key opens, so a false result means that none of the listed classes is
// registered.
bool AnyClass()
{
    for (const Class& c : kClasses)
        if (Opens(std::string("CLSID\\") + c.clsid)) return true;
    return false;
}

TEST(VoicemailRelayRegistrationTest, TheSourceAndEveryClassAreRegisteredAndRemoved)
{
    // Chosen before RegisterModule, which needs the registrar to register the event source.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_VOICEMAIL_RELAY_MODULE), Platform::S_OK);
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    // Zero matches neither expected value, so a query that fails shows up in the checks below.
    std::uint32_t displayName = 0, types = 0;
    source.QueryDword("DisplayNameID", displayName);
    source.QueryDword("TypesSupported", types);
    EXPECT_EQ(Text(source, "EventMessageFile"), KELVO_VOICEMAIL_RELAY_MODULE);
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(types, 7u);
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.progId);
        Reg::Key key, sub;
        ASSERT_TRUE(Opens(std::string("CLSID\\") + c.clsid, &key));
        // Read without a value name, the key gives its default value, which holds the class's
        // display name.
        EXPECT_EQ(Text(key), c.name);
        ASSERT_EQ(key.Open("ProgID", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub), c.progId);
        ASSERT_EQ(key.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        EXPECT_EQ(Text(sub, "ThreadingModel"), "Free");
        // Comparing the two booleans checks both ways: the key must exist for the relay and must
        // not exist for the blocks.
        EXPECT_EQ(key.Open("Programmable", sub, Reg::KEY_READ) == 0, !c.block);
        for (const char* category : {"Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}",
                                     "Implemented Categories\\{EE3623B2-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(category, sub, Reg::KEY_READ), 0) << category;
        // Present on blocks and absent on the relay, unlike the two categories above, which all
        // three classes carry.
        for (const char* category : {"Implemented Categories\\{EE3623B4-02CE-11D3-9602-00000101371B}",
                                     "Required Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(key.Open(category, sub, Reg::KEY_READ) == 0, c.block) << category;
        // Cuts the last two characters to get the version-independent name, so
        // "KELvo.CC.VoicemailRelay.1" becomes "KELvo.CC.VoicemailRelay". This works for one-digit
        // versions only.
        const std::string vi = std::string(c.progId).substr(0, std::string(c.progId).size() - 2);
        Reg::Key curVer;
        ASSERT_TRUE(Opens(vi + "\\CurVer", &curVer));
        EXPECT_EQ(Text(curVer), c.progId);
    }
    // Besides testing removal, this leaves no classes behind for the next test, which expects to
    // find none.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_VOICEMAIL_RELAY_MODULE), Platform::S_OK);
    EXPECT_FALSE(AnyClass());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
}

TEST(VoicemailRelayRegistrationTest, ARegistrarThatCannotBeLoadedRegistersNothing)
{
    // A path with no library behind it makes loading the registrar fail.
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/libEventRegistrar.so"));
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_VOICEMAIL_RELAY_MODULE)));
    // Registration is all or nothing: when the event source cannot be registered, no class key may
    // remain either.
    EXPECT_FALSE(AnyClass());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
    ASSERT_TRUE(Testing::UseEventRegistrar(""));
}

} // namespace
