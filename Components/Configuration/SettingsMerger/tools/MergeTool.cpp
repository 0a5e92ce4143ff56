// MergeTool: merges configuration scripts into the configuration store and reports in
// message boxes; the desktop starts it for script files once /RegServer has declared them.
//
//   MergeTool [/d] [/l] [/r] [/s] [/t] name...
//   MergeTool /RegServer | /UnregServer
#include "Components/Configuration/SettingsMerger/tools/MergeToolWindowed.h"

int main(int argc, char** argv) { return KELvo::RunMergeTool(argc, argv); }
