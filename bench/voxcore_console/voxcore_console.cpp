// voxcore_console [--quick]
//
// A settings store on disk holding 10,000 SIP phones (1,000 with --quick), each with its
// account, its media options and a registration, and 200 SIP routes. Each round lists the
// console's Local Registrations node afresh through its handlers and builds every cell text
// of every row, as the result pane does when it is shown. Goal: the median round within
// 1000 ms for 10,000 phones. Ends with one line
//   voxcore_console result: phones=N rows_ms=<median> peak_rss_mb=<n>
// and exit status 1 when a row is missing or, for the full run, the goal is missed.
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/msc/access_policies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace schema = msc::schema;

// The benchmark runs no dialog: a dialog asked for is a fault of the run.
struct NoDialogs final : msc::ValueDialogs {
    bool RunEnum(const std::u16string&, const std::u16string&, KELvo::ConsoleUi::enum_param_accessor&) override
    {
        std::abort();
    }
    bool RunText(const std::u16string&, const std::u16string&, KELvo::ConsoleUi::string_param_accessor&) override
    {
        std::abort();
    }
    bool RunCollection(const std::u16string&, const std::u16string&, KELvo::ConsoleUi::collection_param_accessor&) override
    {
        std::abort();
    }
    bool AskYesNo(const std::u16string&) override { std::abort(); }
    void Report(const std::u16string&) override {}
};

struct Children final : msc::CScopeCallback {
    std::vector<std::pair<std::u16string, std::unique_ptr<msc::CScopeHandler>>> nodes;
    void Add(const std::u16string& caption, std::unique_ptr<msc::CScopeHandler> handler) override
    {
        nodes.emplace_back(caption, std::move(handler));
    }
};

// Keeps every row with its handler and its cell texts, as the result pane does.
struct Pane final : msc::CResultCallback {
    struct Row {
        std::u16string caption;
        std::unique_ptr<msc::CResultHandler> handler;
        std::vector<std::u16string> cells;
    };
    std::vector<Row> rows;
    std::size_t cells = 0;
    std::size_t unread = 0;
    void Add(const std::u16string& caption, std::unique_ptr<msc::CResultHandler> handler) override
    {
        std::vector<std::u16string> texts = handler->GetColumnTexts();
        cells += texts.size();
        // Every phone's pattern is its six-digit number: a row without it was not read.
        if (texts.empty() || texts[0].size() != 6)
            ++unread;
        rows.push_back({caption, std::move(handler), std::move(texts)});
    }
};

long PeakRssMb()
{
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                kb = std::strtol(line + 6, nullptr, 10);
        std::fclose(f);
    }
    return kb / 1024;
}

void Fill(const msc::reg_record& dialplan, int phones)
{
    const msc::reg_record directory = msc::node<schema::sip_phones_tag>(dialplan);
    for (int first = 0; first < phones; first += 1000) {
        msc::detail::write_scope scope(directory);
        for (int i = first; i < std::min(phones, first + 1000); ++i) {
            const std::string number = std::to_string(700000 + i);
            msc::sip_phone phone = msc::new_record<schema::sip_phone_schema>(msc::generated_label());
            phone.dpattern = number;
            msc::auth_params_data_policy::write(phone.account, number, "office.example.test", "secret" + number);
            phone.media.enable_g711u = i % 2 == 0;
            phone.contact = "sip:" + number + "@198.18." + std::to_string(i / 250 % 250) + "." +
                            std::to_string(i % 250 + 1) + ":5060";
            phone.callid = number + "@phone.example.test";
            phone.seq = i;
            phone.expires = 133500000000000000LL + i;
            phone.description = "desk " + number;
            msc::save(phone, msc::create_record(directory, phone.label));
        }
        scope.commit();
    }
    const msc::reg_record routes = msc::node<schema::sip_routes_tag>(dialplan);
    msc::detail::write_scope scope(routes);
    for (int i = 0; i < 200; ++i) {
        msc::sip_route route = msc::new_record<schema::sip_route_schema>(msc::generated_label());
        route.dpattern = std::to_string(8000 + i);
        route.session_target = "gw" + std::to_string(i) + ".example.test";
        msc::save(route, msc::create_record(routes, route.label));
    }
    scope.commit();
}

} // namespace

int main(int argc, char** argv)
{
    int phones = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            phones = 1000;
        } else {
            std::fprintf(stderr, "usage: voxcore_console [--quick]\n");
            return 2;
        }
    }
    // The store goes to a state root of the run's own, removed at the end.
    char pattern[] = "/tmp/voxcore_console.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path root = pattern;
    ::setenv("KELVO_ROOT", root.c_str(), 1);

    int rc = 0;
    {
        const msc::reg_record configuration = msc::open_configuration_root();
        Fill(msc::node<schema::dialplan_tag>(configuration), phones);

        const msc::console_context context{msc::system_editor_services(), std::make_shared<NoDialogs>()};
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            // From the root down, as the console expands the tree and shows the node.
            auto top = msc::make_root_handler(configuration, context);
            Children tree;
            top->EnumScopeItems(tree);
            Children dialplan;
            tree.nodes.at(0).second->EnumScopeItems(dialplan);
            Pane pane;
            dialplan.nodes.at(0).second->EnumResultItems(pane);
            rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (pane.rows.size() != static_cast<std::size_t>(phones) || pane.cells != pane.rows.size() * 13 ||
                pane.unread != 0) {
                std::fprintf(stderr, "round %d: %zu rows, %zu cells, %zu rows unread\n", round, pane.rows.size(),
                             pane.cells, pane.unread);
                rc = 1;
            }
        }
        std::sort(rounds.begin(), rounds.end());
        const double median = rounds[rounds.size() / 2];
        std::printf("voxcore_console result: phones=%d rows_ms=%.1f peak_rss_mb=%ld\n", phones, median, PeakRssMb());
        if (phones == 10000 && median > 1000)
            rc = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return rc;
}
