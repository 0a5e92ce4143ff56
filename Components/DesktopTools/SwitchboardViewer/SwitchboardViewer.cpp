// SwitchboardViewer: a tester's view of the running server's virtual PBX, its lines, calls
// and call hubs, with the engine's operations at hand.
//
//   SwitchboardViewer
//   SwitchboardViewer --help | -h | --version
#include "Components/DesktopTools/SwitchboardViewer/ViewerProgram.h"

int main(int argc, char** argv) { return KELvo::SwitchboardViewer::RunSwitchboardViewer(argc, argv); }
