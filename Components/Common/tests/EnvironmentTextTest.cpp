// Environment references expanded, and the temporary folder made when KELvoTemp is unset.
#include "Components/Common/Module/EnvironmentText.h"
#include "Platform/Base/StateRoot.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Expands percent-delimited variable names in text and checks what happens to unknown names, stray
// percent signs and the temporary folder variable. ScopedEnv sets the variables for the length of
// each test, and TempStateRoot supplies the state root for the folder test.
TEST(EnvironmentText, ReferencesAreReplacedAndUnknownOnesKept)
{
    Testing::ScopedEnv a("KELVO_ENV_A", "alpha");
    Testing::ScopedEnv temp("KELvoTemp", "/srv/tmp");
    // A percent sign that starts no known name stays, and the next one may still open a name: in
    // "100% sure %KELVO_ENV_A%" the text " sure " is no variable, so the second sign begins the
    // real reference.
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%KELVO_ENV_A%", "alpha"},
        {"x%KELVO_ENV_A%y%KELVO_ENV_A%", "xalphayalpha"},
        {"%KELvoTemp%/{1}.wav", "/srv/tmp/{1}.wav"},
        {"%KELVO_ENV_UNSET%/%KELVO_ENV_A%", "%KELVO_ENV_UNSET%/alpha"},
        {"50%", "50%"},
        {"%%KELVO_ENV_A%", "%alpha"},
        {"100% sure %KELVO_ENV_A%", "100% sure alpha"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KELvo::ExpandEnvironmentText(c.text), c.expanded) << c.text;
}

TEST(EnvironmentText, AnUnsetTempFolderIsMadeUnderTheStateRootForTheServerOnly)
{
    Testing::TempStateRoot root;
    Testing::ScopedEnv temp("KELvoTemp", ""); // empty counts as unset
    EXPECT_EQ(KELvo::ExpandEnvironmentText("%KELvoTemp%"), Platform::StatePath("tmp").string());
    ::unsetenv("KELvoTemp");
    const std::filesystem::path expected = Platform::StatePath("tmp");
    // Covers the variable being absent, after the empty value above; both lead to the same folder.
    EXPECT_EQ(KELvo::ExpandEnvironmentText("%KELvoTemp%/a"), expected.string() + "/a");
    struct stat st{};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the permission and special bits, so the mode must be exactly full access for
    // owner and group and none for others.
    EXPECT_EQ(st.st_mode & 07777, 0770u);
}

} // namespace
