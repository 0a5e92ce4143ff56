// The home page's links: every name with its action, the reductions of a target, the
// matching by ending, the help topics with the trace box, and the call-recording program's
// setting.
#include "Components/Configurator/FirstRunConsole/HomePageLinks.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FirstRun;
namespace Reg = Platform::Registry;

// Turns each call into one line of text in done, in call order. The tests compare the list as a
// whole or check its size, so an extra action or a wrong order fails as well as a missing one.
class RecordingSite : public ILinkSite {
public:
    // The wizard is written as its enumerator's number, so reordering the enum changes the texts
    // expected below.
    void RunWizard(Wizard wizard) override { done.push_back("wizard " + std::to_string(static_cast<int>(wizard))); }
    void StartProgram(const std::vector<std::string>& argv) override
    {
        // Each argument gets its own brackets, so an argument with spaces in it can be told from
        // several arguments.
        std::string line = "start";
        for (const auto& arg : argv)
            line += " [" + arg + "]";
        done.push_back(line);
    }
    void ShowTraceBox(const std::u16string& text, const std::u16string& caption) override
    {
        done.push_back("trace " + Platform::Utf16ToUtf8(caption) + " " + Platform::Utf16ToUtf8(text));
    }
    bool OpenTopic(const std::u16string& path) override
    {
        // Recorded before the answer is given, so a refused topic still leaves its line, followed
        // by the "not opened" one.
        done.push_back("topic " + Platform::Utf16ToUtf8(path));
        return opens;
    }
    void ShowTopicNotOpened(const std::u16string& path) override
    {
        done.push_back("not opened " + Platform::Utf16ToUtf8(path));
    }
    std::vector<std::string> done;
    bool opens = true;
};

class HomePageLinksTest : public Testing::TempStateRootTest {
protected:
    // Clears the record first and returns a copy, so a result holds the actions of one link and
    // stays valid after the next call.
    std::vector<std::string> Follow(std::u16string_view target)
    {
        site_.done.clear();
        FollowLink(target, folders_, site_);
        return site_.done;
    }
    // Asks HelpFolder() at each call, so the expected texts do not depend on where the help is
    // installed.
    std::string Topic(const char* file) { return "topic " + Platform::Utf16ToUtf8(KELvo::HelpFolder()) + "/" + file; }

    RecordingSite site_;
    // The first folder holds the started program, the second is the beginning of the path passed
    // to it as an argument.
    LinkFolders folders_{"/opt/kelvo/bin", "/opt/kelvo"};
};

TEST_F(HomePageLinksTest, EveryLinkNameHasItsAction)
{
    // What the management links start: the console with a single argument, a path that contains
    // spaces and ends in the name of the snap-in page, such as "Manage Kelvo Brennet_users".
    const auto console = [](const char* name) {
        return "start [/opt/kelvo/bin/kelvo-console] [/opt/kelvo/Bin/FirstRunConsole/Manage Kelvo Brennet_" +
               std::string(name) + "]";
    };
    // Wizards are given by number, consoles by page name and topics by file. The last three rows
    // have text before the link name, and one has a fragment after it.
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"create_user.htm", "wizard 0"},
        {u"import_user.htm", "wizard 1"},
        {u"manage_users.htm", console("users")},
        {u"read_about_users.htm", Topic("Importing_users.htm")},
        {u"create_route.htm", "wizard 2"},
        {u"manage_routes.htm", console("routes")},
        {u"read_about_routes.htm", Topic("Connection_via_SIP_gateway.htm")},
        {u"create_phone.htm", "wizard 3"},
        {u"manage_phones.htm", console("phones")},
        {u"read_about_phones.htm", Topic("SIP_phones_snap_in.htm")},
        {u"manage_scenarios.htm", console("scenarios")},
        {u"read_about_scenarios.htm", Topic("Call_processing_scenarios_structure.htm")},
        {u"manage_access_recording.htm", console("callRecording")},
        {u"read_about_call_recording.htm", Topic("Kelvo_Ostrel_call_recordings_system_overview.htm")},
        {u"manage_call_center.htm", console("callCenter")},
        {u"read_about_inbound_queues.htm", Topic("Inbound_Queue_Creation.htm")},
        {u"read_about_outbound_campaigns.htm", Topic("Basic_capabilities1.htm")},
        {u"read_about_statistics.htm", Topic("Capabilities_of_Kelvo_Statistics_Server.htm")},
        {u"configure_redundancy.htm", "wizard 4"},
        {u"read_about_redundancy.htm", Topic("Description_of_Kelvo_Redundancy_system_operation.htm")},
        // The reductions and the matching by ending.
        {u"about:blankcreate_user.htm#top", "wizard 0"},
        {u"ABOUT:BLANKimport_user.htm", "wizard 1"},
        {u"res://x/xmanage_users.htm", console("users")},
    };
    for (const auto& [target, done] : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(target));
        // Compared with a list of one entry, so a link that did its action twice or did a second
        // one would fail.
        EXPECT_EQ(Follow(target), (std::vector<std::string>{done}));
    }
    // The names are matched with their case, and only at the end of the target, so ".bak" after a
    // name spoils it. The last target starts with its fragment: once that is cut off, nothing is
    // left to match.
    for (const char16_t* nothing : {u"CREATE_USER.htm", u"create_user.htm.bak", u"", u"#create_user.htm"})
        EXPECT_TRUE(Follow(nothing).empty()) << Platform::Utf16ToUtf8(nothing);
    // The call-recording program is the machine's setting; without it nothing starts.
    EXPECT_TRUE(Follow(u"manage_call_recording.htm").empty());
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\FirstRunConsole", key),
              0);
    ASSERT_EQ(key.SetString("CallRecordingProgram", "/opt/recording/bin/recording-admin"), 0);
    // The same link did nothing a moment ago with the same folders and site, so the setting is
    // looked up when the link is followed and not kept from earlier.
    EXPECT_EQ(Follow(u"manage_call_recording.htm"),
              (std::vector<std::string>{"start [/opt/recording/bin/recording-admin]"}));
}

TEST_F(HomePageLinksTest, HelpTopicsWithTheTraceBoxAndATopicThatCannotBeShown)
{
    // Topic numbers 0 to 10 each have a file. Numbers 0 and 10 share one, as the next two checks
    // show.
    for (int topic = 0; topic <= 10; ++topic)
        EXPECT_FALSE(HelpTopicFile(topic).empty());
    EXPECT_EQ(HelpTopicFile(10), u"Basic_Kelvo_Call_Center_functionality.htm");
    EXPECT_EQ(HelpTopicFile(0), u"Basic_Kelvo_Call_Center_functionality.htm");

    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion", suite),
              0);
    // Takes effect at the next link followed; nothing has to be reloaded.
    ASSERT_EQ(suite.SetDword("TraceHelp", 1), 0);
    const std::string path = Platform::Utf16ToUtf8(KELvo::HelpFolder()) + "/Importing_users.htm";
    const auto done = Follow(u"read_about_users.htm");
    // Stops here if a line is missing, because the checks below index the list directly.
    ASSERT_EQ(done.size(), 2u);
    // The trace box comes before the topic is opened. RecordingSite writes the caption ahead of
    // the text, the reverse of the parameter order.
    EXPECT_EQ(done[0], "trace " + path +
                           " reference file: ..\\..\\..\\Help\\Reference\\FirstRunConsoleHelp\ndialog id:1\ncontrol id:0");
    EXPECT_EQ(done[1], "topic " + path);

    // Switched off again, or a trace line would come first in the list expected below.
    ASSERT_EQ(suite.SetDword("TraceHelp", 0), 0);
    site_.opens = false;
    // With opens false the topic is tried once, and then the user is told with the same path that
    // was tried.
    EXPECT_EQ(Follow(u"read_about_redundancy.htm"),
              (std::vector<std::string>{Topic("Description_of_Kelvo_Redundancy_system_operation.htm"),
                                        "not opened " + Platform::Utf16ToUtf8(KELvo::HelpFolder()) +
                                            "/Description_of_Kelvo_Redundancy_system_operation.htm"}));
}

} // namespace
