// Diagnostic aids: version text, module of an address, stack walk, debug break.
#include "Components/Common/Module/Diagnostics.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Platform/Com/ClassRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace KELvo;

// Checks the diagnostic helpers against facts the test knows about its own process: the version
// macros, the program's name, its process id and the address of a function of its own. The
// debug-break test ends early as skipped when a debugger is attached.
TEST(Diagnostics, VersionText)
{
    EXPECT_EQ(FormatModuleVersionText(4, 0, 636, 0, false), "4.0 (Build 636.0)");
    EXPECT_EQ(FormatModuleVersionText(4, 0, 636, 0, true), "4.0 (Build 636.0 DEBUG)");
    EXPECT_EQ(FormatModuleVersionText(65535, 1, 0, 65535, false), "65535.1 (Build 0.65535)");
#ifdef NDEBUG
    // Follows this file's own build, so the library must be compiled with the same NDEBUG setting
    // for the two texts to agree.
    constexpr bool debug = false;
#else
    constexpr bool debug = true;
#endif
    EXPECT_EQ(ModuleVersionText(), FormatModuleVersionText(KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR,
                                                           KELVO_VERSION_BUILD, KELVO_VERSION_REVISION, debug));
}

// Exists for its address, which lies in the test program and not in a shared library.
int LocalFunction() { return 42; }

TEST(Diagnostics, ModuleNameOfAddress)
{
    EXPECT_EQ(ModuleNameOfAddress(reinterpret_cast<const void*>(&Platform::CoFreeUnusedLibraries)),
              "libPlatformCom.so");
    EXPECT_EQ(ModuleNameOfAddress(reinterpret_cast<const void*>(&LocalFunction)), "CommonTests");
    EXPECT_EQ(ModuleNameOfAddress(nullptr), "");
    // Not null, but inside no loaded module; the answer is an empty name, as for null.
    EXPECT_EQ(ModuleNameOfAddress(reinterpret_cast<const void*>(std::uintptr_t(16))), "");
}

TEST(Diagnostics, CallStackOfTheCallingThread)
{
    std::vector<std::string> frames = DumpCallStack();
    ASSERT_GE(frames.size(), 2u);
    bool inProgram = false;
    // One frame naming the program is enough, since the other frames vary with the build.
    for (const auto& f : frames) inProgram = inProgram || f.find("CommonTests") != std::string::npos;
    EXPECT_TRUE(inProgram);
}

TEST(Diagnostics, DebugBreakWithoutADebuggerGoesOn)
{
    const std::string caption = DebugBreakCaption();
    const std::string start = "Debug break in process CommonTests (" + std::to_string(getpid()) + "), thread 0x";
    ASSERT_EQ(caption.substr(0, start.size()), start);
    EXPECT_GT(caption.size(), start.size());
    // npos means that everything after "0x" is a lowercase hex digit; the size check above makes
    // sure there is at least one.
    EXPECT_EQ(caption.find_first_not_of("0123456789abcdef", start.size()), std::string::npos) << caption;
    if (IsDebuggerAttached()) GTEST_SKIP() << "a debugger is attached";
    DebugBreakPrompt(); // returns: nobody to stop for
    SUCCEED();
}

} // namespace
