// SettingsExplorer: browses and edits the configuration store directly, and follows the
// commits of every client of the store on the machine.
//
//   SettingsExplorer
//   SettingsExplorer --help | -h | --version
#include "Components/DesktopTools/SettingsExplorer/ExplorerProgram.h"

int main(int argc, char** argv) { return KELvo::SettingsExplorer::RunSettingsExplorer(argc, argv); }
