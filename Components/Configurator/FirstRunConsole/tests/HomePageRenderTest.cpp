// The home page filled from the model, in both languages: the counts by their ids, the
// loading text, a collapsed section, the phone table and its damage text, the check box;
// and the two pages carrying the same ids and links.
#include "Components/Configurator/FirstRunConsole/HomePageRender.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace {

using namespace KELvo::FirstRun;

// Reads a whole page template. A file that cannot be opened gives an empty string and no error, so
// a caller has to check for that itself.
std::string Page(const char* language)
{
    std::ifstream in(std::string(KELVO_FIRST_RUN_PAGES) + "/home_" + language + ".html");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Collects the first capture group of every match. Being a set, it ignores order and repeats, so
// two pages may place the same link differently and still compare equal.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

TEST(HomePageRenderTest, BothPagesHaveTheSameIdsAndLinks)
{
    const std::string en = Page("en"), ru = Page("ru");
    // Without this, two pages that could not be read would pass the comparisons below with empty
    // sets on both sides.
    ASSERT_FALSE(en.empty());
    const std::regex ids("id=\"([^\"]+)\""), links("href=\"([^\"]+)\"");
    EXPECT_EQ(Matches(en, ids), Matches(ru, ids));
    EXPECT_EQ(Matches(en, links), Matches(ru, links));
    EXPECT_EQ(Matches(en, links).size(), 30u);  // 21 links, 8 toggles, the check box
    // Guards against one language's page standing in for the other.
    EXPECT_NE(en, ru);
}

TEST(HomePageRenderTest, TheModelFillsTheCellsAndHidesCollapsedSections)
{
    HomePageView view;
    view.counts.users = 7;
    view.counts.agents = 4;
    view.counts.routes = 3;
    // The angle brackets are there for the escaping check in the second rendering; in the first
    // one these names are hidden with their section.
    view.counts.servers = {"pbx1.example", "pbx<2>", ""};
    view.phoneModels = {{"Model A", 2}, {"Model B", 1}};
    view.state.expanded[2] = true;
    view.state.expanded[6] = false;  // redundancy
    view.state.showAtLogon = false;
    const std::string page = RenderHomePage(Page("en"), view, "Loading ...");
    EXPECT_NE(page.find("id=\"num_users\">7<"), std::string::npos);
    EXPECT_NE(page.find("id=\"num_agents\">4<"), std::string::npos);
    EXPECT_NE(page.find("id=\"num_routes\">3<"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"name\">Model A:</td><td class=\"count\" width=\"10\">2</td>"), std::string::npos);
    // No placeholder may be left over, neither in a filled cell nor from the section that was cut
    // out.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // The collapsed section keeps its title and toggle, not its content.
    EXPECT_EQ(page.find("configure_redundancy.htm"), std::string::npos);
    EXPECT_EQ(page.find("pbx1.example"), std::string::npos);
    EXPECT_NE(page.find("images/DOWN.png"), std::string::npos);
    EXPECT_NE(page.find("href=\"toggle:redundancy\""), std::string::npos);
    EXPECT_NE(page.find("images/unchecked.png"), std::string::npos);

    // The second rendering reuses the view with the section open again, so its content has to come
    // back from the untouched template.
    view.state.expanded[6] = true;
    view.loading = true;
    view.phoneModels.clear();
    view.phoneError = "The provisioning file is damaged";
    const std::string loading = RenderHomePage(Page("en"), view, "Loading ...");
    // The loading text takes the place of the number, although the view still holds 7.
    EXPECT_NE(loading.find("id=\"num_users\">Loading ...<"), std::string::npos);
    // Server names are shown even while the counts are loading. The name is escaped, so "pbx<2>"
    // appears as text and is not taken for a tag.
    EXPECT_NE(loading.find("id=\"server2\">pbx&lt;2&gt;<"), std::string::npos);
    EXPECT_NE(loading.find("The provisioning file is damaged"), std::string::npos);
    EXPECT_EQ(loading.find("Model A"), std::string::npos);
    // The answer is the section's index in state.expanded. An unknown section and a link without
    // the toggle prefix both give -1, so the caller can tell a toggle from an ordinary link.
    EXPECT_EQ(ToggledSection("toggle:IVR"), 3);
    EXPECT_EQ(ToggledSection("toggle:nothing"), -1);
    EXPECT_EQ(ToggledSection("create_user.htm"), -1);
}

} // namespace
