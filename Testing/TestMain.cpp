// The main of every test program, and the environment all of them run in:
//  - a temporary state root for the whole program, handed back at the end, so no test
//    reaches the machine's settings, logs or named objects, and a program run by hand
//    leaves nothing behind;
//  - nothing sent to syslog;
//  - the C.UTF-8 locale, so message texts come out in English whatever the developer's own;
//  - a run started to play a part of another run's case (Testing/ChildProcess.h) plays it
//    and nothing else;
//  - a warden (Testing/TestWarden.h) that stops the programs the run started and removes
//    its temporary directories when the run is killed.
// Tests that need more for the whole program (a locale source, say) add a
// ::testing::Environment of their own; this root is in place before theirs is set up.
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestWarden.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Syslog and the locale stay as set until the process ends: exit-time work included.
    ::setenv("KELVO_SYSLOG", "0", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // First of all, so that every directory and program of the run is known to it.
    Testing::StartTestWarden();
    // A run that plays a part of another run's case does only that, under that run's root.
    if (const std::optional<int> part = Testing::RunChildPart(argc, argv))
        return *part;

    ::testing::InitGoogleTest(&argc, argv);
    // Held here rather than as a ::testing::Environment, which would be set up after the
    // environments test files add while they are loaded, and torn down before them.
    Testing::TempStateRoot root;
    return RUN_ALL_TESTS();
}
