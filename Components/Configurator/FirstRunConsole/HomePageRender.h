// The home page as the console's browser shows it: the page of the language (a resource
// holding the sections with the counts' ids and the links) filled from the model.
//
// The page marks what the model writes: "{{id}}" for a count cell's text (num_users, ...,
// server1, server2, data_server), "{{table_phones}}" for the phone table's rows,
// "{{KEY_show}}" for a section's toggle image ("UP" or "DOWN"), "<!--KEY_content-->" ...
// "<!--/KEY_content-->" around a section's content (left out while the section is
// collapsed) and "{{show_at_logon}}" for the check box's image ("checked" or "unchecked").
// Toggles are links "toggle:KEY", the check box the link "show_at_logon".
#pragma once
#include "Components/Configurator/FirstRunConsole/HomePageCounts.h"

#include <map>
#include <string>

namespace KELvo::FirstRun {

struct HomePageView {
    HomePageCounts counts;
    bool loading = false;  // a fill runs: the count cells show "Loading ..."
    std::map<std::string, std::int32_t> phoneModels;  // model name -> provisioned phones
    std::string phoneError;  // the provisioning files' damage, shown under "Phones"
    HomePageState state;
};

// `page` is the language's page; `loadingText` the language's "Loading ..." text.
std::string RenderHomePage(std::string page, const HomePageView& view, const std::string& loadingText);

// The section index of "toggle:KEY", else -1.
int ToggledSection(const std::string& link);

} // namespace KELvo::FirstRun
