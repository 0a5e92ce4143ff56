// What the home page keeps per user (sections, the logon choice and its autostart entry) and
// the counts it reads from this computer's settings (routes of the dial plan, the
// redundancy's server names).
#include "Components/Configurator/FirstRunConsole/HomePageState.h"
#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace KELvo::FirstRun;
namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

// Keeps both places the state is written to, the registry and the autostart folder, inside the
// test's temporary root. config_ can use Root() in its initializer because the base class is
// constructed before the members.
class HomePageStateTest : public Testing::TempStateRootTest {
protected:
    // Create also opens a key that already exists and leaves its values alone, so this can be
    // called before and after a save.
    Reg::Key UserKey()
    {
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kConsoleUserKeyPath, key), 0);
        return key;
    }
    std::uint32_t ShowAtLogon()
    {
        // Neither 0 nor 1, so a read that stores nothing cannot pass for a saved choice.
        std::uint32_t value = 42;
        UserKey().QueryDword("show_at_logon", value);
        return value;
    }

    Testing::ScopedEnv config_{"XDG_CONFIG_HOME", (Root() / "config").string()};
    const fs::path program_ = "/opt/kelvo/Bin/FirstRunConsole";
};

TEST_F(HomePageStateTest, SectionsStayCollapsedAndTheLogonChoiceIsTheAutostartEntry)
{
    // Nothing saved: every section expanded, the page shown at logon.
    HomePageState state = LoadHomePageState();
    for (bool expanded : state.expanded)
        EXPECT_TRUE(expanded);
    EXPECT_TRUE(state.showAtLogon);

    state.expanded[1] = false;  // phoneConnections
    state.expanded[7] = false;  // statistics
    // Writes the sections and, as the page is to be shown at logon, the autostart entry for this
    // program.
    SaveHomePageState(state, program_);
    const fs::path entry = Root() / "config/autostart/FirstRunConsole.desktop";
    EXPECT_EQ(AutostartEntryPath(), entry);
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's path stands in quotes in the entry.
    EXPECT_NE(text.find("Exec=\"/opt/kelvo/Bin/FirstRunConsole\"\n"), std::string::npos) << text;
    EXPECT_EQ(ShowAtLogon(), 1u);
    std::uint32_t statistics = 42;
    // Each section has its own value, here that of section 7, where 0 means collapsed. The return
    // code is checked as well, since the value must exist.
    EXPECT_EQ(UserKey().QueryDword("statistics_show", statistics), 0);
    EXPECT_EQ(statistics, 0u);

    // Loaded into a new object, so the comparison covers what was stored and not what was left in
    // memory.
    HomePageState again = LoadHomePageState();
    EXPECT_EQ(again.expanded, state.expanded);
    EXPECT_TRUE(again.showAtLogon);

    // Unchecked: the entry goes and the choice is kept.
    again.showAtLogon = false;
    SaveHomePageState(again, program_);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(ShowAtLogon(), 0u);
    EXPECT_FALSE(LoadHomePageState().showAtLogon);
}

TEST_F(HomePageStateTest, UncheckingWithoutAnAutostartEntryLeavesTheChoiceAsItWas)
{
    // Only the registry says 1 here. No save came before, so there is no autostart entry to
    // remove.
    ASSERT_EQ(UserKey().SetDword("show_at_logon", 1), 0);
    HomePageState state;
    state.showAtLogon = false;
    SaveHomePageState(state, program_);
    // In the test above the same save stored 0, because there was an entry to delete. Without one
    // the stored choice is not overwritten.
    EXPECT_EQ(ShowAtLogon(), 1u);
}

TEST_F(HomePageStateTest, RoutesAreTheDialPlansRecordsOfTheThreeKinds)
{
    // A missing dial plan key counts as no routes and is not an error.
    EXPECT_EQ(CountRoutes(), 0);
    Reg::Key dialPlan;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("software\\VORQUEN\\Dored Everer\\configuration\\dialplan", dialPlan),
              0);
    // The records are counted, not the kinds: two under sip_routes and one under
    // remote_registrations make 3.
    for (const char* record : {"sip_routes\\1", "sip_routes\\2", "remote_registrations\\1"}) {
        Reg::Key made;
        ASSERT_EQ(dialPlan.Create(record, made), 0);
    }
    EXPECT_EQ(CountRoutes(), 3);
}

TEST_F(HomePageStateTest, TheRedundancyNamesComeFromItsSettingsAndAMissingOneKeepsItsText)
{
    // Filled beforehand, so that a name which is not found shows as kept rather than emptied.
    RedundancyNames names{"old1", "old2", "olddata"};
    // Without the redundancy key the answer is false.
    EXPECT_FALSE(ReadRedundancyNames(names));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kRedundancyKeyPath, key), 0);
    ASSERT_EQ(key.SetString("peerserver1", "pbx1.example"), 0);
    ASSERT_EQ(key.SetString("dataserver", "db.example"), 0);
    // True as soon as the key is there, even though one of the three names is missing from it.
    EXPECT_TRUE(ReadRedundancyNames(names));
    EXPECT_EQ(names.server1, "pbx1.example");
    // No value was written for the second server, so the text passed in stays.
    EXPECT_EQ(names.server2, "old2");
    EXPECT_EQ(names.dataServer, "db.example");
}

} // namespace
