// The switchboard viewer's start-up (Main of its Globals): the object manager, the virtual
// PBX through the manager's "Switchboard" pool, the main frame over it.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::SwitchboardViewer {

// What the program holds while it runs. The manager is never called again; it is kept so
// that the server's objects stay loaded for the viewer.
struct ViewerConnection {
    Platform::ComPtr<IActiveObjectManager> manager;
    Platform::ComPtr<IVirtualPBX> pbx;
};

// The manager made by class (which starts its process when it is not running), the pool
// at "Switchboard", the server's start-up objects loaded (the object at the path the
// starter's settings name, else at "StartUp"; released at once), and the pool's virtual
// PBX. Throws the ComError of the step that failed.
ViewerConnection ConnectToSwitchboard();

// The program: --help, -h and --version answered first, any other argument bad usage (2);
// a failure at start shown with its description, 1; else the frame's run, 0 at its end or
// at the engine's shutdown.
int RunSwitchboardViewer(int argc, char** argv);

} // namespace KELvo::SwitchboardViewer
