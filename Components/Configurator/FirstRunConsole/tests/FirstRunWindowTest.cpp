// The console's window offscreen over seeded counts: the page filled once the worker's counts
// arrive, a section collapsed and kept at close with the logon choice, a help link through
// the prompter, and the pictures of the home page in English and Russian.
#include "Components/Configurator/FirstRunConsole/FirstRunWindow.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QCoreApplication>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Opens the home page window over fixed counts and checks its view data, its text and the state it
// leaves behind. Open shows a window and pumps events until loading ends, so a case can read the
// view as soon as it has the window. Links are followed by calling FollowPageLink with the link's
// target, and help topics end up in the scripted prompter. Closing the window comes before the
// saved state is loaded, since that state is what the close is expected to write.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;

// Fixed numbers in place of the server's. The values differ between sources, so a count shown in
// the wrong place can be noticed.
class SeededSources : public IHomePageSources {
public:
    std::int32_t GroupUserCount(const std::u16string& group) override { return group == u"KelvoUsers" ? 6 : 1; }
    void ForEachAgentType(const std::function<void(std::int32_t)>& visit) override
    {
        // Three agents are visited but the page is expected to count two: the one of type 3 is
        // left out of the agents figure.
        for (std::int32_t type : {0, 0, 3})
            visit(type);
    }
    void ForEachQueueType(const std::function<void(std::int32_t)>& visit) override
    {
        for (std::int32_t type : {0, 1, 2})
            visit(type);
    }
    void ForEachScenarioKind(const std::function<void(const std::u16string&)>& visit) override
    {
        visit(u"SystemAttendant");
        visit(u"OutboundScenario");
    }
    std::int32_t Routes() override { return 2; }
    bool ReadServers(RedundancyNames& names) override
    {
        names = {"pbx1.example", "pbx2.example", "db.example"};
        return true;
    }
};

class FirstRunWindowTest : public Testing::TempStateRootTest {
protected:
    std::unique_ptr<CFirstRunWindow> Open()
    {
        auto window = std::make_unique<CFirstRunWindow>(std::make_shared<SeededSources>(),
                                                        LinkFolders{"/opt/kelvo/bin", "/opt/kelvo"});
        window->show();
        // Events are pumped inside the wait, because the counts reach the window through this
        // thread's event loop. EXPECT is used since ASSERT cannot return from a function that has
        // a result.
        EXPECT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return !window->View().loading;
        }));
        return window;
    }

    // Keeps the saved page state under the test's temporary root instead of the user's own
    // configuration. Root() is usable here because the base class is constructed before this
    // member.
    Testing::ScopedEnv config_{"XDG_CONFIG_HOME", (Root() / "config").string()};
    Testing::ScriptedPrompter prompter_;
};

// The phone table: the provisioned phones of each model the installation knows, counted
// again when the table is rebuilt; a machine without provisioning shows none.
TEST_F(FirstRunWindowTest, ThePhoneTableCountsTheProvisionedPhonesByModel)
{
    {
        auto window = Open();
        // Scoped so that this window is gone before provisioning is installed and the next one
        // opens.
        EXPECT_TRUE(window->View().phoneModels.empty());
        EXPECT_EQ(KELvo::CProvisioning::GetInstance(), nullptr);
    }
    KELvo::Tests::ProvisioningInstallation installation;
    ASSERT_NO_FATAL_FAILURE(installation.Install(Root()));
    // The file has to be in place before Open, as the provisioning instance is expected to exist
    // once the window is up.
    KELvo::Tests::WriteFile(installation.XmlPath(), KELvo::Tests::ReadFile(KELvo::Tests::DataDir() / "provisioning.xml"));
    auto window = Open();
    KELvo::CProvisioning* provisioning = KELvo::CProvisioning::GetInstance();
    ASSERT_NE(provisioning, nullptr);
    // The models are known by now, but one without phones gets no entry.
    EXPECT_TRUE(window->View().phoneModels.empty());
    for (const char* mac : {"0004f2a1b2c3", "0004f2a1b2c4"})
        ASSERT_EQ(provisioning->ProvisionDevice(mac, "7101", "base", "7101", "a1b2c3", 0, "Alice", "reg"), 0);
    window->RefreshPhones();
    // Both devices were provisioned with the id "base", and the table lists them under the display
    // name.
    EXPECT_EQ(window->View().phoneModels, (std::map<std::string, std::int32_t>{{"Base phone", 2}}));
    window.reset();
    // The instance goes away with the window that brought it up.
    EXPECT_EQ(KELvo::CProvisioning::GetInstance(), nullptr);
}

TEST_F(FirstRunWindowTest, ThePageShowsTheCountsAndKeepsACollapsedSection)
{
    auto window = Open();
    EXPECT_EQ(window->View().counts.users, 6);
    EXPECT_EQ(window->View().counts.agents, 2);
    const QString text = window->Browser()->toPlainText();
    EXPECT_TRUE(text.contains("Create a new Kelvo Call Center user account"));
    EXPECT_TRUE(text.contains("pbx2.example"));

    window->FollowPageLink(QUrl("toggle:users"));
    // The same text was present before the toggle, so its absence shows that the section
    // collapsed.
    EXPECT_FALSE(window->Browser()->toPlainText().contains("Create a new Kelvo Call Center user account"));
    window->FollowPageLink(QUrl("read_about_users.htm"));
    ASSERT_EQ(prompter_.helpTopics.size(), 1u);
    EXPECT_TRUE(prompter_.helpTopics[0].endsWith("KelvoCallCenterServer/Importing_users.htm"));
    window->FollowPageLink(QUrl("show_at_logon"));
    window->close();
    // The window is destroyed before loading, so the values below come from storage and not from a
    // live window.
    window.reset();

    const HomePageState kept = LoadHomePageState();
    // Index 0 is the users section toggled above; index 1 was not touched and stays expanded.
    EXPECT_FALSE(kept.expanded[0]);
    EXPECT_TRUE(kept.expanded[1]);
    EXPECT_EQ(kept.showAtLogon, true);  // there was no autostart entry to remove
}

TEST_F(FirstRunWindowTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        auto window = Open();
        window->resize(720, 900);
        EXPECT_TRUE(window->grab().save(folder + "/home-" + suffix + ".png"));
        window->FollowPageLink(QUrl("toggle:phoneConnections"));
        EXPECT_TRUE(window->grab().save(folder + "/home-collapsed-" + suffix + ".png"));
        // Expands the section again before the close keeps the state, so the next language also
        // starts with it open.
        window->FollowPageLink(QUrl("toggle:phoneConnections"));
        window->close();
    });
}

} // namespace
