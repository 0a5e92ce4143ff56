// batch_merge [--quick]
//
// The batch merger beside the console merge tool on the same scripts: 1,000 configuration
// scripts (--quick: 100) of 20 objects each in ten folders, merged without a window by
// `BatchMerger <tree>` and by `MergeToolCon /n /s /r <tree>/*.kcs`, each into a new SQLite
// store of a state root of its own, the two alternated three times. Measured per run: the
// wall time of the program and its peak resident memory (the child's maximum resident set).
// Goals of the full run: BatchMerger's median time at most 1.2 times MergeToolCon's, its
// highest peak resident memory at most 1.5 times MergeToolCon's. On 100 scripts the fixed
// cost of loading the window's libraries (some 15 MB, a few tens of milliseconds) outweighs
// the merge, so --quick checks only that every run merges. Ends with the lines
//   RATIO batch_vs_mergetoolcon <x>
//   RATIO rss_vs_mergetoolcon <y>
//   batch_merge result: scripts=N objects=M batch_s=… mergetoolcon_s=… batch_rss_mb=… mergetoolcon_rss_mb=… goals=met
// (or goals=missed:<names>) and exit status 1 when a goal is missed or a run fails.
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempDirectory.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10;
constexpr int kObjectsPerScript = 20;
constexpr int kRounds = 3;

// Ten folders of scripts, each script making its own 20 objects with a property each.
void WriteScripts(const fs::path& tree, int scripts)
{
    for (int s = 0; s < scripts; ++s) {
        const fs::path folder = tree / ("folder" + std::to_string(s % kFolders));
        fs::create_directories(folder);
        std::ofstream out(folder / ("script" + std::to_string(s) + ".kcs"));
        for (int o = 0; o < kObjectsPerScript; ++o)
            out << "object S" << s << "_" << o << "\n  Count = " << o << "\n  Name = \"script " << s << " object " << o
                << "\"\nend\n";
    }
}

// A state root with a new SQLite store and the store's and the merger's modules registered,
// made in a child process so that this process's own state root stays as it is.
bool PrepareRoot(const fs::path& root)
{
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setenv("KELVO_ROOT", root.c_str(), 1);
        try {
            fs::create_directories(Platform::StateDir());
            const std::string connectString = "sqlite:" + (Platform::StateDir() / "config.db").string();
            namespace Reg = Platform::Registry;
            Reg::Key key;
            if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::ConfigStore::kConfigurationKeyPath, key) != 0 ||
                key.SetString(KELvo::ConfigStore::kConnectStringValueName, connectString) != 0)
                ::_exit(2);
            KELvo::ConfigStore::InstallStoreSchema(connectString);
            KELvo::ConfigStore::CStoreDatabase db(connectString, true, nullptr);
            const KELvo::ConfigStore::VersionRow rootRow{std::u16string(KELvo::ConfigStore::kRootIdentity), u""};
            db.CommitVersions(db.RegisterSession(u"batch_merge"), {&rootRow, 1});
            // The classes are what matters; the event sources the modules also register need
            // the event log's registrar, which a bench's state root lacks.
            Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE);
            Platform::RegisterModule(KELVO_SETTINGS_MERGER_MODULE);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "batch_merge: the state root cannot be made: %s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Run {
    double seconds = 0;
    double rssMb = 0;
    bool ok = false;
};

// The program over the state root, without a display, its output thrown away.
Run RunTool(const std::string& program, const std::vector<std::string>& args, const fs::path& root)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::setenv("KELVO_ROOT", root.c_str(), 1);
        ::setenv("KELVO_SYSLOG", "0", 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            ::dup2(::fileno(null), STDOUT_FILENO);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int scripts = quick ? 100 : 1000;
    Testing::TempDirectory work("batch-merge-bench");
    const fs::path tree = work.Path() / "scripts";
    WriteScripts(tree, scripts);

    std::vector<double> batchTimes, toolTimes, batchRss, toolRss;
    bool failed = false;
    for (int round = 0; round < kRounds; ++round) {
        for (int tool = 0; tool < 2; ++tool) {
            const bool batch = (tool == 0) == (round % 2 == 0); // alternate which goes first
            const fs::path root = work.Path() / ("root" + std::to_string(round) + (batch ? "b" : "m"));
            if (!PrepareRoot(root)) {
                std::fprintf(stderr, "batch_merge: the state root %s cannot be made\n", root.c_str());
                return 1;
            }
            const Run run = batch ? RunTool(KELVO_BATCH_MERGER, {tree.string()}, root)
                                  : RunTool(KELVO_MERGE_TOOL_CON, {"/n", "/s", "/r", (tree / "*.kcs").string()}, root);
            std::printf("round %d %-12s %.3f s  peak rss %.1f MB%s\n", round + 1, batch ? "BatchMerger" : "MergeToolCon",
                        run.seconds, run.rssMb, run.ok ? "" : "  FAILED");
            std::fflush(stdout);
            failed = failed || !run.ok;
            (batch ? batchTimes : toolTimes).push_back(run.seconds);
            (batch ? batchRss : toolRss).push_back(run.rssMb);
            fs::remove_all(root);
        }
    }
    const double batchS = Median(batchTimes), toolS = Median(toolTimes);
    const double batchMb = *std::max_element(batchRss.begin(), batchRss.end());
    const double toolMb = *std::max_element(toolRss.begin(), toolRss.end());
    const double timeRatio = batchS / toolS, rssRatio = batchMb / toolMb;
    std::string missed;
    if (failed) missed += "runs,";
    if (!quick && timeRatio > 1.2) missed += "time,";
    if (!quick && rssRatio > 1.5) missed += "rss,";
    if (!missed.empty()) missed.pop_back();
    std::printf("RATIO batch_vs_mergetoolcon %.3f\n", timeRatio);
    std::printf("RATIO rss_vs_mergetoolcon %.3f\n", rssRatio);
    std::printf("batch_merge result: scripts=%d objects=%d batch_s=%.3f mergetoolcon_s=%.3f batch_rss_mb=%.1f "
                "mergetoolcon_rss_mb=%.1f goals=%s\n",
                scripts, scripts * kObjectsPerScript, batchS, toolS, batchMb, toolMb,
                missed.empty() ? "met" : ("missed:" + missed).c_str());
    return missed.empty() ? 0 : 1;
}
