// The module's registration: the enumerator's class keys, and its ProgIDs among the classes
// desktop clients may create over the client-access channel; unregistering removes both.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace KELvo::Acd::Roster::Tests {
namespace {

namespace Reg = Platform::Registry;

// A missing key and a missing value both give nullopt, which stays distinct from a value that is
// present but empty.
std::optional<std::string> ValueOf(Reg::RootKey root, const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

bool KeyExists(Reg::RootKey root, const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) == 0;
}

TEST(RosterEnumModuleTest, RegistersTheEnumeratorAsCreatableByClients)
{
    const std::string clsid = "CLSID\\{98C68D0E-ED67-4121-8F6A-FF1BF49E4751}";
    const auto cr = Reg::RootKey::ClassesRoot;
    const auto lm = Reg::RootKey::LocalMachine;
    // The second round shows that the module can be registered again after it was unregistered,
    // with nothing left over from the first round in its way.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // ASSERT rather than EXPECT: when registration fails, the checks below would only repeat
        // that failure.
        ASSERT_EQ(Platform::RegisterModule(KELVO_ROSTER_ENUM_MODULE), Platform::S_OK);
        // An empty value name reads the default value of the key.
        EXPECT_EQ(ValueOf(cr, clsid, ""), "Kelvo Brennet Users Enumerator Class");
        EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Free");
        EXPECT_EQ(ValueOf(cr, clsid + "\\TypeLib", ""), "{B79D38A2-E74E-43f9-A360-0CE0E5AEBC4C}");
        EXPECT_TRUE(KeyExists(cr, clsid + "\\Programmable"));
        EXPECT_EQ(ValueOf(cr, "KELvo.CC.KELvoUserEnumerator", ""), "Kelvo Brennet Users Enumerator Class");
        EXPECT_EQ(ValueOf(cr, "KELvo.CC.KELvoUserEnumerator\\CurVer", ""), "KELvo.CC.KELvoUserEnumerator.1");
        // The ProgID without a version and the one ending in .1 have separate keys, so a client
        // may create the class by either name.
        EXPECT_TRUE(KeyExists(lm, SuiteKeyPath("RemoteLink\\Creatable\\KELvo.CC.KELvoUserEnumerator")));
        EXPECT_TRUE(KeyExists(lm, SuiteKeyPath("RemoteLink\\Creatable\\KELvo.CC.KELvoUserEnumerator.1")));
        ASSERT_EQ(Platform::UnregisterModule(KELVO_ROSTER_ENUM_MODULE), Platform::S_OK);
        EXPECT_EQ(ValueOf(cr, clsid, ""), std::nullopt);
        EXPECT_FALSE(KeyExists(lm, SuiteKeyPath("RemoteLink\\Creatable\\KELvo.CC.KELvoUserEnumerator")));
        // Unregistering must take away the module's own entry and leave the parent key, under
        // which the creatable classes are listed, in place.
        EXPECT_TRUE(KeyExists(lm, SuiteKeyPath("RemoteLink\\Creatable")));
    }
}

} // namespace
} // namespace KELvo::Acd::Roster::Tests
