// The settings explorer's program, as a function, so that tests run it in their own process:
// --help, -h and --version are answered before any window is made and any other argument
// is bad usage (2); else the main window is loaded (a failure ends the program with 1) and
// the program runs until it is closed. Makes the application object when there is none.
#pragma once

namespace KELvo::SettingsExplorer {

int RunSettingsExplorer(int argc, char** argv);

} // namespace KELvo::SettingsExplorer
