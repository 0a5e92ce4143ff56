/*
 * Turns a link clicked on the home page into something the console does. FollowLink strips the
 * target with ReduceLinkTarget, finds its action in a fixed table with MatchLink, and hands the
 * work to the ILinkSite: a wizard, a program to start or a help topic. The table and the topic
 * file list are tied by number, since a topic action carries only an index that HelpTopicFile
 * resolves later.
 */
#include "Components/Configurator/FirstRunConsole/HomePageLinks.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

namespace KELvo::FirstRun {

namespace {

namespace Reg = Platform::Registry;
using Kind = LinkAction::Kind;

LinkAction WizardLink(Wizard wizard) { return {Kind::Wizard, wizard, {}, 0}; }
// Wizard::CreateUser only fills the field here and in TopicLink; FollowLink reads the wizard for
// Kind::Wizard alone.
LinkAction DocumentLink(const char16_t* name) { return {Kind::ConsoleDocument, Wizard::CreateUser, name, 0}; }
LinkAction TopicLink(int topic) { return {Kind::HelpTopic, Wizard::CreateUser, {}, topic}; }

struct LinkName {
    const char16_t* name;
    LinkAction action;
};

// Searched from the top by ending. At present no name is the ending of another, so the order has
// no effect; a new name that ends like a longer one has to stand after it, or the longer one would
// never be reached.
const LinkName kLinks[] = {
    {u"create_user.htm", WizardLink(Wizard::CreateUser)},
    {u"import_user.htm", WizardLink(Wizard::ImportUser)},
    {u"manage_users.htm", DocumentLink(u"users")},
    {u"read_about_users.htm", TopicLink(1)},
    {u"create_route.htm", WizardLink(Wizard::CreateRoute)},
    {u"manage_routes.htm", DocumentLink(u"routes")},
    {u"read_about_routes.htm", TopicLink(2)},
    {u"create_phone.htm", WizardLink(Wizard::CreatePhone)},
    {u"manage_phones.htm", DocumentLink(u"phones")},
    {u"read_about_phones.htm", TopicLink(3)},
    {u"manage_scenarios.htm", DocumentLink(u"scenarios")},
    {u"read_about_scenarios.htm", TopicLink(4)},
    {u"manage_call_recording.htm", LinkAction{Kind::CallRecordingProgram, Wizard::CreateUser, {}, 0}},
    {u"manage_access_recording.htm", DocumentLink(u"callRecording")},
    {u"read_about_call_recording.htm", TopicLink(5)},
    {u"manage_call_center.htm", DocumentLink(u"callCenter")},
    {u"read_about_inbound_queues.htm", TopicLink(6)},
    {u"read_about_outbound_campaigns.htm", TopicLink(7)},
    {u"read_about_statistics.htm", TopicLink(8)},
    {u"configure_redundancy.htm", WizardLink(Wizard::Redundancy)},
    {u"read_about_redundancy.htm", TopicLink(9)},
};

// Position is the topic number minus one: TopicLink(6) shows entry 5,
// "Inbound_Queue_Creation.htm". Inserting in the middle shifts the topics behind it, so the
// numbers in kLinks must change along with it.
const char16_t* const kTopicFiles[] = {
    u"Importing_users.htm",
    u"Connection_via_SIP_gateway.htm",
    u"SIP_phones_snap_in.htm",
    u"Call_processing_scenarios_structure.htm",
    u"Kelvo_Ostrel_call_recordings_system_overview.htm",
    u"Inbound_Queue_Creation.htm",
    u"Basic_capabilities1.htm",
    u"Capabilities_of_Kelvo_Statistics_Server.htm",
    u"Description_of_Kelvo_Redundancy_system_operation.htm",
};

constexpr std::u16string_view kReferenceFile = u"..\\..\\..\\Help\\Reference\\FirstRunConsoleHelp";

// The machine's setting naming the call-recording administration program, a separate
// program of the recording add-on; empty when it is not set.
std::string CallRecordingProgram()
{
    // The query's result is not checked, since program stays empty if the key or the value is
    // missing and the caller tests for that.
    Reg::Key key;
    std::string program;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine)
            .Open("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\FirstRunConsole", key,
                  Reg::KEY_READ) == 0)
        key.QueryString("CallRecordingProgram", program);
    return program;
}

} // namespace

std::u16string ReduceLinkTarget(std::u16string_view target)
{
    constexpr std::u16string_view kBlank = u"about:blank";
    // The length test keeps target[i] in range, so a shorter target skips the prefix check. For
    // example "About:Blank/manage_users.htm#top" loses 11 characters and then its fragment, giving
    // "/manage_users.htm".
    if (target.size() >= kBlank.size()) {
        bool blank = true;
        for (std::size_t i = 0; i < kBlank.size() && blank; ++i) {
            char16_t c = target[i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
            blank = c == kBlank[i];
        }
        if (blank)
            target.remove_prefix(kBlank.size());
    }
    // Without a "#" find returns npos, and substr then takes the whole rest.
    return std::u16string(target.substr(0, target.find(u'#')));
}

std::optional<LinkAction> MatchLink(std::u16string_view reduced)
{
    for (const auto& link : kLinks)
        if (reduced.ends_with(link.name))
            return link.action;
    return std::nullopt;
}

std::u16string HelpTopicFile(int topic)
{
    // Valid topics run from 1 to the list's length, now 9; 0 or 10 gets the general page instead
    // of reading outside the array.
    if (topic >= 1 && topic <= static_cast<int>(std::size(kTopicFiles)))
        return kTopicFiles[topic - 1];
    return u"Basic_Kelvo_Call_Center_functionality.htm";
}

void FollowLink(std::u16string_view target, const LinkFolders& folders, ILinkSite& site)
{
    const auto action = MatchLink(ReduceLinkTarget(target));
    if (!action)
        return;
    switch (action->kind) {
    case Kind::Wizard:
        site.RunWizard(action->wizard);
        return;
    case Kind::ConsoleDocument: {
        // The action holds just the last part of the name: "users" becomes "Manage Kelvo
        // Brennet_users" below the suite's Bin/FirstRunConsole, passed to the console program as
        // its one argument.
        const auto document = folders.suite / "Bin" / "FirstRunConsole" /
                              ("Manage Kelvo Brennet_" + Platform::Utf16ToUtf8(action->document));
        site.StartProgram({(folders.programs / "kelvo-console").string(), document.string()});
        return;
    }
    case Kind::CallRecordingProgram:
        // The setting is read at each click, so a change takes effect without restarting the
        // console. An empty one starts nothing.
        if (const std::string program = CallRecordingProgram(); !program.empty())
            site.StartProgram({program});
        return;
    case Kind::HelpTopic: {
        const std::u16string path = HelpFolder() + u"/" + HelpTopicFile(action->topic);
        ShowHelpTopic(site, path, kReferenceFile, action->topic, 0);
        return;
    }
    }
}

} // namespace KELvo::FirstRun
