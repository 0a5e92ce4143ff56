/*
 * Fills the language's page by plain text replacement of its marks. RenderHomePage works on its
 * own copy of the page: it first cuts collapsed sections, then writes counts, server names, phone
 * rows and the check box state. Text that comes from data passes through Escaped before it enters
 * the HTML. ToggledSection goes the other way and maps a clicked toggle link back to an index into
 * kSectionKeys, the same index that the expanded flags use.
 */
#include "Components/Configurator/FirstRunConsole/HomePageRender.h"

namespace KELvo::FirstRun {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the mark is not
    // expanded again and the loop ends. The mark itself must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The text as HTML shows it literally.
std::string Escaped(const std::string& text)
{
    // Built character by character into a new string, so the "&" of an entity just written is not
    // escaped a second time: "a<b" gives "a&lt;b".
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void RemoveBetween(std::string& text, const std::string& begin, const std::string& end)
{
    // Cuts the first pair only, both marks included. If either mark is missing the text stays as
    // it is, so nothing is cut to the end of the page by accident.
    const std::size_t from = text.find(begin);
    if (from == std::string::npos)
        return;
    const std::size_t to = text.find(end, from);
    if (to == std::string::npos)
        return;
    text.erase(from, to + end.size() - from);
}

} // namespace

std::string RenderHomePage(std::string page, const HomePageView& view, const std::string& loadingText)
{
    for (std::size_t i = 0; i < kSectionKeys.size(); ++i) {
        const std::string key = kSectionKeys[i];
        // Cutting comes before the counts are filled in, so marks inside a collapsed section
        // vanish with it. The toggle's own mark is replaced either way, which is why it belongs
        // outside the content marks. An expanded section keeps its marks, which are HTML comments
        // and do not show.
        if (!view.state.expanded[i])
            RemoveBetween(page, "<!--" + key + "_content-->", "<!--/" + key + "_content-->");
        ReplaceAll(page, "{{" + key + "_show}}", view.state.expanded[i] ? "UP" : "DOWN");
    }
    const HomePageCounts& c = view.counts;
    const std::pair<const char*, std::int32_t> counts[] = {
        {"num_users", c.users},
        {"num_agents", c.agents},
        {"num_knowledge_workers", c.knowledgeWorkers},
        {"num_supervisors", c.supervisors},
        {"num_ocms", c.campaignManagers},
        {"num_inbound_ss", c.inboundScenarios},
        {"num_outbound_ss", c.outboundScenarios},
        {"num_personal_ss", c.personalScenarios},
        {"num_inbound_queues", c.inboundQueues},
        {"num_outbound_queues", c.outboundQueues},
        {"num_outbound_predictive_queues", c.predictiveQueues},
        {"num_call_recording_users", c.recordingUsers},
        {"num_routes", c.routes},
    };
    // While a fill runs the loading text stands in for these numbers only; server names and phone
    // rows below are written in both cases.
    for (const auto& [id, count] : counts)
        ReplaceAll(page, std::string("{{") + id + "}}", view.loading ? Escaped(loadingText) : std::to_string(count));
    ReplaceAll(page, "{{server1}}", Escaped(c.servers.server1));
    ReplaceAll(page, "{{server2}}", Escaped(c.servers.server2));
    ReplaceAll(page, "{{data_server}}", Escaped(c.servers.dataServer));

    std::string rows;
    // The map iterates in key order, so the rows are sorted by model name without a separate sort.
    for (const auto& [model, count] : view.phoneModels)
        rows += "<tr><td class=\"name\">" + Escaped(model) + ":</td><td class=\"count\" width=\"10\">" +
                std::to_string(count) + "</td></tr>";
    if (!view.phoneError.empty())
        rows += "<tr><td class=\"name\" colspan=\"2\">" + Escaped(view.phoneError) + "</td></tr>";
    ReplaceAll(page, "{{table_phones}}", rows);
    ReplaceAll(page, "{{show_at_logon}}", view.state.showAtLogon ? "checked" : "unchecked");
    return page;
}

int ToggledSection(const std::string& link)
{
    constexpr std::string_view kPrefix = "toggle:";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "toggle:IVR" then yields 3, and a key in another letter case yields -1.
    if (link.rfind(kPrefix, 0) != 0)
        return -1;
    for (std::size_t i = 0; i < kSectionKeys.size(); ++i)
        if (link.substr(kPrefix.size()) == kSectionKeys[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace KELvo::FirstRun
