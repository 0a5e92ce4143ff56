// The ORB program's switches: RegServer and UnregServer, with either marker and in any
// case, as the last word of the command line; the keys of its classes and its event source.
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Registry/Key.h"
#include "Testing/RunProgram.h"

namespace KELvo::Orb::Tests {
namespace {

#ifdef KELVO_ORB_PROGRAM
namespace Reg = Platform::Registry;

// Runs the ORB program with each switch and reads the registry afterwards. LocalServer gives the
// default value of a class's LocalServer32 key, or an empty string when the key cannot be opened,
// so one comparison serves both the registered and the removed state. The code is built only when
// KELVO_ORB_PROGRAM names the program to run.
std::string LocalServer(const char* clsid)
{
    Reg::Key key;
    std::string path;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(std::string("CLSID\\") + clsid + "\\LocalServer32", key, Reg::KEY_READ) == 0)
        key.QueryString("", path);
    return path;
}

TEST_F(StoreTest, RegServerAndUnregServerWriteAndRemoveTheClassesAndTheEventSource)
{
    struct Case {
        std::vector<std::string> args;
        bool registered; // afterwards
    };
    // The order matters: registering and unregistering alternate on the same registry, so each
    // removal has something to remove and each registration starts from nothing.
    const Case cases[] = {
        {{"-RegServer"}, true},  {{"/UnregServer"}, false}, {{"/regserver"}, true},
        {{"-UNREGSERVER"}, false}, {{"ignored", "-RegServer"}, true}, {{"-unregserver"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string expected = c.registered ? KELVO_ORB_PROGRAM : "";
        EXPECT_EQ(LocalServer("{40E4E710-0222-11D3-9601-00000101371B}"), expected);
        EXPECT_EQ(LocalServer("{7485152D-2529-4C2B-A2B5-543512A1A026}"), expected);
        Reg::Key source = Testing::RegisteredEventSource("Kelvo Active Object Manager");
        EXPECT_EQ(source.IsOpen(), c.registered);
        // The values can be read only while the source's key is open, which it is not after an
        // unregistration.
        if (c.registered) {
            std::uint32_t types = 0, displayName = 0;
            EXPECT_EQ(source.QueryDword("TypesSupported", types), 0);
            EXPECT_EQ(types, 7u);
            EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), 0);
            EXPECT_EQ(displayName, 0x100u);
            Platform::CLSID clsid;
            EXPECT_EQ(Platform::CLSIDFromProgID(u"KELvo.ORB.ActiveObjectManager", &clsid), Platform::S_OK);
            EXPECT_EQ(clsid, CLSID_ActiveObjectManager);
        }
    }
}
#endif

} // namespace
} // namespace KELvo::Orb::Tests
