// The hook's write operation: its files by kind, their mode, a report replacing an old one
// without following a link, a kind that writes nothing, and a process that is gone.
#include "Components/CrashReporter/DumpWriter/AttachedProcess.h"
#include "Components/CrashReporter/Hook/CrashReporterHook.h"
#include "Components/CrashReporter/tests/DumpTargetProcess.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace KELvo::CrashReport::Test {
namespace {

namespace fs = std::filesystem;

struct HookDeleter {
    void operator()(ICrashReporterHook* hook) const { DestroyCrashReporterHook(hook); }
};
using Hook = std::unique_ptr<ICrashReporterHook, HookDeleter>;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(target.WaitReady()); }
    std::string Base() const { return (folder.Path() / ("DumpTarget (" + std::to_string(target.Pid()) + ")")).string(); }

    DumpTargetProcess target;
    Testing::TempDirectory folder{"kelvo-hook"};
    Hook hook{CreateCrashReporterHook()};
};

TEST_F(HookTest, EachKindWritesItsFileWithModeOwnerOnly)
{
    const std::string base = Base();
    for (int kind : {CRASH_REPORT_TEXT, CRASH_REPORT_SMALL, CRASH_REPORT_FULL})
        EXPECT_EQ(hook->WriteDump(static_cast<std::uint32_t>(target.Pid()), base.c_str(), kind), Platform::S_OK) << kind;
    const std::string stem = fs::path(base).filename().string();
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{stem + ".dmp", stem + ".small.dmp", stem + ".txt"}));
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    EXPECT_EQ(ReadAll(base + ".txt").rfind("~*k100\n", 0), 0u);
    EXPECT_EQ(ReadAll(base + ".dmp").substr(0, 4), "\177ELF");
    EXPECT_TRUE(target.CounterMoves());
}

TEST_F(HookTest, ASecondReportOfTheSameNameReplacesTheFirstAndNoLinkIsFollowed)
{
    const std::string base = Base();
    const fs::path elsewhere = folder.Path() / "elsewhere";
    std::ofstream(elsewhere) << "keep me";
    fs::create_symlink(elsewhere, base + ".txt");
    ASSERT_EQ(hook->WriteDump(static_cast<std::uint32_t>(target.Pid()), base.c_str(), CRASH_REPORT_TEXT), Platform::S_OK);
    EXPECT_FALSE(fs::is_symlink(base + ".txt"));
    EXPECT_EQ(ReadAll(elsewhere), "keep me");
    const std::string first = ReadAll(base + ".txt");

    ASSERT_EQ(hook->WriteDump(static_cast<std::uint32_t>(target.Pid()), base.c_str(), CRASH_REPORT_TEXT), Platform::S_OK);
    EXPECT_EQ(ReadAll(base + ".txt").rfind("~*k100\n", 0), 0u);
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{fs::path(base).filename().string() + ".txt", "elsewhere"}));
    EXPECT_FALSE(first.empty());
}

TEST_F(HookTest, AnUnknownKindAttachesAndWritesNothing)
{
    const std::string base = Base();
    EXPECT_EQ(hook->WriteDump(static_cast<std::uint32_t>(target.Pid()), base.c_str(), 3), Platform::S_OK);
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
    EXPECT_TRUE(target.CounterMoves());
}

TEST(HookFailureTest, AGoneProcessFailsWithTheSystemsTextAndNoFile)
{
    Testing::TempDirectory folder{"kelvo-hook"};
    Hook hook{CreateCrashReporterHook()};
    const std::string base = (folder.Path() / "gone").string();
    EXPECT_EQ(hook->WriteDump(static_cast<std::uint32_t>(GoneProcessId()), base.c_str(), CRASH_REPORT_FULL),
              HresultOfErrno(ESRCH));
    Platform::ComPtr<Platform::IErrorInfo> info;
    ASSERT_EQ(Platform::GetErrorInfo(0, info.Put()), Platform::S_OK);
    Platform::Bstr description;
    ASSERT_EQ(info->GetDescription(&description), Platform::S_OK);
    EXPECT_FALSE(description.View().empty());
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
    DestroyCrashReporterHook(nullptr);
}

} // namespace
} // namespace KELvo::CrashReport::Test
