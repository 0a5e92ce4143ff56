// The home page's links: what a followed link names, and what the console does for it.
//
// A link's target loses a leading "about:blank" (any letter case) and everything from its
// first "#"; the rest is matched by its ending against the link names in their fixed order,
// exactly and with letter case, the first that matches winning.
#pragma once
#include "Components/Common/Module/HelpTopics.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::FirstRun {

enum class Wizard { CreateUser, ImportUser, CreateRoute, CreatePhone, Redundancy };

struct LinkAction {
    enum class Kind { Wizard, ConsoleDocument, CallRecordingProgram, HelpTopic } kind;
    Wizard wizard = Wizard::CreateUser;  // Kind::Wizard
    std::u16string document;             // Kind::ConsoleDocument: the part after "Manage Kelvo Brennet_"
    int topic = 0;                       // Kind::HelpTopic
};

std::u16string ReduceLinkTarget(std::u16string_view target);
std::optional<LinkAction> MatchLink(std::u16string_view reduced);

// The topic's file in the help folder ("Basic_Kelvo_Call_Center_functionality.htm" for a
// topic without one of its own).
std::u16string HelpTopicFile(int topic);

// What the links act on: the console's window.
class ILinkSite : public IHelpPrompter {
public:
    // Runs the wizard modally; the site refreshes the page after it (only the phone table
    // after the phone wizard).
    virtual void RunWizard(Wizard wizard) = 0;
    // Starts a program with its arguments, without waiting; a failure shows nothing.
    virtual void StartProgram(const std::vector<std::string>& argv) = 0;
};

// The console's program folder (kelvo-console lies beside it) and the suite's folder.
struct LinkFolders {
    std::filesystem::path programs;
    std::filesystem::path suite;
};

// Runs the action of a followed link's target; a target no name matches does nothing.
void FollowLink(std::u16string_view target, const LinkFolders& folders, ILinkSite& site);

} // namespace KELvo::FirstRun
